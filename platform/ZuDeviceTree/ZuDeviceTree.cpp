/*
 * Opens a block device by name and runs SCSI commands on it. getDevice takes the test backend if
 * one is set, else the simulated records when the settings name a folder, else the device node
 * itself. The handle it returns gives out the interface whose sendCommand either builds an INQUIRY
 * answer from a record or goes through SG_IO. When a scini node refuses SG_IO, the real device
 * falls back to the identity in its udev name and answers as a simulated one would. seamMutex
 * guards both test overrides.
 */
#include "ZuDeviceTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ZUPlatformInfo.h"
#include "ZuDeviceTreeTesting.h"
#include "ZuSimDevice.h"

namespace {

constexpr const char* kScsiIfaceName = "ZuDeviceScsiIface";
constexpr const char* kDefaultByIdDir = "/dev/disk/by-id";
constexpr const char* kByIdPrefix = "emc-vol-";
constexpr unsigned char kInquiry = 0x12;
constexpr unsigned char kSerialPage = 0x80;
constexpr int kSenseLen = 32;
constexpr int kDefaultTimeoutSec = 60;

// The lock is not recursive: byIdDir, getDevice and the two setters take it, so none of them may
// be called while it is held.
std::mutex& seamMutex() {
  static std::mutex m;
  return m;
}
ZuDeviceTree::Backend& testBackend() {
  static ZuDeviceTree::Backend b;
  return b;
}
std::string& byIdDirOverride() {
  static std::string d;
  return d;
}

// Returns a copy, because a reference to the override could change under the reader once the lock
// is released.
std::string byIdDir() {
  std::lock_guard<std::mutex> lock(seamMutex());
  return byIdDirOverride().empty() ? std::string(kDefaultByIdDir) : byIdDirOverride();
}

// Callers may pass a null err when they do not want the reason.
void setError(CObError* err, CObError e) {
  if (err) *err = std::move(e);
}

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02x", v & 0xffu);
  return b;
}

// The lower bound of 6 bytes also lets answerInquiry read cdb[0] to cdb[2] without a check of its
// own. A null data pointer is accepted only with a length of zero.
bool argsValid(const unsigned char* cdb, int cdbLen, const unsigned char* data, int dataLen,
               CObError* err) {
  if (cdb == nullptr || cdbLen < 6 || cdbLen > 16 || dataLen < 0 ||
      (data == nullptr && dataLen > 0)) {
    setError(err, CObError(EINVAL, "invalid SCSI command arguments"));
    return false;
  }
  return true;
}

// Answers an INQUIRY from fixed standard data and serial page: the answer the
// simulated devices and the by-id fallback give.
int answerInquiry(const ZuSimDeviceRecord& record, const unsigned char* cdb, unsigned char* data,
                  int dataLen, CObError* err) {
  if (cdb[0] != kInquiry) {
    setError(err,
             CObError(ENOTSUP, "command " + hex2(cdb[0]) + " not supported on " + record.name));
    return -1;
  }
  std::vector<unsigned char> answer;
  // Bit 0 of byte 1 asks for a vital product data page, and byte 2 names the page. Bytes 12 00 00
  // give the standard data and 12 01 80 the serial page; a page code without the bit is refused,
  // as is any other page.
  if ((cdb[1] & 1) == 0 && cdb[2] == 0) {
    answer = zuSimStandardInquiry(record);
  } else if ((cdb[1] & 1) != 0 && cdb[2] == kSerialPage) {
    answer = zuSimSerialPage(record);
  } else {
    setError(err, CObError(ENOTSUP, "page " + hex2(cdb[2]) + " not supported on " + record.name));
    return -1;
  }
  // The answer is cut to the caller's buffer: the 255-byte standard data read with dataLen 36
  // gives 36 bytes and returns 36. The copy is skipped for zero bytes, where data may be null.
  const size_t n = std::min(answer.size(), static_cast<size_t>(dataLen));
  if (n > 0) std::memcpy(data, answer.data(), n);
  return static_cast<int>(n);
}

// Answers from a record held in memory and opens no device. getInterface returns the object
// itself, so the interface pointer must not be used after the device is gone.
class SimDevice final : public ZuDevice, public ZuDeviceScsiIface {
 public:
  explicit SimDevice(ZuSimDeviceRecord record) : record_(std::move(record)) {}
  ZuDeviceScsiIface* getInterface(const char* name) override {
    return (name && std::strcmp(name, kScsiIfaceName) == 0) ? this : nullptr;
  }
  std::string getName() const override { return record_.name; }
  int sendCommand(const unsigned char* cdb, int cdbLen, unsigned char* data, int dataLen, int, int,
                  int, int, int, CObError* err) override {
    if (!argsValid(cdb, cdbLen, data, dataLen, err)) return -1;
    return answerInquiry(record_, cdb, data, dataLen, err);
  }

