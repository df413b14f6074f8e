/*
 * Sets up a temporary folder, starts the emulator with its certificates and device records inside
 * it, writes the settings file, and only then points the process at that file and installs the
 * recording hooks. The destructor undoes this. The environment variable and the hooks belong to
 * the whole process, so only one environment should be alive at a time.
 */
#include "GatewayTestEnv.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "EvDebug.h"
#include "OBSleep.h"
#include "ZUPlatformInfo.h"

namespace testsupport {

GatewayTestEnv::GatewayTestEnv() : GatewayTestEnv(Options()) {}

GatewayTestEnv::GatewayTestEnv(Options options) : options_(std::move(options)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zu-gwtest-XXXXXX").string();
  if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("cannot create a test folder");
  dir_ = tmpl;
  simDir_ = dir_ + "/sim";
  settingsFile_ = dir_ + "/platform.ini";
  std::error_code ec;
  std::filesystem::create_directory(simDir_, ec);

  options_.gateway.certDir = dir_;
  options_.gateway.deviceDir = simDir_;
  gateway_ = std::make_unique<gwemu::GatewayEmulator>(options_.gateway);
  if (ec || !gateway_->start()) {
    // A destructor does not run for an object whose constructor throws, so the emulator and the
    // folder have to be cleared away here.
    gateway_.reset();
    std::filesystem::remove_all(dir_, ec);
    throw std::runtime_error("cannot start the Gateway emulator");
  }
  writeSettings(options_.settings);

  if (const char* old = getenv(ZU_PLATFORM_SETTINGS_ENV)) {
    hadSettingsEnv_ = true;
    oldSettingsEnv_ = old;
  }
  setenv(ZU_PLATFORM_SETTINGS_ENV, settingsFile_.c_str(), 1);
  OBSLEEP_SetHookForTesting([this](unsigned int ms, const char*, int) { sleeps_.push_back(ms); });
  EvDebug::SetSinkForTesting([this](int, const std::string& line) { debugLines_.push_back(line); });
}

GatewayTestEnv::~GatewayTestEnv() {
  // The hooks capture this, so they go first, before the emulator stops and the vectors they
  // append to are destroyed.
  EvDebug::SetSinkForTesting(nullptr);
  OBSLEEP_SetHookForTesting(nullptr);
  gateway_.reset();
  if (hadSettingsEnv_) {
    setenv(ZU_PLATFORM_SETTINGS_ENV, oldSettingsEnv_.c_str(), 1);
  } else {
    unsetenv(ZU_PLATFORM_SETTINGS_ENV);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Replaces the extra settings of an earlier call instead of adding to them. A key that equals one
// of the four built-in ones overrides its value.
void GatewayTestEnv::writeSettings(const std::map<std::string, std::string>& settings) {
  options_.settings = settings;
  std::map<std::string, std::string> all = {
      {ZU_SETTING_CA_CERT_FILE, gateway_->caCertFile()},
      {ZU_SETTING_CONNECT_TIMEOUT, std::to_string(options_.connectTimeoutSec)},
      {ZU_SETTING_REQUEST_TIMEOUT, std::to_string(options_.requestTimeoutSec)},
      {ZU_SETTING_DEVICE_SIM_DIR, simDir_},
  };
  for (const auto& kv : settings) all[kv.first] = kv.second;
  // Written under another name and renamed once the stream is closed, so a reader finds either the
  // old file or the complete new one.
  const std::string tmp = settingsFile_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[" << ZU_PLATFORM_SECTION << "]\n";
    for (const auto& kv : all) out << kv.first << "=" << kv.second << "\n";
    if (!out.flush()) throw std::runtime_error("cannot write the settings file");
  }
  std::filesystem::rename(tmp, settingsFile_);
}

std::string GatewayTestEnv::arrayInfo(const std::string& systemId) const {
  return arrayInfo(systemId, gateway_->user(), gateway_->password());
}

std::string GatewayTestEnv::arrayInfo(const std::string& systemId, const std::string& user,
                                      const std::string& password) const {
  return "arrayId:" + systemId + ",hostName:" + gateway_->address() + ",hostUserName:" + user +
         ",hostPassword:" + password + ",engineName:scaleio";
}

}  // namespace testsupport
