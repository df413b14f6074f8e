// The in-memory host: a SnapInfo whose every value is set by its owner and
// whose every call is recorded in order, and a ZUOSUtil with a scripted or
// scanned device list. Used by every end-to-end test and by zusnap.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZUSOSnapInfo.h"

namespace hostkit {

struct LogLine {
  int level;
  std::string prefix;
  std::string text;  // formatted
};

// One recorded call: the operation's name and its arguments as text, e.g.
// {"setState", "5"}, {"setMetaData", "6 <null>"}, {"setMetaData", "6 {...}"},
// {"setError", "60001 snap operation failed..."}, {"log", "1 PREFIX text"},
// {"getArrayInfo", ""}, {"getConfig", "SMCONFIG_NAME_SNAP_OP_RETRY_COUNT"}.
struct Call {
  std::string op;
  std::string args;
};

inline bool operator==(const LogLine& a, const LogLine& b) {
  return a.level == b.level && a.prefix == b.prefix && a.text == b.text;
}
inline bool operator==(const Call& a, const Call& b) { return a.op == b.op && a.args == b.args; }

class RecordingSnapInfo : public ZUSO::SnapInfo {
 public:
  RecordingSnapInfo();
  RecordingSnapInfo(const RecordingSnapInfo&) = delete;
  RecordingSnapInfo& operator=(const RecordingSnapInfo&) = delete;
  ~RecordingSnapInfo();

  // --- values set by the owner; a text never set answers 0 with "" ---
  void setSnapUUIDText(const std::string& t) { snapUUID_ = t; }
  void setArrayInfoText(const std::string& t) { arrayInfo_ = t; }
  void setHostIdentifierText(const std::string& t) { hostIdentifier_ = t; }
  void setDeviceText(const std::string& t) { device_ = t; }
  void setSnapDeviceText(const std::string& t) { snapDevice_ = t; }
  void setMetaDataText(int key, const std::string& t) { metaData_[key] = t; }
  void addKnownTarget(const std::string& name) { knownTargets_.insert(name); }
  // When true, findTargetName answers 0 for every name.
  void setKnowsEveryTarget(bool b) { knowsEveryTarget_ = b; }
  void setFlags(unsigned int flags) { flags_ = flags; }
  void setInitialState(int s) { state_ = s; }
  void setSnapIdValue(int id) { snapId_ = id; }
  void setConfigInt(const std::string& name, int v) { configInt_[name] = v; }
  void setConfigString(const std::string& name, const std::string& v) { configString_[name] = v; }
  // Makes a buffer getter ("getSnapUUID", "getArrayInfo", "getHostIdentifier",
  // "getdevice", "getSnapDevice", "getMetaData") answer this result instead.
  void failGetter(const std::string& getter, int result = 1) { failing_[getter] = result; }

  // --- what the plug-in did ---
  int state() const { return state_; }
  std::vector<int> states() const;  // every setState in order
  std::optional<std::string> metaData(int key) const;
  const std::string& snapDevice() const { return snapDevice_; }
  const std::vector<LogLine>& logs() const { return logs_; }
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::pair<int, std::string>> errors() const;  // setError in order
  // Everything the plug-in handed the host, for scans for secrets.
  std::string everything() const;
  void clearRecords();

  // --- ZUSO::SnapInfo ---
  int getSnapUUID(char* buf, short* cap) override;
  int getArrayInfo(char* buf, short* cap) override;
  int findTargetName(const char* name) override;
  int getHostIdentifier(char* buf, short* cap) override;
  int isFlagSet(unsigned int flag) override;
  int getState() override;
  void setState(int state) override;
  int getdevice(char* buf, short* cap) override;
  int getSnapDevice(char* buf, short* cap) override;
  void setSnapDevice(const char* device) override;
  int getMetaData(int key, char* buf, short* cap) override;
  int setMetaData(int key, const char* text) override;
  void setError(int code, const char* message) override;
  void log(int level, const char* prefix, const char* format, ...) override
      __attribute__((format(printf, 4, 5)));
  int getConfig(const char* name, int* value) override;
  int getSnapId() override;
  bool getConfigString(const char* name, std::string& value) override;

 private:
  // Buffer getter convention: 0 filled, 2 too small (size needed in *cap), 1 failed.
  int answer(const char* getter, const std::string& text, char* buf, short* cap);
  void record(std::string op, std::string args);

  std::string snapUUID_, arrayInfo_, hostIdentifier_, device_, snapDevice_;
  std::map<int, std::string> metaData_;
  std::set<std::string> knownTargets_;
  bool knowsEveryTarget_ = false;
  unsigned int flags_ = 0;
  int state_ = 0;
  int snapId_ = 1;
  std::map<std::string, int> configInt_;
  std::map<std::string, std::string> configString_;
  std::map<std::string, int> failing_;
  std::vector<LogLine> logs_;
  std::vector<Call> calls_;
};

class RecordingOSUtil : public ZUSO::ZUOSUtil {
 public:
  RecordingOSUtil();
  ~RecordingOSUtil();

  // Scripted list; or a scanner asked at every getDeviceList (for example the
  // simulated device folder).
  void setDevices(std::vector<std::string> devices) { devices_ = std::move(devices); }
  void setScanner(std::function<std::vector<std::string>()> scanner) {
    scanner_ = std::move(scanner);
  }
  // Scans the simulated device folder (records of libZuDeviceTree's simulation).
  void scanSimDir(const std::string& dir);
  // Devices not seen in the first scan stay hidden for the first n scans after it.
  void holdBackNewDevices(int scans) { holdBack_ = scans; }
  // Lists devices as VMware device texts ("orvtype:vmware,standardinqury:..,lunuuid:..")
  // built from the simulated device records.
  void setVmwareMode(bool on) { vmware_ = on; }
  // Makes getDeviceList answer this negative error.
  void failWith(int error) { error_ = error; }

  int scans() const { return scans_; }
  const std::vector<std::string>& filters() const { return filters_; }  // "<null>" for null

  int getDeviceList(const char* filter, const char* vendor, char separator, int capacity,
                    char* buffer) override;

 private:
  std::vector<std::string> currentDevices();

  std::vector<std::string> devices_;
  std::function<std::vector<std::string>()> scanner_;
  std::string simDir_;
  int holdBack_ = 0;
  bool vmware_ = false;
  int error_ = 0;
  int scans_ = 0;
  std::set<std::string> firstSeen_;
  bool haveFirst_ = false;
  std::vector<std::string> filters_;
};

}  // namespace hostkit
