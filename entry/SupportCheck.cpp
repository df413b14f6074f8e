#include "BatchDriver.h"

// The support check comes with device identification; until then nothing is supported.
int zuSupportCheck(const char*, ZUSO::ZUOSUtil*) { return 1; }
