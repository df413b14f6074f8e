/*
 * Identifies a storage device by its SCSI inquiry data and extracts vendor, product, volume id and
 * system id. For an ordinary device, getSCSIDeviceProperties sends two inquiries through
 * sendSCSIInquiry, first the standard data and then page 0x80 with the serial number. For VMware,
 * no command is sent: the same data is decoded from hex in the device text. Both ways end in
 * splitSerial, which accepts a serial only if it has at least two dashes, so the callers get ids
 * in the same form from either source.
 */
#include <climits>
#include <cstring>

#include "CMParser.h"
#include "InquiryData.h"
#include "ZuDeviceTree.h"
#include "ZuException.h"
#include "ZuSnapScaleIOCopyServer.h"

namespace {

constexpr size_t ZU_SCSI_VENDORID_LEN = 8;
constexpr size_t ZU_SCSI_PRODUCTID_LEN = 16;
// 255 is the largest length that fits the single length byte filled in the command block.
constexpr uint32_t ZU_SCSI_INQ_BUF_LEN = 255;
constexpr unsigned char ZU_SCSI_CODE_INQ = 0x12;
constexpr unsigned char ZU_SCSI_ENABLE_VPD = 1;
constexpr uint32_t ZU_SCSI_PAGE_80 = 0x80;

// The vendor field takes bytes 8 to 15 and the product field bytes 16 to 31, so a reply buffer
// must hold at least 32 bytes.
constexpr size_t kVendorOffset = 8;
constexpr size_t kProductOffset = 16;
// Page 0x80: the serial starts at byte 4, so at most 251 bytes fit the buffer.
constexpr size_t kSerialOffset = 4;
constexpr size_t kMaxSerialLength = ZU_SCSI_INQ_BUF_LEN - kSerialOffset;
// VMware device texts carry the inquiry data as hex; decoded into this much.
constexpr size_t kVmwareInquiryBufferSize = 4096;
// The LUN UUID holds the serial number's 37 characters as hex from position 10.
constexpr size_t kLunUuidMinLength = 84;
// Offset 10 plus 74 hex characters gives the minimum length of 84, and 74 characters decode to 37
// bytes. These constants must be changed together.
constexpr size_t kLunUuidSerialOffset = 10;
constexpr size_t kLunUuidSerialHexLength = 74;

const char kInquiryPrefix[] = "SCALEIO CMCopyServerScaleIO::sendSCSIInquiry() -";
const char kPropertiesPrefix[] = "SCALEIO CMCopyServer::getSCSIDeviceProperties() -";
const char kVmwarePrefix[] = "SCALEIO CMCopyServer::getSCSIDevicePropertiesVMware() -";

// The two failing forms are kept apart only so that the caller can log them separately.
enum class SerialForm { ScaleIO, NoDash, SingleDash };

// The text between the first and the last "-" is the system id, the text after
// the last one the volume id; outputs are written only for a ScaleIO serial.
SerialForm splitSerial(const std::string& serial, std::string& systemId, std::string& volumeId) {
  // For "EMC-0a1b-77" the dashes are at 3 and 8, giving system id "0a1b" and volume id "77".
  // Further dashes stay in the system id: "a-b-c-d" gives "b-c" and "d".
  const size_t first = serial.find('-');
  if (first == std::string::npos) return SerialForm::NoDash;
  const size_t last = serial.rfind('-');
  if (last == first) return SerialForm::SingleDash;
  systemId = serial.substr(first + 1, last - first - 1);
  volumeId = serial.substr(last + 1);
  return SerialForm::ScaleIO;
}

// Looks up without inserting, and returns an empty string for a missing key, so callers need to
// test only the value.
std::string valueOf(const PropertyMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

// Sends one INQUIRY command and leaves the reply in the caller's buffer. Bad arguments return
// COPY_SOURCE_DEVICE_EMPTY, while an unreachable device, a device without a SCSI interface or a
// failed command returns COPY_FAILED.
int CMCopyServerScaleIO::sendSCSIInquiry(std::string& device, bool vpd, uint32_t page,
                                         unsigned char* buffer, uint32_t length) {
  if (device.empty()) return COPY_SOURCE_DEVICE_EMPTY;
  // The upper limit exists because the length is cast to int for sendCommand.
  if (buffer == nullptr || length == 0 || length > static_cast<uint32_t>(INT_MAX)) {
    return COPY_SOURCE_DEVICE_EMPTY;
  }
  // Cleared before anything can fail on the device, so that a later error leaves zeros and not the
  // previous reply.
  std::memset(buffer, 0, length);
  if (length < ZU_SCSI_INQ_BUF_LEN) return COPY_SOURCE_DEVICE_EMPTY;

  // The bytes are operation code, the vital product data bit, page code, a length byte kept at 0,
  // the low length byte and control. With vpd set, page 0x80 and length 255 this gives 12 01 80 00
  // FF 00.
  const unsigned char cdb[6] = {
      ZU_SCSI_CODE_INQ,
      static_cast<unsigned char>(vpd ? ZU_SCSI_ENABLE_VPD : 0),
      static_cast<unsigned char>(page != 0 ? (page & 0xffU) : 0),
      0,
      static_cast<unsigned char>(length & 0xffU),
      0,
  };

  CObError error;
  SP<ZuDevice> handle = ZuDeviceTree::getDevice(device.c_str(), &error);
  if (!handle) {
    ZU_LOG(logger_, LOG_ERROR, kInquiryPrefix, "Failed to get ZuDevice for device[%s]. Error:[%s]",
           device.c_str(), error.AsString().c_str());
    return COPY_FAILED;
  }
  try {
    ZuDeviceScsiIface* scsi = handle->getInterface("ZuDeviceScsiIface");
    if (scsi == nullptr) {
      ZU_LOG(logger_, LOG_ERROR, kInquiryPrefix, "%s is not SCSI device",
             handle->getName().c_str());
      return COPY_FAILED;
    }
    // The object was already passed to getDevice, so it is reset to make the text reported below
    // belong to this command.
    error = CObError::Success();
    // direction 0, data-in 1, lun 0, flags 0, 10-second time-out.
    if (scsi->sendCommand(cdb, sizeof cdb, buffer, static_cast<int>(length), 0, 1, 0, 0, 10,
                          &error) == -1) {
      // Thrown locally so that a returned error and an exception raised by the device layer share
      // one log message and one return path.
      throw ZuException(kInquiryPrefix, error.AsString().c_str(), __FILE__, __LINE__, -1);
    }
  } catch (const ZuException& e) {
    ZU_LOG(logger_, LOG_ERROR, kInquiryPrefix,
           "Failed to send SCSI Inquiry for device[%s], caught exception:[%s]", device.c_str(),
           e.getMessage());
    handle.reset();
    return COPY_FAILED;
  }
  return COPY_SUCCESS;
}

// Vendor and product are already set when the serial inquiry fails, but the two ids are written
// only for a valid serial.
int CMCopyServerScaleIO::getSCSIDeviceProperties(std::string& device, std::string& vendor,
                                                 std::string& product, std::string& volumeId,
                                                 std::string& systemId, bool standardOnly) {
  ZU_LOG(logger_, LOG_PROGRESS, kPropertiesPrefix, "source storage Device [%s]", device.c_str());

  unsigned char buffer[ZU_SCSI_INQ_BUF_LEN] = {};
  int status = sendSCSIInquiry(device, false, 0, buffer, ZU_SCSI_INQ_BUF_LEN);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kPropertiesPrefix,
           "scsi inquiry standary data failed device name [%s]", device.c_str());
    return status;
  }
  vendor = zuInquiryField(buffer + kVendorOffset, ZU_SCSI_VENDORID_LEN);
  product = zuInquiryField(buffer + kProductOffset, ZU_SCSI_PRODUCTID_LEN);
  // A caller asking for standard data only gets success here with volumeId and systemId untouched.
  if (standardOnly) return COPY_SUCCESS;

