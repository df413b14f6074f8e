// Mount copies and their mapping to SDCs, for CMScaleIOStorageAPI.
#include <nlohmann/json.hpp>

#include "CMScaleIOStorageAPI.h"
#include "CObString.h"
#include "GatewayText.h"
#include "JsonText.h"
#include "Log.h"
#include "ZUPlatformInfo.h"

namespace {

constexpr const char kMountPrefix[] = "ScaleIO CMScaleIOStorageAPI::mountCopyInternal() -";
constexpr const char kMountedStatusPrefix[] =
    "ScaleIO CMScaleIOStorageAPI::getMountedCopyStatus() -";
constexpr const char kMapPrefix[] = "ScaleIO CMScaleIOStorageAPI::mapCopyToHost() -";
constexpr const char kUnmapPrefix[] = "ScaleIO CMScaleIOStorageAPI::unmapCopyFromHost() -";
constexpr const char kUnmountPrefix[] = "ScaleIO CMScaleIOStorageAPI::unmountCopyInternal() -";

// The quotes belong to the templates, so values go in escaped but unquoted; jsonQuote would double
// the quotes.
constexpr const char kUnmapSdcOnly[] = R"({"sdcId": "{1}"})";
constexpr const char kUnmapSdcAndKey[] = R"({"sdcId": "{1}",  "{2}" : "TRUE"})";

}  // namespace

// Picks the extra flag of a removeMappedSdc request by unmapType: 1 sends the SDC id alone, 2 to 4
// add one flag each, and any other number takes the default branch. Type 4 with the id ab gives
// {"sdcId": "ab",  "force" : "TRUE"}.
void CMScaleIOStorageAPI::BuildJSONBodyForSnapUnmap(const std::string& sdcId, uint32_t unmapType,
                                                    std::string& body) {
  body.clear();
  const std::string id = jsonEscape(sdcId);
  CObString text;
  switch (unmapType) {
    case 1:
      text.Format(kUnmapSdcOnly, {id});
      break;
    case 2:
      text.Format(kUnmapSdcAndKey, {id, "allowOnExtManagedVol"});
      break;
    case 3:
      text.Format(kUnmapSdcAndKey, {id, "ignoreScsiInitiators"});
      break;
    case 4:
      text.Format(kUnmapSdcAndKey, {id, "force"});
      break;
    default:
      text.Format(kUnmapSdcAndKey, {id, "skipApplianceValidation"});
      break;
  }
  body = text.str();
}

int CMScaleIOStorageAPI::mountCopy(CMStorageDevice* device) { return mountCopyInternal(device); }

// Creates the mount copy as a snapshot of the volume in TARGET_DEVICE_ID, named by
// TARGET_DEVICE_MOUNT_NAME. The group id and volume id are written back to the device's
// properties, where mapCopyToHost, unmapCopyFromHost and unmountCopyInternal later find the volume
// id.
int CMScaleIOStorageAPI::mountCopyInternal(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kMountPrefix, "started");
  PropertyMap& props = device->getProperties();
  SnapshotAnswer answer;
  const int status = snapshotVolumes(
      kMountPrefix, gateway_text::property(props, STORAGE_SERVER_SYSTEM_ID),
      gateway_text::snapshotDefinition(gateway_text::property(props, TARGET_DEVICE_ID),
                                       gateway_text::property(props, TARGET_DEVICE_MOUNT_NAME)),
      true, answer);
  if (status != 0) {
    return status;
  }
  if (!answer.hasGroup) {
    ZU_LOG(logger_, LOG_ERROR, kMountPrefix, "JSON response: snapshotGroupId  not found");
    return COPY_FAILED;
  }
  // Stored before the list is checked, so the group id stays on the device even when a missing
  // volumeIdList fails the call.
  props[TARGET_DEVICE_MOUNT_GROUP_ID] = answer.groupId;
  if (!answer.hasList) {
    ZU_LOG(logger_, LOG_ERROR, kMountPrefix, "JSON response: volumeIdList  not found");
    return COPY_FAILED;
  }
  // One definition was sent, so one id is the expected case; if the list holds more, the last one
  // stays in the property.
  for (const std::string& id : answer.ids) {
    props[TARGET_DEVICE_MOUNT_ID] = id;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kMountPrefix, "completed");
  return 0;
}

