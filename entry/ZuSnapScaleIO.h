// The plug-in's exported functions, as the host resolves them by name.
#pragma once

#include "ZUSOSnapInfo.h"
#include "ZuExport.h"

extern "C" {
// Declares the entry points with C linkage, so their names stay unmangled for the lookup. Such a
// name carries no parameter types, so a signature that differs from the host's view is not noticed
// when the name is resolved.
ZU_EXPORT void zuso_version(short* major, short* minor, short* patch);
ZU_EXPORT int zuso_isSupported(const char* device, int, ZUSO::ZUOSUtil* os, unsigned long long,
                               short);
ZU_EXPORT int zuso_prepareDevices(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
// Returns 0 even when a request throws, unlike the batch operations, which then return 1.
ZU_EXPORT int zuso_unprepareDevices(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
ZU_EXPORT int zuso_snapDevices(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
ZU_EXPORT int zuso_mapSnaps(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
ZU_EXPORT int zuso_unmapSnaps(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
// Answers 0 without looking at the requests.
ZU_EXPORT int zuso_isMapped(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
ZU_EXPORT int zuso_deleteSnaps(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
ZU_EXPORT int zuso_revertSnaps(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
ZU_EXPORT int zuso_reconcileSnaps(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
ZU_EXPORT int zuso_execSnapEngineOp(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);
}