  // Both inquiries share the buffer, so the vendor and product bytes must not remain to be read as
  // part of a serial.
  std::memset(buffer, 0, sizeof buffer);
  status = sendSCSIInquiry(device, true, ZU_SCSI_PAGE_80, buffer, ZU_SCSI_INQ_BUF_LEN);
  if (status != COPY_SUCCESS) {
    ZU_LOG(logger_, LOG_ERROR, kPropertiesPrefix, "scsi inquiry page 0x80 failed device name [%s]",
           device.c_str());
    return status;
  }
  size_t pageLength = buffer[3];
  ZU_LOG(logger_, LOG_PROGRESS, kPropertiesPrefix,
         "scsi inquiry page 0x80 data device  [%s] page length ID [%u] ", device.c_str(),
         static_cast<unsigned>(pageLength));
  // The device supplies this byte. A value of 255 would read up to byte 4 + 255 = 259 of a
  // 255-byte buffer, so it is cut to 251.
  if (pageLength > kMaxSerialLength) pageLength = kMaxSerialLength;
  const std::string serial = zuInquiryField(buffer + kSerialOffset, pageLength);

  switch (splitSerial(serial, systemId, volumeId)) {
    case SerialForm::NoDash:
      ZU_LOG(logger_, LOG_ERROR, kPropertiesPrefix,
             "serial number  not valid [%s] - not a EMC ScaleIO device", serial.c_str());
      return COPY_FAILED;
    case SerialForm::SingleDash:
      ZU_LOG(logger_, LOG_ERROR, kPropertiesPrefix,
             "serial number not valid [%s] - not a EMC ScaleIO device ", serial.c_str());
      return COPY_FAILED;
    case SerialForm::ScaleIO:
      break;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kPropertiesPrefix,
         "scsi inquiry page 0x80 data device  [%s] serial number, [%s] ", device.c_str(),
         serial.c_str());
  return COPY_SUCCESS;
}

