/*
 * Moves texts between the plug-in and the host object behind a request. Reading goes through a
 * zeroed local buffer and a capacity passed by pointer; the text is then parsed into a property
 * map. Writing stores metadata under one key for the snapshot and another for the mount.
 */
#include "CMCopyRequest.h"

#include <vector>

#include "CMParser.h"
#include "CopyStatus.h"
#include "Log.h"

namespace {

// The host fills at most the capacity; one more zero byte keeps the text terminated.
constexpr short SNAP_UUID_BUFFER = 4096;
// Stays a short because the host call takes its capacity through a pointer to short.
constexpr short SOURCE_DEVICE_BUFFER = 1024;

}  // namespace

int CMCopyRequest::setMetaData(std::string& text) {
  static const char prefix[] = "SCALEIO CMCopyRequest::setMetaData() -";
  ZU_LOG(logger_, LOG_PROGRESS, prefix, "meta data [%s]", text.c_str());
  if (object_ == nullptr) return COPY_FAILED;

  std::vector<char> buf(static_cast<size_t>(SNAP_UUID_BUFFER) + 1, '\0');
  short cap = SNAP_UUID_BUFFER;
  // The ID text is not used further; the call serves as a condition, and metadata is stored only
  // if it returns 0.
  const int status = object_->getSnapUUID(buf.data(), &cap);
  if (status != 0) {
    ZU_LOG(logger_, LOG_ERROR, prefix, "failed to get target device ID [%d]", object_->getSnapId());
    return status;
  }
  object_->setMetaData(ZUSO::META_KEY_SNAPSHOT, text.c_str());
  return COPY_SUCCESS;
}

int CMCopyRequest::setMountMetaData(std::string& text) {
  static const char prefix[] = "SCALEIO CMCopyRequest::setMountDatMetaData() -";
  ZU_LOG(logger_, LOG_PROGRESS, prefix, "meta data [%s]", text.c_str());
  // Without a host object nothing is stored and success is still returned, unlike in setMetaData.
  if (object_ != nullptr) object_->setMetaData(ZUSO::META_KEY_MOUNT, text.c_str());
  return COPY_SUCCESS;
}

int CMCopyRequest::getSourceDeviceInfo(PropertyMap& map) {
  static const char prefix[] = "SCALEIO CMCopyRequest() -";
  if (object_ == nullptr) return COPY_FAILED;

  std::vector<char> buf(static_cast<size_t>(SOURCE_DEVICE_BUFFER) + 1, '\0');
  short cap = SOURCE_DEVICE_BUFFER;
  const int status = object_->getdevice(buf.data(), &cap);
  if (status != 0) {
    ZU_LOG(logger_, LOG_ERROR, prefix, "failed to get source device name snap id  [%d]",
           object_->getSnapId());
    // The failure is also recorded on the host object, before its status goes back to the caller.
    object_->setState(2);
    return status;
  }
  CMParser().getKeyValues(buf.data(), map);
  ZU_LOG(logger_, LOG_PROGRESS, prefix, "source device name [%s]", buf.data());
  return COPY_SUCCESS;
}
