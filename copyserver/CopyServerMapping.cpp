// Host-side discovery of mapped mount copies: a host device belongs to a mount
// command when the volume id of its unit serial number is the command's
// TARGET_DEVICE_MOUNT_ID.
#include <new>
#include <string>
#include <vector>

#include "Log.h"
#include "ZuSnapScaleIOCopyCommand.h"
#include "ZuSnapScaleIOCopyServer.h"

namespace {

const char kFindMappedCopy[] = "SCALEIO CMCopyServerScaleIO::findMappedCopy() -";
const char kIsDeviceMapped[] = "SCALEIO CMCopyServerScaleIO::isDeviceMappedToHost() -";

constexpr int kStateMounted = 12;
constexpr int kStateMountFailed = 11;

// The devices discovered by one mapCopyToHost call, released with it.
struct DiscoveredDevices {
  std::vector<CMStorageDevice*> devices;
  DiscoveredDevices() = default;
  DiscoveredDevices(const DiscoveredDevices&) = delete;
  DiscoveredDevices& operator=(const DiscoveredDevices&) = delete;
  ~DiscoveredDevices() {
    for (CMStorageDevice* device : devices) delete device;
  }
};

}  // namespace

int CMCopyServerScaleIO::mapCopyToHost(bool allDevices) {
  if (copyContext_ == nullptr) return COPY_FAILED;
  const bool vmware = copyContext_->getAppType() == "vmware";
  std::string filter = vmware ? copyContext_->getHostIdentifier() : std::string();

  std::list<std::string> now;
  if (scanDevices(filter, now) != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kFindMappedCopy, "scan devices failed");
    // No device could be seen: every command not already mounted lacks its
    // device, so a search whose every scan fails cannot count as a success.
    failedCmds_ = 0;
    for (CMScaleIOCopyCommand* command : commands_) {
      CMCopyRequest* request = command->getCopyRequest();
      ZUSO::SnapInfo* host = request != nullptr ? request->getObject() : nullptr;
      if (host != nullptr && host->getState() != kStateMounted) ++failedCmds_;
    }
    return COPY_FAILED;
  }
  std::list<std::string> names;
  if (allDevices) {
    names = now;
  } else {
    getDiffDevices(copyContext_->getDeviceListBeforeMap(), now, names);
  }

  // Pass 1: a mapping recorded by the host in an earlier call that still shows
  // the mount copy counts as found.
  for (CMScaleIOCopyCommand* command : commands_) {
    CMCopyRequest* request = command->getCopyRequest();
    if (request == nullptr || request->getObject() == nullptr) continue;
    PropertyMap& props = command->getDevice()->getProperties();
    const std::string mappingName = props[TARGET_DEVICE_MAPPING_NAME];
    if (mappingName.empty()) continue;
    const std::string mountId = props[TARGET_DEVICE_MOUNT_ID];
    bool mapped = false;
    if (isDeviceMappedToHost(mappingName, mountId, mapped) == COPY_SUCCESS && mapped) {
      ZU_LOG(logger_, LOG_ERROR, kFindMappedCopy,
             "device already mapped to host device name [%s] mounted name [%s]",
             mappingName.c_str(), mountId.c_str());
      request->getObject()->setState(kStateMounted);
    }
  }

  // Pass 2: identify every device to examine; what is not a ScaleIO volume is skipped.
  DiscoveredDevices discovered;
  for (std::string& name : names) {
    ZU_LOG(logger_, LOG_ERROR, kFindMappedCopy, "new device found name [%s]", name.c_str());
    std::string vendor, product, volumeId, systemId;
    const int status =
        vmware ? getSCSIDevicePropertiesVMware(name, vendor, product, volumeId, systemId)
               : getSCSIDeviceProperties(name, vendor, product, volumeId, systemId, false);
    if (status != COPY_SUCCESS) continue;
    CMStorageDevice* device = new (std::nothrow) CMStorageDevice();
    if (device == nullptr) {
      ZU_LOG(logger_, LOG_ERROR, kFindMappedCopy,
             "allocation of memory for new discovered device failed");
      return COPY_OUT_OF_MEMORY;
    }
    discovered.devices.push_back(device);
    device->getProperties()[DEVICE_ID] = volumeId;
    device->getProperties()[DEVICE_NAME] = name;
  }

  // Pass 3: give every command still missing its device the discovered one.
  failedCmds_ = 0;
  for (CMScaleIOCopyCommand* command : commands_) {
    CMCopyRequest* request = command->getCopyRequest();
    ZUSO::SnapInfo* host = request != nullptr ? request->getObject() : nullptr;
    if (host == nullptr) continue;
    const std::string mountId = command->getDevice()->getProperties()[TARGET_DEVICE_MOUNT_ID];
    if (host->getState() == kStateMounted) {
      ZU_LOG(logger_, LOG_PROGRESS, kFindMappedCopy, "device found state id [%s] skipping",
             mountId.c_str());
      continue;
    }
    CMStorageDevice* hit = nullptr;
    for (CMStorageDevice* device : discovered.devices) {
      PropertyMap& props = device->getProperties();
      if (!mountId.empty() && props[DEVICE_ID] == mountId) {
        hit = device;
        ZU_LOG(logger_, LOG_PROGRESS, kFindMappedCopy, "device found name [%s]  id [%s]",
               props[DEVICE_NAME].c_str(), props[DEVICE_ID].c_str());
        break;
      }
    }
    if (hit == nullptr) {
      host->setState(kStateMountFailed);
      ZU_LOG(logger_, LOG_PROGRESS, kFindMappedCopy, "device not found id [%s]", mountId.c_str());
      ++failedCmds_;
      continue;
    }
    std::string metaData = command->getMetaData();
    ZU_LOG(logger_, LOG_PROGRESS, kFindMappedCopy, "copy type [%s] request meta data  [%s]",
           command->getType().c_str(), metaData.c_str());
    // Key 6 holds the snapshot's own metadata, which later operations need;
    // a mount command composes none, so there is nothing to store.
    if (!metaData.empty()) (void)request->setMetaData(metaData);
    host->setSnapDevice(hit->getProperties()[DEVICE_NAME].c_str());
    host->setState(kStateMounted);
  }
  // Devices that are not ScaleIO volumes or cannot be read do not decide the
  // result: it says whether every command has its device.
  return failedCmds_ != 0 ? COPY_FAILED : COPY_SUCCESS;
}

void CMCopyServerScaleIO::getDiffDevices(std::list<std::string>& before,
                                         std::list<std::string>& now,
                                         std::list<std::string>& added) {
  for (const std::string& name : now) {
    bool seen = false;
    for (const std::string& old : before) {
      if (old == name) {
        seen = true;
        break;
      }
    }
    if (!seen) added.push_back(name);
  }
}

int CMCopyServerScaleIO::isDeviceMappedToHost(std::string device, std::string mountId,
                                              bool& mapped) {
  mapped = false;
  std::string vendor, product, volumeId, systemId;
  const int status =
      device.find("orvtype:vmware") != std::string::npos
          ? getSCSIDevicePropertiesVMware(device, vendor, product, volumeId, systemId)
          : getSCSIDeviceProperties(device, vendor, product, volumeId, systemId, false);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kIsDeviceMapped,
           "failed to get scsi device properties device [%s] error [%d]", device.c_str(), status);
    return status;
  }
  // An empty id names no mount copy.
  mapped = !mountId.empty() && mountId == volumeId;
  return COPY_SUCCESS;
}
