/*
 * Builds the context of a batch from host settings and facts about the machine. createCopyContext
 * first reads the retry and logging settings and the source device; for mount and unmount it goes
 * on to the host identity, a scan of visible devices and the IP lists. The order matters: the
 * device text decides between vmware and a plain host, and that choice sets the scan filter and
 * whether a second, remote IP list is built. Missing settings fall back to defaults, while a
 * missing device, identity, scan or address list ends with COPY_FAILED.
 */
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "CMParser.h"
#include "CObIPAddr.h"
#include "ZuSnapScaleIOCopyServer.h"

namespace {

const char kContextPrefix[] = "SCALEIO CMCopyServerScaleIO::createCopyContext() -";
const char kScanPrefix[] = "SCALEIO CMCopyServerScaleIO::scanDevices() -";
const char kIPListPrefix[] = "SCALEIO CMCopyServerScaleIO::getIPList() -";
const char kVmwareMarker[] = "orvtype:vmware";
constexpr size_t kLocalBufferSize = 4096;
// Only the first size tried; scanDevices enlarges the buffer when the OS utility asks for more.
constexpr int kDeviceListBufferSize = 8192;

bool contains(const std::list<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds the members of the first IP group that names one of the addresses (as
// a substring) to the front of the list, skipping members already there.
void widenByIPGroup(std::list<std::string>& addresses, const std::vector<std::string>& groups,
                    ZUSO::SnapInfo* logger) {
  CMParser parser;
  std::vector<std::string> members;
  // The loop only collects members; the address list is changed afterwards, so it does not grow
  // while it is being walked.
  for (const std::string& address : addresses) {
    auto group = std::find_if(groups.begin(), groups.end(), [&address](const std::string& g) {
      return g.find(address) != std::string::npos;
    });
    if (group != groups.end()) {
      parser.getValues(*group, ",", members);
      ZU_LOG(logger, LOG_PROGRESS, kContextPrefix, "IP group [%s] found for IP [%s]",
             group->c_str(), address.c_str());
      // The first address with a matching group decides; groups of later addresses are not added.
      break;
    }
  }
  for (const std::string& member : members) {
    // With the list A and the group "A,B,C", A is skipped, then B and C go to the front in turn,
    // which gives C, B, A.
    if (!contains(addresses, member)) addresses.push_front(member);
  }
}

}  // namespace

int CMCopyServerScaleIO::createCopyContext(std::string operation) {
  // The nothrow form returns null instead of throwing, which makes the test below meaningful.
  CMCopyContext* context = new (std::nothrow) CMCopyContext();
  if (context == nullptr) {
    ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "CMCopyContext object allocation failed");
    return COPY_OUT_OF_MEMORY;
  }
  // The old context goes only after the new one exists, so a failed allocation leaves it usable. A
  // later failure leaves the new one in place, partly filled.
  delete copyContext_;
  copyContext_ = context;

  ZUSO::SnapInfo* host = requestObject();
  if (host == nullptr) return COPY_FAILED;

  // A value the host does not have, or a negative one (it would wrap to
  // billions of retries or seconds), leaves the default.
  auto readCount = [&](const char* name, uint32_t fallback) {
    int value = 0;
    // The int is checked for a negative value before the cast to unsigned below.
    if (host->getConfig(name, &value) != 0 || value < 0) {
      ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "failed to get config [%s]", name);
      return fallback;
    }
    ZU_LOG(logger_, LOG_PROGRESS, kContextPrefix, "Array config [%s = %d]", name, value);
    return static_cast<uint32_t>(value);
  };
  unsigned retryCount = readCount(SMCONFIG_NAME_SNAP_OP_RETRY_COUNT, defaultRetryCount_);
  unsigned retryInterval =
      readCount(SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC, defaultRetryInterval_);
  // Read apart from the counts because a negative value is not an error here; it just means off.
  bool diagLogging = defaultDiagLogging_;
  {
    int value = 0;
    if (host->getConfig(SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING, &value) != 0) {
      ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "failed to get config [%s]",
             SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING);
    } else {
      ZU_LOG(logger_, LOG_PROGRESS, kContextPrefix, "Array config [%s = %d]",
             SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING, value);
      diagLogging = value >= 1;
    }
  }
  context->setRetryCount(retryCount);
  context->setRetryInterval(retryInterval);
  context->setDiagLogging(diagLogging);

  std::string device;
  // The device text is required for every operation, since a failure here returns before the
  // operation is looked at.
  if (readHostText([host](char* b, short* c) { return host->getdevice(b, c); }, kContextPrefix,
                   "getdevice buf too small received buf size [%d] error [%d]",
                   "getdevice failed snap ID  [%d]", device) != COPY_SUCCESS) {
    return COPY_FAILED;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kContextPrefix, "source storage Device [%s]", device.c_str());
  // Other operations need only the settings, so they skip the device scan and the name lookups,
  // along with the ways these can fail.
  if (operation != "mount" && operation != "unmount") return COPY_SUCCESS;

  // Host identity.
  std::string esxHostName;
  std::string vmkernelList;
  char local[kLocalBufferSize] = {};
  if (device.find(kVmwareMarker) != std::string::npos) {
    context->setAppType("vmware");
    ZU_LOG(logger_, LOG_DETAIL, kContextPrefix, "Get host identifier of the ESX server");
    short capacity = static_cast<short>(kLocalBufferSize);
    if (host->getHostIdentifier(local, &capacity) == 1) {
      ZU_LOG(logger_, LOG_PROGRESS, kContextPrefix, "get  host identifier failed");
      return COPY_FAILED;
    }
    // The host was offered the whole array, so the last byte is set to zero before the text is
    // read as a C string.
    local[kLocalBufferSize - 1] = '\0';
    const std::string identifier(local);
    ZU_LOG(logger_, LOG_PROGRESS, kContextPrefix, "Received host identifier of the ESX server [%s]",
           identifier.c_str());
    context->setHostIdentifier(identifier);
    PropertyMap values;
    CMParser parser;
    // With "esxname:h1,vmkernel:A|B" the map gets esxname = "h1" and vmkernel = "A|B".
    parser.getKeyValues(identifier, values);
    // The count test keeps a missing name from being inserted into the map; the result is then an
    // empty text.
    esxHostName = values.count("esxname") ? values["esxname"] : std::string();
    context->setESXHostName(esxHostName);
    ZU_LOG(logger_, LOG_PROGRESS, kContextPrefix, "Parsed esx name[%s] from host identifier [%s]",
           esxHostName.c_str(), identifier.c_str());
    vmkernelList = values.count("vmkernel") ? values["vmkernel"] : std::string();
    context->setESXVMKernelIPList(vmkernelList);
  } else {
    // gethostname may leave a cut-off name without a closing zero. The array starts zeroed and one
    // byte is held back, so the text ends in any case.
    const bool named = gethostname(local, kLocalBufferSize - 1) == 0 && local[0] != '\0';
    if (!named) {
      ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "get host name  failed");
      return COPY_FAILED;
    }
    context->setHostName(local);
  }
  const bool vmware = context->getAppType() == "vmware";

  // Devices the host sees before any snapshot of this batch is mapped.
  std::string filter = vmware ? context->getHostIdentifier() : std::string();
  std::list<std::string> devices;
  const int scanStatus = scanDevices(filter, devices);
  if (scanStatus != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "scan devices failed error [%d]", scanStatus);
    return COPY_FAILED;
  }
  context->setDeviceListBeforeMap(devices);

  std::vector<std::string> groups;
  std::string groupText;
  // A missing group setting is logged but not fatal: the group list stays empty and widening then
  // adds nothing.
  if (!host->getConfigString(SMCONFIG_NAME_HOST_IP_GROUP, groupText)) {
    ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "failed to get config [%s]",
           SMCONFIG_NAME_HOST_IP_GROUP);
  } else {
    ZU_LOG(logger_, LOG_PROGRESS, kContextPrefix, "Array config [%s = %s]",
           SMCONFIG_NAME_HOST_IP_GROUP, groupText.c_str());
    CMParser parser;
    parser.getValues(groupText, ";", groups);
  }

  std::list<std::string> localList;
  int status = getIPList(context->getHostName(), localList);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "get IP list failed [%d]", status);
    return COPY_FAILED;
  }
  // Widening comes before the empty test and the storing, so the context gets the full list.
  widenByIPGroup(localList, groups, logger_);
  if (localList.empty()) {
    ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "no IP address found for [%s]",
           context->getHostName().c_str());
    return COPY_FAILED;
  }
  context->setLocalIPList(localList);
  // Only vmware needs the remote list, which holds the addresses of the ESX server.
  if (!vmware) return COPY_SUCCESS;

  std::list<std::string> remoteList;
  status = getIPList(esxHostName, remoteList);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "get IP list failed [%d]", status);
    return COPY_FAILED;
  }
  std::list<std::string> vmkernel;
  CMParser parser;
  // The list uses "|" because "," already separates the items of the identifier it came in.
  parser.getValues(vmkernelList, "|", vmkernel);
  for (const std::string& entry : vmkernel) {
    // IPv4 entries only: the SDCs are looked up by IPv4 address.
    if (entry.find('.') != std::string::npos && !contains(remoteList, entry)) {
      remoteList.push_front(entry);
    }
  }
  // Runs after the vmkernel addresses were added, so that they too can select a group.
  widenByIPGroup(remoteList, groups, logger_);
  if (remoteList.empty()) {
    ZU_LOG(logger_, LOG_ERROR, kContextPrefix, "no IP address found for [%s]", esxHostName.c_str());
    return COPY_FAILED;
  }
  context->setRemoteIPList(remoteList);
  return COPY_SUCCESS;
}

