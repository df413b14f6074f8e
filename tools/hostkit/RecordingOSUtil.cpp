// The recording host's device lists; apart from the SnapInfo so that a program
// using only the SnapInfo needs no simulated device support.
#include <climits>
#include <cstring>

#include "ZuSimDevice.h"
#include "hostkit.h"

namespace hostkit {

RecordingOSUtil::RecordingOSUtil() = default;
RecordingOSUtil::~RecordingOSUtil() = default;

void RecordingOSUtil::scanSimDir(const std::string& dir) { simDir_ = dir; }

std::vector<std::string> RecordingOSUtil::currentDevices() {
  std::vector<std::string> names;
  std::vector<ZuSimDeviceRecord> records;
  if (!simDir_.empty()) {
    records = zuSimListDevices(simDir_);
    for (const ZuSimDeviceRecord& r : records) names.push_back(r.name);
  } else if (scanner_) {
    names = scanner_();
  } else {
    names = devices_;
  }

  // scans_ counts the lists already delivered; this answer belongs to scan scans_ + 1.
  const bool hiding = haveFirst_ && scans_ <= holdBack_;
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (hiding && firstSeen_.count(names[i]) == 0) continue;
    if (vmware_ && !simDir_.empty()) {
      out.push_back(zuSimVmwareDeviceText(records[i]));
    } else {
      out.push_back(names[i]);
    }
  }
  if (!haveFirst_) firstSeen_.insert(names.begin(), names.end());
  return out;
}

int RecordingOSUtil::getDeviceList(const char* filter, const char*, char separator, int capacity,
                                   char* buffer) {
  filters_.push_back(filter != nullptr ? filter : "<null>");
  if (error_ < 0) return error_;

  const std::vector<std::string> devices = currentDevices();
  std::string joined;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (i != 0) joined += separator;
    joined += devices[i];
  }
  const size_t needed = joined.size() + 1;
  if (buffer == nullptr || capacity < 0 || static_cast<size_t>(capacity) < needed) {
    if (!haveFirst_) firstSeen_.clear();  // the first scan is the first list delivered
    return needed > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(needed);
  }
  std::memcpy(buffer, joined.c_str(), needed);
  haveFirst_ = true;
  ++scans_;
  return 0;
}

}  // namespace hostkit
