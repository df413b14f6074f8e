#include "ZUPlatformInfo.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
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
  std::ifstream in(settingsPath());
  if (!in) return;  // no file: no settings
  std::string section;
  std::string line;
  while (std::getline(in, line)) {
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

int ZUPlatformInfo::getNumber(const char* section, const char* key,
                              unsigned long long* value) const {
  std::string text;
  if (value == nullptr || !getString(section, key, text) || text.empty()) return 0;
  if (text[0] == '-') return 0;
  errno = 0;
  char* end = nullptr;
  unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') return 0;
  *value = n;
  return 1;
}
