// Test seams of the device-tree library that are not part of the host
// product's interface.
#pragma once

#include <string>

// Folder of the udev names of ScaleIO volumes ("emc-vol-<systemId>-<volumeId>"),
// "/dev/disk/by-id" unless replaced; empty restores the default.
void ZuDeviceTreeSetByIdDirForTesting(const std::string& dir);

// Reason text of a SCSI command that completed with a nonzero status, host or
// driver status: the three values and, for fixed or descriptor sense data,
// its sense key, ASC and ASCQ.
std::string ZuDeviceTreeDescribeScsiFailure(const std::string& node, unsigned status,
                                            unsigned hostStatus, unsigned driverStatus,
                                            const unsigned char* sense, unsigned senseLen);
