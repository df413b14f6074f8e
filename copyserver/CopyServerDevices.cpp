/*
 * Fills a storage device's property map from what the host reports about the current request, and
 * hands back the array id and login data that buildCopyCommand needs to find or open a storage
 * server. Data comes in a fixed sequence: array information, source device, snapshot name, stored
 * metadata, and last the snapshot's host device. A failed read ends the work, except for the host
 * device, which may be missing. The array information holds a password, so its text is logged only
 * after masking.
 */
#include <nlohmann/json.hpp>

#include "CMParser.h"
#include "ZuSnapScaleIOCopyServer.h"

namespace {

const char kPrefix[] = "SCALEIO CMCopyServerScaleIO::buildCopyDevices() -";
// Both markers start with the comma that separates the fields, so the same words at the very start
// of the text do not match.
const char kPasswordMarker[] = ",hostPassword:";
const char kPasswordEndMarker[] = ",engineName:";
const char kHidden[] = "******";

// Members of the stored metadata read back into the property map, in order.
const char* const kMetaDataKeys[] = {
    META_DATA_VERSION_KEY, SOURCE_DEVICE_ID,       SOURCE_DEVICE_NAME,
    TARGET_DEVICE_ID,      SOURCE_DEVICE_VTREE_ID, SOURCE_DEVICE_STORAGE_POOL_ID,
};

// The array information with the password value replaced, or false when the
// password's end cannot be told (then the text must not be logged at all).
// The end marker counts only after the password marker: before it, the range
// would run backwards and expose the password.
bool maskArrayInfo(const std::string& text, std::string& masked) {
  // With "arrayId:7,hostPassword:abc,engineName:x" the marker is at 9, start is 9 + 14 = 23 and
  // end is 26, so the three password characters become the fixed mask. The mask's length does not
  // depend on the password's length.
  const size_t marker = text.find(kPasswordMarker);
  if (marker == std::string::npos) return false;
  const size_t start = marker + sizeof kPasswordMarker - 1;
  const size_t end = text.find(kPasswordEndMarker, start);
  if (end == std::string::npos) return false;
  masked = text;
  masked.replace(start, end - start, kHidden);
  return true;
}

}  // namespace

