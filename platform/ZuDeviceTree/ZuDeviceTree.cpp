#include "ZuDeviceTree.h"

// Placeholder until the SG_IO backend lands.
SP<ZuDevice> ZuDeviceTree::getDevice(const char*, CObError* err) {
  if (err) *err = CObError(-1, "not implemented");
  return SP<ZuDevice>();
}
void ZuDeviceTree::SetBackendForTesting(Backend) {}
