// Client of one ScaleIO REST Gateway for the length of one host call.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "CMStorageDevice.h"
#include "CopyStatus.h"
#include "ZUSOSnapInfo.h"

class CMRESTClient;

class CMScaleIOStorageAPI {
 public:
  CMScaleIOStorageAPI(const std::string& gateway, const std::string& user,
                      const std::string& password, uint32_t retryCount, uint32_t retryInterval,
                      bool diagFlag);
  ~CMScaleIOStorageAPI();
  CMScaleIOStorageAPI(const CMScaleIOStorageAPI&) = delete;
  CMScaleIOStorageAPI& operator=(const CMScaleIOStorageAPI&) = delete;

  void setLogger(ZUSO::SnapInfo* logger) { logger_ = logger; }

  // Session and errors.
  [[nodiscard]] int init();
  [[nodiscard]] int login();
  [[nodiscard]] int logout();
  [[nodiscard]] int getConfig(CMStorageDevice* device);
  // True when the text is not a JSON object; status may be replaced.
  bool parseErrorResponse(const std::string& response, int& status);
  // The value JSON-escaped between double quotes.
  static std::string QString(const std::string& value);
  void addRequest(CMStorageDevice* device) { batchRequests_.push_back(device); }

  // Volume lookup and snapshot creation.
  [[nodiscard]] int getdevice(CMStorageDevice* device);
  [[nodiscard]] int batchCreateCopy();
  [[nodiscard]] int createCopy(CMStorageDevice* device);
  [[nodiscard]] int getCopyStatus(CMStorageDevice* device);
  [[nodiscard]] int getCreatedCopyStatus(CMStorageDevice* device);

  // Mapping to SDCs.
  [[nodiscard]] int mountCopy(CMStorageDevice* device);
  [[nodiscard]] int mountCopyInternal(CMStorageDevice* device);
  [[nodiscard]] int getMountedCopyStatus(CMStorageDevice* device);
  [[nodiscard]] int mapCopyToHost(CMStorageDevice* device);
  [[nodiscard]] int unmapCopyFromHost(CMStorageDevice* device);
  [[nodiscard]] int unmountCopy(CMStorageDevice* device);
  [[nodiscard]] int unmountCopyInternal(CMStorageDevice* device);
  static void BuildJSONBodyForSnapUnmap(const std::string& sdcId, uint32_t unmapType,
                                        std::string& body);

  // Removal and revert.
  [[nodiscard]] int deleteCopy(CMStorageDevice* device);
  [[nodiscard]] int rollbackCopy(CMStorageDevice* device);

 private:
  std::string gateway_;
  std::string user_;
  std::string password_;
  CMRESTClient* rest_ = nullptr;
  ZUSO::SnapInfo* logger_ = nullptr;
  std::string baseUrl_;
  uint32_t retryCount_;
  uint32_t retryInterval_;
  bool diagFlag_;
  std::list<std::string> vtreeVolumeCache_;
  std::list<CMStorageDevice*> batchRequests_;
  // True once the REST client accepted init; no request is sent before.
  bool restReady_ = false;

  enum class Method { Get, Post };
  // One Gateway request at baseUrl_ + path. On failure logs the URL and the
  // error body and, when mapError is set, lets parseErrorResponse refine the
  // status. Returns the status.
  int request(Method method, const char* prefix, const std::string& path, const std::string& body,
              std::string& response, bool mapError);
  // Looks a volume up by name; 0 with the id, or the (mapped) failure status.
  int queryVolumeIdByName(const char* prefix, const std::string& name, std::string& id);
  // What a snapshotVolumes answer holds; a list with a member that is not a
  // string counts as no list.
  struct SnapshotAnswer {
    bool hasGroup = false;
    std::string groupId;
    bool hasList = false;
    std::list<std::string> ids;
  };
  // POSTs one snapshotVolumes request of these definitions; COPY_FAILED when
  // the answer is not a JSON object.
  int snapshotVolumes(const char* prefix, const std::string& systemId,
                      const std::string& definitions, bool mapError, SnapshotAnswer& answer);
};
