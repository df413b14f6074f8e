// Snapshot removal and revert of CMScaleIOStorageAPI.
#include "CMScaleIOStorageAPI.h"
#include "GatewayText.h"
#include "Log.h"

namespace {

// Removes a snapshot or reverts a source volume to one, each with a single POST through request(),
// with error mapping on so that a recognized error comes back as a COPY_ code rather than the
// client's raw status.
constexpr const char kDeletePrefix[] = "ScaleIO CMScaleIOStorageAPI::deleteCopy() -";
constexpr const char kRollbackPrefix[] = "ScaleIO CMScaleIOStorageAPI::rollbackCopy() -";

}  // namespace

int CMScaleIOStorageAPI::deleteCopy(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kDeletePrefix, "started");
  const std::string snapshotId = gateway_text::property(device->getProperties(), TARGET_DEVICE_ID);
  std::string response;
  int status = request(Method::Post, kDeletePrefix,
                       gateway_text::volumePath(snapshotId) + "/action/removeVolume",
                       gateway_text::kRemoveBody, response, true);
  if (status != 0) {
    // A snapshot that is already gone counts as deleted, so deleting it twice returns 0. The test
    // depends on request() having been told to map errors.
    if (status == COPY_VOLUME_NOT_FOUND) {
      ZU_LOG(logger_, LOG_ERROR, kDeletePrefix,
             "snapshot [%s] does not exist in the array. marking delete success",
             snapshotId.c_str());
      status = 0;
    }
    return status;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kDeletePrefix, "completed");
  return 0;
}

int CMScaleIOStorageAPI::rollbackCopy(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kRollbackPrefix, "started");
  const PropertyMap& props = device->getProperties();
  std::string response;
  // The path names the source volume, which is changed, and the body names the snapshot it goes
  // back to. Swapping the two ids would address the wrong volume.
  const int status = request(
      Method::Post, kRollbackPrefix,
      gateway_text::volumePath(gateway_text::property(props, SOURCE_DEVICE_ID)) +
          "/action/revertSnapshot",
      gateway_text::revertBody(gateway_text::property(props, TARGET_DEVICE_ID)), response, true);
  if (status != 0) {
    return status;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kRollbackPrefix, "completed");
  return 0;
}
