// The plug-in's exports. Nothing thrown inside may reach the host: every
// export catches everything at its boundary.
#include "ZuSnapScaleIO.h"

#include "BatchDriver.h"

namespace {

// Turns the host's calls into work on its snapshot requests. The batch exports pass the request
// array, count and OS helper to zuRunBatch with one operation code each, while unprepare edits the
// requests itself. Both go through guarded, which runs the callable in place and returns its
// result, or onException if anything is thrown.
template <typename F>
int guarded(int onException, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return onException;
  }
}

}  // namespace

extern "C" {

ZU_EXPORT void zuso_version(short* major, short* minor, short* patch) {
  if (major) *major = 1;
  if (minor) *minor = 0;
  if (patch) *patch = 0;
}

ZU_EXPORT int zuso_isSupported(const char* device, int, ZUSO::ZUOSUtil* os, unsigned long long,
                               short) {
  return guarded(1, [&] { return zuSupportCheck(device, os); });
}

ZU_EXPORT int zuso_unprepareDevices(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil*) {
  return guarded(0, [&] {
    if (requests == nullptr || count <= 0) return 0;
    for (short i = 0; i < count; ++i) {
      if (requests[i] == nullptr) continue;
      // If this call or the next one throws, the requests after this one stay as they were, and
      // the export still returns 0.
      requests[i]->setMetaData(ZUSO::META_KEY_SNAPSHOT, nullptr);
      requests[i]->setState(3);
    }
    return 0;
  });
}

ZU_EXPORT int zuso_isMapped(ZUSO::SnapInfo**, short, ZUSO::ZUOSUtil*) { return 0; }

ZU_EXPORT int zuso_execSnapEngineOp(ZUSO::SnapInfo**, short, ZUSO::ZUOSUtil*) { return 1; }

// Generates one export per operation; zuRunBatch's result goes back unchanged, and an exception
// becomes 1.
#define ZU_BATCH_EXPORT(name, op)                                                  \
  ZU_EXPORT int name(ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os) { \
    return guarded(1, [&] { return zuRunBatch(op, requests, count, os); });        \
  }

ZU_BATCH_EXPORT(zuso_prepareDevices, BatchOp::Prepare)
ZU_BATCH_EXPORT(zuso_snapDevices, BatchOp::Create)
ZU_BATCH_EXPORT(zuso_mapSnaps, BatchOp::Mount)
ZU_BATCH_EXPORT(zuso_unmapSnaps, BatchOp::Unmount)
ZU_BATCH_EXPORT(zuso_deleteSnaps, BatchOp::Delete)
ZU_BATCH_EXPORT(zuso_revertSnaps, BatchOp::Revert)
ZU_BATCH_EXPORT(zuso_reconcileSnaps, BatchOp::Reconcile)

}  // extern "C"
