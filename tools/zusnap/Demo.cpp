// zusnap demo: the whole snapshot life cycle against a Gateway emulator
// started in this process on loopback, in a private temporary folder.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Catalog.h"
#include "GatewayEmulator.h"
#include "OBSleep.h"
#include "ZUPlatformInfo.h"
#include "ZuSimDevice.h"
#include "Zusnap.h"

namespace zusnap {

namespace {

struct Step {
  std::string title;
  std::vector<std::string> args;
  std::vector<int> states;  // expected, per request of the group; empty: not checked
  bool mapped = false;      // the snapshots must have a mapped device
};

bool writePrivateFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::trunc);
  if (!f) return false;
  ::chmod(path.c_str(), 0600);
  f << text;
  f.close();
  return static_cast<bool>(f);
}

// Removes the folder on every way out unless asked to keep it.
struct TempDir {
  std::string path;
  bool keep = false;
  ~TempDir() {
    if (!path.empty() && !keep) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

// The demo's steps, in the folder made for them.
int runSteps(Options& base, const std::string& folder) {
  std::ostream& out = *base.out;
  std::ostream& err = *base.err;
  ::chmod(folder.c_str(), 0700);
  const std::string certDir = folder + "/cert", simDir = folder + "/devices";
  ::mkdir(certDir.c_str(), 0700);
  ::mkdir(simDir.c_str(), 0700);

  gwemu::GatewayEmulator::Options go;
  go.certDir = certDir;
  go.deviceDir = simDir;
  gwemu::GatewayEmulator gw(go);
  if (!gw.start()) {
    err << "zusnap: demo: the Gateway emulator did not start" << std::endl;
    return kExitNone;
  }

  // The plug-in trusts the emulator's own certificate for this run only.
  const std::string settings = folder + "/platform.ini";
  if (!writePrivateFile(settings, std::string("[") + ZU_PLATFORM_SECTION + "]\n" +
                                      ZU_SETTING_CA_CERT_FILE + "=" + gw.caCertFile() + "\n" +
                                      ZU_SETTING_DEVICE_SIM_DIR + "=" + simDir + "\n" +
                                      ZU_SETTING_CONNECT_TIMEOUT + "=5\n" +
                                      ZU_SETTING_REQUEST_TIMEOUT + "=30\n")) {
    err << "zusnap: demo: cannot write " << settings << std::endl;
    return kExitNone;
  }
  ::setenv(ZU_PLATFORM_SETTINGS_ENV, settings.c_str(), 1);

  const std::string hostConf = folder + "/zusnap.conf";
  const std::string pwFile = folder + "/password";
  if (!writePrivateFile(hostConf,
                        "SMCONFIG_NAME_SNAP_OP_RETRY_COUNT=3\n"
                        "SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC=1\n") ||
      !writePrivateFile(pwFile, gw.password() + "\n")) {
    err << "zusnap: demo: cannot write its files" << std::endl;
    return kExitNone;
  }

  const std::string systemId = gw.addSystem();
  const std::string pool = gw.addStoragePool(systemId);
  const std::string vol1 = gw.addVolume(systemId, pool, "demo-vol1");
  const std::string vol2 = gw.addVolume(systemId, pool, "demo-vol2");
  const std::vector<std::string> vols = {vol1, vol2};
  // The source volumes are mapped to this host's SDC, so the emulator names
  // their devices and later names the mount copies' devices after them.
  std::string hostSdc;
  for (const gwemu::Sdc& sdc : gw.sdcs())
    if (sdc.thisHost) hostSdc = sdc.id;
  std::vector<std::string> devices;
  for (const std::string& vol : vols) {
    const std::string serial = "EMC-" + systemId + "-" + vol;
    if (!hostSdc.empty() && gw.mapVolume(vol, hostSdc)) {
      for (const ZuSimDeviceRecord& rec : zuSimListDevices(simDir))
        if (rec.serial == serial) devices.push_back(rec.name);
    } else {
      const std::string name = "/dev/scinisrc" + std::to_string(devices.size() + 1);
      if (zuSimWriteDevice(simDir, {name, "EMC", "ScaleIO", serial})) devices.push_back(name);
    }
  }
  if (devices.size() != vols.size()) {
    err << "zusnap: demo: cannot make the simulated source devices" << std::endl;
    return kExitNone;
  }

  out << "zusnap demo: Gateway emulator on https://" << gw.address()
      << " (its own certificate, trusted for this run only)\n"
      << "  system " << systemId << ", volumes demo-vol1 (" << vol1 << ") and demo-vol2 (" << vol2
      << ") seen by this host as " << devices[0] << " and " << devices[1] << "\n"
      << "  the plug-in's waits for mapped devices are shortened for the demo\n"
      << std::endl;

  // The plug-in's waits are real in the field; here each one is cut short and shown.
  OBSLEEP_SetHookForTesting([&out](unsigned int ms, const char*, int) {
    out << "  (demo: a wait of " << ms << " ms is shortened to 20 ms)" << std::endl;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });

  Options o = base;
  o.catalog = folder + "/catalog.json";
  o.config = hostConf;
  o.configGiven = true;
  o.json = false;
  o.yes = true;
  o.shortenWaits = true;
  o.array.clear();

  const std::string label = "demo";
  std::vector<Step> steps = {
      {"add the array",
       {"array", "add", "demo", "--gateway", gw.address(), "--user", gw.user(), "--system-id",
        systemId, "--password-file", pwFile},
       {},
       false},
      {"support check", {"check", devices[0], devices[1]}, {}, false},
      {"prepare", {"prepare", devices[0], devices[1]}, {}, false},
      {"snapshot", {"snap", label, devices[0], devices[1]}, {5, 5}, false},
      {"mount", {"mount", label}, {12, 12}, true},
      {"unmount", {"unmount", label}, {14, 14}, false},
      {"reconcile", {"reconcile", label}, {14, 14}, false},
      {"revert", {"revert", label}, {5, 5}, false},
      {"delete", {"delete", label}, {20, 20}, false},
      {"reconcile", {"reconcile", label}, {24, 24}, false},
  };

  bool allGood = true;
  int n = 0;
  for (const Step& st : steps) {
    ++n;
    out << "== " << n << ". " << st.title << ": zusnap";
    for (const auto& a : st.args) out << " " << (a == pwFile ? "<password file>" : a);
    out << std::endl;
    Options so = o;
    // array add parses its own options in the command line; the demo passes them directly.
    std::vector<std::string> args = st.args;
    if (args[0] == "array") {
      so.gateway = gw.address();
      so.user = gw.user();
      so.systemId = systemId;
      so.passwordFile = pwFile;
      args = {"array", "add", "demo"};
    }
    int code = runCommand(so, args);
    bool good = code == kExitAll;
    Catalog cat;
    std::string error;
    if (!loadCatalog(o.catalog, cat, error)) {
      err << "zusnap: demo: " << error << std::endl;
      good = false;
    }
    if (st.args[0] == "prepare") {
      for (const Entry& e : cat.entries)
        if (e.snapshot.empty() && e.state != 1) good = false;
    }
    if (!st.states.empty()) {
      std::vector<const Entry*> group;
      for (const Entry& e : cat.entries)
        if (e.label == label) group.push_back(&e);
      if (group.size() != st.states.size()) good = false;
      for (size_t i = 0; good && i < group.size(); ++i) {
        if (group[i]->state != st.states[i]) good = false;
        if (st.mapped == group[i]->mappedDevice.empty()) good = false;
        if (st.mapped && group[i]->mappedDevice == group[i]->device) good = false;
      }
    }
    if (st.args[0] != "array") {
      out << "-- catalog:\n";
      Options lo = o;
      (void)runCommand(lo, {"list"});
    }
    if (!good) {
      out << "!! step " << n << " (" << st.title << ") did not give the expected states"
          << std::endl;
      allGood = false;
      break;
    }
    out << std::endl;
  }
  OBSLEEP_SetHookForTesting(nullptr);

  out << "Gateway requests: " << gw.requests().size() << ", connections: " << gw.connections()
      << ", TLS handshakes: " << gw.handshakes() << std::endl;
  if (base.keep) out << "demo folder kept: " << folder << std::endl;
  gw.stop();
  out << (allGood ? "demo: every step gave the expected states" : "demo: FAILED") << std::endl;
  return allGood ? kExitAll : kExitNone;
}

}  // namespace

// The steps run in a child process; this one waits for it and then removes
// the folder, so that a Ctrl-C, a kill or a crash in the middle of a step
// leaves nothing behind either. Signals that ask this process to end are
// passed on to the child.
int runDemo(Options& base) {
  std::error_code ec;
  std::string tmpl = (std::filesystem::temp_directory_path(ec) / "zusnap-demo-XXXXXX").string();
  if (ec) tmpl = "zusnap-demo-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  sigset_t ending, old;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &old);
  TempDir dir;
  if (::mkdtemp(buf.data()) == nullptr) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    *base.err << "zusnap: demo: cannot create a temporary folder" << std::endl;
    return kExitNone;
  }
  dir.path = buf.data();
  dir.keep = base.keep;
  base.out->flush();
  base.err->flush();
  const pid_t child = ::fork();
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    const int code = runSteps(base, dir.path);
    base.out->flush();
    base.err->flush();
    std::exit(code);
  }
  if (child < 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    *base.err << "zusnap: demo: cannot start: " << std::strerror(errno) << std::endl;
    return kExitNone;
  }
  int status = 0;
  for (;;) {
    int sig = 0;
    if (sigwait(&ending, &sig) != 0) continue;
    if (sig != SIGCHLD) {
      ::kill(child, sig);
    } else if (::waitpid(child, &status, WNOHANG) == child) {
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace zusnap
