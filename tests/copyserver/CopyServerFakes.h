// Fakes for the copy server's platform seams: a SCSI device behind the device
// tree, the address resolver, and an OS utility answering from a script.
#pragma once

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CObIPAddr.h"
#include "ZUSOSnapInfo.h"
#include "ZuDeviceTree.h"
#include "ZuException.h"
#include "hostkit.h"

namespace cstest {

constexpr size_t kInquiryLength = 255;

// Standard INQUIRY data with the vendor and product bytes as given (no padding
// added: the test chooses blanks, NULs or neither).
inline std::vector<unsigned char> standardInquiry(const std::string& vendor,
                                                  const std::string& product) {
  std::vector<unsigned char> data(kInquiryLength, 0);
  data[4] = 31;
  std::memcpy(&data[8], vendor.data(), vendor.size() < 8 ? vendor.size() : 8);
  std::memcpy(&data[16], product.data(), product.size() < 16 ? product.size() : 16);
  return data;
}

// Page 0x80 with the page length byte and the serial bytes as given.
inline std::vector<unsigned char> serialPage(const std::string& serial, int pageLength = -1) {
  std::vector<unsigned char> data(kInquiryLength, 0);
  data[1] = 0x80;
  data[3] = static_cast<unsigned char>(pageLength < 0 ? serial.size() : pageLength);
  const size_t n = serial.size() < kInquiryLength - 4 ? serial.size() : kInquiryLength - 4;
  std::memcpy(&data[4], serial.data(), n);
  return data;
}

inline std::string hex(const std::vector<unsigned char>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

inline std::string hex(const std::string& text) {
  return hex(std::vector<unsigned char>(text.begin(), text.end()));
}

struct SentCommand {
  std::vector<unsigned char> cdb;
  int dataLen;
  std::array<int, 5> constants;  // direction, dataIn, lun, flags, timeoutSec
};

class FakeScsiDevice : public ZuDevice, public ZuDeviceScsiIface {
 public:
  explicit FakeScsiDevice(std::string name) : name_(std::move(name)) {}

  std::vector<unsigned char> standard = standardInquiry("EMC     ", "ScaleIO         ");
  std::vector<unsigned char> page80 = serialPage("EMC-sys1-vol1");
  bool hasScsi = true;
  std::string failReason;      // non-empty: sendCommand answers -1 with this reason
  std::string failPageReason;  // the same for VPD page requests only
  bool throwZu = false;        // sendCommand throws the library's exception
  std::vector<SentCommand> sent;

  ZuDeviceScsiIface* getInterface(const char* name) override {
    return hasScsi && std::strcmp(name, "ZuDeviceScsiIface") == 0 ? this : nullptr;
  }
  std::string getName() const override { return name_; }

  int sendCommand(const unsigned char* cdb, int cdbLen, unsigned char* data, int dataLen,
                  int direction, int dataIn, int lun, int flags, int timeoutSec,
                  CObError* err) override {
    sent.push_back({std::vector<unsigned char>(cdb, cdb + cdbLen),
                    dataLen,
                    {direction, dataIn, lun, flags, timeoutSec}});
    if (throwZu) throw ZuException("fake", "device went away", __FILE__, __LINE__, -1);
    const std::string& reason =
        (cdb[1] & 1) && !failPageReason.empty() ? failPageReason : failReason;
    if (!reason.empty()) {
      *err = CObError(5, reason);
      return -1;
    }
    const std::vector<unsigned char>& answer = (cdb[1] & 1) ? page80 : standard;
    const size_t n = answer.size() < static_cast<size_t>(dataLen) ? answer.size() : dataLen;
    std::memcpy(data, answer.data(), n);
    return static_cast<int>(n);
  }

 private:
  std::string name_;
};

// Installs a device tree that knows the given devices; every lookup recorded.
class ScopedDeviceTree {
 public:
  ScopedDeviceTree() {
    ZuDeviceTree::SetBackendForTesting([this](const char* name, CObError* err) -> SP<ZuDevice> {
      lookups.push_back(name);
      auto it = devices.find(name);
      if (it == devices.end()) {
        *err = CObError(2, "no such device");
        return SP<ZuDevice>();
      }
      return SP<ZuDevice>(it->second.get());
    });
  }
  ~ScopedDeviceTree() { ZuDeviceTree::SetBackendForTesting(nullptr); }

  FakeScsiDevice& add(const std::string& name) {
    SP<FakeScsiDevice> device(new FakeScsiDevice(name));
    devices[name] = device;
    return *device;
  }

  std::map<std::string, SP<FakeScsiDevice>> devices;
  std::vector<std::string> lookups;
};

// Installs a resolver answering from a table; an unknown name is an error.
class ScopedResolver {
 public:
  ScopedResolver() {
    CObIPAddr::SetResolverForTesting([this](const std::string& name, CObIPAddr::IP_FAMILY family,
                                            std::vector<std::string>& addresses) {
      asked.push_back(name);
      families.push_back(family);
      auto it = answers.find(name);
      if (it == answers.end()) return CObError(-2, "unknown name");
      addresses = it->second;
      return CObError::Success();
    });
  }
  ~ScopedResolver() { CObIPAddr::SetResolverForTesting(nullptr); }

  std::map<std::string, std::vector<std::string>> answers;
  std::vector<std::string> asked;
  std::vector<int> families;
};

// getDeviceList answering from a script of results; 0 fills the list text.
class ScriptedOSUtil : public ZUSO::ZUOSUtil {
 public:
  std::deque<int> results;
  std::string list;
  std::vector<int> capacities;
  std::vector<std::string> filters;

  int getDeviceList(const char* filter, const char*, char, int capacity, char* buffer) override {
    capacities.push_back(capacity);
    filters.push_back(filter ? filter : "<null>");
    int result = 0;
    if (!results.empty()) {
      result = results.front();
      results.pop_front();
    }
    if (result == 0) {
      const size_t n = list.size() < static_cast<size_t>(capacity) ? list.size() : capacity - 1;
      std::memcpy(buffer, list.data(), n);
      buffer[n] = '\0';
    }
    return result;
  }
};

// The formatted texts the host logged, in order, as "level text".
inline std::vector<std::string> logTexts(const hostkit::RecordingSnapInfo& host) {
  std::vector<std::string> out;
  for (const hostkit::LogLine& line : host.logs()) {
    out.push_back(std::to_string(line.level) + " " + line.text);
  }
  return out;
}

inline int countCalls(const hostkit::RecordingSnapInfo& host, const std::string& op) {
  int n = 0;
  for (const hostkit::Call& c : host.calls()) n += c.op == op ? 1 : 0;
  return n;
}

}  // namespace cstest
