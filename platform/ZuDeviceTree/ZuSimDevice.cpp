/*
 * Stores simulated devices as small text files and turns a record into the bytes a SCSI device
 * would answer. Writing, removing and finding all derive the path from zuSimRecordFileName, so a
 * device is found without scanning the folder; listing scans it. The INQUIRY builders use only the
 * record passed in, and the VMware text is built on the standard data. No state is kept in memory
 * between calls, so the folder is the only thing shared.
 */
#include "ZuSimDevice.h"

#include "ObSmallFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

namespace {

constexpr const char* kRecordSuffix = ".dev";
constexpr size_t kStdInquiryLen = 255;
constexpr size_t kMaxSerialLen = 251;  // byte 4 + length stays inside 255 bytes
constexpr size_t kLunUuidSerialChars = 37;
// A record is four short lines; a file past this is no record.
constexpr size_t kMaxRecordBytes = size_t{64} * 1024;

bool hasLineBreakOrNul(const std::string& s) {
  // The explicit length of 3 is needed to include the NUL, at which a plain C string would end.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool readRecordFile(const std::string& path, ZuSimDeviceRecord& out) {
  std::string text;
  if (!obReadSmallRegularFile(path, kMaxRecordBytes, text)) return false;
  // Fields are gathered in a local record, so out changes only when the whole file was accepted. A
  // repeated key keeps its last value.
  ZuSimDeviceRecord r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (key == "name") {
      r.name = value;
    } else if (key == "vendor") {
      r.vendor = value;
    } else if (key == "product") {
      r.product = value;
    } else if (key == "serial") {
      r.serial = value;
    }
  }
  // Only the name is required; other missing fields stay empty.
  if (r.name.empty()) return false;
  out = std::move(r);
  return true;
}

// Longer text is cut and shorter text padded: "EMC" in a width of 8 gets five blanks. The caller
// must make sure that at + width fits in buf.
void putPadded(std::vector<unsigned char>& buf, size_t at, size_t width, const std::string& text) {
  for (size_t i = 0; i < width; ++i)
    buf[at + i] = static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
}

std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0x0f];
  }
  return out;
}

}  // namespace

// Escaping "_" before "/" takes its place keeps names apart: "a/b" becomes "a_b.dev" and "a_b"
// becomes "a%5Fb.dev".
std::string zuSimRecordFileName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '%') {
      out += "%25";
    } else if (c == '_') {
      out += "%5F";
    } else if (c == '/') {
      out += '_';
    } else {
      out += c;
    }
  }
  return out + kRecordSuffix;
}

bool zuSimWriteDevice(const std::string& dir, const ZuSimDeviceRecord& record) {
  if (dir.empty() || record.name.empty()) return false;
  // A line break inside a value would start a new line on reading, so a serial of "x" followed by
  // a line "name=y" would change the device name.
  if (hasLineBreakOrNul(record.name) || hasLineBreakOrNul(record.vendor) ||
      hasLineBreakOrNul(record.product) || hasLineBreakOrNul(record.serial))
    return false;
  const std::string text = "name=" + record.name + "\nvendor=" + record.vendor +
                           "\nproduct=" + record.product + "\nserial=" + record.serial + "\n";
  // The leading dot hides an unfinished file from zuSimListDevices, and the same folder lets
  // rename replace the record in one step.
  std::string tmpl = dir + "/.zusim-XXXXXX";
  int fd = ::mkostemp(&tmpl[0], O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp creates the file with mode 0600; fchmod opens it to other readers whatever the umask
  // is.
  bool ok = ::fchmod(fd, 0644) == 0 && obWriteAll(fd, text);
  // close stands first so that it runs even after a failed write, and its own error also counts as
  // a failure.
  ok = (::close(fd) == 0) && ok;
  if (ok)
    ok = std::rename(tmpl.c_str(), (dir + "/" + zuSimRecordFileName(record.name)).c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

bool zuSimRemoveDevice(const std::string& dir, const std::string& name) {
  if (dir.empty() || name.empty()) return false;
  const std::string path = dir + "/" + zuSimRecordFileName(name);
  // errno is looked at only when unlink failed; a file that was already gone is the wanted result.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::vector<ZuSimDeviceRecord> zuSimListDevices(const std::string& dir) {
  std::vector<ZuSimDeviceRecord> out;
  if (dir.empty()) return out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string file = e->d_name;
    if (file.empty() || file[0] == '.' || !endsWith(file, kRecordSuffix)) continue;
    ZuSimDeviceRecord r;
    // A file that cannot be read or has no name is left out without failing the list.
    if (readRecordFile(dir + "/" += file, r)) out.push_back(std::move(r));
  }
  ::closedir(d);
  // readdir gives no particular order, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end(),
            [](const ZuSimDeviceRecord& a, const ZuSimDeviceRecord& b) { return a.name < b.name; });
  return out;
}

bool zuSimFindDevice(const std::string& dir, const std::string& name, ZuSimDeviceRecord& out) {
  if (dir.empty() || name.empty()) return false;
  ZuSimDeviceRecord r;
  // The name inside the file must match too, so a record copied or renamed by hand to another file
  // name is not returned.
  if (!readRecordFile(dir + "/" + zuSimRecordFileName(name), r) || r.name != name) return false;
  out = std::move(r);
  return true;
}

std::vector<unsigned char> zuSimStandardInquiry(const ZuSimDeviceRecord& record) {
  // Bytes from 36 on stay zero: the additional length counts from byte 5, so 5 + 31 gives 36 bytes
  // in use.
  std::vector<unsigned char> buf(kStdInquiryLen, 0);
  buf[0] = 0x00;  // peripheral qualifier 0, direct-access block device
  buf[2] = 0x05;  // SPC-3
  buf[3] = 0x02;  // response data format 2
  buf[4] = 31;    // additional length: 36 bytes in all
  putPadded(buf, 8, 8, record.vendor);
  putPadded(buf, 16, 16, record.product);
  putPadded(buf, 32, 4, "0001");
  return buf;
}

std::vector<unsigned char> zuSimSerialPage(const ZuSimDeviceRecord& record) {
  // The length must fit in byte 3: a 20-character serial gives 24 bytes with 20 there, and a
  // 300-character one is cut to 251, giving 255 bytes.
  const size_t n = std::min(record.serial.size(), kMaxSerialLen);
  std::vector<unsigned char> buf(4 + n, 0);
  buf[1] = 0x80;
  buf[3] = static_cast<unsigned char>(n);
  std::copy(record.serial.begin(), record.serial.begin() + static_cast<std::ptrdiff_t>(n),
            buf.begin() + 4);
  return buf;
}

std::string zuSimVmwareDeviceText(const ZuSimDeviceRecord& record) {
  const std::vector<unsigned char> inq = zuSimStandardInquiry(record);
  std::string serial = record.serial;
  // resize both cuts and pads: a 7-character serial gets 30 blanks, which show as "20" in the hex
  // text.
  serial.resize(kLunUuidSerialChars, ' ');
  return "orvtype:vmware,standardinqury:" + hex(inq.data(), 36) + ",lunuuid:0200000000" +
         hex(reinterpret_cast<const unsigned char*>(serial.data()), serial.size());
}
