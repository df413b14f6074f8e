// The batch driver shared by the seven batch exports.
#pragma once

#include "ZUSOSnapInfo.h"

enum class BatchOp { Prepare, Create, Mount, Unmount, Delete, Revert, Reconcile };

int zuRunBatch(BatchOp op, ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os);

// zuso_isSupported: 0 when the device is a ScaleIO volume, else 1.
int zuSupportCheck(const char* device, ZUSO::ZUOSUtil* os);
