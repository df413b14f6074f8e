// Device-tree library of the host product: host block devices and their SCSI
// pass-through interface.
#pragma once

#include <functional>
#include <string>

#include "CObError.h"
#include "SP.h"

class ZuDeviceScsiIface {
 public:
  virtual ~ZuDeviceScsiIface() = default;
  // Sends one command with a data-in transfer of dataLen bytes. Returns -1 on
  // failure (reason in *err), else the number of bytes transferred.
  // direction: 0 = from device; dataIn: 1 = data-in phase; timeoutSec: command time-out.
  virtual int sendCommand(const unsigned char* cdb, int cdbLen, unsigned char* data, int dataLen,
                          int direction, int dataIn, int lun, int flags, int timeoutSec,
                          CObError* err) = 0;
};

class ZuDevice : public SPBase {
 public:
  // "ZuDeviceScsiIface" is the only interface name; null when the device has none.
  virtual ZuDeviceScsiIface* getInterface(const char* name) = 0;
  virtual std::string getName() const = 0;
};

class ZuDeviceTree {
 public:
  // Null handle when no device of that name exists; the reason goes to *err.
  // The backend is SG_IO on the device node, or the simulated device records of
  // the folder named by the setting szZUScaleIODeviceSimDir.
  static SP<ZuDevice> getDevice(const char* name, CObError* err);

  // Test seam: replaces the backend for the whole process; empty restores.
  using Backend = std::function<SP<ZuDevice>(const char* name, CObError* err)>;
  static void SetBackendForTesting(Backend backend);
};