// Looks the mount copy up by name and records the result in TARGET_DEVICE_MOUNTED. A copy that is
// found also refreshes TARGET_DEVICE_MOUNT_ID, so a later unmap or unmount can work from the name
// alone.
int CMScaleIOStorageAPI::getMountedCopyStatus(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kMountedStatusPrefix, "started");
  PropertyMap& props = device->getProperties();
  std::string id;
  const int status = queryVolumeIdByName(
      kMountedStatusPrefix, gateway_text::property(props, TARGET_DEVICE_MOUNT_NAME), id);
  // Not found is a valid answer here, not an error: the call succeeds and the property carries the
  // result.
  if (status == COPY_VOLUME_NOT_FOUND) {
    props[TARGET_DEVICE_MOUNTED] = "false";
    return 0;
  }
  // Any other failure says nothing about the mount copy: the caller must not
  // take it for "not mounted".
  if (status != 0) {
    return status;
  }
  props[TARGET_DEVICE_MOUNT_ID] = id;
  props[TARGET_DEVICE_MOUNTED] = "true";
  return 0;
}

// Takes two requests: queryIdByKey turns the host's IP address into an SDC id, then addMappedSdc
// maps the mount copy to it. TARGET_DEVICE_MOUNT_ID must be set before, by mountCopyInternal or
// getMountedCopyStatus.
int CMScaleIOStorageAPI::mapCopyToHost(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kMapPrefix, "started");
  const PropertyMap& props = device->getProperties();
  const std::string ip = gateway_text::property(props, TARGET_DEVICE_MAPPING_HOST_IP);
  std::string response;
  // mapError is false, so a failed lookup keeps its plain status. The mapping request below passes
  // true, because it has to tell COPY_VOLUME_ALREADY_MAPPED from other failures.
  int status = request(Method::Post, kMapPrefix, "types/Sdc/instances/action/queryIdByKey",
                       gateway_text::ipQuery(ip), response, false);
  if (status != 0) {
    return status;
  }
  std::string sdcId;
  if (!gateway_text::decodeIdString(response, sdcId)) {
    ZU_LOG(logger_, LOG_ERROR, kMapPrefix, "JSON response: SDC id not valid [%s]",
           response.c_str());
    return COPY_FAILED;
  }
  // Used only in log lines; mapBody gets the bare id because it does its own quoting.
  const std::string quotedSdcId = jsonQuote(sdcId);
  ZU_LOG(logger_, LOG_ERROR, kMapPrefix, "SDC IP address [%s]  ID [%s]", ip.c_str(),
         quotedSdcId.c_str());
  const std::string mountId = gateway_text::property(props, TARGET_DEVICE_MOUNT_ID);
  status =
      request(Method::Post, kMapPrefix, gateway_text::volumePath(mountId) + "/action/addMappedSdc",
              gateway_text::mapBody(sdcId), response, true);
  // Already mapped is the state the caller wants, so repeating the call succeeds.
  if (status == COPY_VOLUME_ALREADY_MAPPED) {
    ZU_LOG(logger_, LOG_ERROR, kMapPrefix, "snapshot [%s] already mapped to SDC [%s]",
           mountId.c_str(), quotedSdcId.c_str());
    status = 0;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kMapPrefix, "completed");
  return status;
}

