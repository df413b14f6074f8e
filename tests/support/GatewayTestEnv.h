// One test's world: a running Gateway emulator over loopback HTTPS, a
// settings file that trusts its certificate, a simulated device folder, and
// the sleep and debug-log seams recording instead of waiting and printing.
// Restores the process environment when destroyed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GatewayEmulator.h"

namespace testsupport {

class GatewayTestEnv {
 public:
  struct Options {
    gwemu::GatewayEmulator::Options gateway;  // certDir and deviceDir are filled in
    // Extra settings of the plug-in's section, e.g. {"nZUScaleIOUnmapType", "1"}.
    std::map<std::string, std::string> settings;
    int connectTimeoutSec = 5;
    int requestTimeoutSec = 10;
  };

  GatewayTestEnv();
  explicit GatewayTestEnv(Options options);
  ~GatewayTestEnv();
  GatewayTestEnv(const GatewayTestEnv&) = delete;
  GatewayTestEnv& operator=(const GatewayTestEnv&) = delete;

  gwemu::GatewayEmulator& gateway() { return *gateway_; }
  const std::string& dir() const { return dir_; }        // private temporary folder
  const std::string& simDir() const { return simDir_; }  // simulated device folder
  const std::string& settingsFile() const { return settingsFile_; }

  // Rewrites the settings file with these plug-in settings added (the CA,
  // time-out and device-folder settings stay).
  void writeSettings(const std::map<std::string, std::string>& settings);

  // "arrayId:<id>,hostName:127.0.0.1:<port>,hostUserName:<user>,hostPassword:<pw>,engineName:scaleio"
  std::string arrayInfo(const std::string& systemId) const;
  std::string arrayInfo(const std::string& systemId, const std::string& user,
                        const std::string& password) const;

  // Sleeps requested through OBSLEEP_InTeRnAl, in milliseconds, in order.
  const std::vector<unsigned>& sleeps() const { return sleeps_; }
  // Lines logged through EvDebug, in order.
  const std::vector<std::string>& debugLines() const { return debugLines_; }

 private:
  std::string dir_, simDir_, settingsFile_;
  Options options_;
  std::unique_ptr<gwemu::GatewayEmulator> gateway_;
  std::vector<unsigned> sleeps_;
  std::vector<std::string> debugLines_;
  std::string oldSettingsEnv_;
  bool hadSettingsEnv_ = false;
};

}  // namespace testsupport
