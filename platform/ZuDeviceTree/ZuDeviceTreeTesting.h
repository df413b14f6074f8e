// Test seams of the device-tree library that are not part of the host
// product's interface.
#pragma once

#include <string>

// Folder of the udev names of ScaleIO volumes ("emc-vol-<systemId>-<volumeId>"),
// "/dev/disk/by-id" unless replaced; empty restores the default.
void ZuDeviceTreeSetByIdDirForTesting(const std::string& dir);
