// One ScaleIO array (one Gateway address) during one host call: logs in on
// init, logs out on destruction.
#pragma once

#include <cstdint>
#include <string>

#include "CMStorageDevice.h"
#include "CopyStatus.h"
#include "ZUSOSnapInfo.h"

// A forward declaration is enough for the api_ pointer, so users of this header do not need the
// client's own header.
class CMScaleIOStorageAPI;

class CMStorageServerScaleIO {
 public:
  CMStorageServerScaleIO(const std::string& address, const std::string& user,
                         const std::string& password, uint32_t retryCount, uint32_t retryInterval,
                         bool diagFlag);
  ~CMStorageServerScaleIO();
  // A copy would share the raw api_ pointer with its original, and with it the one Gateway session
  // that ends on destruction.
  CMStorageServerScaleIO(const CMStorageServerScaleIO&) = delete;
  CMStorageServerScaleIO& operator=(const CMStorageServerScaleIO&) = delete;

  // Keeps only the pointer, so the logger must stay alive as long as it is used through this
  // object.
  void setLogger(ZUSO::SnapInfo* logger) { logger_ = logger; }
  // The status is nodiscard, as in the operations below, so the compiler warns when a caller drops
  // a failure.
  [[nodiscard]] int init();

  [[nodiscard]] int getConfig(CMStorageDevice* device);
  [[nodiscard]] int prepare(CMStorageDevice* device);
  [[nodiscard]] int createCopy(CMStorageDevice* device);
  void addRequest(CMStorageDevice* device);
  [[nodiscard]] int batchCreateCopy();
  [[nodiscard]] int getCopyStatus(CMStorageDevice* device);
  [[nodiscard]] int getCreatedCopyStatus(CMStorageDevice* device);
  [[nodiscard]] int mountCopy(CMStorageDevice* device);
  [[nodiscard]] int getMountedCopyStatus(CMStorageDevice* device);
  [[nodiscard]] int mapCopy(CMStorageDevice* device);
  [[nodiscard]] int unmapCopy(CMStorageDevice* device);
  [[nodiscard]] int unmountCopy(CMStorageDevice* device);
  [[nodiscard]] int deleteCopy(CMStorageDevice* device);
  [[nodiscard]] int rollbackCopy(CMStorageDevice* device);

 private:
  CMScaleIOStorageAPI* api_ = nullptr;
  std::string address_;
  std::string user_;
  std::string password_;
  // This and the next two fields have no default value, so the constructor must set them.
  uint32_t retryCount_;
  uint32_t retryInterval_;
  bool diagFlag_;
  ZUSO::SnapInfo* logger_ = nullptr;
};
