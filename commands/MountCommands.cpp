// Mount: make (or reuse) the mount copy of the snapshot and map it to an SDC
// of the host. Unmount: remove the mount copy's mappings, then the copy.
#include <list>
#include <string>

#include "CMCopyContext.h"
#include "Log.h"
#include "ZuSnapScaleIOCopyCommand.h"

namespace {

const char kMountCmd[] = "SCALEIO CMScaleIOCopyMountCommand::execute() -";
const char kUnmountCmd[] = "SCALEIO CMScaleIOCopyUnmountCommand::execute() -";

// Keeps a name that is already set; otherwise a target named "snap7" gives "MNT_snap7". Mount and
// unmount both derive the name here, so an unmount without a recorded name looks for the copy
// under the name the mount gave it.
void applyDefaultMountName(PropertyMap& props) {
  if (props[TARGET_DEVICE_MOUNT_NAME].empty()) {
    props[TARGET_DEVICE_MOUNT_NAME] = "MNT_" + props[TARGET_DEVICE_NAME];
  }
}

}  // namespace

// Does one state per call: "mount" leads to "map", and "map" to "done". The caller has to call
// again after a success until the state is "done"; in any other state the call changes nothing and
// returns success.
int CMScaleIOCopyMountCommand::execute() {
  ZU_LOG(logger_, LOG_DETAIL, kMountCmd, "DATA IN  [%s]", device_->print().c_str());
  PropertyMap& props = device_->getProperties();

  if (state_ == "mount") {
    ZU_LOG(logger_, LOG_PROGRESS, kMountCmd, "checking mount copy target device [%s]",
           device_->print().c_str());
    // Has to come before the lookup, which gets only device_ and so depends on the properties
    // being filled in.
    applyDefaultMountName(props);
    int status = storageServer_->getMountedCopyStatus(device_);
    if (status != COPY_SUCCESS) {
      ZU_LOG(logger_, LOG_ERROR, kMountCmd, "get mounted copy failed source device [%s]",
             device_->print().c_str());
      // The state stays "mount" here, unlike after a failed mountCopy, so the caller must go by
      // the returned status and not wait for "done".
      return status;
    }
    // A mount copy left from an earlier mount is reused.
    if (props[TARGET_DEVICE_MOUNTED] != "true") {
      status = storageServer_->mountCopy(device_);
      if (status != COPY_SUCCESS) {
        ZU_LOG(logger_, LOG_ERROR, kMountCmd, "copy mount command failed source device [%s]",
               device_->print().c_str());
        setState("done");
        ZU_LOG(logger_, LOG_PROGRESS, kMountCmd, "DATA OUT  [%s]", device_->print().c_str());
        return status;
      }
    }
    setState("map");
    return COPY_SUCCESS;
  }

  if (state_ == "map") {
    CMCopyContext* context = device_->getCopyContext();
    std::list<std::string> none;
    // Without a context both references point to the empty list. No address is then tried, and the
    // step ends as COPY_FAILED.
    std::list<std::string>& local = context != nullptr ? context->getLocalIPList() : none;
    std::list<std::string>& remote = context != nullptr ? context->getRemoteIPList() : none;
    const bool vmware = context != nullptr && context->getAppType() == "vmware";

    // Maps to the first address of the list that the Gateway accepts.
    auto addressPass = [&](std::list<std::string>& addresses) {
      for (const std::string& address : addresses) {
        // mapCopy takes only the device, so the address travels in this property. If A is refused
        // and B accepted, the pass returns 1 with B left in it; an empty list returns 0.
        props[TARGET_DEVICE_MAPPING_HOST_IP] = address;
        if (storageServer_->mapCopy(device_) == COPY_SUCCESS) return 1;
        ZU_LOG(logger_, LOG_ERROR, kMountCmd,
               "copy map command failed IP [%s]. continue with next IP", address.c_str());
      }
      return 0;
    };

    int decidingMapped = 0;
    if (vmware) {
      // The ESX server's SDC decides; the local SDC is mapped as well when it can be.
      decidingMapped = addressPass(remote);
      (void)addressPass(local);
    } else {
      decidingMapped = addressPass(local);
    }
    const int status = decidingMapped == 0 ? COPY_FAILED : COPY_SUCCESS;
    // Set for both outcomes: a failed mapping is not tried again by another execute.
    setState("done");
    if (status != COPY_SUCCESS) {
      ZU_LOG(logger_, LOG_ERROR, kMountCmd, "copy map command failed error [%d]", status);
      ZU_LOG(logger_, LOG_PROGRESS, kMountCmd, "DATA OUT  [%s]", device_->print().c_str());
    }
    return status;
  }
  return COPY_SUCCESS;
}

// Goes from "unmap" to "unmount" to "done", one state per call. A failed lookup or unmap leaves
// the state at "unmap", so the copy is not removed while it may still be mapped.
int CMScaleIOCopyUnmountCommand::execute() {
  ZU_LOG(logger_, LOG_DETAIL, kUnmountCmd, "DATA IN  [%s]", device_->print().c_str());
  PropertyMap& props = device_->getProperties();

  if (state_ == "unmap") {
    ZU_LOG(logger_, LOG_PROGRESS, kUnmountCmd, "checking mount copy target device [%s]",
           device_->print().c_str());
    applyDefaultMountName(props);
    int status = storageServer_->getMountedCopyStatus(device_);
    if (status != COPY_SUCCESS) {
      ZU_LOG(logger_, LOG_ERROR, kUnmountCmd, "get mounted copy failed source device [%s]",
             device_->print().c_str());
      ZU_LOG(logger_, LOG_PROGRESS, kUnmountCmd, "DATA OUT  [%s]", device_->print().c_str());
      return status;
    }
    // No mount copy means nothing to unmap. The next step sees the same property and only records
    // the result.
    if (props[TARGET_DEVICE_MOUNTED] != "true") {
      setState("unmount");
      return COPY_SUCCESS;
    }
    status = storageServer_->unmapCopy(device_);
    if (status != COPY_SUCCESS) {
      ZU_LOG(logger_, LOG_ERROR, kUnmountCmd, "copy unmap command failed");
      return status;
    }
    setState("unmount");
    return COPY_SUCCESS;
  }

  if (state_ == "unmount") {
    applyDefaultMountName(props);
    // TARGET_DEVICE_MOUNTED is as the "unmap" step's lookup left it.
    if (props[TARGET_DEVICE_MOUNTED] == "true") {
      const int status = storageServer_->unmountCopy(device_);
      // Set before the status is checked, so a failed removal ends the command too, but without
      // the request state 14 that a success records.
      setState("done");
      if (status != COPY_SUCCESS) {
        ZU_LOG(logger_, LOG_ERROR, kUnmountCmd, "unmount copy command failed [%d]", status);
        ZU_LOG(logger_, LOG_PROGRESS, kUnmountCmd, "DATA OUT  [%s]", device_->print().c_str());
        return status;
      }
      setRequestState(14);
      return COPY_SUCCESS;
    }
    // With no mount copy left to remove, the request is recorded just as after a successful
    // removal, so unmounting twice is no error.
    setState("done");
    setRequestState(14);
    return COPY_SUCCESS;
  }
  return COPY_SUCCESS;
}