// Reads the volume first, then sends one removeMappedSdc request for each entry of its
// mappedSdcInfo, whichever host the entry belongs to. The device's mapping host address plays no
// part, and its properties are not changed.
int CMScaleIOStorageAPI::unmapCopyFromHost(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kUnmapPrefix, "started");
  const std::string mountId =
      gateway_text::property(device->getProperties(), TARGET_DEVICE_MOUNT_ID);
  const std::string volumePath = gateway_text::volumePath(mountId);
  std::string response;
  int status = request(Method::Get, kUnmapPrefix, volumePath, "", response, false);
  if (status != 0) {
    return status;
  }
  const nlohmann::json volume = nlohmann::json::parse(response, nullptr, false);
  if (volume.is_discarded() || !volume.is_object()) {
    ZU_LOG(logger_, LOG_ERROR, kUnmapPrefix, "JSON parsing failed");
    return COPY_FAILED;
  }
  const auto mappings = volume.find("mappedSdcInfo");
  // Nothing to unmap counts as success, so the call can be repeated. A null mappedSdcInfo is not
  // an array and ends here too.
  if (mappings == volume.end() || !mappings->is_array() || mappings->empty()) {
    ZU_LOG(logger_, LOG_ERROR, kUnmapPrefix, "JSON response: no mapping found for volume [%s]",
           mountId.c_str());
    return 0;
  }

  // Stays 0 when the setting is absent, which leads BuildJSONBodyForSnapUnmap to its default
  // branch, skipApplianceValidation.
  uint32_t unmapType = 0;
  {
    const ZUPlatformInfo settings;
    unsigned long long value = 0;
    if (settings.getNumber(ZU_PLATFORM_SECTION, ZU_SETTING_UNMAP_TYPE, &value) != 0) {
      unmapType = static_cast<uint32_t>(value);
      ZU_LOG(logger_, LOG_PROGRESS, kUnmapPrefix,
             "Found additional settings [nZUScaleIOUnmapType:%d]", static_cast<int>(unmapType));
    }
  }

  // A refused removal does not stop the others: every mapping is tried.
  unsigned long failed = 0;
  for (const auto& mapping : *mappings) {
    std::string sdcId;
    std::string sdcIp;
    // A malformed entry ends the call at once, unlike a refused request: if the second of three
    // entries has no sdcId, the first has already been processed and the third is not tried.
    if (!gateway_text::stringMember(mapping, "sdcId", sdcId)) {
      ZU_LOG(logger_, LOG_ERROR, kUnmapPrefix, "JSON response: sdcId not found");
      return COPY_FAILED;
    }
    if (!gateway_text::stringMember(mapping, "sdcIp", sdcIp)) {
      ZU_LOG(logger_, LOG_ERROR, kUnmapPrefix, "JSON response: sdcIp not found");
      return COPY_FAILED;
    }
    ZU_LOG(logger_, LOG_PROGRESS, kUnmapPrefix, "unmap volume[%s] sdcID [%s] sdcIp [%s]",
           mountId.c_str(), sdcId.c_str(), sdcIp.c_str());
    std::string body;
    BuildJSONBodyForSnapUnmap(sdcId, unmapType, body);
    // Overwriting response does not disturb the loop, since the parsed volume holds its own data.
    if (request(Method::Post, kUnmapPrefix, volumePath + "/action/removeMappedSdc", body, response,
                true) != 0) {
      ++failed;
    }
  }
  status = 0;
  // One refusal is enough to fail the call: with three mappings and one refused, failed is 1 and
  // the result is COPY_FAILED, whatever status that request returned.
  if (failed != 0) {
    status = COPY_FAILED;
    ZU_LOG(logger_, LOG_ERROR, kUnmapPrefix, "unmap failed total mapped  [%d] total unmapped [%lu]",
           static_cast<int>(mappings->size()), failed);
  }
  ZU_LOG(logger_, LOG_PROGRESS, kUnmapPrefix, "completed");
  return status;
}

int CMScaleIOStorageAPI::unmountCopy(CMStorageDevice* device) {
  return unmountCopyInternal(device);
}

// Removes the mount copy from the array. It sends no unmap request of its own; that is the work of
// unmapCopyFromHost.
int CMScaleIOStorageAPI::unmountCopyInternal(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kUnmountPrefix, "started");
  const PropertyMap& props = device->getProperties();
  // Hyper-V keeps its mount copy.
  if (gateway_text::property(props, SNAP_CONFIG_OS) == "HYPERV") {
    return 0;
  }
  const std::string mountId = gateway_text::property(props, TARGET_DEVICE_MOUNT_ID);
  std::string response;
  int status = request(Method::Post, kUnmountPrefix,
                       gateway_text::volumePath(mountId) + "/action/removeVolume",
                       gateway_text::kRemoveBody, response, true);
  // A volume that no longer exists is the wanted result, so a repeated unmount succeeds. This
  // relies on mapError being true above, which lets parseErrorResponse replace the status.
  if (status == COPY_VOLUME_NOT_FOUND) {
    ZU_LOG(logger_, LOG_ERROR, kUnmountPrefix,
           "clone [%s] does not exist in the array. marking delete success", mountId.c_str());
    status = 0;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kUnmountPrefix, "completed");
  return status;
}
