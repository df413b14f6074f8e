// Request intake (one command per request), the batch check and the batch
// execution of the copy server.
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>

#include "Log.h"
#include "ZuSnapScaleIOCopyCommand.h"
#include "ZuSnapScaleIOCopyServer.h"

namespace {

const char kPrepare[] = "SCALEIO CMCopyServerScaleIO::prepare() -";
const char kCreateCopy[] = "SCALEIO CMCopyServer::createCopy() -";
const char kMountCopy[] = "SCALEIO CMCopyServer::mountCopy() -";
const char kUnmountCopy[] = "SCALEIO CMCopyServerScaleIO::unmountCopy() -";
const char kDeleteCopy[] = "SCALEIO CMCopyServerScaleIO::deleteCopy() -";
const char kRevertCopy[] = "SCALEIO CMCopyServerScaleIO::revertCopy() -";
const char kReconcileCopy[] = "SCALEIO CMCopyServerScaleIO::reconcileCopy() -";
const char kBuildCommand[] = "SCALEIO CMCopyServerScaleIO::buildCopyCommand() -";
const char kProcessCmdList[] = "SCALEIO CMCopyServerScaleIO::processCmdList() -";
const char kPreCheck[] = "SCALEIO CMCopyServerScaleIO::preCheck() -";

// A command that is still not "done" after this many execute calls is failed:
// every command finishes in at most two steps.
constexpr int kMaxExecuteCalls = 8;

// No state is set for the value 0.
void setHostState(ZUSO::SnapInfo* host, int state) {
  if (host != nullptr && state != 0) host->setState(state);
}

// Commands after a failed one of these operations are not executed.
bool stopsBatchOnFailure(const std::string& word) {
  // Unmount, delete and check are left out, so one of them failing does not keep the remaining
  // commands from running.
  return word == "prepare" || word == "create" || word == "mount" || word == "revert";
}

// Status COPY_MULTIPLE_ARRAYS when two commands' devices name different arrays
// (each difference logged with the device), else COPY_SUCCESS.
int checkSameArray(const std::list<CMScaleIOCopyCommand*>& commands, ZUSO::SnapInfo* logger,
                   const char* prefix) {
  // Compares each device with the one before it, and the status stays set once a difference is
  // found. For arrays A, A, B, B only the third device is logged. Commands without a device are
  // passed over.
  int status = COPY_SUCCESS;
  std::string previous;
  for (CMScaleIOCopyCommand* command : commands) {
    CMStorageDevice* device = command != nullptr ? command->getDevice() : nullptr;
    if (device == nullptr) continue;
    const std::string arrayId = device->getProperties()[STORAGE_SERVER_SYSTEM_ID];
    // An empty id at the start is not compared, but an empty id after a known one counts as a
    // difference.
    if (!previous.empty() && previous != arrayId) {
      status = COPY_MULTIPLE_ARRAYS;
      ZU_LOG(logger, LOG_ERROR, prefix, "prepare cheeck failed devices not from same array [%s]",
             device->print().c_str());
    }
    previous = arrayId;
  }
  return status;
}

}  // namespace

