// Host framework interfaces handed to the plug-in on every call. The host owns
// these objects; the plug-in never deletes one, so the destructors are
// protected and non-virtual. Slot order is part of the binary contract.
#pragma once

#include <string>

namespace ZUSO {

class SnapInfo {
 public:
  virtual int getSnapUUID(char* buf, short* cap) = 0;
  virtual int getArrayInfo(char* buf, short* cap) = 0;
  virtual int findTargetName(const char* name) = 0;
  virtual int getHostIdentifier(char* buf, short* cap) = 0;
  virtual int isFlagSet(unsigned int flag) = 0;
  virtual int getState() = 0;
  virtual void setState(int state) = 0;
  virtual int getdevice(char* buf, short* cap) = 0;
  virtual int getSnapDevice(char* buf, short* cap) = 0;
  virtual void setSnapDevice(const char* device) = 0;
  virtual int getMetaData(int key, char* buf, short* cap) = 0;
  // A null text clears the entry.
  virtual int setMetaData(int key, const char* text) = 0;
  virtual void setError(int code, const char* message) = 0;
  virtual void log(int level, const char* prefix, const char* format, ...)
      __attribute__((format(printf, 4, 5))) = 0;
  virtual int getConfig(const char* name, int* value) = 0;
  virtual int getSnapId() = 0;
  virtual bool getConfigString(const char* name, std::string& value) = 0;

 protected:
  ~SnapInfo() = default;
};

class ZUOSUtil {
 public:
  // 0: list filled; > 0: size needed; < 0: error.
  virtual int getDeviceList(const char* filter, const char* vendor, char separator, int capacity,
                            char* buffer) = 0;

 protected:
  ~ZUOSUtil() = default;
};

// Flag asked with isFlagSet: the request runs on a Hyper-V configuration.
constexpr unsigned int SNAP_FLAG_HYPERV = 0x1000;

// Metadata keys used with getMetaData/setMetaData.
constexpr int META_KEY_SNAPSHOT = 6;
constexpr int META_KEY_MOUNT = 46;

}  // namespace ZUSO