// The string outputs and the properties are written one by one as values are found, so after a
// failure some may already be set. The caller must then drop the device, as buildCopyCommand does.
int CMCopyServerScaleIO::buildCopyDevices(CMStorageDevice*& device, std::string& arrayId,
                                          std::string& hostName, std::string& userName,
                                          std::string& password) {
  ZUSO::SnapInfo* host = requestObject();
  if (device == nullptr || host == nullptr) return COPY_FAILED;
  PropertyMap& props = device->getProperties();

  // Set before the flag test so that the key exists for other hosts too and an earlier value
  // cannot remain.
  props[SNAP_CONFIG_OS] = "";
  if (host->isFlagSet(ZUSO::SNAP_FLAG_HYPERV) != 0) props[SNAP_CONFIG_OS] = "HYPERV";

  std::string arrayInfo;
  // This read keeps the raw status instead of using readHostText, because its failure needs a code
  // of its own: takeIn treats COPY_ARRAY_INFO_FAILED specially for a delete.
  const int arrayInfoResult =
      readHostTextStatus([host](char* b, short* c) { return host->getArrayInfo(b, c); }, kPrefix,
                         "getArrayInfo  received buf size [%d] status  [%d]", arrayInfo);
  if (arrayInfoResult != 0) {
    ZU_LOG(logger_, LOG_ERROR, kPrefix, "getArrayInfo failed  error [%d]", arrayInfoResult);
    return COPY_ARRAY_INFO_FAILED;
  }

  std::string masked;
  // A failed masking only suppresses the log line. Parsing goes on, and a password that is really
  // absent is caught by the lookup below.
  if (maskArrayInfo(arrayInfo, masked)) {
    ZU_LOG(logger_, LOG_PROGRESS, kPrefix, "array info [%s]", masked.c_str());
  }

  PropertyMap info;
  CMParser parser;
  parser.getKeyValues(arrayInfo, info);

  auto it = info.find("arrayId");
  if (it == info.end()) {
    ZU_LOG(logger_, LOG_ERROR, kPrefix, "array ID  not found in array info");
    return COPY_FAILED;
  }
  arrayId = it->second;
  ZU_LOG(logger_, LOG_PROGRESS, kPrefix, "array ID [%s]", arrayId.c_str());
  // checkSameArray later compares this property between commands, so it must be set for every
  // device that reaches the command list.
  props[STORAGE_SERVER_SYSTEM_ID] = arrayId;

  it = info.find("hostName");
  if (it == info.end()) {
    ZU_LOG(logger_, LOG_ERROR, kPrefix, "array host name not found in array info");
    return COPY_FAILED;
  }
  hostName = it->second;
  ZU_LOG(logger_, LOG_PROGRESS, kPrefix, "array host name [%s]", hostName.c_str());

  it = info.find("hostUserName");
  if (it == info.end()) {
    ZU_LOG(logger_, LOG_ERROR, kPrefix, "array host user name not found in array info");
    return COPY_FAILED;
  }
  userName = it->second;
  ZU_LOG(logger_, LOG_PROGRESS, kPrefix, "array host user name [%s]", userName.c_str());

  it = info.find("hostPassword");
  if (it == info.end()) {
    ZU_LOG(logger_, LOG_ERROR, kPrefix, "array host user password not found in array info");
    return COPY_FAILED;
  }
  password = it->second;
  ZU_LOG(logger_, LOG_PROGRESS, kPrefix, "array host user password [%s]", kHidden);

  // The source device is only logged here, yet failing to read it still fails the build.
  std::string sourceDevice;
  if (readHostText([host](char* b, short* c) { return host->getdevice(b, c); }, kPrefix,
                   "getdevice received buf size [%d] status [%d]", "getdevice failed snap ID  [%d]",
                   sourceDevice) != COPY_SUCCESS) {
    return COPY_FAILED;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kPrefix, "source storage Device [%s]", sourceDevice.c_str());

  std::string snapName;
  if (readHostText([host](char* b, short* c) { return host->getSnapUUID(b, c); }, kPrefix,
                   "getSnapUUID  received buf size [%d] status  [%d]",
                   "getSnapUUID failed snap ID  [%d]", snapName) != COPY_SUCCESS) {
    return COPY_FAILED;
  }
  props[TARGET_DEVICE_NAME] = snapName;

  std::string metaData;
  if (readHostText(
          [host](char* b, short* c) { return host->getMetaData(ZUSO::META_KEY_SNAPSHOT, b, c); },
          kPrefix, "getMetaData received buf size [%d] status [%d]",
          "getMetaData failed snap ID  [%d]", metaData) != COPY_SUCCESS) {
    return COPY_FAILED;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kPrefix, "meta data [%s]", metaData.c_str());

  // Empty metadata is accepted and leaves the metadata properties as they were.
  if (!metaData.empty()) {
    // The false argument turns exceptions off, so malformed text yields a discarded value. Valid
    // JSON that is no object, such as an array, is refused as well, since the members are looked
    // up by name.
    const nlohmann::json parsed = nlohmann::json::parse(metaData, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      ZU_LOG(logger_, LOG_ERROR, kPrefix, "JSON parsing failed meta data [%s]", metaData.c_str());
      return COPY_FAILED;
    }
    for (const char* key : kMetaDataKeys) {
      auto member = parsed.find(key);
      // A missing or non-string member is skipped without failing the request. The type test must
      // come before get_ref, which throws when the stored type is not a string.
      if (member == parsed.end() || !member->is_string()) continue;
      const std::string& value = member->get_ref<const std::string&>();
      props[key] = value;
      ZU_LOG(logger_, LOG_ERROR, kPrefix, "JSON response: %s=%s", key, value.c_str());
    }
  }

  // Not fatal: a snapshot that was never mapped has no host device.
  std::string snapDevice;
  if (readHostText([host](char* b, short* c) { return host->getSnapDevice(b, c); }, kPrefix,
                   "getSnapDevice received buf size [%d] status [%d]",
                   "getSnapDevice failed snap ID  [%d]", snapDevice) != COPY_SUCCESS) {
    // Drops whatever a failed read may have left, because any text here would mark the snapshot as
    // mounted below.
    snapDevice.clear();
  }
  ZU_LOG(logger_, LOG_PROGRESS, kPrefix, "snap Device [%s]", snapDevice.c_str());
  if (!snapDevice.empty()) {
    // The property is never set to "false" here; an unmounted snapshot simply gets no value from
    // this method.
    props[TARGET_DEVICE_MOUNTED] = "true";
    props[TARGET_DEVICE_MAPPING_NAME] = snapDevice;
  }
  return COPY_SUCCESS;
}