 private:
  ZuSimDeviceRecord record_;
};

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves symbolic links to an absolute path; the result is empty when the path does not exist or
// cannot be resolved.
std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// True when [from, to) is a nonempty run of hexadecimal digits.
bool isHexRun(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The ScaleIO identity of a node from its udev name in the by-id folder.
bool findByIdRecord(const std::string& node, ZuSimDeviceRecord& out) {
  // The entries in the folder are links, so both sides are compared as resolved paths; a node that
  // is itself given as a link still matches.
  const std::string target = realPath(node);
  if (target.empty()) return false;
  const std::string dir = byIdDir();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.compare(0, std::strlen(kByIdPrefix), kByIdPrefix) != 0) continue;
    // Exactly "<systemId>-<volumeId>", both hex: a partition's "...-part1"
    // entry must not pass for a volume named "part1".
    const std::string ids = entry.substr(std::strlen(kByIdPrefix));
    // The split is at the first dash, and a dash is no hex digit, so "1a2b-3c4d-part1" fails on
    // its second half, "3c4d-part1". An empty half fails too.
    const size_t dash = ids.find('-');
    if (dash == std::string::npos || !isHexRun(ids, 0, dash) ||
        !isHexRun(ids, dash + 1, ids.size()))
      continue;
    // The += appends to the temporary made by dir + "/", so dir stays unchanged for the next
    // entry.
    if (realPath(dir + "/" += entry) != target) continue;
    out.name = node;
    out.vendor = "EMC";
    out.product = "ScaleIO";
    // The entry "emc-vol-1a2b-3c4d" gives the serial "EMC-1a2b-3c4d", the form the simulated
    // records use.
    out.serial = "EMC-" + ids.substr(0, dash) + "-" + ids.substr(dash + 1);
    found = true;
    break;
  }
  ::closedir(d);
  return found;
}

// The given name is tested first, then its resolved path, so that a by-id link leading to
// /dev/scinia also counts.
bool isSciniNode(const std::string& node) {
  auto scini = [](const std::string& p) { return baseName(p).compare(0, 5, "scini") == 0; };
  return scini(node) || scini(realPath(node));
}

// Error codes taken to mean that the node does not handle SG_IO at all, as opposed to a command
// that was tried and failed.
bool sgioRefused(int e) { return e == ENOTTY || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

// Owns the descriptor passed to it and closes it when destroyed. As with SimDevice, the interface
// is the object itself and ends with it.
class RealDevice final : public ZuDevice, public ZuDeviceScsiIface {
 public:
  RealDevice(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  ~RealDevice() override { ::close(fd_); }
  ZuDeviceScsiIface* getInterface(const char* name) override {
    return (name && std::strcmp(name, kScsiIfaceName) == 0) ? this : nullptr;
  }
  std::string getName() const override { return name_; }

  int sendCommand(const unsigned char* cdb, int cdbLen, unsigned char* data, int dataLen, int, int,
                  int, int, int timeoutSec, CObError* err) override {
    if (!argsValid(cdb, cdbLen, data, dataLen, err)) return -1;
    if (timeoutSec <= 0) timeoutSec = kDefaultTimeoutSec;
    // The header wants milliseconds. The largest value kept is 2147483 seconds, or 2147483000 ms,
    // so the multiplication below cannot overflow.
    if (timeoutSec > INT_MAX / 1000) timeoutSec = INT_MAX / 1000;
    unsigned char sense[kSenseLen] = {};
    // Zeroed so that header fields not set below reach the driver as 0.
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.cmd_len = static_cast<unsigned char>(cdbLen);
    // cmdp is not a pointer to const, although the command is only input to SG_IO.
    h.cmdp = const_cast<unsigned char*>(cdb);
    h.dxfer_len = static_cast<unsigned>(dataLen);
    h.dxferp = data;
    h.mx_sb_len = kSenseLen;
    h.sbp = sense;
    h.timeout = static_cast<unsigned>(timeoutSec) * 1000u;
    if (::ioctl(fd_, SG_IO, &h) != 0) {
      // errno is saved first, since the realpath and folder calls of the fallback would overwrite
      // it.
      const int e = errno;
      ZuSimDeviceRecord record;
      if (sgioRefused(e) && isSciniNode(name_)) {
        // The fallback knows only INQUIRY, so any other command on such a node ends with ENOTSUP
        // from answerInquiry.
        if (findByIdRecord(name_, record)) return answerInquiry(record, cdb, data, dataLen, err);
        setError(err,
                 CObError(e, "SG_IO on " + name_ + ": " + std::strerror(e) + "; no " + kByIdPrefix +
                                 "<systemId>-<volumeId> entry in " + byIdDir() + " names it"));
        return -1;
      }
      setError(err, CObError::FromErrno(e, "SG_IO on " + name_));
      return -1;
    }
    // A zero return from ioctl only means that the request was carried out; the device, the host
    // adapter and the driver each report their own failure here.
    if (h.status != 0 || h.host_status != 0 || h.driver_status != 0) {
      setError(err,
               CObError(EIO, ZuDeviceTreeDescribeScsiFailure(name_, h.status, h.host_status,
                                                             h.driver_status, sense, h.sb_len_wr)));
      return -1;
    }
    // resid is the part of the buffer that was not filled: dataLen 255 with resid 219 returns 36.
    // Clamping keeps the result between 0 and dataLen.
    const int resid = h.resid < 0 ? 0 : std::min(h.resid, dataLen);
    return dataLen - resid;
  }

 private:
  std::string name_;
  int fd_;
};

SP<ZuDevice> realBackend(const char* name, CObError* err) {
  // O_NONBLOCK keeps the open from waiting on the device, and O_CLOEXEC keeps the descriptor out
  // of programs this process starts.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    setError(err, CObError::FromErrno(errno, std::string("open ") + name));
    return SP<ZuDevice>();
  }
  return SP<ZuDevice>(new RealDevice(name, fd));
}

SP<ZuDevice> simBackend(const std::string& dir, const char* name, CObError* err) {
  ZuSimDeviceRecord record;
  if (!zuSimFindDevice(dir, name, record)) {
    setError(err, CObError(ENOENT, std::string("no simulated device ") + name + " in " + dir));
    return SP<ZuDevice>();
  }
  return SP<ZuDevice>(new SimDevice(std::move(record)));
}

}  // namespace

