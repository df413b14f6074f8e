#include "ZUPlatformInfo.h"

#include "ObSmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// A settings file is a few lines; one past this size is refused as a whole.
constexpr size_t kMaxSettingsBytes = size_t{1024} * 1024;

bool readSettingsFile(const std::string& path, std::string& out) {
  return obReadSmallRegularFile(path, kMaxSettingsBytes, out);
}

std::string mapKey(const std::string& section, const std::string& key) {
  return section + '\n' + key;
}

}  // namespace

std::string ZUPlatformInfo::settingsPath() {
  const char* env = std::getenv(ZU_PLATFORM_SETTINGS_ENV);
  return (env && *env) ? std::string(env) : std::string(ZU_PLATFORM_SETTINGS_DEFAULT);
}

ZUPlatformInfo::ZUPlatformInfo() {
  std::string text;
  if (!readSettingsFile(settingsPath(), text)) return;  // no readable file: no settings
  std::istringstream in(text);
  std::string section;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // A UTF-8 byte order mark may open the file.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = trim(t.substr(1, t.size() - 2));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    values_[mapKey(section, trim(t.substr(0, eq)))] = trim(t.substr(eq + 1));
  }
}

ZUPlatformInfo::~ZUPlatformInfo() = default;

bool ZUPlatformInfo::getString(const char* section, const char* key, std::string& value) const {
  if (section == nullptr || key == nullptr) return false;
  auto it = values_.find(mapKey(section, key));
  if (it == values_.end()) return false;
  value = it->second;
  return true;
}

// Numbers are decimal digits, or "0x" and hexadecimal digits; a sign, a
// fraction, trailing text or a value past 64 bits is no number. Leading zeros
// are decimal ("010" is ten), not octal.
int ZUPlatformInfo::getNumber(const char* section, const char* key,
                              unsigned long long* value) const {
  std::string text;
  if (value == nullptr || !getString(section, key, text)) return 0;
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  if (start >= text.size()) return 0;
  unsigned long long n = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return 0;
    }
    if (n > (std::numeric_limits<unsigned long long>::max() - digit) / base) return 0;
    n = n * base + digit;
  }
  *value = n;
  return 1;
}
