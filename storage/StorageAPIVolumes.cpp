// Volume lookup, snapshot creation and snapshot existence of
// CMScaleIOStorageAPI.
#include <nlohmann/json.hpp>

#include "CMScaleIOStorageAPI.h"
#include "GatewayText.h"
#include "JsonText.h"
#include "Log.h"

namespace {

// Looks up volumes and creates snapshots on the Gateway, and records what it learns in the
// properties of the devices. getdevice() reads the source volume; the VTree id it stores is what
// getCopyStatus() uses for its query and cache key. Single and batch creation share
// snapshotVolumes(), which sends the definitions and splits the answer into a group id and a list
// of volume ids. The two status calls return 0 when the question was answered; the answer itself
// is in the properties.
constexpr const char kGetDevicePrefix[] = "ScaleIO CMScaleIOStorageAPI::getdevice() -";
constexpr const char kBatchCreatePrefix[] = "ScaleIO CMScaleIOStorageAPI::batchCreateCopy() -";
constexpr const char kCreatePrefix[] = "ScaleIO CMScaleIOStorageAPI::createCopy() -";
constexpr const char kGetCopiesPrefix[] = "ScaleIO CMScaleIOStorageAPI::getCopies() -";
constexpr const char kCreatedStatusPrefix[] =
    "ScaleIO CMScaleIOStorageAPI::getCreatedCopyStatus() -";

constexpr const char kQueryIdByKeyPath[] = "types/Volume/instances/action/queryIdByKey";

// True when the cache entry "<vtree>@<volume>" belongs to this VTree.
bool entryOfVTree(const std::string& entry, const std::string& vtreeId) {
  // The separator test keeps apart ids that share a beginning: for VTree "12" the entry "123@9"
  // matches the prefix but has '3', not '@', at index 2. The size test makes that index valid.
  return entry.size() > vtreeId.size() && entry.compare(0, vtreeId.size(), vtreeId) == 0 &&
         entry[vtreeId.size()] == '@';
}

}  // namespace

int CMScaleIOStorageAPI::queryVolumeIdByName(const char* prefix, const std::string& name,
                                             std::string& id) {
  std::string response;
  const int status = request(Method::Post, prefix, kQueryIdByKeyPath, gateway_text::nameQuery(name),
                             response, true);
  if (status != 0) {
    return status;
  }
  if (!gateway_text::decodeIdString(response, id)) {
    ZU_LOG(logger_, LOG_ERROR, prefix, "JSON response: volume id not valid [%s]", response.c_str());
    return COPY_FAILED;
  }
  return 0;
}

// definitions is the comma-separated text of one or more snapshot definitions. Only a failed
// request or an answer that is no JSON object is an error here; a missing group or list is flagged
// in answer and left to the caller. Ids are appended, so answer must come in fresh.
int CMScaleIOStorageAPI::snapshotVolumes(const char* prefix, const std::string& systemId,
                                         const std::string& definitions, bool mapError,
                                         SnapshotAnswer& answer) {
  std::string response;
  const int status =
      request(Method::Post, prefix, gateway_text::systemPath(systemId) + "/action/snapshotVolumes",
              gateway_text::snapshotDefs(definitions), response, mapError);
  if (status != 0) {
    return status;
  }
  const nlohmann::json parsed = nlohmann::json::parse(response, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    ZU_LOG(logger_, LOG_ERROR, prefix, "JSON parsing failed");
    return COPY_FAILED;
  }
  answer.hasGroup = gateway_text::stringMember(parsed, "snapshotGroupId", answer.groupId);
  const auto list = parsed.find("volumeIdList");
  answer.hasList = list != parsed.end() && list->is_array();
  if (answer.hasList) {
    for (const auto& id : *list) {
      // One id that is not a string voids the whole list, because the batch caller pairs ids with
      // devices by position and a gap would shift the rest.
      if (!id.is_string()) {
        answer.hasList = false;
        answer.ids.clear();
        break;
      }
      answer.ids.push_back(id.get<std::string>());
    }
  }
  return 0;
}

