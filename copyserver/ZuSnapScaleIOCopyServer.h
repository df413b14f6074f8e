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
  // Runs a host buffer getter with the shared buffer (grow on 2, fail on 1 or
  // any answer outside the contract).
  template <typename Getter>
  int readHostText(Getter getter, const char* prefix, const char* sizeMessage,
                   const char* failureMessage, std::string& text);
  void replaceHostBuffer(int size);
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
  short hostBufferSize_ = 8192;
  int deviceListBufferSize_ = 8192;  // getDeviceList takes an int capacity
  CMCopyContext* copyContext_ = nullptr;
  std::map<std::string, CMStorageServerScaleIO*> storageServers_;
  bool batchMode_ = false;

  // --- intake, execution and discovery helpers (copyserver intake files) ---
};