// Identifies the source device and checks that it is a ScaleIO volume before any command is built,
// then queues a prepare command. Nothing is executed here; processCmdList does that later.
int CMCopyServerScaleIO::prepare() {
  ZUSO::SnapInfo* host = requestObject();
  if (host == nullptr) return COPY_FAILED;

  std::string text;
  if (readHostText([host](char* b, short* c) { return host->getdevice(b, c); }, kPrepare,
                   "getdevice received buf size [%d] status [%d]", "getdevice failed snap ID  [%d]",
                   text) != COPY_SUCCESS) {
    return COPY_FAILED;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kPrepare, "source storage Device [%s]", text.c_str());

  std::string vendor, product, volumeId, arrayId;
  // The host sends either a device name or a VMware key and value text through the same call, and
  // this mark decides which method can read it.
  int status = text.find("orvtype:vmware") != std::string::npos
                   ? getSCSIDevicePropertiesVMware(text, vendor, product, volumeId, arrayId)
                   : getSCSIDeviceProperties(text, vendor, product, volumeId, arrayId, false);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kPrepare,
           "failed to get scsi device properties device [%s] error [%d]", text.c_str(), status);
    setHostState(host, 2);
    return status;
  }
  // The comparison is exact, so it relies on zuInquiryField returning the fixed-width field
  // without its padding. The product test below depends on this too.
  if (vendor != "EMC") {
    ZU_LOG(logger_, LOG_ERROR, kPrepare,
           "scsi inquiry standary data device  [%s] not a EMC volume vendor ID [%s] ", text.c_str(),
           vendor.c_str());
    setHostState(host, 2);
    return COPY_FAILED;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kPrepare, "scsi inquiry standary data device  [%s] vendor ID [%s] ",
         text.c_str(), vendor.c_str());
  if (product != "ScaleIO") {
    ZU_LOG(logger_, LOG_ERROR, kPrepare,
           "scsi inquiry standary data device  [%s] not a ScaleIO product ID [%s] ", text.c_str(),
           product.c_str());
    setHostState(host, 2);
    return COPY_FAILED;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kPrepare, "scsi inquiry standary data device  [%s] productId [%s] ",
         text.c_str(), product.c_str());

  // Done before the context and the command are created, so an array that cannot be found leaves
  // nothing to undo.
  status = findStorageServer(arrayId);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kPrepare,
           "failed to find storge server device [%s] target [%s] error [%d]", volumeId.c_str(),
           arrayId.c_str(), status);
    setHostState(host, 2);
    return status;
  }
  // The context is created by the first request and shared by later ones. It must exist before
  // buildCopyCommand, which takes the retry and logging settings from it.
  if (copyContext_ == nullptr && createCopyContext("prepare") != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kPrepare, "CMCopyServerScaleIO create copy context failed");
    return COPY_FAILED;
  }

  // Must start as null: buildCopyCommand assigns it only when a command class matches, and then
  // uses null to detect failure.
  CMScaleIOCopyCommand* command = nullptr;
  status = buildCopyCommand("prepare", command);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kPrepare, "prepare command object build failed");
    setHostState(host, 2);
    delete command;
    return status;
  }
  // Replaces what buildCopyDevices stored from the array information and the metadata. The ids
  // read from the device's own serial number take precedence.
  PropertyMap& props = command->getDevice()->getProperties();
  props[SOURCE_DEVICE_ID] = volumeId;
  props[STORAGE_SERVER_SYSTEM_ID] = arrayId;
  command->setCopyRequest(currentRequest_);
  command->setState("prepare");
  command->getDevice()->setCopyContext(copyContext_);
  // The list holds raw pointers. From here on the command belongs to it and is deleted by
  // clearCmdList.
  commands_.push_back(command);
  return COPY_SUCCESS;
}

// Shared intake of all operations except prepare: makes sure a context exists, builds the command,
// gives it the request, starting state and context, and queues it. contextWord goes to the
// context, commandWord selects the command class, and initialState is where execution begins;
// these can differ. A build failure is logged with buildFailure and reported to the host as
// failureState.
int CMCopyServerScaleIO::takeIn(const char* prefix, const char* contextWord,
                                const char* commandWord, const char* initialState,
                                const char* buildFailure, int failureState) {
  ZUSO::SnapInfo* host = requestObject();
  if (host == nullptr) return COPY_FAILED;
  if (copyContext_ == nullptr && createCopyContext(contextWord) != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, prefix, "CMCopyServerScaleIO create copy context failed");
    return COPY_FAILED;
  }

  CMScaleIOCopyCommand* command = nullptr;
  const int status = buildCopyCommand(commandWord, command);
  if (status != COPY_SUCCESS) {
    delete command;
    // Only a failed read of the array information takes this path. Information that was read but
    // lacks the array id gives COPY_FAILED, and the delete is then reported as failed with state
    // 21. On this path success is returned although no command was queued.
    if (status == COPY_ARRAY_INFO_FAILED && std::string(commandWord) == "delete") {
      // The host cannot say which array holds the snapshot: nothing can be
      // removed, and the request must not stay in the host's way.
      ZU_LOG(logger_, LOG_ERROR, prefix,
             "delete command get array info failed - marking the snap deleted");
      setHostState(host, 20);
      return COPY_SUCCESS;
    }
    ZU_LOG(logger_, LOG_ERROR, prefix, "%s", buildFailure);
    setHostState(host, failureState);
    return status;
  }
  // The request, state and context are set before queuing because processCmdList and mapCopyToHost
  // read them from the queued command.
  command->setCopyRequest(currentRequest_);
  command->setState(initialState);
  command->getDevice()->setCopyContext(copyContext_);
  commands_.push_back(command);
  return COPY_SUCCESS;
}

