// Sleep of the host product's base library.
#pragma once

#include <functional>

void OBSLEEP_InTeRnAl(unsigned int milliseconds, const char* file, int line);

#define OBSLEEP(ms) OBSLEEP_InTeRnAl((ms), __FILE__, __LINE__)

// Test seam: while set, sleeps are handed to the hook instead of waiting.
using ObSleepHook = std::function<void(unsigned int milliseconds, const char* file, int line)>;
void OBSLEEP_SetHookForTesting(ObSleepHook hook);