// Here text is a list of key and value pairs, not a device name that could be opened. Vendor and
// product are set before the serial is checked, so they may be filled on failure.
int CMCopyServerScaleIO::getSCSIDevicePropertiesVMware(std::string& text, std::string& vendor,
                                                       std::string& product, std::string& volumeId,
                                                       std::string& systemId) {
  ZU_LOG(logger_, LOG_PROGRESS, kVmwarePrefix, "source storage Device [%s]", text.c_str());

  PropertyMap values;
  CMParser parser;
  parser.getKeyValues(text, values);

  // The zero-filled buffer has a fixed size, so reading the fields at bytes 8 to 31 stays inside
  // it however little hex text is decoded.
  std::string inquiry(kVmwareInquiryBufferSize, '\0');
  auto* data = reinterpret_cast<unsigned char*>(&inquiry[0]);
  zuDecodeHexPairs(valueOf(values, "standardinqury"), data, kVmwareInquiryBufferSize);
  vendor = zuInquiryField(data + kVendorOffset, ZU_SCSI_VENDORID_LEN);
  product = zuInquiryField(data + kProductOffset, ZU_SCSI_PRODUCTID_LEN);

  const std::string lunUuid = valueOf(values, "lunuuid");
  // Guarantees that substr below returns all 74 characters. A missing key gives an empty string
  // and ends here too.
  if (lunUuid.size() < kLunUuidMinLength) {
    ZU_LOG(logger_, LOG_ERROR, kVmwarePrefix, "serial number  not valid  [%s] ", lunUuid.c_str());
    return COPY_FAILED;
  }
  unsigned char serialBytes[kLunUuidSerialHexLength / 2] = {};
  const size_t count =
      zuDecodeHexPairs(lunUuid.substr(kLunUuidSerialOffset, kLunUuidSerialHexLength), serialBytes,
                       sizeof serialBytes);
  // A zero byte stays part of the serial; it is no end mark here.
  std::string serial(reinterpret_cast<const char*>(serialBytes), count);
  // Trimmed before the split because everything after the last dash becomes the volume id, which
  // mapCopyToHost compares for exact equality.
  zuTrimRight(serial);

  if (splitSerial(serial, systemId, volumeId) != SerialForm::ScaleIO) {
    ZU_LOG(logger_, LOG_ERROR, kVmwarePrefix, "serial number not valid  [%s] ", serial.c_str());
    return COPY_FAILED;
  }
  return COPY_SUCCESS;
}
