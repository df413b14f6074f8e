/*
 * Keeps what the requests of one batch share: the host buffer, the copy context and the storage
 * servers. Text from the host getters lands in the buffer, and when a getter asks for more room a
 * larger one is swapped in and both size fields follow. Retry settings come from the copy context
 * once there is one. Queries about the current request have a fixed answer for the time when none
 * is set.
 */
#include "ZuSnapScaleIOCopyServer.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

constexpr int kHostBufferSize = 8192;

const char kFindStorageServerPrefix[] = "SCALEIO CMCopyServer::findStorageServer() -";

const char kDefaultMessage[] = "snap operation failed. please check logs for more details.";

}  // namespace

CMCopyServerScaleIO::CMCopyServerScaleIO(ZUSO::ZUOSUtil* osUtil)
    : osUtil_(osUtil),
      hostBuffer_(new char[kHostBufferSize]()),
      hostBufferSize_(kHostBufferSize),
      deviceListBufferSize_(kHostBufferSize) {}

// The command list is not released here, so clearCmdList has to run before the server is deleted,
// as the batch driver does.
CMCopyServerScaleIO::~CMCopyServerScaleIO() {
  delete[] hostBuffer_;
  hostBuffer_ = nullptr;
  delete copyContext_;
  copyContext_ = nullptr;
  // Each storage server logs out of its Gateway as it goes.
  for (auto& entry : storageServers_) {
    delete entry.second;
    entry.second = nullptr;
  }
  storageServers_.clear();
}

uint32_t CMCopyServerScaleIO::getRetryCount() const {
  // Without a context the header's defaults apply: 30 tries, 60 seconds apart.
  return copyContext_ ? copyContext_->getRetryCount() : defaultRetryCount_;
}

uint32_t CMCopyServerScaleIO::getRetryInterval() const {
  return copyContext_ ? copyContext_->getRetryInterval() : defaultRetryInterval_;
}

std::string CMCopyServerScaleIO::getErrorMessage(int code) const {
  switch (code) {
    case COPY_OUT_OF_MEMORY:
      return "snap operation failed. system is running out of memory.";
    case COPY_ACCESS_DENIED:
      return "snap operation failed. Access Denied. Please check array user credentials.";
    case COPY_MULTIPLE_ARRAYS:
      return "snap operation failed. Access Denied. multiple array devices not supported.";
    case COPY_ARRAY_NOT_FOUND:
      return "snap operation failed. Storage Array not found. please check array configuration.";
    case COPY_LOGIN_FAILED:
      return std::string("snap operation login failed. Please check following:") +
             "(1) correct gateway IP and MDM credentials in the array management. (2) EMC "
             "Services are running on gateway machine." +
             "(3) correct MDM IP in the gateway configuration.";
    case COPY_TOO_MANY_VOLUMES_IN_VTREE:
      return "There are too many volumes in the VTree.";
    default:
      return kDefaultMessage;
  }
}

int CMCopyServerScaleIO::findStorageServer(std::string& arrayId) {
  ZUSO::SnapInfo* host = requestObject();
  // With no current request there is no host object to ask, and the answer is COPY_FAILED.
  if (host != nullptr && host->findTargetName(arrayId.c_str()) == 0) {
    ZU_LOG(logger_, LOG_ERROR, kFindStorageServerPrefix,
           "source device target name [%s] found in NX database ", arrayId.c_str());
    return COPY_SUCCESS;
  }
  ZU_LOG(logger_, LOG_ERROR, kFindStorageServerPrefix,
         "source device target name [%s] not found in NX database ", arrayId.c_str());
  return COPY_FAILED;
}

std::string CMCopyServerScaleIO::hostBufferText() const {
  // Bounded by the allocation and not by hostBufferSize_, which the getter may have changed and
  // which is reset only after this read.
  return std::string(hostBuffer_, strnlen(hostBuffer_, static_cast<size_t>(deviceListBufferSize_)));
}

void CMCopyServerScaleIO::resetHostBufferSize() {
  // An allocation of 40000 bytes is offered to the 16-bit getters as 32767; a plain cast would
  // make it negative.
  hostBufferSize_ =
      static_cast<short>(deviceListBufferSize_ < SHRT_MAX ? deviceListBufferSize_ : SHRT_MAX);
}

bool CMCopyServerScaleIO::replaceHostBuffer(int size) {
  if (size <= 0) return false;
  // Allocated before the old buffer goes, so a failure leaves the pointer and both sizes
  // unchanged. The old text is not copied, because readHostTextStatus asks the getter again.
  char* fresh = new (std::nothrow) char[static_cast<size_t>(size)]();
  if (fresh == nullptr) return false;
  delete[] hostBuffer_;
  hostBuffer_ = fresh;
  deviceListBufferSize_ = size;
  resetHostBufferSize();
  return true;
}

int CMCopyServerScaleIO::requestSnapId() const {
  ZUSO::SnapInfo* host = requestObject();
  return host ? host->getSnapId() : 0;
}
