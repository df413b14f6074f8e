// The prepare command records the source volume; the create command records
// the snapshot once the copy server has snapshotted the whole batch. Both
// store the metadata text with the request (host metadata key 6).
#include "Log.h"
#include "MetaData.h"
#include "ZuSnapScaleIOCopyCommand.h"

namespace {

const char kPrepareCmd[] = "SCALEIO CMScaleIOCopyPrepareCommand::execute() -";
const char kCreateCmd[] = "SCALEIO CMScaleIOCopyCreateCommand::execute() -";

}  // namespace

int CMScaleIOCopyPrepareCommand::execute() {
  ZU_LOG(logger_, LOG_DETAIL, kPrepareCmd, "DATA IN  [%s]", device_->print().c_str());
  if (state_ != "prepare") return COPY_SUCCESS;

  PropertyMap& props = device_->getProperties();
  if (props[SOURCE_DEVICE_ID].empty()) {
    ZU_LOG(logger_, LOG_ERROR, kPrepareCmd,
           "ScaleIO storage server prepare failed. source device is empty [%s]",
           device_->print().c_str());
    return COPY_SOURCE_DEVICE_EMPTY;
  }
  const int status = storageServer_->prepare(device_);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kPrepareCmd,
           "ScaleIO storage server prepare failed [%s] status [%d]", device_->print().c_str(),
           status);
    setState("done");
    return status;
  }
  metaData_ = composeMetaData(props, MetaDataForm::Prepare);
  // The request counts as prepared whatever the host answers to the store.
  if (request_ != nullptr) (void)request_->setMetaData(metaData_);
  setRequestState(1);
  setState("done");
  ZU_LOG(logger_, LOG_DETAIL, kPrepareCmd, "meta data  [%s]", metaData_.c_str());
  return COPY_SUCCESS;
}

int CMScaleIOCopyCreateCommand::execute() {
  ZU_LOG(logger_, LOG_DETAIL, kCreateCmd, "DATA IN [%s]", device_->print().c_str());
  // Only the batch snapshot moves a create command to "updateMetaData"; the
  // command itself sends nothing to the Gateway.
  if (state_ != "updateMetaData") return COPY_SUCCESS;

  metaData_ = composeMetaData(device_->getProperties(), MetaDataForm::Create);
  if (request_ != nullptr) (void)request_->setMetaData(metaData_);
  setRequestState(5);
  setState("done");
  ZU_LOG(logger_, LOG_PROGRESS, kCreateCmd, "meta data  [%s]", metaData_.c_str());
  return COPY_SUCCESS;
}
