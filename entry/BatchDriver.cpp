// The batch driver of the seven batch exports: one copy server per call, one
// request wrapper per request, then the batch check, execution and (for a
// mount) the search for the mapped devices on the host.
#include "BatchDriver.h"

#include <climits>
#include <cstdint>
#include <new>

#include "CMCopyRequest.h"
#include "Log.h"
#include "OBSleep.h"
#include "ZuSnapScaleIOCopyCommand.h"
#include "ZuSnapScaleIOCopyServer.h"

namespace {

// What differs between the operations; runBatch reads its row and otherwise follows one common
// path.
struct BatchOpInfo {
  const char* word;  // in the count, index and precheck messages
  int startState;    // 0: none
  // Handed to setError with the message when the batch does not fully succeed.
  int errorCode;
  const char* prefix;
  int countLevel;
  // True ends intake at the first failed request, false goes on to the remaining ones. Either way
  // one failure keeps the whole batch from executing.
  bool stopOnFailure;
  const char* completion;
  int completionLevel;
  // Server method that takes in the request last given to setCopyRequest.
  int (CMCopyServerScaleIO::*take)();
};

// The rows are function-local statics, so the returned reference stays valid after the call and
// runBatch can hold it throughout.
const BatchOpInfo& infoOf(BatchOp op) {
  static const BatchOpInfo kPrepare{"prepare",
                                    2,
                                    62008,
                                    "SCALEIO CMCopyServerScaleIO::zuso_prepareDevices() -",
                                    1,
                                    true,
                                    "CopyRequest prepare completed",
                                    1,
                                    &CMCopyServerScaleIO::prepare};
  static const BatchOpInfo kCreate{"create",
                                   6,
                                   60001,
                                   "SCALEIO CMCopyServerScaleIO::zuso_snapDevices() -",
                                   0,
                                   true,
                                   "CopyRequest copy completed",
                                   0,
                                   &CMCopyServerScaleIO::createCopy};
  static const BatchOpInfo kMount{"mount",
                                  11,
                                  60002,
                                  "SCALEIO ZUCopyManagerSCALEIO::zuso_mapSnaps() -",
                                  1,
                                  true,
                                  "CopyRequest mount completed",
                                  2,
                                  &CMCopyServerScaleIO::mountCopy};
  static const BatchOpInfo kUnmount{"unmount",
                                    15,
                                    60003,
                                    "SCALEIO ZUCopyManagerSCALEIO::zuso_unmapSnaps() -",
                                    1,
                                    false,
                                    "CopyRequest unmount completed",
                                    2,
                                    &CMCopyServerScaleIO::unmountCopy};
  static const BatchOpInfo kDelete{"delete",
                                   21,
                                   60004,
                                   "SCALEIO ZUCopyManagerSCALEIO::zuso_deleteSnaps() -",
                                   1,
                                   false,
                                   "CopyRequest delete completed",
                                   2,
                                   &CMCopyServerScaleIO::deleteCopy};
  static const BatchOpInfo kRevert{"revert",
                                   23,
                                   60005,
                                   "SCALEIO ZUCopyManagerSCALEIO::zuso_revertSnaps() -",
                                   1,
                                   true,
                                   "CopyRequest revert completed",
                                   2,
                                   &CMCopyServerScaleIO::revertCopy};
  // Start state 0 makes runBatch leave the states of the requests as they came.
  static const BatchOpInfo kReconcile{"reconcile",
                                      0,
                                      60298,
                                      "SCALEIO ZUCopyManagerSCALEIO::zuso_reconcileSnaps() -",
                                      1,
                                      false,
                                      "CopyRequest reconcile completed",
                                      1,
                                      &CMCopyServerScaleIO::reconcileCopy};
  switch (op) {
    case BatchOp::Prepare:
      return kPrepare;
    case BatchOp::Create:
      return kCreate;
    case BatchOp::Mount:
      return kMount;
    case BatchOp::Unmount:
      return kUnmount;
    case BatchOp::Delete:
      return kDelete;
    case BatchOp::Revert:
      return kRevert;
    // Leaves the switch instead of returning, so the function ends in a return for whatever value
    // op holds.
    case BatchOp::Reconcile:
      break;
  }
  return kReconcile;
}

unsigned int intervalMs(uint32_t seconds) {
  // Multiplied in 64 bits, because 4294968 seconds already exceed a 32-bit unsigned int in
  // milliseconds; such values are clamped, while 60 simply gives 60000.
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
  return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(ms);
}

// Looks for the mount copies' devices on the host: new devices first, up to
// the retry count with the retry interval between scans, then every device.
// Returns the status of the last search.
int findMappedDevices(CMCopyServerScaleIO& server, ZUSO::SnapInfo* logger, const char* prefix) {
  uint32_t remaining = server.getRetryCount();
  const uint32_t interval = server.getRetryInterval();
  // The argument is in milliseconds, so the host gets ten seconds before the first scan.
  OBSLEEP_InTeRnAl(10000, __FILE__, __LINE__);
  int status = COPY_FAILED;
  // A wait follows each failed scan, the last one included. With a count of 30 and an interval of
  // 60 the search over every device therefore starts no sooner than 30 minutes after the first
  // scan.
  while (remaining != 0) {
    ZU_LOG(logger, LOG_PROGRESS, prefix, "retry count [%d] retry inteval [%d]",
           static_cast<int>(remaining), static_cast<int>(interval));
    status = server.mapCopyToHost(false);
    if (status == COPY_SUCCESS) break;
    --remaining;
    OBSLEEP_InTeRnAl(intervalMs(interval), __FILE__, __LINE__);
  }
  // Also with a retry count of 0, so that every request ends mounted or failed.
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger, LOG_PROGRESS, prefix, "checking all the devices discovered");
    status = server.mapCopyToHost(true);
    if (status != COPY_SUCCESS) {
      ZU_LOG(logger, LOG_PROGRESS, prefix, "device not found from all the devices discovered");
    } else {
      ZU_LOG(logger, LOG_PROGRESS, prefix, "device found from all the devices discovered");
    }
  }
  return status;
}

