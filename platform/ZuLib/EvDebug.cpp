/*
 * Formats printf-style messages and hands each to a replaceable process-wide sink, or to stderr
 * when none is set. The mutex guards the sink object, not the output itself.
 */
#include "EvDebug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
EvDebug::Sink& sink() {
  static EvDebug::Sink s;
  return s;
}
}  // namespace

EvDebug::EvDebug() = default;
EvDebug::EvDebug(const char* fileInstance) : instance_(fileInstance ? fileInstance : "") {}
EvDebug::~EvDebug() = default;

void EvDebug::SetSinkForTesting(Sink s) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = std::move(s);
}

void EvDebug::debugLvl(int level, const char* format, ...) {
  if (format == nullptr) return;
  va_list ap;
  va_start(ap, format);
  // The first vsnprintf only measures and uses up its argument list, so it gets a copy and ap
  // stays fresh for the second.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (n > 0) {
    // The extra byte holds the terminating null: "abc" gives n = 3 and a buffer of 4.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    line.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(ap);
  // The sink runs outside the lock, so that it may log in turn.
  Sink s;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    s = sink();
  }
  if (s) {
    s(level, line);
    return;
  }
  std::fprintf(stderr, "[zusnap%s%s] %s\n", instance_.empty() ? "" : ":", instance_.c_str(),
               line.c_str());
}