// The last argument is the host state set when the command cannot be built; it differs between the
// operations.
int CMCopyServerScaleIO::createCopy() {
  return takeIn(kCreateCopy, "create", "create", "create", "cerate command object build failed", 6);
}

// State 11 is the same value that mapCopyToHost sets when a mounted copy's device is not found.
int CMCopyServerScaleIO::mountCopy() {
  return takeIn(kMountCopy, "mount", "mount", "mount", "mount command object build failed", 11);
}

// The command type is "unmount" but its first state is "unmap", so the two words must not be
// merged.
int CMCopyServerScaleIO::unmountCopy() {
  return takeIn(kUnmountCopy, "unmount", "unmount", "unmap", "unmount command object build failed",
                15);
}

// The command word "delete" also enables the special case in takeIn for array information that
// cannot be read.
int CMCopyServerScaleIO::deleteCopy() {
  return takeIn(kDeleteCopy, "delete", "delete", "delete", "delete command object build failed",
                21);
}

int CMCopyServerScaleIO::revertCopy() {
  return takeIn(kRevertCopy, "revert", "revert", "revert", "revert command object build failed",
                23);
}

// The context is created for "reconcile", while the command and its state are called "check". The
// failure state 0 makes setHostState do nothing, so a failed build leaves the host's state as it
// was.
int CMCopyServerScaleIO::reconcileCopy() {
  return takeIn(kReconcileCopy, "reconcile", "check", "check", "check command object build failed",
                0);
}

