// Commands on a snapshot an earlier create recorded: delete removes it, check
// tells the host whether the array still has it, revert restores its source.
// Each works in exactly one state and ends "done" after one execute.
#include "Log.h"
#include "ZuSnapScaleIOCopyCommand.h"

namespace {

const char kDeleteCmd[] = "SCALEIO CMScaleIOCopyDeleteCommand::execute() -";
const char kCheckCmd[] = "SCALEIO CMScaleIOCopyCheckCommand::execute() -";
const char kRevertCmd[] = "SCALEIO CMScaleIOCopyRevertCommand::execute() -";

}  // namespace

int CMScaleIOCopyDeleteCommand::execute() {
  ZU_LOG(logger_, LOG_DETAIL, kDeleteCmd, "DATA IN  [%s]", device_->print().c_str());
  if (state_ != "delete") return COPY_SUCCESS;

  PropertyMap& props = device_->getProperties();
  auto markDeleted = [&](const char* why) {
    setRequestState(20);
    setState("done");
    ZU_LOG(logger_, LOG_PROGRESS, kDeleteCmd, "%s", why);
    ZU_LOG(logger_, LOG_PROGRESS, kDeleteCmd, "DATA OUT  [%s]", device_->print().c_str());
    return COPY_SUCCESS;
  };

  if (props[META_DATA_VERSION_KEY].empty()) {
    return markDeleted("meta data empty - marking snap deleted");
  }
  if (props[TARGET_DEVICE_ID].empty()) {
    if (props[TARGET_DEVICE_NAME].empty()) {
      // Neither id nor name was ever recorded: there is no snapshot to remove,
      // and a removal without an id would name no volume.
      return markDeleted("target device id and name empty - marking snap deleted");
    }
    const int status = storageServer_->getCreatedCopyStatus(device_);
    if (status == COPY_VOLUME_NOT_FOUND ||
        (status == COPY_SUCCESS && props[TARGET_DEVICE_CREATED] == "false")) {
      return markDeleted("target device not exist in the array - marking snap deleted");
    }
    // A lookup that did not get an answer proves nothing: the snapshot may
    // still be on the array, so the request must stay "delete failed".
    if (status != COPY_SUCCESS || props[TARGET_DEVICE_ID].empty()) {
      const int failure = status != COPY_SUCCESS ? status : COPY_FAILED;
      setState("done");
      ZU_LOG(logger_, LOG_ERROR, kDeleteCmd, "target device lookup failed status [%d], device [%s]",
             failure, device_->print().c_str());
      return failure;
    }
  }

  const int status = storageServer_->deleteCopy(device_);
  setState("done");
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kDeleteCmd, "delete copy command failed status [%d], device [%s]",
           status, device_->print().c_str());
    return status;
  }
  setRequestState(20);
  return COPY_SUCCESS;
}

int CMScaleIOCopyCheckCommand::execute() {
  ZU_LOG(logger_, LOG_DETAIL, kCheckCmd, "DATA IN  [%s]", device_->print().c_str());
  if (state_ != "check") return COPY_SUCCESS;

  PropertyMap& props = device_->getProperties();
  const int status = storageServer_->getCopyStatus(device_);
  setState("done");
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kCheckCmd, "chek copy command failed status [%d], device [%s]",
           status, device_->print().c_str());
  }
  // Gone only on the Gateway's word: the VTree answered without the snapshot,
  // or the VTree or volume is reported missing. A refused or lost request
  // leaves the host's record alone.
  const bool gone = (status == COPY_SUCCESS && props[TARGET_DEVICE_STATUS] != "available") ||
                    status == COPY_VOLUME_NOT_FOUND;
  if (gone) {
    setRequestState(24);
    ZU_LOG(logger_, LOG_PROGRESS, kCheckCmd,
           "copy check command  target Device ID  [%s] marked deleted on array",
           device_->print().c_str());
  }
  return status;
}

int CMScaleIOCopyRevertCommand::execute() {
  ZU_LOG(logger_, LOG_DETAIL, kRevertCmd, "DATA IN  [%s]", device_->print().c_str());
  if (state_ != "revert") return COPY_SUCCESS;

  const int status = storageServer_->rollbackCopy(device_);
  setState("done");
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kRevertCmd, "revert copy command failed status [%d], device [%s] ",
           status, device_->print().c_str());
    return status;
  }
  // The snapshot is still there, as created.
  setRequestState(5);
  return COPY_SUCCESS;
}
