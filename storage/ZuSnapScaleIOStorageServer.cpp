// CMStorageServerScaleIO: one array for one host call, over its Gateway client.
#include "ZuSnapScaleIOStorageServer.h"

#include <new>

#include "GatewayText.h"
#include "Log.h"

namespace {

// Drives one array by passing calls on to a CMScaleIOStorageAPI client that it creates, owns and
// ends. init() has to succeed before other calls, because they use api_ without a test. The device
// carries data both ways: the client reads its properties and writes results into them, while the
// methods here mainly add log lines and return the client's status. init() and mountCopy() do
// more: the first narrows error codes, the second sets the mount name and checks the outcome.
constexpr const char kInitPrefix[] = "ScaleIO CMStorageServerScaleIO::init() -";
constexpr const char kPreparePrefix[] = "ScaleIO CMStorageServerScaleIO::prepare() -";
constexpr const char kCreatePrefix[] = "ScaleIO CMStorageServerScaleIO::createCopy() -";
constexpr const char kBatchCreatePrefix[] = "ScaleIO CMStorageServerScaleIO::batchCreateCopy() -";
constexpr const char kCopyStatusPrefix[] = "ScaleIO CMStorageServerScaleIO::getCopyStatus() -";
constexpr const char kMountPrefix[] = "ScaleIO StorageServerScaleIO::mountCopy() - ";
constexpr const char kMapPrefix[] = "ScaleIO CMStorageServerScaleIO::mapCopy()";
constexpr const char kUnmountPrefix[] = "ScaleIO CMStorageServerScaleIO::umountCopy()";
constexpr const char kDeletePrefix[] = "ScaleIO CMStorageServerScaleIO::deleteCopy() - ";
constexpr const char kRollbackPrefix[] = "ScaleIO CMStorageServerScaleIO::rollbackCopy() - ";
constexpr const char kMountedStatusPrefix[] =
    "ScaleIO CMStorageServerScaleIO::getMountedCopyStatus() - ";
constexpr const char kCreatedStatusPrefix[] =
    "ScaleIO CMStorageServerScaleIO::getCreatedCopyStatus() - ";

}  // namespace

CMStorageServerScaleIO::CMStorageServerScaleIO(const std::string& address, const std::string& user,
                                               const std::string& password, uint32_t retryCount,
                                               uint32_t retryInterval, bool diagFlag)
    : address_(address),
      user_(user),
      password_(password),
      retryCount_(retryCount),
      retryInterval_(retryInterval),
      diagFlag_(diagFlag) {}

// The session ends here, also for a facade whose login failed.
CMStorageServerScaleIO::~CMStorageServerScaleIO() {
  // logout() needs the client, so it comes before the delete, and its result is dropped because a
  // destructor cannot return one. If the client's init() failed, request() gives up before
  // sending; after a failed login the logout is still sent.
  if (api_ != nullptr) {
    static_cast<void>(api_->logout());
    delete api_;
  }
}

// Creates the client, sets it up and logs in, in this order. api_ stays set when a later step
// fails, and the destructor then frees it.
int CMStorageServerScaleIO::init() {
  api_ = new (std::nothrow)
      CMScaleIOStorageAPI(address_, user_, password_, retryCount_, retryInterval_, diagFlag_);
  if (api_ == nullptr) {
    ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "storage API object allocation failed");
    return COPY_OUT_OF_MEMORY;
  }
  // Set before init(), which hands the client's logger on to the REST client.
  api_->setLogger(logger_);
  int result = api_->init();
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "storage API init failed error [%d]", result);
    // The exact code is only logged: the caller gets COPY_FAILED when the client could not be set
    // up and COPY_LOGIN_FAILED when the login failed, whatever the cause.
    return COPY_FAILED;
  }
  result = api_->login();
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "storage API login failed error [%d]", result);
    return COPY_LOGIN_FAILED;
  }
  return 0;
}

int CMStorageServerScaleIO::getConfig(CMStorageDevice* device) { return api_->getConfig(device); }

// Fills in the source volume's name, VTree id and storage pool id through getdevice().
// getCopyStatus() reads that VTree id, so this call belongs before it.
int CMStorageServerScaleIO::prepare(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kPreparePrefix, "ScaleIO storage server prepare started");
  const int result = api_->getdevice(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kPreparePrefix, "storage API get source device failed error [%d]",
           result);
    return result;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kPreparePrefix, "data OUT  [%s]", device->print().c_str());
  ZU_LOG(logger_, LOG_PROGRESS, kPreparePrefix, "ScaleIO storage server prepare completed");
  return 0;
}