// Builds the device, finds or opens the storage server, and joins both in a command of the
// requested class. Every failing exit deletes the device and leaves command as the caller passed
// it; on success the device is handed to the command.
int CMCopyServerScaleIO::buildCopyCommand(std::string operation, CMScaleIOCopyCommand*& command) {
  // The nothrow form is needed for the null test to work; plain new would throw instead of
  // returning null.
  CMStorageDevice* device = new (std::nothrow) CMStorageDevice();
  if (device == nullptr) {
    ZU_LOG(logger_, LOG_ERROR, kBuildCommand, "source storage device object allocation failed");
    return COPY_OUT_OF_MEMORY;
  }
  std::string arrayId, hostName, userName, password;
  int status = buildCopyDevices(device, arrayId, hostName, userName, password);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kBuildCommand, "buildCopyDevices failed error [%d]", status);
    delete device;
    return status;
  }

  CMStorageServerScaleIO* storageServer = nullptr;
  // Servers are kept by host name, so requests for the same host share one login. While an entry
  // exists, the user name and password of a later request are not used.
  auto found = storageServers_.find(hostName);
  if (found != storageServers_.end()) {
    storageServer = found->second;
  } else {
    // The context's settings win; the server's defaults apply only when no context has been
    // created. They are fixed when the server object is built, so a reused server keeps its
    // earlier values.
    const uint32_t retryCount =
        copyContext_ != nullptr ? copyContext_->getRetryCount() : defaultRetryCount_;
    const uint32_t retryInterval =
        copyContext_ != nullptr ? copyContext_->getRetryInterval() : defaultRetryInterval_;
    const bool diag =
        copyContext_ != nullptr ? copyContext_->getDiagLogging() : defaultDiagLogging_;
    storageServer = new (std::nothrow)
        CMStorageServerScaleIO(hostName, userName, password, retryCount, retryInterval, diag);
    if (storageServer == nullptr) {
      ZU_LOG(logger_, LOG_ERROR, kBuildCommand, "storage server scaleIO object allocation failed");
      delete device;
      return COPY_OUT_OF_MEMORY;
    }
    // Set before init so that the logger is already in place during the login.
    storageServer->setLogger(logger_);
    status = storageServer->init();
    if (status != COPY_SUCCESS) {
      // Not entered in the map: the next request of this array logs in again.
      delete storageServer;
      ZU_LOG(logger_, LOG_PROGRESS, kBuildCommand, "failed to init scaleIO storage server [%d]",
             status);
      delete device;
      return status;
    }
    // Entered only after a successful init, so every server this method puts in the map is ready
    // for use. The map keeps the pointer, which is why later failures here delete the device but
    // not the server.
    storageServers_[hostName] = storageServer;
  }

  // The word must match exactly. An unknown word creates nothing and falls through to the null
  // test.
  if (operation == "create") {
    command = new (std::nothrow) CMScaleIOCopyCreateCommand(storageServer, device, operation);
  } else if (operation == "prepare") {
    command = new (std::nothrow) CMScaleIOCopyPrepareCommand(storageServer, device, operation);
  } else if (operation == "mount") {
    command = new (std::nothrow) CMScaleIOCopyMountCommand(storageServer, device, operation);
  } else if (operation == "unmount") {
    command = new (std::nothrow) CMScaleIOCopyUnmountCommand(storageServer, device, operation);
  } else if (operation == "delete") {
    command = new (std::nothrow) CMScaleIOCopyDeleteCommand(storageServer, device, operation);
  } else if (operation == "check") {
    command = new (std::nothrow) CMScaleIOCopyCheckCommand(storageServer, device, operation);
  } else if (operation == "revert") {
    command = new (std::nothrow) CMScaleIOCopyRevertCommand(storageServer, device, operation);
  }
  // Catches both a failed allocation and an unknown operation word, and returns COPY_OUT_OF_MEMORY
  // for either. The log line names the word, which helps to tell them apart.
  if (command == nullptr) {
    ZU_LOG(logger_, LOG_ERROR, kBuildCommand, "failed to create copy cmd [%s]", operation.c_str());
    delete device;
    return COPY_OUT_OF_MEMORY;
  }
  command->setLogger(logger_);
  ZU_LOG(logger_, LOG_DETAIL, kBuildCommand, "copy cmd created  request [%s]", operation.c_str());
  return COPY_SUCCESS;
}

// Checks the queued batch before execution: all devices on one array, and an array version of at
// least 2.0. Only the first command's server is asked, which stands for the whole batch when the
// arrays are the same.
int CMCopyServerScaleIO::preCheck() {
  int status = checkSameArray(commands_, logger_, kPreCheck);
  // With no commands there is nothing to compare, so the result is COPY_SUCCESS.
  if (commands_.empty()) return status;

  CMScaleIOCopyCommand* first = commands_.front();
  CMStorageDevice* device = first != nullptr ? first->getDevice() : nullptr;
  // Without a device no configuration can be fetched, so only the result of the array comparison
  // is returned.
  if (first == nullptr || device == nullptr) return status;
  CMStorageServerScaleIO* storageServer = first->getStorageServer();
  if (storageServer == nullptr) {
    ZU_LOG(logger_, LOG_ERROR, kPreCheck, "cmd object does not have storage server object");
    return COPY_FAILED;
  }
  // Must run before the version is read, because the version is taken from the properties of the
  // device passed here. A failure replaces an earlier COPY_MULTIPLE_ARRAYS result.
  const int configStatus = storageServer->getConfig(device);
  if (configStatus != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kPreCheck, "get config failed");
    return configStatus;
  }
  const std::string version = device->getProperties()[STORAGE_SERVER_VERSION];
  ZU_LOG(logger_, LOG_PROGRESS, kPreCheck, "storage server version [%s]", version.c_str());
  // atof reads the leading number only: "3.5.1" becomes 3.5 and passes, "1.32" is refused. Empty
  // or non-numeric text becomes 0 and is refused as well.
  if (std::atof(version.c_str()) < 2.0) {
    ZU_LOG(logger_, LOG_ERROR, kPreCheck, "storage server version not supported version [%s]",
           version.c_str());
    // An unsupported version takes precedence over COPY_MULTIPLE_ARRAYS from the comparison above.
    status = COPY_NOT_SUPPORTED;
  }
  return status;
}

