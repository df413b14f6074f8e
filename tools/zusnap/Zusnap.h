// zusnap: a command-line host for the snapshot plug-in. Each command runs one
// batch through the plug-in's exports over requests kept in the catalog.
#pragma once

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace zusnap {

// Exit codes: every request succeeded, none did (or bad usage), some did.
inline constexpr int kExitAll = 0;
inline constexpr int kExitNone = 1;
inline constexpr int kExitSome = 2;

// The longest snapshot name: its mount copy "MNT_" + name must fit the
// Gateway's 31-character volume names.
inline constexpr size_t kMaxSnapshotName = 27;

struct Options {
  std::string catalog;
  std::string config;
  bool configGiven = false;
  std::string plugin;
  int logLevel = 3;  // host log lines at or above this level go to stderr; 3: none
  std::string logFile;
  bool json = false;
  bool yes = false;
  bool vmware = false;
  bool hyperv = false;
  bool help = false;
  bool keep = false;  // demo: keep its folder
  std::string array;
  std::string hostIdentifier;
  int lockWait = 120;
  // array add
  std::string gateway, user, systemId, passwordFile;
  bool shortenWaits = false;  // demo only: the sleep seam shortens the plug-in's waits
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
};

// Host settings handed to the plug-in (SMCONFIG_NAME_*).
struct HostSettings {
  std::map<std::string, int> numbers;
  std::map<std::string, std::string> texts;
};
[[nodiscard]] bool readHostSettings(const std::string& path, bool mustExist, HostSettings& out,
                                    std::string& error);

// The snapshot name of one device of a snapshot group, or "" with error set.
std::string snapshotName(const std::string& label, const std::string& device, std::string& error);
std::string stateText(int state);

int run(int argc, char** argv);
// args[0] is the command.
int runCommand(Options& options, const std::vector<std::string>& args);
int runDemo(Options& options);

}  // namespace zusnap
