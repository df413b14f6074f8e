#include "BatchDriver.h"

// Batch operations come with the life-cycle work; until then none is done.
int zuRunBatch(BatchOp, ZUSO::SnapInfo**, short, ZUSO::ZUOSUtil*) { return 1; }
