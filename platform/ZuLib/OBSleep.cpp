/*
 * Sleeps for a number of milliseconds, or passes the request to a process-wide hook when one is
 * set.
 */
#include "OBSleep.h"

#include <cerrno>
#include <ctime>
#include <mutex>

namespace {
std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
ObSleepHook& hook() {
  static ObSleepHook h;
  return h;
}
}  // namespace

void OBSLEEP_SetHookForTesting(ObSleepHook h) {
  std::lock_guard<std::mutex> lock(hookMutex());
  hook() = std::move(h);
}

void OBSLEEP_InTeRnAl(unsigned int milliseconds, const char* file, int line) {
  ObSleepHook h;
  {
    // The hook is copied under the lock and called after it, so it may set another hook without
    // deadlock.
    std::lock_guard<std::mutex> lock(hookMutex());
    h = hook();
  }
  if (h) {
    h(milliseconds, file, line);
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec req{static_cast<time_t>(milliseconds / 1000),
               static_cast<long>(milliseconds % 1000) * 1000000L};
  timespec rem{};
  // Signals must not shorten the wait.
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}