int CMScaleIOStorageAPI::getdevice(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kGetDevicePrefix, "started");
  PropertyMap& props = device->getProperties();
  std::string response;
  const int status =
      request(Method::Get, kGetDevicePrefix,
              gateway_text::volumePath(gateway_text::property(props, SOURCE_DEVICE_ID)), "",
              response, false);
  if (status != 0) {
    return status;
  }
  const nlohmann::json volume = nlohmann::json::parse(response, nullptr, false);
  if (volume.is_discarded() || !volume.is_object()) {
    ZU_LOG(logger_, LOG_ERROR, kGetDevicePrefix, "JSON parsing failed");
    return COPY_FAILED;
  }
  // Ties a JSON member to the property it fills and to its log texts. found is used as a format
  // string and must hold exactly one %s.
  struct Member {
    const char* name;
    const char* key;
    const char* missing;
    const char* found;
  };
  static const Member kMembers[] = {
      {"name", SOURCE_DEVICE_NAME, "JSON response: volume name  not found",
       "JSON response : source device name [%s]"},
      {"vtreeId", SOURCE_DEVICE_VTREE_ID, "JSON response: vtreeId  not found",
       "JSON response : source device vtree id [%s]"},
      {"storagePoolId", SOURCE_DEVICE_STORAGE_POOL_ID, "JSON response: storagePoolId  not found",
       "JSON response : source device storage pool id [%s]"},
  };
  for (const Member& member : kMembers) {
    std::string value;
    if (!gateway_text::stringMember(volume, member.name, value)) {
      ZU_LOG(logger_, LOG_ERROR, kGetDevicePrefix, "%s", member.missing);
      return COPY_FAILED;
    }
    ZU_LOG(logger_, LOG_ERROR, kGetDevicePrefix, member.found, value.c_str());
    props[member.key] = value;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kGetDevicePrefix, "completed");
  return 0;
}

// Creates the snapshots of all queued devices in one request. Devices are written only after the
// answer has passed the checks, so a failed batch leaves their properties as they were.
int CMScaleIOStorageAPI::batchCreateCopy() {
  // The system id is the last queued device's: an empty queue has none, and
  // an empty snapshot group is no snapshot.
  if (batchRequests_.empty()) {
    ZU_LOG(logger_, LOG_ERROR, kBatchCreatePrefix, "no snapshot requests queued");
    return COPY_FAILED;
  }
  std::string definitions;
  // The queue holds plain pointers, so the queued devices must still exist here. A comma goes
  // before each definition except the first; two devices give "d1,d2".
  for (CMStorageDevice* device : batchRequests_) {
    const PropertyMap& props = device->getProperties();
    if (!definitions.empty()) {
      definitions += ",";
    }
    definitions +=
        gateway_text::snapshotDefinition(gateway_text::property(props, SOURCE_DEVICE_ID),
                                         gateway_text::property(props, TARGET_DEVICE_NAME));
  }
  // One request addresses one system, so the queued devices have to share it; the last one speaks
  // for them.
  const std::string systemId =
      gateway_text::property(batchRequests_.back()->getProperties(), STORAGE_SERVER_SYSTEM_ID);
  SnapshotAnswer answer;
  const int status = snapshotVolumes(kBatchCreatePrefix, systemId, definitions, true, answer);
  if (status != 0) {
    return status;
  }
  if (!answer.hasGroup) {
    ZU_LOG(logger_, LOG_ERROR, kBatchCreatePrefix, "JSON response: snapshotGroupId  not found");
    return COPY_FAILED;
  }
  if (!answer.hasList) {
    ZU_LOG(logger_, LOG_ERROR, kBatchCreatePrefix, "JSON response: volumeIdList  not found");
    return COPY_FAILED;
  }
  // Needed before the loop below, which steps through both lists together and would run past the
  // end of ids if fewer came back than were requested.
  if (answer.ids.size() != batchRequests_.size()) {
    ZU_LOG(logger_, LOG_ERROR, kBatchCreatePrefix,
           "JSON response: volumeIdList  requested[%d] received[%d]",
           static_cast<int>(batchRequests_.size()), static_cast<int>(answer.ids.size()));
    return COPY_FAILED;
  }
  auto id = answer.ids.begin();
  for (CMStorageDevice* device : batchRequests_) {
    PropertyMap& props = device->getProperties();
    // Pairs by position: the first id goes to the device queued first, while the group id is
    // common to the batch.
    props[TARGET_DEVICE_ID] = *id++;
    props[TARGET_DEVICE_GROUP_ID] = answer.groupId;
  }
  return 0;
}

// Errors are not mapped here, unlike in the batch call, so a failed request returns the client's
// own status.
int CMScaleIOStorageAPI::createCopy(CMStorageDevice* device) {
  PropertyMap& props = device->getProperties();
  SnapshotAnswer answer;
  const int status = snapshotVolumes(
      kCreatePrefix, gateway_text::property(props, STORAGE_SERVER_SYSTEM_ID),
      gateway_text::snapshotDefinition(gateway_text::property(props, SOURCE_DEVICE_ID),
                                       gateway_text::property(props, TARGET_DEVICE_NAME)),
      false, answer);
  if (status != 0) {
    return status;
  }
  if (!answer.hasGroup) {
    ZU_LOG(logger_, LOG_ERROR, kCreatePrefix, "JSON response: snapshotGroupId  not found");
    return COPY_FAILED;
  }
  if (!answer.hasList) {
    ZU_LOG(logger_, LOG_ERROR, kCreatePrefix, "JSON response: volumeIdList  not found");
    return COPY_FAILED;
  }
  for (const std::string& id : answer.ids) {
    props[TARGET_DEVICE_ID] = id;
  }
  props[TARGET_DEVICE_GROUP_ID] = answer.groupId;
  return 0;
}