// Executes the queued commands in order, after one joint create request in batch mode. status is
// written only on failure, so the caller must set it beforehand; with several failures it holds
// the last one. The commands stay in the list until clearCmdList.
void CMCopyServerScaleIO::processCmdList(int& status) {
  if (batchMode_ && !commands_.empty()) {
    // One snapshotVolumes request goes to one Gateway with every device's
    // volume id, so all devices must be on that Gateway's array.
    int failure = checkSameArray(commands_, logger_, kProcessCmdList);
    // An empty map gives null, which is turned into a failure below before the pointer is used.
    CMStorageServerScaleIO* storageServer =
        storageServers_.empty() ? nullptr : storageServers_.begin()->second;
    if (failure == COPY_SUCCESS && storageServer == nullptr) failure = COPY_FAILED;
    if (failure == COPY_SUCCESS) {
      // All devices are added first and sent with one call. Moving each command to
      // "updateMetaData" lets the loop below continue after the create step, since the copies are
      // made by the joint request.
      for (CMScaleIOCopyCommand* command : commands_) {
        storageServer->addRequest(command->getDevice());
        command->setState("updateMetaData");
      }
      failure = storageServer->batchCreateCopy();
    }
    if (failure != COPY_SUCCESS) {
      ZU_LOG(logger_, LOG_ERROR, kProcessCmdList, "copy batch command processing failed error [%d]",
             failure);
      // The joint request succeeds or fails as a whole, so every command counts as failed and none
      // is executed.
      failedCmds_ = static_cast<uint32_t>(commands_.size());
      status = failure;
      return;
    }
  }

  for (auto it = commands_.begin(); it != commands_.end(); ++it) {
    CMScaleIOCopyCommand* command = *it;
    const std::string word = command->getType();
    std::string state = command->getState();
    bool failed = false;
    // A command already in state "done" is not executed at all. Otherwise it runs for calls 0 to
    // 7, and if it is still not done when calls reaches 8, it is counted as failed.
    for (int calls = 0; state != "done"; ++calls) {
      if (calls == kMaxExecuteCalls) {
        ZU_LOG(logger_, LOG_ERROR, kProcessCmdList,
               "copy type [%s] command not done after [%d] calls state [%s]", word.c_str(),
               kMaxExecuteCalls, state.c_str());
        ++failedCmds_;
        status = COPY_FAILED;
        failed = true;
        break;
      }
      const int result = command->execute();
      // The command moves its own state forward inside execute, so the state must be read again or
      // the loop would not see "done".
      state = command->getState();
      if (result != COPY_SUCCESS) {
        ZU_LOG(logger_, LOG_ERROR, kProcessCmdList, "copy type [%s] command failed error [%d]",
               word.c_str(), result);
        // The counter is only increased in this loop and not reset, so it adds to any value it
        // already holds.
        ++failedCmds_;
        status = result;
        failed = true;
        break;
      }
    }
    // For other operations a failure ends only this command's loop, and the next command is still
    // executed.
    if (failed && stopsBatchOnFailure(word)) {
      // The commands left unexecuted did not succeed either.
      failedCmds_ += static_cast<uint32_t>(std::distance(it, commands_.end()) - 1);
      return;
    }
  }
}

// Deletes the queued commands from the back. Each pointer leaves the list before its command is
// deleted, so the list never holds a dangling pointer. The storage servers are not touched and
// stay available for later requests.
void CMCopyServerScaleIO::clearCmdList() {
  while (!commands_.empty()) {
    CMScaleIOCopyCommand* command = commands_.back();
    commands_.pop_back();
    delete command;
  }
}
