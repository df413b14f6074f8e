// Runs one batch of snap requests: intake, identification, device building,
// context, execution and host-side discovery of mapped devices.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "CMCopyContext.h"
#include "CMCopyRequest.h"
#include "CMStorageDevice.h"
#include "CMStorageServerScaleIO.h"
#include "CopyStatus.h"
#include "Log.h"
#include "ZUSOSnapInfo.h"

class CMScaleIOCopyCommand;

class CMCopyServerScaleIO {
 public:
  explicit CMCopyServerScaleIO(ZUSO::ZUOSUtil* osUtil);
  ~CMCopyServerScaleIO();
  CMCopyServerScaleIO(const CMCopyServerScaleIO&) = delete;
  CMCopyServerScaleIO& operator=(const CMCopyServerScaleIO&) = delete;

  void setLogger(ZUSO::SnapInfo* logger) { logger_ = logger; }
  void setCopyRequest(CMCopyRequest* request) { currentRequest_ = request; }
  void setStorageServerBatchMode(bool on) { batchMode_ = on; }
  uint32_t getNumFailedCmds() const { return failedCmds_; }
  uint32_t getRetryCount() const;
  uint32_t getRetryInterval() const;
  std::string getErrorMessage(int code) const;
  [[nodiscard]] int findStorageServer(std::string& arrayId);

  // Source device identification.
  [[nodiscard]] int sendSCSIInquiry(std::string& device, bool vpd, uint32_t page,
                                    unsigned char* buffer, uint32_t length);
  [[nodiscard]] int getSCSIDeviceProperties(std::string& device, std::string& vendor,
                                            std::string& product, std::string& volumeId,
                                            std::string& systemId, bool standardOnly);
  [[nodiscard]] int getSCSIDevicePropertiesVMware(std::string& text, std::string& vendor,
                                                  std::string& product, std::string& volumeId,
                                                  std::string& systemId);

  // Copy device building and context.
  [[nodiscard]] int buildCopyDevices(CMStorageDevice*& device, std::string& arrayId,
                                     std::string& hostName, std::string& userName,
                                     std::string& password);
  [[nodiscard]] int createCopyContext(std::string operation);
  [[nodiscard]] int scanDevices(std::string& filter, std::list<std::string>& devices);
  [[nodiscard]] int getIPList(std::string hostName, std::list<std::string>& addresses);

  // Request intake and batch execution.
  [[nodiscard]] int prepare();
  [[nodiscard]] int createCopy();
  [[nodiscard]] int mountCopy();
  [[nodiscard]] int unmountCopy();
  [[nodiscard]] int deleteCopy();
  [[nodiscard]] int revertCopy();
  [[nodiscard]] int reconcileCopy();
  [[nodiscard]] int preCheck();
  void processCmdList(int& status);
  void clearCmdList();
  [[nodiscard]] int buildCopyCommand(std::string operation, CMScaleIOCopyCommand*& command);

  // Host mapping and device discovery.
  [[nodiscard]] int mapCopyToHost(bool allDevices);
  void getDiffDevices(std::list<std::string>& before, std::list<std::string>& now,
                      std::list<std::string>& added);
  [[nodiscard]] int isDeviceMappedToHost(std::string device, std::string mountId, bool& mapped);

  // Read access for the batch driver and tests.
  const std::list<CMScaleIOCopyCommand*>& commands() const { return commands_; }
  CMCopyContext* copyContext() const { return copyContext_; }
  short hostBufferSize() const { return hostBufferSize_; }

 private:
  // Host buffer getters (getdevice, getArrayInfo, ...) run through these two,
  // always with the shared host buffer. The getter is any callable
  // int(char* buffer, short* capacity), for example
  //   [obj](char* b, short* c) { return obj->getdevice(b, c); }
  // Answer 2 with a size larger than the one given grows the buffer (after the
  // size message at level 1 with that size and 2) and asks again; the grown
  // buffer serves every later getter.
  //
  // readHostText: COPY_SUCCESS with the text, or COPY_FAILED after the failure
  // message at level 2 with the current request's getSnapId. Every answer
  // outside the host contract (anything but 0, 1 and 2, or 2 with a size not
  // larger than the buffer given) is such a failure.
  template <typename Getter>
  int readHostText(Getter getter, const char* prefix, const char* sizeMessage,
                   const char* failureMessage, std::string& text);
  // As readHostText without the failure message: 0 with the text, else the
  // getter's failing answer (2 for an unusable size), text empty.
  template <typename Getter>
  int readHostTextStatus(Getter getter, const char* prefix, const char* sizeMessage,
                         std::string& text);
  // The host buffer's text up to its first NUL (never past the allocation).
  std::string hostBufferText() const;
  // Sets the 16-bit capacity field back to the allocation (clamped to 32767).
  void resetHostBufferSize();
  // A fresh zero-filled buffer of that size; false (old buffer kept) when
  // there is no memory for it or the size is not positive.
  [[nodiscard]] bool replaceHostBuffer(int size);
  // Host object of the current request, or null.
  ZUSO::SnapInfo* requestObject() const {
    return currentRequest_ ? currentRequest_->getObject() : nullptr;
  }
  int requestSnapId() const;
  [[nodiscard]] int takeIn(const char* prefix, const char* contextWord, const char* commandWord,
                           const char* initialState, const char* buildFailure, int failureState);

  CMCopyRequest* currentRequest_ = nullptr;
  ZUSO::ZUOSUtil* osUtil_;
  ZUSO::SnapInfo* logger_ = nullptr;
  std::list<CMScaleIOCopyCommand*> commands_;
  uint32_t failedCmds_ = 0;
  uint32_t defaultRetryCount_ = 30;
  uint32_t defaultRetryInterval_ = 60;
  bool defaultDiagLogging_ = false;
  char* hostBuffer_ = nullptr;
  short hostBufferSize_ = 8192;  // capacity in/out of the buffer getters
  // Allocated size of hostBuffer_; an int because getDeviceList takes an int
  // capacity and a device list may need more than 32767 bytes.
  int deviceListBufferSize_ = 8192;
  CMCopyContext* copyContext_ = nullptr;
  std::map<std::string, CMStorageServerScaleIO*> storageServers_;
  bool batchMode_ = false;

  // --- intake, execution and discovery helpers (copyserver intake files) ---
};

template <typename Getter>
int CMCopyServerScaleIO::readHostTextStatus(Getter getter, const char* prefix,
                                            const char* sizeMessage, std::string& text) {
  text.clear();
  for (;;) {
    const short given = hostBufferSize_;
    const int result = getter(hostBuffer_, &hostBufferSize_);
    if (result == 0) {
      text = hostBufferText();
      resetHostBufferSize();
      return 0;
    }
    if (result != 2) {
      resetHostBufferSize();
      return result;
    }
    const short needed = hostBufferSize_;
    ZU_LOG(logger_, LOG_PROGRESS, prefix, sizeMessage, static_cast<int>(needed), result);
    if (needed <= given || !replaceHostBuffer(needed)) {
      resetHostBufferSize();
      return result;
    }
  }
}

template <typename Getter>
int CMCopyServerScaleIO::readHostText(Getter getter, const char* prefix, const char* sizeMessage,
                                      const char* failureMessage, std::string& text) {
  if (readHostTextStatus(getter, prefix, sizeMessage, text) == 0) return COPY_SUCCESS;
  ZU_LOG(logger_, LOG_ERROR, prefix, failureMessage, requestSnapId());
  return COPY_FAILED;
}