// Sets TARGET_DEVICE_STATUS to "available" if the snapshot is in the source's VTree. If it is not,
// the property keeps its former value and the result is still 0, so the caller has to read the
// property.
int CMScaleIOStorageAPI::getCopyStatus(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kGetCopiesPrefix, "started");
  PropertyMap& props = device->getProperties();
  const std::string vtreeId = gateway_text::property(props, SOURCE_DEVICE_VTREE_ID);
  const std::string targetId = gateway_text::property(props, TARGET_DEVICE_ID);
  const std::string key = vtreeId + "@" + targetId;

  // An empty VTree id names no VTree: the Gateway is asked, never the cache.
  bool vtreeRead = false;
  if (!vtreeId.empty()) {
    for (const std::string& entry : vtreeVolumeCache_) {
      if (entry == key) {
        props[TARGET_DEVICE_STATUS] = "available";
        ZU_LOG(logger_, LOG_PROGRESS, kGetCopiesPrefix,
               "vtree and target device found in cache [%s]", key.c_str());
        ZU_LOG(logger_, LOG_PROGRESS, kGetCopiesPrefix, "target device status [%s]",
               props[TARGET_DEVICE_STATUS].c_str());
        return 0;
      }
      // Notes that this VTree was listed before, but the scan goes on, since the exact key may
      // come later.
      vtreeRead = vtreeRead || entryOfVTree(entry, vtreeId);
    }
  }
  // A listed VTree without the target is answered with no request. After a listing of "a1" with v1
  // and v2 the cache holds "a1@v1" and "a1@v2": v2 is found above, v9 ends here.
  if (vtreeRead) {
    ZU_LOG(logger_, LOG_PROGRESS, kGetCopiesPrefix,
           "vtree found target device not found in cache [%s]", key.c_str());
    ZU_LOG(logger_, LOG_PROGRESS, kGetCopiesPrefix, "target device status [%s]",
           gateway_text::property(props, TARGET_DEVICE_STATUS).c_str());
    return 0;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kGetCopiesPrefix,
         "vtree and  target device not found in cache [%s]", key.c_str());
  std::string response;
  const int status = request(
      Method::Get, kGetCopiesPrefix,
      "instances/VTree::" + urlPathSegment(vtreeId) + "/relationships/Volume", "", response, true);
  if (status != 0) {
    return status;
  }
  // Tested before parsing, since empty text is not valid JSON and would end as COPY_FAILED.
  // Nothing is cached, so the next call asks again.
  if (response.empty()) {
    ZU_LOG(logger_, LOG_PROGRESS, kGetCopiesPrefix, "snapshot [%s] not found", targetId.c_str());
    return 0;
  }
  const nlohmann::json volumes = nlohmann::json::parse(response, nullptr, false);
  if (volumes.is_discarded() || !volumes.is_array()) {
    ZU_LOG(logger_, LOG_ERROR, kGetCopiesPrefix, "JSON parsing failed");
    return COPY_FAILED;
  }
  for (const auto& volume : volumes) {
    std::string id;
    if (!gateway_text::stringMember(volume, "id", id)) {
      ZU_LOG(logger_, LOG_ERROR, kGetCopiesPrefix, "JSON response: id  not found");
      return COPY_FAILED;
    }
    // There is no break on a match: the remaining volumes go into the cache too, so that later
    // calls for this VTree need no request.
    if (id == targetId) {
      props[TARGET_DEVICE_STATUS] = "available";
      ZU_LOG(logger_, LOG_PROGRESS, kGetCopiesPrefix, "target device status [%s]",
             props[TARGET_DEVICE_STATUS].c_str());
    }
    std::string entry = vtreeId;
    entry += '@';
    entry += id;
    vtreeVolumeCache_.push_back(std::move(entry));
  }
  ZU_LOG(logger_, LOG_PROGRESS, kGetCopiesPrefix, "completed");
  return 0;
}

int CMScaleIOStorageAPI::getCreatedCopyStatus(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kCreatedStatusPrefix, "started");
  PropertyMap& props = device->getProperties();
  std::string id;
  const int status = queryVolumeIdByName(kCreatedStatusPrefix,
                                         gateway_text::property(props, TARGET_DEVICE_NAME), id);
  // Not found is an answer here, not a failure. It is seen only because queryVolumeIdByName() asks
  // for mapped errors; other errors leave TARGET_DEVICE_CREATED untouched.
  if (status == COPY_VOLUME_NOT_FOUND) {
    props[TARGET_DEVICE_CREATED] = "false";
    return 0;
  }
  if (status != 0) {
    return status;
  }
  props[TARGET_DEVICE_ID] = id;
  props[TARGET_DEVICE_CREATED] = "true";
  return 0;
}
