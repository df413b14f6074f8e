// The EMC block devices of this machine, as getDeviceList reports them: SCSI
// disks whose vendor is EMC and the ScaleIO Data Client's scini* devices.
#pragma once

#include <string>
#include <vector>

namespace zusnap {

// sysRoot is the sysfs mount ("/sys"); device names are "/dev/<name>", sorted.
std::vector<std::string> listEmcBlockDevices(const std::string& sysRoot = "/sys");

}  // namespace zusnap
