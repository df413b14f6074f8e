/*
 * Decides from the vendor and product fields of the standard INQUIRY data whether a device is a
 * ScaleIO volume. The data comes from hex text in the device string or from an inquiry sent
 * through a short-lived copy server. Both routes fill the same buffer, so one comparison serves
 * them.
 */
#include <cstring>
#include <new>
#include <string>

#include "BatchDriver.h"
#include "CMParser.h"
#include "EvDebug.h"
#include "InquiryData.h"
#include "ZuSnapScaleIOCopyServer.h"

namespace {

constexpr size_t kInquiryBufferSize = 255;
// Vendor takes bytes 8 to 15 and product bytes 16 to 31, both well inside the buffer.
constexpr size_t kVendorOffset = 8;
constexpr size_t kVendorLength = 8;
constexpr size_t kProductOffset = 16;
constexpr size_t kProductLength = 16;

}  // namespace

int zuSupportCheck(const char* deviceText, ZUSO::ZUOSUtil* os) {
  EvDebug debug;
  std::string device = deviceText ? deviceText : "";
  // Zero filling makes absent or short data read as empty fields, which fail the comparisons
  // below.
  unsigned char inquiry[kInquiryBufferSize] = {};

  if (device.find("orvtype:vmware") != std::string::npos) {
    // The ESX host hands the standard INQUIRY data over as hex text.
    PropertyMap values;
    CMParser parser;
    parser.getKeyValues(device, values);
    auto it = values.find("standardinqury");
    // 64 hex digits fill bytes 0 to 31, just enough to reach the end of the product field.
    if (it != values.end()) zuDecodeHexPairs(it->second, inquiry, sizeof inquiry);
  } else {
    CMCopyServerScaleIO* server = nullptr;
    // The constructor's own buffer allocation can throw despite nothrow, so both failures end as a
    // null pointer.
    try {
      server = new (std::nothrow) CMCopyServerScaleIO(os);
    } catch (const std::bad_alloc&) {
      server = nullptr;
    }
    if (server == nullptr) {
      debug.debugLvl(-1, "CMCopyServerScaleIO object allocation failed");
      return 1;
    }
    const int status = server->sendSCSIInquiry(device, false, 0, inquiry, sizeof inquiry);
    // Deleted before the status is tested, so the failure return does not leak it.
    delete server;
    if (status != COPY_SUCCESS) {
      debug.debugLvl(-1, "scsi inquiry standary data failed device name [%s]", device.c_str());
      return 1;
    }
  }

  const std::string vendor = zuInquiryField(inquiry + kVendorOffset, kVendorLength);
  const std::string product = zuInquiryField(inquiry + kProductOffset, kProductLength);
  // An exact match works because the padding is already trimmed: "EMC" plus five blanks arrives as
  // "EMC".
  if (vendor != "EMC") {
    debug.debugLvl(-1, "device [%s] does not belong to [%s] vendor", device.c_str(), "EMC");
    return 1;
  }
  if (product != "ScaleIO") {
    debug.debugLvl(-1, "device [%s] does not belong to [%s] family", device.c_str(), "ScaleIO");
    return 1;
  }
  return 0;
}
