// Simulated SDC devices: one record per host block device in a folder (the
// setting szZUScaleIODeviceSimDir). The Gateway emulator writes them when a
// volume is mapped to this host's SDC; the device tree answers INQUIRY from
// them; the hosts list them. Not part of the host product's interface.
#pragma once

#include <string>
#include <vector>

struct ZuSimDeviceRecord {
  std::string name;     // host device name, e.g. "/dev/scinia"
  std::string vendor;   // "EMC"
  std::string product;  // "ScaleIO"
  std::string serial;   // unit serial number, e.g. "EMC-<systemId>-<volumeId>"
};

// Written atomically (temporary file and rename); false on failure.
bool zuSimWriteDevice(const std::string& dir, const ZuSimDeviceRecord& record);
bool zuSimRemoveDevice(const std::string& dir, const std::string& name);
// Every record of the folder, in name order; an unreadable folder gives none.
std::vector<ZuSimDeviceRecord> zuSimListDevices(const std::string& dir);
bool zuSimFindDevice(const std::string& dir, const std::string& name, ZuSimDeviceRecord& out);
// The 255-byte standard INQUIRY data and page 0x80 answer of a record.
std::vector<unsigned char> zuSimStandardInquiry(const ZuSimDeviceRecord& record);
std::vector<unsigned char> zuSimSerialPage(const ZuSimDeviceRecord& record);
// The device text an ESX host hands over for this device:
// "orvtype:vmware,standardinqury:<hex>,lunuuid:<10 chars><hex of the serial>".
std::string zuSimVmwareDeviceText(const ZuSimDeviceRecord& record);