// Returns 0 when every request succeeded, 1 when none did and 2 for a mix. Needs count to be at
// least 1 and all entries non-null, which zuRunBatch checks. The server is passed by reference so
// that the caller can release it if something throws on the way.
int runBatch(BatchOp op, ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os,
             CMCopyServerScaleIO*& server) {
  const BatchOpInfo& info = infoOf(op);
  const bool create = op == BatchOp::Create;

  if (info.startState != 0) {
    // Done for the whole batch up front, so a request that intake never reaches still carries the
    // start state of the operation.
    for (short i = 0; i < count; ++i) requests[i]->setState(info.startState);
  }
  ZUSO::SnapInfo* logger = requests[0];
  ZU_LOG(logger, info.countLevel, info.prefix, "number of copy %s request received [%d]", info.word,
         static_cast<int>(count));

  // The nothrow form covers only the object itself. The buffer allocated in the constructor can
  // still throw, and zuRunBatch then catches that with server still null.
  server = new (std::nothrow) CMCopyServerScaleIO(os);
  if (server == nullptr) {
    if (create) {
      ZU_LOG(logger, LOG_ERROR, info.prefix, "CMCopyServerScaleIO object allocation faild");
    } else {
      ZU_LOG(logger, LOG_ERROR, info.prefix, "CMCopyServerScaleIO object allocation failed");
    }
    if (op != BatchOp::Reconcile) {
      std::string message =
          std::string("snap ") + info.word + " operation failed. system is running out of memory";
      logger->setError(info.errorCode, message.c_str());
    }
    return 1;
  }
  if (!create) ZU_LOG(logger, LOG_PROGRESS, info.prefix, "CMCopyServerScaleIO created");
  // The server keeps logging to the first request, even while the local logger moves on below.
  server->setLogger(requests[0]);

  int status = COPY_SUCCESS;
  short succeeded = 0;
  // Requests that completed while being taken in, without a command (a delete
  // whose array the host cannot name).
  short completedAtIntake = 0;
  bool intakeFailed = false;
  for (short i = 0; i < count; ++i) {
    // Outside prepare the messages follow the current request, and so does the final setError:
    // after a stop at index 1 it goes to requests[1]. Prepare keeps both on requests[0].
    if (op != BatchOp::Prepare) logger = requests[i];
    if (!create) {
      ZU_LOG(logger, LOG_PROGRESS, info.prefix, "copy %s request index [%d]", info.word,
             static_cast<int>(i));
    }
    CMCopyRequest* request = new (std::nothrow) CMCopyRequest(requests[i]);
    if (request == nullptr) {
      ZU_LOG(logger, LOG_ERROR, info.prefix, "CMCopyRequest object allocation failed");
      intakeFailed = true;
      if (info.stopOnFailure) break;
      continue;
    }
    if (!create) {
      ZU_LOG(logger, LOG_PROGRESS, info.prefix, "CMCopyRequest created state [%d]",
             requests[i]->getState());
    }
    // Intake can succeed without adding a command, so the result does not tell who owns the
    // wrapper. Comparing sizes first also ensures that back() is not called on an empty list.
    const size_t before = server->commands().size();
    server->setCopyRequest(request);
    if (create) server->setStorageServerBatchMode(true);
    const int result = (server->*info.take)();
    // Cleared before the wrapper may be deleted, so the server is not left pointing at a freed
    // request.
    server->setCopyRequest(nullptr);
    // A command that was built for the request owns it from now on; a wrapper
    // no command took is released here.
    const bool taken = server->commands().size() > before &&
                       server->commands().back()->getCopyRequest() == request;
    if (!taken) delete request;

    if (result != COPY_SUCCESS) {
      // A later success does not reset this, so the last failing result picks the error text at
      // the end.
      status = result;
      intakeFailed = true;
      if (op == BatchOp::Prepare) {
        ZU_LOG(logger, LOG_ERROR, info.prefix, "copy prepare request failed error [%d]", result);
      } else {
        ZU_LOG(logger, LOG_ERROR, info.prefix, "CopyRequest %s failed error [%d]", info.word,
               result);
      }
      if (info.stopOnFailure) break;
      continue;
    }
    ++succeeded;
    if (!taken) ++completedAtIntake;
  }

  // Take three deletes where one completes at intake, one queues a command and one fails: the
  // count drops from 2 to 1 and the batch returns 2.
  if (intakeFailed) {
    // No command runs: only what completed at intake was done.
    succeeded = completedAtIntake;
  } else {
    // Create goes straight to execution; the other operations must pass this check before any
    // command runs.
    const int checked = create ? COPY_SUCCESS : server->preCheck();
    if (checked != COPY_SUCCESS) {
      status = checked;
      ZU_LOG(logger, LOG_ERROR, info.prefix, "copy %s precheck failed error [%d]", info.word,
             checked);
      succeeded = completedAtIntake;
    } else {
      server->processCmdList(status);
      // Intake succeeded for all requests here, so the count starts at the batch size: 4 requests
      // with 1 failed command leave 3.
      succeeded = static_cast<short>(succeeded - static_cast<short>(server->getNumFailedCmds()));
      // The search runs only when no mount command failed. The failure counter was therefore 0
      // before it, and the second subtraction removes just the failures recorded during the
      // search.
      if (op == BatchOp::Mount && succeeded == count && server->copyContext() != nullptr) {
        status = findMappedDevices(*server, logger, info.prefix);
        succeeded = static_cast<short>(succeeded - static_cast<short>(server->getNumFailedCmds()));
      }
    }
  }
  // Also needed after a failed intake or check, when commands taken in earlier are still queued.
  server->clearCmdList();

  int batchResult = 2;
  // Tested first, so a count below zero also ends as 1. With 3 of 5 done neither test matches and
  // 2 stays.
  if (succeeded <= 0) {
    batchResult = 1;
  } else if (succeeded == count) {
    batchResult = 0;
  }
  if (batchResult != 0) {
    // The text comes from the server, so this has to precede the delete. The temporary string
    // lives until setError returns.
    logger->setError(info.errorCode, server->getErrorMessage(status).c_str());
  }
  delete server;
  // Resets the caller's pointer too, so an exception from the last log call cannot lead to a
  // second delete.
  server = nullptr;
  ZU_LOG(logger, info.completionLevel, info.prefix, "%s", info.completion);
  return batchResult;
}

}  // namespace

int zuRunBatch(BatchOp op, ZUSO::SnapInfo** requests, short count, ZUSO::ZUOSUtil* os) {
  // Rejected input returns 1 before any request is touched. The checks have to come first because
  // runBatch uses requests[0] and the other entries without testing them.
  if (count <= 0 || requests == nullptr) return 1;
  for (short i = 0; i < count; ++i) {
    if (requests[i] == nullptr) return 1;
  }
  // Declared outside the try so that the handler can reach a server created before the exception;
  // null means there is nothing to release.
  CMCopyServerScaleIO* server = nullptr;
  try {
    return runBatch(op, requests, count, os, server);
  } catch (...) {
    // Nothing may reach the host; what the batch built is released.
    if (server != nullptr) {
      server->clearCmdList();
      delete server;
    }
    return 1;
  }
}