SP<ZuDevice> ZuDeviceTree::getDevice(const char* name, CObError* err) {
  if (name == nullptr || *name == '\0') {
    setError(err, CObError(EINVAL, "no device name"));
    return SP<ZuDevice>();
  }
  // Copied under the lock and called outside it, so a test backend may call back into this
  // library, even to replace itself.
  Backend backend;
  {
    std::lock_guard<std::mutex> lock(seamMutex());
    backend = testBackend();
  }
  if (backend) return backend(name, err);
  std::string simDir;
  // The settings file is read afresh on each call that gets here, so a changed folder applies to
  // the next getDevice. A missing or empty setting selects the real node.
  if (ZUPlatformInfo().getString(ZU_PLATFORM_SECTION, ZU_SETTING_DEVICE_SIM_DIR, simDir) &&
      !simDir.empty())
    return simBackend(simDir, name, err);
  return realBackend(name, err);
}

// Affects later getDevice calls; devices already handed out keep working as they were created.
void ZuDeviceTree::SetBackendForTesting(Backend backend) {
  std::lock_guard<std::mutex> lock(seamMutex());
  testBackend() = std::move(backend);
}

void ZuDeviceTreeSetByIdDirForTesting(const std::string& dir) {
  std::lock_guard<std::mutex> lock(seamMutex());
  byIdDirOverride() = dir;
}

std::string ZuDeviceTreeDescribeScsiFailure(const std::string& node, unsigned status,
                                            unsigned hostStatus, unsigned driverStatus,
                                            const unsigned char* sense, unsigned senseLen) {
  std::string text = "SCSI command failed on " + node + ": status " + hex2(status) +
                     ", host status " + hex2(hostStatus) + ", driver status " + hex2(driverStatus);
  // Four bytes are the least that can hold key, ASC and ASCQ in descriptor form.
  if (sense == nullptr || senseLen < 4) return text;
  // The top bit is not part of the response code, so 0xf0 is read as 0x70.
  const unsigned code = sense[0] & 0x7f;
  unsigned key = 0, asc = 0, ascq = 0;
  // Fixed format has ASC and ASCQ at bytes 12 and 13, hence at least 14 bytes; descriptor format
  // has them at bytes 2 and 3. Sense bytes 72 05 24 00 give key 0x05, ASC 0x24, ASCQ 0x00. Shorter
  // fixed data adds nothing to the text.
  if ((code == 0x70 || code == 0x71) && senseLen >= 14) {
    key = sense[2] & 0x0f, asc = sense[12], ascq = sense[13];
  } else if (code == 0x72 || code == 0x73) {
    key = sense[1] & 0x0f, asc = sense[2], ascq = sense[3];
  } else {
    return text;
  }
  return text + ", sense key " + hex2(key) + " ASC " + hex2(asc) + " ASCQ " + hex2(ascq);
}