int CMStorageServerScaleIO::createCopy(CMStorageDevice* device) {
  const int result = api_->createCopy(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kCreatePrefix, "storage API create copy error [%d]", result);
  }
  return result;
}

// Gives no result of its own; batchCreateCopy() reports for the queued devices together.
void CMStorageServerScaleIO::addRequest(CMStorageDevice* device) { api_->addRequest(device); }

int CMStorageServerScaleIO::batchCreateCopy() {
  const int result = api_->batchCreateCopy();
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kBatchCreatePrefix, "storage AP IbatchCreateCopy failed [%d]",
           result);
  }
  return result;
}

// A result of 0 only says that the query worked; whether the snapshot is there is told by
// TARGET_DEVICE_STATUS.
int CMStorageServerScaleIO::getCopyStatus(CMStorageDevice* device) {
  const int result = api_->getCopyStatus(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kCopyStatusPrefix, "storage API get copies error [%d]", result);
  }
  return result;
}

// 0 covers both outcomes: TARGET_DEVICE_CREATED is "true" or "false", and with "true"
// TARGET_DEVICE_ID holds the id found by name.
int CMStorageServerScaleIO::getCreatedCopyStatus(CMStorageDevice* device) {
  const int result = api_->getCreatedCopyStatus(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kCreatedStatusPrefix,
           "storage API get created copy failed error [%d]", result);
  }
  return result;
}

int CMStorageServerScaleIO::mountCopy(CMStorageDevice* device) {
  PropertyMap& props = device->getProperties();
  // Set before the client is called, so that it is in the device for both calls below; snapshot
  // "snap1" gets "MNT_snap1".
  props[TARGET_DEVICE_MOUNT_NAME] = "MNT_" + gateway_text::property(props, TARGET_DEVICE_NAME);
  int result = api_->mountCopy(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kMountPrefix, "storage API mount copy failed error [%d]", result);
    return result;
  }
  result = api_->getMountedCopyStatus(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kMountPrefix, "storage API get mounted copy failed error [%d]",
           result);
    return result;
  }
  // Status 0 from both calls is not taken as proof of the mount. The answer is read from this
  // property through props, which refers to the device's own map and so shows what the client
  // wrote.
  if (gateway_text::property(props, TARGET_DEVICE_MOUNTED) != "true") {
    ZU_LOG(logger_, LOG_ERROR, kMountPrefix, "could not find the target mount device [%s]",
           device->print().c_str());
    return COPY_FAILED;
  }
  return COPY_SUCCESS;
}

int CMStorageServerScaleIO::getMountedCopyStatus(CMStorageDevice* device) {
  const int result = api_->getMountedCopyStatus(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kMountedStatusPrefix,
           "storage API get mounted copy failed error [%d]", result);
  }
  return result;
}

int CMStorageServerScaleIO::mapCopy(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kMapPrefix, "data IN  [%s]", device->print().c_str());
  const int result = api_->mapCopyToHost(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kMapPrefix, "storage API mapCopyToHost failed error [%d]", result);
  }
  return result;
}

int CMStorageServerScaleIO::unmapCopy(CMStorageDevice* device) {
  return api_->unmapCopyFromHost(device);
}

int CMStorageServerScaleIO::unmountCopy(CMStorageDevice* device) {
  const int result = api_->unmountCopy(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kUnmountPrefix, "storage API unmount copy failed error [%d]",
           result);
  }
  return result;
}

// A snapshot the array no longer has arrives here as 0, because the client turns that case into
// success.
int CMStorageServerScaleIO::deleteCopy(CMStorageDevice* device) {
  const int result = api_->deleteCopy(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kDeletePrefix, "storage API delete copy failed error [%d]", result);
    return result;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kDeletePrefix, "data OUT  [%s]", device->print().c_str());
  return 0;
}

// The device must carry both the source id, which is reverted, and the target id, which names the
// snapshot.
int CMStorageServerScaleIO::rollbackCopy(CMStorageDevice* device) {
  const int result = api_->rollbackCopy(device);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kRollbackPrefix, "storage API rollback copy failed error [%d]",
           result);
    return result;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kRollbackPrefix, "data OUT  [%s]", device->print().c_str());
  return 0;
}
