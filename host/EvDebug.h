// Debug log of the host product, for code that has no request to log to.
#pragma once

#include <functional>
#include <string>

class EvDebug {
 public:
  EvDebug();  // no file instance: lines go to stderr
  explicit EvDebug(const char* fileInstance);
  ~EvDebug();
  void debugLvl(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Test seam: receives every formatted line instead of stderr; empty restores.
  using Sink = std::function<void(int level, const std::string& line)>;
  static void SetSinkForTesting(Sink sink);

 private:
  std::string instance_;
};