// Appends the names of the visible devices to the caller's list; nothing is added on failure. The
// text is fetched into the shared host buffer, whose earlier content is lost.
int CMCopyServerScaleIO::scanDevices(std::string& filter, std::list<std::string>& devices) {
  if (!replaceHostBuffer(kDeviceListBufferSize)) return COPY_FAILED;
  if (osUtil_ == nullptr) {
    ZU_LOG(logger_, LOG_ERROR, kScanPrefix, "get devices from OS util  failed  error [%d]", -1);
    return COPY_FAILED;
  }
  // An empty filter is passed as null, not as an empty text.
  const char* filterArg = filter.empty() ? nullptr : filter.c_str();
  for (;;) {
    // Read again on each pass, as the buffer may have been replaced since the last one.
    const int given = deviceListBufferSize_;
    // A result of 0 means the list was delivered, a positive one is taken as the size needed, and
    // a negative one is an error.
    const int result = osUtil_->getDeviceList(filterArg, "EMC", '|', given, hostBuffer_);
    if (result == 0) break;
    if (result > 0) {
      ZU_LOG(logger_, LOG_PROGRESS, kScanPrefix, "getDeviceList received buf size [%d] status [%d]",
             given, result);
      // A size that does not grow the buffer would make this ask forever.
      if (result > given && replaceHostBuffer(result)) continue;
    }
    ZU_LOG(logger_, LOG_ERROR, kScanPrefix, "get devices from OS util  failed  error [%d]", result);
    return COPY_FAILED;
  }
  CMParser parser;
  // A closing "|" adds no empty device name at the end.
  parser.getValues(hostBufferText(), "|", devices);
  return COPY_SUCCESS;
}

// Appends the IPv4 addresses of a host name as text. Only a failed lookup is an error, so callers
// test for an empty list themselves.
int CMCopyServerScaleIO::getIPList(std::string hostName, std::list<std::string>& addresses) {
  std::vector<CObIPAddr> found;
  const CObError error =
      CObIPAddr::GetAllByName(hostName.c_str(), found, CObIPAddr::IP_FAMILY_IPV4);
  if (error.IsError()) {
    ZU_LOG(logger_, LOG_ERROR, kIPListPrefix, "local GetAllByName failed [%s]", hostName.c_str());
    return COPY_FAILED;
  }
  for (const CObIPAddr& address : found) {
    CObString text;
    // An address that cannot be written as text is left out, and the others are still used.
    if (!address.GetAddressString(text).IsError()) addresses.push_back(text.str());
  }
  return COPY_SUCCESS;
}
