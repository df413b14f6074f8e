// The read-back of a request at the start of every operation: the array
// information and the metadata text the host stored, turned into a device
// record and the Gateway credentials.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CMCopyRequest.h"
#include "CMStorageDevice.h"
#include "FuzzSupport.h"
#include "ZuSnapScaleIOCopyServer.h"
#include "hostkit.h"

namespace {

const char kArrayInfo[] =
    "arrayId:0123456789abcdef,hostName:127.0.0.1:4443,hostUserName:admin,"
    "hostPassword:Fuzz-Pass-Word-7,engineName:scaleio";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zufuzz::quietPlatform();
  return 0;
}

// Input: the metadata text; or the array information, a record separator and
// the metadata text, optionally followed by a separator and the source device
// text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = zufuzz::parts(zufuzz::text(data, size));
  const bool ownArrayInfo = parts.size() > 1;
  const std::string& arrayInfo = ownArrayInfo ? parts[0] : std::string(kArrayInfo);
  const std::string& metaData = ownArrayInfo ? parts[1] : parts[0];

  hostkit::RecordingSnapInfo host;
  host.setArrayInfoText(arrayInfo);
  host.setDeviceText(parts.size() > 2 ? parts[2] : std::string("/dev/scinia"));
  host.setSnapUUIDText("snap-a");
  host.setSnapDeviceText("/dev/scinib");
  host.setMetaDataText(ZUSO::META_KEY_SNAPSHOT, metaData);

  CMCopyServerScaleIO server(nullptr);
  CMCopyRequest request(&host);
  server.setLogger(&host);
  server.setCopyRequest(&request);
  CMStorageDevice device;
  CMStorageDevice* devicePtr = &device;
  std::string arrayId, hostName, user, password;
  (void)server.buildCopyDevices(devicePtr, arrayId, hostName, user, password);

  PropertyMap source;
  (void)request.getSourceDeviceInfo(source);

  // The password of the fixed array information never reaches the host.
  if (!ownArrayInfo && host.everything().find("Fuzz-Pass-Word-7") != std::string::npos &&
      metaData.find("Fuzz-Pass-Word-7") == std::string::npos) {
    zufuzz::fail("the array password reached the host");
  }
  return 0;
}
