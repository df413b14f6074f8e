#include "ZuSnapScaleIOCopyCommand.h"

#include "JsonText.h"

const char* const CMScaleIOCopyCommand::META_DATA_VERSION = "1.0";

CMScaleIOCopyCommand::CMScaleIOCopyCommand(CMStorageServerScaleIO* storageServer,
                                           CMStorageDevice* device, std::string& operation)
    : storageServer_(storageServer), device_(device), operation_(operation) {}

CMScaleIOCopyCommand::~CMScaleIOCopyCommand() {
  delete device_;
  device_ = nullptr;
  delete request_;
  request_ = nullptr;
}

// Values land inside JSON texts the Gateway and the host parse, so they are
// escaped; plain names and ids come out as the bare quoted text.
std::string CMScaleIOCopyCommand::QString(const std::string& value) { return jsonQuote(value); }

void CMScaleIOCopyCommand::setRequestState(int code) {
  if (ZUSO::SnapInfo* host = hostObject()) host->setState(code);
}
