// The Gateway's error bodies turned into a Copy_Status: any text, with and
// without a logger, must leave a status from the error table or the one given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CMScaleIOStorageAPI.h"
#include "CopyStatus.h"
#include "FuzzSupport.h"
#include "hostkit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zufuzz::quietPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body = zufuzz::text(data, size);
  CMScaleIOStorageAPI api("127.0.0.1:4443", "admin", "secret", 0, 0, false);
  int quiet = COPY_FAILED;
  const bool notObject = api.parseErrorResponse(body, quiet);

  hostkit::RecordingSnapInfo host;
  api.setLogger(&host);
  int logged = COPY_FAILED;
  if (api.parseErrorResponse(body, logged) != notObject || logged != quiet) {
    zufuzz::fail("parseErrorResponse depends on the logger");
  }
  if (notObject && logged != COPY_FAILED) zufuzz::fail("a status read from no JSON object");
  return 0;
}
