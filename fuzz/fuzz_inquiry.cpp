// Source device identification from whatever a device answers to INQUIRY:
// standard data (vendor, product) and the unit serial number page (system id
// and volume id), answers of any length up to the buffer's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZuDeviceTree.h"
#include "ZuSnapScaleIOCopyServer.h"
#include "hostkit.h"

namespace {

class AnsweringDevice : public ZuDevice, public ZuDeviceScsiIface {
 public:
  std::vector<unsigned char> standard;
  std::vector<unsigned char> page80;

  ZuDeviceScsiIface* getInterface(const char* name) override {
    return std::strcmp(name, "ZuDeviceScsiIface") == 0 ? this : nullptr;
  }
  std::string getName() const override { return "/dev/scinia"; }
  int sendCommand(const unsigned char* cdb, int cdbLen, unsigned char* data, int dataLen,
                  int /*direction*/, int /*dataIn*/, int /*lun*/, int /*flags*/, int /*timeoutSec*/,
                  CObError* /*err*/) override {
    if (cdbLen < 2 || dataLen < 0) zufuzz::fail("INQUIRY command block");
    const std::vector<unsigned char>& answer = (cdb[1] & 1) ? page80 : standard;
    const size_t n = answer.size() < static_cast<size_t>(dataLen) ? answer.size() : dataLen;
    if (n > 0) std::memcpy(data, answer.data(), n);
    return static_cast<int>(n);
  }
};

AnsweringDevice* current = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zufuzz::quietPlatform();
  ZuDeviceTree::SetBackendForTesting(
      [](const char*, CObError*) -> SP<ZuDevice> { return SP<ZuDevice>(current); });
  return 0;
}

// Input: the standard INQUIRY answer, a record separator, the page 0x80
// answer (without a separator the same bytes answer both).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = zufuzz::text(data, size);
  const size_t cut = input.find(zufuzz::kPartSeparator);
  const std::string standard = input.substr(0, cut);
  const std::string page80 = cut == std::string::npos ? standard : input.substr(cut + 1);

  SP<AnsweringDevice> device(new AnsweringDevice);
  device->standard.assign(standard.begin(), standard.end());
  device->page80.assign(page80.begin(), page80.end());
  current = device.get();

  hostkit::RecordingSnapInfo host;
  CMCopyServerScaleIO server(nullptr);
  server.setLogger(&host);
  std::string name = "/dev/scinia";
  std::string vendor, product, volumeId, systemId;
  (void)server.getSCSIDeviceProperties(name, vendor, product, volumeId, systemId, false);
  if (vendor.size() > 8 || product.size() > 16) zufuzz::fail("INQUIRY field wider than its slot");
  if (systemId.size() + volumeId.size() > 255) zufuzz::fail("serial longer than the page");
  current = nullptr;
  return 0;
}
