// One command per request and operation: a small state machine that
// processCmdList executes until its state reads "done".
#pragma once

#include <string>

#include "CMCopyRequest.h"
#include "CMStorageDevice.h"
#include "CMStorageServerScaleIO.h"
#include "CopyStatus.h"
#include "ZUSOSnapInfo.h"

// Holds what one copy operation works on (server, device, request, operation name and state text)
// and leaves the work to execute, which each command declared below overrides. Server, device and
// operation come in through the constructor; the logger and the request follow through setters and
// are null by default, so they have to be set before a command that needs them is executed.
// Copying is deleted because a command owns its device and request, and two copies would both
// claim them.
class CMScaleIOCopyCommand {
 public:
  static const char* const META_DATA_VERSION;  // "1.0"

  // Takes ownership of the device.
  CMScaleIOCopyCommand(CMStorageServerScaleIO* storageServer, CMStorageDevice* device,
                       std::string& operation);
  virtual ~CMScaleIOCopyCommand();
  CMScaleIOCopyCommand(const CMScaleIOCopyCommand&) = delete;
  CMScaleIOCopyCommand& operator=(const CMScaleIOCopyCommand&) = delete;

  // The base version does no work and leaves the state as it is, so an override has to advance the
  // state itself.
  [[nodiscard]] virtual int execute() { return COPY_SUCCESS; }

  void setLogger(ZUSO::SnapInfo* logger) { logger_ = logger; }
  // Takes ownership of the request.
  void setCopyRequest(CMCopyRequest* request) { request_ = request; }
  CMCopyRequest* getCopyRequest() const { return request_; }
  CMStorageDevice* getDevice() const { return device_; }
  CMStorageServerScaleIO* getStorageServer() const { return storageServer_; }
  std::string getType() const { return operation_; }
  // The only way a command's state changes.
  void setState(const std::string& state) { state_ = state; }
  std::string getState() const { return state_; }
  std::string getMetaData() const { return metaData_; }
  static std::string QString(const std::string& value);

 protected:
  // Gives null while no request is set, so a caller has to check the result before using it.
  ZUSO::SnapInfo* hostObject() const { return request_ ? request_->getObject() : nullptr; }
  // Sets a request state on the host object of the command's request.
  void setRequestState(int code);

  CMStorageServerScaleIO* storageServer_;
  CMStorageDevice* device_;
  CMCopyRequest* request_ = nullptr;
  std::string operation_;
  std::string state_;
  // Null by default; ZU_LOG then skips the message instead of calling through it.
  ZUSO::SnapInfo* logger_ = nullptr;
  std::string metaData_;
};

// The generated constructor only forwards its arguments. The operation is a non-const reference,
// so a caller needs a string variable and cannot pass a literal.
#define ZU_DECLARE_COMMAND(Name)                                         \
  class Name : public CMScaleIOCopyCommand {                             \
   public:                                                               \
    Name(CMStorageServerScaleIO* s, CMStorageDevice* d, std::string& op) \
        : CMScaleIOCopyCommand(s, d, op) {}                              \
    [[nodiscard]] int execute() override;                                \
  }

ZU_DECLARE_COMMAND(CMScaleIOCopyPrepareCommand);
ZU_DECLARE_COMMAND(CMScaleIOCopyCreateCommand);
ZU_DECLARE_COMMAND(CMScaleIOCopyMountCommand);
ZU_DECLARE_COMMAND(CMScaleIOCopyUnmountCommand);
ZU_DECLARE_COMMAND(CMScaleIOCopyDeleteCommand);
ZU_DECLARE_COMMAND(CMScaleIOCopyCheckCommand);
ZU_DECLARE_COMMAND(CMScaleIOCopyRevertCommand);

#undef ZU_DECLARE_COMMAND
