// Settings reader of the host product. Settings live in an INI-style file
// ("[section]", "key=value"); its path comes from the environment variable
// ZU_PLATFORM_SETTINGS, default ZU_PLATFORM_SETTINGS_DEFAULT. A missing or
// unreadable file means no settings.
#pragma once

#include <map>
#include <string>

#define ZU_PLATFORM_SETTINGS_ENV "ZU_PLATFORM_SETTINGS"
#define ZU_PLATFORM_SETTINGS_DEFAULT "/etc/zusnap/platform.ini"
// Section that holds the plug-in's own settings.
#define ZU_PLATFORM_SECTION "Orvelix"

class ZUPlatformInfo {
 public:
  // Reads the settings file once, at construction.
  ZUPlatformInfo();
  ~ZUPlatformInfo();

  // Nonzero when the setting exists and is a number (then *value is written).
  int getNumber(const char* section, const char* key, unsigned long long* value) const;
  // True when the setting exists (then value is written).
  bool getString(const char* section, const char* key, std::string& value) const;

  static std::string settingsPath();

 private:
  std::map<std::string, std::string> values_;  // "section\nkey" -> value
};

// Setting names (section ZU_PLATFORM_SECTION), defaults in the README.
#define ZU_SETTING_UNMAP_TYPE "nZUScaleIOUnmapType"
#define ZU_SETTING_CA_CERT_FILE "szZUScaleIOCACertFile"
#define ZU_SETTING_VERIFY_PEER "nZUScaleIOVerifyPeer"
#define ZU_SETTING_CONNECT_TIMEOUT "nZUScaleIOConnectTimeoutSec"
#define ZU_SETTING_REQUEST_TIMEOUT "nZUScaleIORequestTimeoutSec"
#define ZU_SETTING_DEVICE_SIM_DIR "szZUScaleIODeviceSimDir"
