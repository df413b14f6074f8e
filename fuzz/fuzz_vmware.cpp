// The VMware device text ("orvtype:vmware,standardinqury:<hex>,lunuuid:<hex>")
// read as vendor, product, system id and volume id, and the hex decoding under
// it checked against strtol on every group of two characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "InquiryData.h"
#include "ZuSnapScaleIOCopyServer.h"
#include "hostkit.h"

namespace {

// Feeds one input to two checks. The server first reads it as VMware device text, where the return
// value is ignored and only the vendor and product widths count. The same bytes then go straight
// to zuDecodeHexPairs, with one guard byte behind the output to reveal an overrun.
void checkHexDecoding(const std::string& text, size_t outSize) {
  std::vector<unsigned char> got(outSize + 1, 0xa5);
  const size_t n = zuDecodeHexPairs(text, got.data(), outSize);
  const size_t groups = (text.size() + 1) / 2;
  if (n != (groups < outSize ? groups : outSize)) zufuzz::fail("zuDecodeHexPairs count");
  if (got[outSize] != 0xa5) zufuzz::fail("zuDecodeHexPairs wrote past the end");
  for (size_t i = 0; i < n; ++i) {
    // An odd last character stands alone: "abc" gives "ab" and "c", so 0xab and 0x0c. strtol also
    // takes a sign, so "-1" must decode to 0xff.
    char group[3] = {text[2 * i], 2 * i + 1 < text.size() ? text[2 * i + 1] : '\0', '\0'};
    const long value = std::strtol(group, nullptr, 16);
    if (got[i] != static_cast<unsigned char>(value & 0xff)) zufuzz::fail("zuDecodeHexPairs byte");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zufuzz::quietPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = zufuzz::text(data, size);

  hostkit::RecordingSnapInfo host;
  CMCopyServerScaleIO server(nullptr);
  server.setLogger(&host);
  std::string vendor, product, volumeId, systemId;
  (void)server.getSCSIDevicePropertiesVMware(text, vendor, product, volumeId, systemId);
  if (vendor.size() > 8 || product.size() > 16) zufuzz::fail("INQUIRY field wider than its slot");

  // Output sizes run from 0 to 40, so longer texts get cut: 45 bytes make 23 groups but leave room
  // for 4.
  checkHexDecoding(text, size % 41);
  return 0;
}
