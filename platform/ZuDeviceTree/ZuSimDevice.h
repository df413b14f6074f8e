// Simulated SDC devices: one record per host block device in a folder (the
// setting szZUScaleIODeviceSimDir). The Gateway emulator writes them when a
// volume is mapped to this host's SDC; the device tree answers INQUIRY from
// them; the hosts list them. Not part of the host product's interface.
//
// Record format: one text file per device, named after the device name with
// every "_" written as "%5F", every "%" as "%25" and then every "/" as "_",
// plus ".dev" ("/dev/scinia" -> "_dev_scinia.dev"), so that distinct names
// never share a file. The file holds four lines:
//   name=/dev/scinia
//   vendor=EMC
//   product=ScaleIO
//   serial=EMC-<systemId>-<volumeId>
// Lines are split at the first "="; unknown keys are ignored. Values hold no
// line break or NUL (zuSimWriteDevice refuses them). Files are replaced
// atomically (a hidden temporary file in the same folder, then rename) with
// mode 0644; names beginning with "." are never records.
#pragma once

#include <string>
#include <vector>

struct ZuSimDeviceRecord {
  std::string name;     // host device name, e.g. "/dev/scinia"
  std::string vendor;   // "EMC"
  std::string product;  // "ScaleIO"
  std::string serial;   // unit serial number, e.g. "EMC-<systemId>-<volumeId>"
};

// Written atomically (temporary file and rename); false on failure or when the
// name is empty or a field holds a line break or NUL.
bool zuSimWriteDevice(const std::string& dir, const ZuSimDeviceRecord& record);
// True when no record of that name remains (also when there was none).
bool zuSimRemoveDevice(const std::string& dir, const std::string& name);
// File name of the record of a device name (see the format above).
std::string zuSimRecordFileName(const std::string& name);
// Every record of the folder, in name order; an unreadable folder gives none.
std::vector<ZuSimDeviceRecord> zuSimListDevices(const std::string& dir);
bool zuSimFindDevice(const std::string& dir, const std::string& name, ZuSimDeviceRecord& out);
// The 255-byte standard INQUIRY data (peripheral type 0, version 5, additional
// length 31, vendor and product space padded at bytes 8-15 and 16-31) and the
// page 0x80 answer (byte 1 0x80, byte 3 the serial length, at most 251, the
// serial from byte 4; 4 + length bytes) of a record.
std::vector<unsigned char> zuSimStandardInquiry(const ZuSimDeviceRecord& record);
std::vector<unsigned char> zuSimSerialPage(const ZuSimDeviceRecord& record);
// The device text an ESX host hands over for this device:
// "orvtype:vmware,standardinqury:<hex>,lunuuid:<10 chars><hex of the serial>":
// upper-case hex of the first 36 bytes of the standard data; the LUN UUID is
// "0200000000" then 74 hex digits, the serial padded with blanks or cut to 37
// characters.
std::string zuSimVmwareDeviceText(const ZuSimDeviceRecord& record);
