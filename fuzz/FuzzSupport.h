// What every fuzz target shares: the platform seams set so that nothing
// waits, prints or reads the machine's settings, and the input as text.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "OBSleep.h"
#include "ZUPlatformInfo.h"

namespace zufuzz {

// Separates the parts of an input that feeds several texts (ASCII record
// separator: no real-shaped text holds it).
inline constexpr char kPartSeparator = '\x1e';

inline void quietPlatform() {
  // A settings file that cannot exist: every platform setting at its default.
  setenv(ZU_PLATFORM_SETTINGS_ENV, "/nonexistent/zu-fuzz-settings.ini", 1);
  OBSLEEP_SetHookForTesting([](unsigned int, const char*, int) {});
  EvDebug::SetSinkForTesting([](int, const std::string&) {});
}

inline std::string text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

inline std::vector<std::string> parts(const std::string& input) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t pos = input.find(kPartSeparator); pos != std::string::npos;
       pos = input.find(kPartSeparator, start)) {
    out.push_back(input.substr(start, pos - start));
    start = pos + 1;
  }
  out.push_back(input.substr(start));
  return out;
}

// A broken invariant is a finding: report it and stop the way a sanitizer does.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace zufuzz
