/*
 * Parses the command line, runs one command against the catalog and the plug-in, and turns the
 * outcome into an exit code. run fills the options and runCommand dispatches; openSession reads
 * the settings, takes the lock, then loads the catalog and the plug-in, as the command needs.
 * Commands that work on the array choose catalog entries by index for runBatch, which builds a
 * host request for each, makes one plug-in call for all and copies the results back into the
 * entries. The catalog is then saved, unless the batch was refused before the call.
 */
#include "Zusnap.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "Catalog.h"
#include "HostDevices.h"
#include "Password.h"
#include "PluginLib.h"
#include "ZUPlatformInfo.h"
#include "ZuSimDevice.h"
#include "hostkit.h"

namespace zusnap {

using nlohmann::json;

namespace {

// The setting names accepted in the host settings file. runBatch hands the values to the plug-in
// under these same names, and readHostSettings refuses any other, so a new setting needs a
// constant here and a branch there.
const char* const kRetryCount = "SMCONFIG_NAME_SNAP_OP_RETRY_COUNT";
const char* const kRetryInterval = "SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC";
const char* const kDiagLogging = "SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING";
const char* const kIpGroup = "SMCONFIG_NAME_HOST_IP_GROUP";

// Thrown for a wrong number or form of arguments. It carries no text: runCommand catches it and
// prints the help of the command being run, or the main help when there is none for it.
class UsageError {};

// ---------------------------------------------------------------- help texts

const char* const kMainHelp =
    "usage: zusnap [options] COMMAND [arguments]\n"
    "\n"
    "Takes, mounts, checks, reverts and deletes ScaleIO snapshots through the snapshot\n"
    "plug-in, keeping the requests in a catalog.\n"
    "\n"
    "commands:\n"
    "  array add NAME --gateway HOST[:PORT] --user USER --system-id ID [--password-file FILE]\n"
    "  array list | array remove NAME\n"
    "  check DEVICE...            is each device a ScaleIO volume\n"
    "  prepare DEVICE...          look the source volumes up and record them\n"
    "  snap LABEL DEVICE...       one consistent snapshot group of prepared devices\n"
    "  mount SNAP...              map a copy of each snapshot to this host\n"
    "  unmount SNAP...            unmap and remove the mount copies\n"
    "  reconcile [SNAP...]        check that the snapshots still exist on the array\n"
    "  revert SNAP...             overwrite the source volumes with the snapshots\n"
    "  delete SNAP...             remove the snapshots from the array\n"
    "  forget SNAP...             drop finished (deleted, gone, failed) entries from the catalog\n"
    "  list                       the catalog as a table\n"
    "  demo                       the whole life cycle against a built-in Gateway emulator\n"
    "SNAP is a snapshot group label, a snapshot name or a request id.\n"
    "\n"
    "options:\n"
    "  --catalog FILE       default $ZUSNAP_CATALOG, else ~/.zusnap/catalog.json\n"
    "  --config FILE        host settings (SMCONFIG_NAME_*=value lines); default\n"
    "                       $ZUSNAP_CONFIG, else ~/.zusnap/zusnap.conf when present\n"
    "  --plugin FILE        the plug-in; default libZuSnapScaleIO.so beside zusnap\n"
    "  --array NAME         the array of prepare (needed when the catalog has several)\n"
    "  --vmware             VMware mode: device texts as an ESX host hands them over\n"
    "  --host-identifier T  VMware mode: the ESX host identifier (esxname:..,vmkernel:..)\n"
    "  --hyperv             Hyper-V mode\n"
    "  --yes                revert without asking\n"
    "  --json               machine-readable output\n"
    "  --log-level L        show the plug-in's log lines of level L and above on stderr:\n"
    "                       none (default), error, progress, detail\n"
    "  --log-file FILE      append every log line of the plug-in to FILE (mode 0600)\n"
    "  --lock-wait SEC      how long to wait for a catalog another zusnap holds (120)\n"
    "  --help               this text, or a command's with COMMAND --help\n"
    "\n"
    "exit codes: 0 every request succeeded, 2 some did, 1 none did or bad usage.\n";

// Also the list of commands that --help knows: runCommand looks the name up here, so a command
// without an entry is called unknown by its --help and gets the main help after a usage error.
const std::map<std::string, std::string>& commandHelp() {
  static const std::map<std::string, std::string> h = {
      {"array",
       "usage: zusnap array add NAME --gateway HOST[:PORT] --user USER --system-id ID\n"
       "                        [--password-file FILE]\n"
       "       zusnap array list\n"
       "       zusnap array remove NAME\n"
       "The password is read at every call from FILE (yours, mode 0600 or stricter) or,\n"
       "without --password-file, from the environment variable ZUSNAP_PASSWORD. The catalog\n"
       "records only where it comes from. A password holding ',' is refused.\n"},
      {"check",
       "usage: zusnap check DEVICE...\nTells for each device whether it is a ScaleIO volume.\n"},
      {"prepare",
       "usage: zusnap prepare [--array NAME] DEVICE...\n"
       "Looks the source volumes up on the array and records them in the catalog.\n"},
      {"snap",
       "usage: zusnap snap LABEL DEVICE...\n"
       "Snapshots the prepared devices as one consistent group. Each snapshot is named\n"
       "LABEL_<device name>, at most 27 characters (its mount copy adds \"MNT_\").\n"},
      {"mount",
       "usage: zusnap mount SNAP...\n"
       "Maps a copy of each snapshot to this host and waits for its block device,\n"
       "with the retry count and interval of the host settings.\n"},
      {"unmount",
       "usage: zusnap unmount SNAP...\n"
       "Unmaps and removes the mount copies, also of mounts that failed half-way.\n"},
      {"reconcile",
       "usage: zusnap reconcile [SNAP...]\n"
       "Checks that the snapshots still exist; without SNAP, every live snapshot.\n"},
      {"revert",
       "usage: zusnap revert [--yes] SNAP...\n"
       "Overwrites each source volume with its snapshot. Asks first on a terminal;\n"
       "elsewhere --yes is required.\n"},
      {"delete", "usage: zusnap delete SNAP...\nRemoves the snapshots from the array.\n"},
      {"forget",
       "usage: zusnap forget SNAP...\n"
       "Drops entries whose snapshot is deleted, gone or was never made, and prepared\n"
       "sources named by their request id (see 'zusnap list').\n"},
      {"list",
       "usage: zusnap list [--json]\nThe catalog: device, snapshot, state, mapped device.\n"},
      {"demo",
       "usage: zusnap demo [--keep]\n"
       "Starts a Gateway emulator on loopback with a certificate trusted for this run only,\n"
       "creates two volumes and runs the whole life cycle, printing the table after each\n"
       "step. --keep leaves its temporary folder in place.\n"},
  };
  return h;
}

// ---------------------------------------------------------------- small helpers

std::string homeDir() {
  // An unset and an empty HOME are treated alike: both give the current directory, so the default
  // catalog becomes ./.zusnap/catalog.json.
  const char* h = std::getenv("HOME");
  return (h && *h) ? h : ".";
}

// Accepts 1 to maxLen characters. A ',' is not among them, which matters for the system id: it
// goes into the comma-separated text that runBatch builds.
bool validName(const std::string& s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen) return false;
  // isalnum is undefined for negative values other than EOF, hence the cast to unsigned char for
  // bytes above 127.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return false;
  return true;
}

// Takes a decimal number with nothing after it: "12" gives 12, while "12x", an empty text and a
// number outside the range of int are refused. out is written only on success.
bool parseInt(const std::string& s, int& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// An empty answer means that no simulation folder is set; configureOs then scans with
// listEmcBlockDevices.
std::string simDirSetting() {
  ZUPlatformInfo info;
  std::string dir;
  if (!info.getString(ZU_PLATFORM_SECTION, ZU_SETTING_DEVICE_SIM_DIR, dir)) return std::string();
  return dir;
}

// Replaces every occurrence of each secret by "******".
std::string masked(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    // An empty secret would be found at every position, and since each replacement makes the text
    // longer, the loop would not end.
    if (s.empty()) continue;
    // The search goes on 6 characters further, behind the asterisks just written, so a secret made
    // of asterisks is not found again in its own mask.
    for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + 6))
      text.replace(p, s.size(), "******");
  }
  return text;
}

// ---------------------------------------------------------------- the host side of a batch

using LogSink = std::function<void(int level, const std::string& prefix, const std::string& text)>;

// A recording host request that also hands each log line to zusnap's sink.
class HostRequest : public hostkit::RecordingSnapInfo {
 public:
  // Keeps only the pointer, so the sink has to outlive the request. A null pointer or an empty
  // function turns the forwarding off.
  explicit HostRequest(const LogSink* sink) : sink_(sink) {}
  // Expands the message once and passes the finished text to both the recording base class and the
  // sink. A null format, or one that fails to expand, gives an empty text that is still passed on.
  // In the format attribute the implicit this counts as argument 1, which makes the format number
  // 4.
  void log(int level, const char* prefix, const char* format, ...) override
      __attribute__((format(printf, 4, 5))) {
    std::string text;
    if (format != nullptr) {
      va_list ap;
      va_start(ap, format);
      // The first vsnprintf only measures, and it uses up its va_list, so it gets a copy; the
      // second call can then read the original from the start.
      va_list copy;
      va_copy(copy, ap);
      int n = std::vsnprintf(nullptr, 0, format, copy);
      va_end(copy);
      if (n > 0) {
        // The measured length leaves out the terminating zero: for n = 5 the buffer needs 6 bytes,
        // and assign then takes 5.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, ap);
        text.assign(buf.data(), static_cast<size_t>(n));
      }
      va_end(ap);
    }
    // The text is passed as an argument and not as the format, otherwise a '%' in the expanded
    // message would be read as a conversion.
    hostkit::RecordingSnapInfo::log(level, prefix, "%s", text.c_str());
    if (sink_ != nullptr && *sink_) (*sink_)(level, prefix ? prefix : "", text);
  }

 private:
  const LogSink* sink_;
};

// Shows on the terminal how a mount's wait for its devices goes. Every other
// line written to the terminal meanwhile goes through print(), so that the
// two never interleave.
class MountProgress {
 public:
  // The plug-in waits this long after mapping, before its first device search.
  static constexpr int kFirstWaitSec = 10;

  // Starts with an estimate from the settings: 30 retries 60 seconds apart put the deadline 10 +
  // 30 * 60 = 1810 seconds ahead. The deadline is set before the thread starts, since loop reads
  // it.
  MountProgress(std::ostream& err, int retryCount, int interval, size_t devices)
      : err_(err), retries_(retryCount), interval_(interval), devices_(devices) {
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::seconds(kFirstWaitSec +
                                     static_cast<long>(retryCount) * static_cast<long>(interval));
    thread_ = std::thread([this] { loop(); });
  }
  // The flag is set under the mutex so that loop cannot miss it between testing it and going to
  // sleep. The join has to come before the members used by the thread are destroyed; it also
  // ensures that no new status line follows the erasing.
  ~MountProgress() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (shown_) err_ << "\r\033[K" << std::flush;
  }
  // Fed with every log line of the batch.
  void onLog(const std::string& text) {
    int count = 0, interval = 0;
    // The pattern has to match the plug-in's log line letter for letter; other lines leave the
    // estimate alone. The count is taken as the searches still to come, so 29 and 60 move the
    // deadline to 29 * 60 = 1740 seconds from now.
    if (std::sscanf(text.c_str(), "retry count [%d] retry inteval [%d]", &count, &interval) == 2) {
      std::lock_guard<std::mutex> l(m_);
      remaining_ = count;
      interval_ = interval;
      deadline_ = std::chrono::steady_clock::now() +
                  std::chrono::seconds(static_cast<long>(count) * static_cast<long>(interval));
      searching_ = true;
    }
  }
  // Erases the status line, if one is shown, before writing; loop draws it again at its next turn.
  // It locks m_ itself, so it must not be called with the mutex held.
  void print(const std::string& line) {
    std::lock_guard<std::mutex> l(m_);
    if (shown_) err_ << "\r\033[K";
    shown_ = false;
    err_ << line << std::endl;
  }

 private:
  // Redraws the status line about once a second until stop_ is set. wait_for gives the mutex up
  // while it waits, which lets onLog and print in, and holds it again while the line is built and
  // written. The first line comes after a second, so a quicker mount shows none.
  void loop() {
    std::unique_lock<std::mutex> l(m_);
    while (!cv_.wait_for(l, std::chrono::seconds(1), [this] { return stop_; })) {
      auto now = std::chrono::steady_clock::now();
      long left = static_cast<long>(
          std::chrono::duration_cast<std::chrono::seconds>(deadline_ - now).count());
      // The estimate can run out while the plug-in is still busy; the display then stays at 0
      // instead of going negative.
      if (left < 0) left = 0;
      char line[200];
      if (searching_) {
        // With 30 retries, a remaining count of 30 shows as search 1 of 30 and a count of 29 as
        // search 2.
        std::snprintf(line, sizeof line,
                      "mount: waiting for %zu device(s): search %d of %d, at most %ld s left",
                      devices_, retries_ - remaining_ + 1, retries_, left);
      } else {
        std::snprintf(line, sizeof line,
                      "mount: mapping %zu snapshot(s), then up to %d device search(es) %d s "
                      "apart: at most %ld s left",
                      devices_, retries_, interval_, left);
      }
      err_ << "\r\033[K" << line << std::flush;
      shown_ = true;
    }
  }

  std::ostream& err_;
  int retries_, interval_;
  size_t devices_;
  // Searches left according to the latest matching log line; not shown until searching_ is set.
  int remaining_ = 0;
  bool searching_ = false;
  bool shown_ = false;
  bool stop_ = false;
  // On the steady clock, so a change of the system time during a mount does not disturb the
  // countdown.
  std::chrono::steady_clock::time_point deadline_;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
};

// What one command works with. It refers to the caller's Options, which must outlive it, and
// closes the log file at its end. A command fills only the members it needs, through openSession
// or, for the plain listings, by loading the catalog directly.
struct Session {
  Options& o;
  HostSettings settings;
  Catalog catalog;
  CatalogLock lock;
  PluginLib plugin;
  std::string simDir;
  // -1 stands for no log file; runBatch tests for it before writing and the destructor before
  // closing.
  int logFd = -1;

  explicit Session(Options& opts) : o(opts) {}
  ~Session() {
    if (logFd >= 0) ::close(logFd);
  }
  std::ostream& out() { return *o.out; }
  std::ostream& err() { return *o.err; }
};

// Returns the exit code for nothing done, so that a command can report and leave in one statement.
int fail(Session& s, const std::string& message) {
  s.err() << "zusnap: " << message << std::endl;
  return kExitNone;
}

// Opens what the command asks for and stops at the first failure, with the reason in error.
// needPlugin is false for commands that only edit the catalog, and lockCatalog is true for those
// that write it.
bool openSession(Session& s, bool needPlugin, bool lockCatalog, const std::string& what,
                 std::string& error) {
  if (!readHostSettings(s.o.config, s.o.configGiven, s.settings, error)) return false;
  // The lock comes before the load. If the catalog were read first, another zusnap could change it
  // before this one saves, and the save would then undo that change.
  if (lockCatalog && !s.lock.acquire(s.o.catalog, s.o.lockWait, what, s.err(), error)) return false;
  if (!loadCatalog(s.o.catalog, s.catalog, error)) return false;
  if (!s.o.logFile.empty()) {
    // O_APPEND keeps what earlier runs logged, and O_CLOEXEC closes the descriptor in programs
    // this process may execute. The mode applies only when the file is created here.
    s.logFd = ::open(s.o.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (s.logFd < 0) {
      error = "cannot open the log file " + s.o.logFile + ": " + std::strerror(errno);
      return false;
    }
  }
  s.simDir = simDirSetting();
  if (needPlugin && !loadPlugin(s.o.plugin, s.plugin, error)) return false;
  return true;
}

// Chooses where block devices are looked for: in the simulation folder when one is set, otherwise
// through a scanner on this host. cmdCheck and runBatch share it, so both look for devices in the
// same place.
void configureOs(Session& s, hostkit::RecordingOSUtil& os) {
  if (!s.simDir.empty()) {
    os.scanSimDir(s.simDir);
  } else {
    os.setScanner([] { return listEmcBlockDevices(); });
  }
  os.setVmwareMode(s.o.vmware);
}

// The source device text handed to the plug-in.
std::string deviceText(Session& s, const std::string& device) {
  // Only VMware mode together with a simulation folder rewrites the text, and a device not found
  // there is passed as typed. The catalog keeps the typed name, because the rewriting is done anew
  // for each call.
  if (s.o.vmware && !s.simDir.empty()) {
    ZuSimDeviceRecord rec;
    if (zuSimFindDevice(s.simDir, device, rec)) return zuSimVmwareDeviceText(rec);
  }
  return device;
}

// Gives the state both as a number and in words. lastError and note are left out when empty, so a
// reader of the JSON has to test for them.
json entryJson(const Entry& e) {
  json j = {{"id", e.id},
            {"device", e.device},
            {"array", e.array},
            {"label", e.label},
            {"snapshot", e.snapshot},
            {"state", e.state},
            {"stateText", stateText(e.state)},
            {"mappedDevice", e.mappedDevice}};
  if (!e.lastError.empty()) j["lastError"] = e.lastError;
  if (!e.note.empty()) j["note"] = e.note;
  return j;
}

// Works in two passes: the first finds the widest cell of each column, headings included, and the
// second pads the cells to it.
void printTable(std::ostream& out, const std::vector<const Entry*>& entries) {
  std::vector<std::vector<std::string>> rows = {
      {"ID", "ARRAY", "DEVICE", "SNAPSHOT", "STATE", "MAPPED", "NOTE"}};
  for (const Entry* e : entries) {
    // The NOTE column has room for one text, so an error hides the note.
    std::string note = e->lastError.empty() ? e->note : e->lastError;
    rows.push_back({std::to_string(e->id), e->array, e->device,
                    e->snapshot.empty() ? "-" : e->snapshot, stateText(e->state),
                    e->mappedDevice.empty() ? "-" : e->mappedDevice, note});
  }
  std::vector<size_t> w(rows[0].size(), 0);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) w[i] = std::max(w[i], r[i].size());
  for (const auto& r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // A cell of 3 characters in a column 8 wide is followed by 8 - 3 + 2 = 7 spaces, which
      // leaves two spaces after the widest cell. The last column is not padded.
      if (i + 1 < r.size()) line += std::string(w[i] - r[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
  if (entries.empty()) out << "(the catalog holds no requests)\n";
  out.flush();
}

enum class Op { Prepare, Snap, Mount, Unmount, Reconcile, Revert, Delete };

// These names appear in the JSON output and in messages, and cmdOnSnapshots also gives them to the
// catalog lock, so they should stay the same as the command words.
const char* opName(Op op) {
  switch (op) {
    case Op::Prepare:
      return "prepare";
    case Op::Snap:
      return "snap";
    case Op::Mount:
      return "mount";
    case Op::Unmount:
      return "unmount";
    case Op::Reconcile:
      return "reconcile";
    case Op::Revert:
      return "revert";
    case Op::Delete:
      return "delete";
  }
  return "";
}

// Runs one batch over the given entries (indices into the catalog) and
// stores what the plug-in set; `ran` tells whether the plug-in was called.
int runBatch(Session& s, Op op, const std::vector<size_t>& idx, bool& ran) {
  ran = false;
  Catalog& cat = s.catalog;
  // The plug-in takes the number of requests as a short, whose largest value is 32767; the cast at
  // the call below relies on this check.
  if (idx.size() > 32767) return fail(s, "too many requests for one batch (at most 32767)");

  // Passwords first: nothing reaches the plug-in unless every array is usable.
  std::map<std::string, std::string> passwords;
  for (size_t i : idx) {
    const Entry& e = cat.entries[i];
    // The password is read once for each array, however many entries share it.
    if (passwords.count(e.array)) continue;
    auto a = cat.arrays.find(e.array);
    if (a == cat.arrays.end())
      return fail(s, "request " + std::to_string(e.id) + " names array \"" + e.array +
                         "\", which is not in the catalog");
    std::string pw, error;
    if (!readPassword(a->second, pw, error)) return fail(s, error);
    passwords[e.array] = pw;
  }
  std::vector<std::string> secrets;
  for (const auto& [name, pw] : passwords) secrets.push_back(pw);

  // Declared before the sink, which captures it by reference. It stays null until the mount
  // display is created, and for other operations throughout; the sink then writes straight to the
  // error stream.
  std::unique_ptr<MountProgress> progress;
  // Receives each log line of the batch: the line is masked once, then shown if its level is high
  // enough, and written to the log file whatever its level.
  LogSink sink = [&](int level, const std::string& prefix, const std::string& text) {
    const std::string line = masked(prefix + " " + text, secrets);
    // A higher number is more important: --log-level error sets 2 and so hides the levels 0 and 1.
    if (level >= s.o.logLevel) {
      const std::string shown = "[" + std::to_string(level) + "] " + line;
      if (progress) {
        progress->print(shown);
      } else {
        s.err() << shown << std::endl;
      }
    }
    if (s.logFd >= 0) {
      char stamp[32];
      std::time_t t = std::time(nullptr);
      std::tm tm{};
      localtime_r(&t, &tm);
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
      // The record goes out in a single write on a descriptor opened with O_APPEND, so it is
      // placed at the end of the file even when another process logs there too.
      const std::string rec = std::string(stamp) + " " + std::to_string(level) + " " + line + "\n";
      if (::write(s.logFd, rec.data(), rec.size()) < 0) {
        // A full log disk must not stop the batch.
      }
    }
    // Called after print has returned and not from inside it: both lock the same mutex, which one
    // thread must not lock twice.
    if (progress) progress->onLog(text);
  };

  // reqs owns the requests and ptrs is the plain array that the plug-in takes. Both follow the
  // order of idx, which the copying back after the call relies on. Moving a unique_ptr does not
  // move the request it owns, so the plain pointers stay valid.
  std::vector<std::unique_ptr<HostRequest>> reqs;
  std::vector<ZUSO::SnapInfo*> ptrs;
  for (size_t i : idx) {
    const Entry& e = cat.entries[i];
    const ArrayRecord& a = cat.arrays.at(e.array);
    auto r = std::make_unique<HostRequest>(&sink);
    // One text of key:value fields separated by commas, which is why a ',' is not accepted in the
    // values that go into it.
    r->setArrayInfoText("arrayId:" + a.systemId + ",hostName:" + a.gateway + ",hostUserName:" +
                        a.user + ",hostPassword:" + passwords[e.array] + ",engineName:scaleio");
    if (!e.snapshot.empty()) r->setSnapUUIDText(e.snapshot);
    r->setDeviceText(deviceText(s, e.device));
    if (!e.mappedDevice.empty()) r->setSnapDeviceText(e.mappedDevice);
    // The meta data kept from earlier batches goes back in, so that a mount or delete can use what
    // the snap left there.
    for (const auto& [k, t] : e.metadata) r->setMetaDataText(k, t);
    // Each request gets the system ids of all arrays in the catalog, not only that of its own.
    for (const auto& [name, arr] : cat.arrays) r->addKnownTarget(arr.systemId);
    r->setFlags(s.o.hyperv ? ZUSO::SNAP_FLAG_HYPERV : 0);
    r->setInitialState(e.state);
    r->setSnapIdValue(e.id);
    if (!s.o.hostIdentifier.empty()) r->setHostIdentifierText(s.o.hostIdentifier);
    for (const auto& [n, v] : s.settings.numbers) r->setConfigInt(n, v);
    for (const auto& [n, v] : s.settings.texts) r->setConfigString(n, v);
    ptrs.push_back(r.get());
    reqs.push_back(std::move(r));
  }

  hostkit::RecordingOSUtil os;
  configureOs(s, os);

  BatchFn fn = nullptr;
  switch (op) {
    case Op::Prepare:
      fn = s.plugin.prepareDevices;
      break;
    case Op::Snap:
      fn = s.plugin.snapDevices;
      break;
    case Op::Mount:
      fn = s.plugin.mapSnaps;
      break;
    case Op::Unmount:
      fn = s.plugin.unmapSnaps;
      break;
    case Op::Reconcile:
      fn = s.plugin.reconcileSnaps;
      break;
    case Op::Revert:
      fn = s.plugin.revertSnaps;
      break;
    case Op::Delete:
      fn = s.plugin.deleteSnaps;
      break;
  }
  // There is no live display with JSON output, without a terminal on stderr or with shortened
  // waits. The defaults 30 and 60 feed the display alone; the plug-in is handed only the values
  // present in the settings file.
  if (op == Op::Mount && !s.o.json && ::isatty(STDERR_FILENO) && !s.o.shortenWaits) {
    int count = 30, interval = 60;
    if (s.settings.numbers.count(kRetryCount)) count = s.settings.numbers[kRetryCount];
    if (s.settings.numbers.count(kRetryInterval)) interval = s.settings.numbers[kRetryInterval];
    progress = std::make_unique<MountProgress>(s.err(), count, interval, idx.size());
  }
  // Set before the call: from here on the plug-in may have changed something on the array, so
  // runAndSave stores the catalog even when the batch fails.
  ran = true;
  int result = fn(ptrs.data(), static_cast<short>(ptrs.size()), &os);
  // Ends the display's thread and erases its line before the results are printed, since the code
  // below writes to the streams without the display's mutex.
  progress.reset();

  std::vector<std::pair<int, std::string>> hostErrors;
  for (size_t n = 0; n < idx.size(); ++n) {
    Entry& e = cat.entries[idx[n]];
    HostRequest& r = *reqs[n];
    e.state = r.state();
    // Only the snapshot key, the mount key and the keys already stored are read back, so a new
    // kind of meta data has to be added here to be kept. A key that the request no longer holds is
    // removed from the entry too.
    std::set<int> keys = {ZUSO::META_KEY_SNAPSHOT, ZUSO::META_KEY_MOUNT};
    for (const auto& [k, t] : e.metadata) keys.insert(k);
    for (int k : keys) {
      auto m = r.metaData(k);
      if (m) {
        e.metadata[k] = *m;
      } else {
        e.metadata.erase(k);
      }
    }
    e.mappedDevice = r.snapDevice();
    // The outcome of this batch replaces that of the one before, so a success clears an old error.
    e.lastError.clear();
    e.note.clear();
    for (const auto& [code, msg] : r.errors()) {
      // With several errors on one request the entry keeps the last, while hostErrors collects
      // them all for the output.
      e.lastError = "error " + std::to_string(code) + ": " + masked(msg, secrets);
      hostErrors.emplace_back(code, masked(msg, secrets));
    }
    // State 14 is unmounted. In any other state the device text stays as the request holds it, so
    // a later unmount can pass it to the plug-in again.
    if (op == Op::Unmount && e.state == 14) e.mappedDevice.clear();
    // The plug-in marks a reverted request "snapshot created" (the snapshot
    // itself is as it was); the note keeps what happened visible.
    if (op == Op::Revert && result == 0) e.note = "source reverted from this snapshot";
  }

  if (s.o.json) {
    json j = {{"command", opName(op)}, {"result", result}};
    json arr = json::array();
    for (size_t i : idx) arr.push_back(entryJson(cat.entries[i]));
    j["requests"] = arr;
    json errs = json::array();
    for (const auto& [code, msg] : hostErrors) errs.push_back({{"code", code}, {"message", msg}});
    j["errors"] = errs;
    s.out() << j.dump(2) << std::endl;
  } else {
    std::vector<const Entry*> shown;
    for (size_t i : idx) shown.push_back(&cat.entries[i]);
    printTable(s.out(), shown);
    if (result == 0) {
      s.out() << opName(op) << ": " << idx.size() << " of " << idx.size() << " request(s) succeeded"
              << std::endl;
    } else {
      s.out() << opName(op) << ": " << (result == 2 ? "some" : "no") << " request(s) succeeded"
              << std::endl;
      for (const auto& [code, msg] : hostErrors)
        s.err() << "zusnap: " << opName(op) << " failed: error " << code << ": " << msg
                << std::endl;
    }
  }
  // The plug-in answers 0 when all requests succeeded and 2 when some did; any other value counts
  // as none.
  if (result == 0) return kExitAll;
  if (result == 2) return kExitSome;
  return kExitNone;
}

// A catalog that cannot be saved turns even a successful batch into kExitNone, although what the
// plug-in did on the array stays done.
int saveAfter(Session& s, int code) {
  std::string error;
  if (!saveCatalog(s.o.catalog, s.catalog, error)) {
    s.err() << "zusnap: " << error << std::endl;
    return kExitNone;
  }
  return code;
}

// A batch refused before the plug-in ran (an unusable password, say) leaves
// the catalog as it was: no request is recorded that the plug-in never saw.
int runAndSave(Session& s, Op op, const std::vector<size_t>& idx) {
  bool ran = false;
  const int code = runBatch(s, op, idx, ran);
  return ran ? saveAfter(s, code) : code;
}

// ---------------------------------------------------------------- commands

std::string resolveArray(Session& s, std::string& error) {
  // --array wins; without it the catalog must hold exactly one array. An empty result means
  // failure with the reason in error, and it cannot be taken for a name because array add refuses
  // empty ones.
  if (!s.o.array.empty()) {
    if (!s.catalog.arrays.count(s.o.array)) {
      error =
          "no array named \"" + s.o.array + "\" in the catalog (add one with 'zusnap array add')";
      return std::string();
    }
    return s.o.array;
  }
  if (s.catalog.arrays.empty()) {
    error =
        "the catalog holds no array: add one with 'zusnap array add NAME --gateway HOST "
        "--user USER --system-id ID'";
    return std::string();
  }
  if (s.catalog.arrays.size() > 1) {
    error = "the catalog holds several arrays: choose one with --array NAME";
    return std::string();
  }
  return s.catalog.arrays.begin()->first;
}

void requireArgs(const std::vector<std::string>& a, size_t min) {
  if (a.size() < min) throw UsageError();
}

// Compares the texts only, so two spellings of one path count as different. dup gets the first
// name that comes a second time.
bool distinct(const std::vector<std::string>& v, std::string& dup) {
  std::set<std::string> seen;
  for (const auto& x : v)
    if (!seen.insert(x).second) {
      dup = x;
      return false;
    }
  return true;
}

// Takes no lock because it does not write the catalog. openSession still loads it, so a catalog
// that fails to load ends the check.
int cmdCheck(Session& s, const std::vector<std::string>& devs) {
  std::string error;
  if (!openSession(s, true, false, "check", error)) return fail(s, error);
  hostkit::RecordingOSUtil os;
  configureOs(s, os);
  int ok = 0;
  json arr = json::array();
  for (const auto& d : devs) {
    const std::string text = deviceText(s, d);
    // The plug-in answers 0 for a device it supports; any other value is shown as not a ScaleIO
    // volume.
    bool supported = s.plugin.isSupported(text.c_str(), 0, &os, 0, 0) == 0;
    ok += supported ? 1 : 0;
    arr.push_back({{"device", d}, {"supported", supported}});
    if (!s.o.json)
      s.out() << d << "  " << (supported ? "ScaleIO volume" : "not a ScaleIO volume") << "\n";
  }
  if (s.o.json) {
    s.out() << json({{"command", "check"}, {"devices", arr}}).dump(2) << std::endl;
  } else {
    s.out().flush();
  }
  // Here some means that part of the devices are ScaleIO volumes. runCommand demands at least one
  // device, so an empty list does not end up as success.
  if (ok == static_cast<int>(devs.size())) return kExitAll;
  return ok == 0 ? kExitNone : kExitSome;
}

// An entry without a snapshot name is a prepared source. One that exists for the same device and
// array is used again, so preparing a second time refreshes it instead of adding another.
int cmdPrepare(Session& s, const std::vector<std::string>& devs) {
  std::string error, dup;
  // A device named twice would put the same catalog entry into the batch twice.
  if (!distinct(devs, dup)) return fail(s, "device " + dup + " is named twice");
  if (!openSession(s, true, true, "prepare", error)) return fail(s, error);
  const std::string array = resolveArray(s, error);
  if (array.empty()) return fail(s, error);
  std::vector<size_t> idx;
  for (const auto& d : devs) {
    // The size stands for not found. It is also the index that a new entry gets when it is
    // appended below.
    size_t found = s.catalog.entries.size();
    for (size_t i = 0; i < s.catalog.entries.size(); ++i) {
      const Entry& e = s.catalog.entries[i];
      if (e.snapshot.empty() && e.device == d && e.array == array) found = i;
    }
    if (found == s.catalog.entries.size()) {
      Entry e;
      e.device = d;
      e.array = array;
      s.catalog.add(e);
    }
    idx.push_back(found);
  }
  return runAndSave(s, Op::Prepare, idx);
}

// First come the checks that need no catalog, then each device is matched with its prepared
// source, and entries are added only when every device has one. A refusal at any point therefore
// leaves the stored catalog as it was.
int cmdSnap(Session& s, const std::string& label, const std::vector<std::string>& devs) {
  std::string error, dup;
  if (!validName(label, kMaxSnapshotName))
    return fail(s, "the label \"" + label +
                       "\" is not usable: use letters, digits, '_', '-' and '.', at most " +
                       std::to_string(kMaxSnapshotName) + " characters");
  if (!distinct(devs, dup)) return fail(s, "device " + dup + " is named twice");
  std::vector<std::string> names;
  for (const auto& d : devs) {
    std::string n = snapshotName(label, d, error);
    if (n.empty()) return fail(s, error);
    // Different devices can lead to one name: /dev/a/vol1 and /dev/b/vol1 both end in vol1, and
    // snapshotName also turns unusual characters into '_'.
    if (std::find(names.begin(), names.end(), n) != names.end())
      return fail(s, "two devices give the snapshot name \"" + n + "\"");
    names.push_back(n);
  }
  if (!openSession(s, true, true, "snap", error)) return fail(s, error);
  // A label or snapshot name in use is refused, because selectEntries finds entries by either and
  // would pick the old ones along with the new.
  for (const Entry& e : s.catalog.entries) {
    if (e.label == label)
      return fail(s, "the label \"" + label +
                         "\" is already in the catalog; choose another one (or 'zusnap forget " +
                         label + "' once its snapshots are deleted)");
    if (std::find(names.begin(), names.end(), e.snapshot) != names.end())
      return fail(s, "a snapshot named \"" + e.snapshot + "\" is already in the catalog");
  }
  std::vector<Entry> fresh;
  for (size_t n = 0; n < devs.size(); ++n) {
    const Entry* prep = nullptr;
    int candidates = 0;
    for (const Entry& e : s.catalog.entries) {
      // Only prepared sources in state 1 count, so one whose prepare failed is passed over and the
      // device is reported as not prepared.
      if (!e.snapshot.empty() || e.device != devs[n] || e.state != 1) continue;
      if (!s.o.array.empty() && e.array != s.o.array) continue;
      prep = &e;
      ++candidates;
    }
    if (candidates == 0)
      return fail(
          s, "device " + devs[n] + " is not prepared: run 'zusnap prepare " + devs[n] + "' first");
    if (candidates > 1)
      return fail(s,
                  "device " + devs[n] + " is prepared on several arrays: choose one with --array");
    // The source is copied from and not used up: it stays in the catalog and can be snapped again
    // under another label.
    Entry e;
    e.device = devs[n];
    e.array = prep->array;
    e.label = label;
    e.snapshot = names[n];
    e.state = prep->state;
    auto md = prep->metadata.find(ZUSO::META_KEY_SNAPSHOT);
    if (md != prep->metadata.end()) e.metadata[ZUSO::META_KEY_SNAPSHOT] = md->second;
    fresh.push_back(e);
  }
  std::vector<size_t> idx;
  for (Entry& e : fresh) {
    s.catalog.add(e);
    // The entry just added is the last one. Nothing is removed before the batch, so the indices
    // stay valid.
    idx.push_back(s.catalog.entries.size() - 1);
  }
  return runAndSave(s, Op::Snap, idx);
}

// Entries named by label, snapshot name or id, in catalog order; a prepared
// source only by its id and only when `sources` allows it.
bool selectEntries(Session& s, const std::vector<std::string>& sel, std::vector<size_t>& idx,
                   std::string& error, bool sources = false) {
  // As a set it holds an entry once even when it is named twice, say by its label and by its id.
  // The indices also come out ascending, which cmdForget needs when it erases.
  std::set<size_t> chosen;
  for (const auto& x : sel) {
    int id = 0;
    // A number can be an id but also a label or a snapshot name, so "12" is compared with all
    // three for a snapshot entry.
    bool byId = parseInt(x, id);
    bool any = false;
    for (size_t i = 0; i < s.catalog.entries.size(); ++i) {
      const Entry& e = s.catalog.entries[i];
      if (e.snapshot.empty()) {
        // cmdForget alone allows sources; for the other commands the id of a prepared source is an
        // error, since there is no snapshot to work on.
        if (byId && e.id == id && sources) {
          chosen.insert(i);
          any = true;
        } else if (byId && e.id == id) {
          error = "request " + x + " is a prepared source, not a snapshot";
          return false;
        }
        continue;
      }
      if (e.label == x || e.snapshot == x || (byId && e.id == id)) {
        chosen.insert(i);
        any = true;
      }
    }
    // One unknown name fails the whole selection, so a command does not run on just a part of what
    // was asked for.
    if (!any) {
      error = "no snapshot named \"" + x + "\" in the catalog (see 'zusnap list')";
      return false;
    }
  }
  idx.assign(chosen.begin(), chosen.end());
  return true;
}

// Asked after the selection and before the batch, so a refusal leaves both the array and the
// catalog unchanged.
bool confirmRevert(Session& s, const std::vector<size_t>& idx) {
  if (s.o.yes) return true;
  // Both ends have to be a terminal: stdin for the answer and stderr for the question.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) {
    s.err() << "zusnap: revert overwrites the source volumes; confirm with --yes when not on a "
               "terminal"
            << std::endl;
    return false;
  }
  s.err() << "revert overwrites these source volumes with their snapshots:\n";
  for (size_t i : idx) {
    const Entry& e = s.catalog.entries[i];
    s.err() << "  " << e.device << "  <-  " << e.snapshot << "\n";
  }
  s.err() << "type 'yes' to go on: " << std::flush;
  std::string answer;
  // Only the exact word yes goes on; the end of the input, an empty line or "y" cancels.
  if (!std::getline(std::cin, answer) || answer != "yes") {
    s.err() << "zusnap: revert cancelled" << std::endl;
    return false;
  }
  return true;
}

// Shared by mount, unmount, reconcile, revert and delete. Only reconcile can come with an empty
// selection, as runCommand demands an argument for the others.
int cmdOnSnapshots(Session& s, Op op, const std::vector<std::string>& sel) {
  std::string error;
  if (!openSession(s, true, true, opName(op), error)) return fail(s, error);
  std::vector<size_t> idx;
  if (sel.empty()) {  // reconcile only
    for (size_t i = 0; i < s.catalog.entries.size(); ++i) {
      const Entry& e = s.catalog.entries[i];
      // State 20 is deleted, 24 is gone from the array and 6 is snapshot failed; these entries
      // have no live snapshot to look for.
      if (!e.snapshot.empty() && e.state != 20 && e.state != 24 && e.state != 6) idx.push_back(i);
    }
    // An empty batch is not sent to the plug-in, and having nothing to check counts as success.
    if (idx.empty()) {
      if (s.o.json) {
        s.out()
            << json({{"command", opName(op)}, {"result", 0}, {"requests", json::array()}}).dump(2)
            << std::endl;
      } else {
        s.out() << "reconcile: no snapshot to check" << std::endl;
      }
      return kExitAll;
    }
  } else if (!selectEntries(s, sel, idx, error)) {
    return fail(s, error);
  }
  if (op == Op::Revert && !confirmRevert(s, idx)) return kExitNone;
  return runAndSave(s, op, idx);
}

// Changes the catalog only, so the plug-in is not loaded. All chosen entries are checked before
// the first is erased, so one that may not be dropped keeps the others too.
int cmdForget(Session& s, const std::vector<std::string>& sel) {
  std::string error;
  if (!openSession(s, false, true, "forget", error)) return fail(s, error);
  std::vector<size_t> idx;
  if (!selectEntries(s, sel, idx, error, true)) return fail(s, error);
  for (size_t i : idx) {
    const Entry& e = s.catalog.entries[i];
    // State 1 is accepted beside deleted, gone and failed: cmdSnap starts a snapshot entry in the
    // state of its source, which is 1.
    if (!e.snapshot.empty() && e.state != 20 && e.state != 24 && e.state != 6 && e.state != 1)
      return fail(s, "snapshot " + e.snapshot + " may still be on the array (" +
                         stateText(e.state) + "): delete it first");
  }
  // Goes from the back to the front, because erasing an entry shifts those behind it: with the
  // indices 1 and 3, erasing 1 first would make 3 point to what was entry 4.
  for (auto it = idx.rbegin(); it != idx.rend(); ++it)
    s.catalog.entries.erase(s.catalog.entries.begin() + static_cast<long>(*it));
  int code = saveAfter(s, kExitAll);
  if (code == kExitAll && !s.o.json)
    s.out() << "forgot " << idx.size() << " request(s)" << std::endl;
  return code;
}

// Reads without the lock and without the plug-in. The host settings are read although they are not
// shown, so a mistake in that file is reported here as well.
int cmdList(Session& s) {
  std::string error;
  if (!readHostSettings(s.o.config, s.o.configGiven, s.settings, error) ||
      !loadCatalog(s.o.catalog, s.catalog, error))
    return fail(s, error);
  if (s.o.json) {
    json arr = json::array();
    for (const Entry& e : s.catalog.entries) arr.push_back(entryJson(e));
    s.out() << json({{"requests", arr}}).dump(2) << std::endl;
    return kExitAll;
  }
  std::vector<const Entry*> all;
  for (const Entry& e : s.catalog.entries) all.push_back(&e);
  printTable(s.out(), all);
  return kExitAll;
}

// Checks the length and the characters but not the form: a host name, one with a port and a
// bracketed IPv6 address all pass. A ',' does not, as it would split the array text of runBatch.
bool validGateway(const std::string& g) {
  if (g.empty() || g.size() > 255) return false;
  for (char c : g)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
          c == '[' || c == ']'))
      return false;
  return true;
}

// Handles list, remove and add; any other form ends in the usage text. For add, whatever can be
// checked without the catalog is checked before the lock is taken.
int cmdArray(Session& s, const std::vector<std::string>& a) {
  requireArgs(a, 1);
  std::string error;
  const std::string& sub = a[0];
  if (sub == "list") {
    if (a.size() != 1) throw UsageError();
    if (!loadCatalog(s.o.catalog, s.catalog, error)) return fail(s, error);
    json arr = json::array();
    for (const auto& [name, r] : s.catalog.arrays) {
      // Tells where the password comes from and not what it is: the name of the variable or the
      // path of the file.
      const std::string src =
          r.passwordFile.empty() ? "env " + r.passwordEnv : "file " + r.passwordFile;
      arr.push_back({{"name", name},
                     {"gateway", r.gateway},
                     {"user", r.user},
                     {"systemId", r.systemId},
                     {"password", src}});
      if (!s.o.json)
        s.out() << name << "  gateway " << r.gateway << "  user " << r.user << "  system "
                << r.systemId << "  password from " << src << "\n";
    }
    if (s.o.json) s.out() << json({{"arrays", arr}}).dump(2) << "\n";
    if (!s.o.json && s.catalog.arrays.empty()) s.out() << "(no array)\n";
    s.out().flush();
    return kExitAll;
  }
  if (sub == "remove") {
    if (a.size() != 2) throw UsageError();
    if (!openSession(s, false, true, "array remove", error)) return fail(s, error);
    if (!s.catalog.arrays.count(a[1])) return fail(s, "no array named \"" + a[1] + "\"");
    // An array with requests has to stay, since runBatch takes the gateway, user and password from
    // it and refuses an entry whose array is missing.
    for (const Entry& e : s.catalog.entries)
      if (e.array == a[1])
        return fail(s, "array \"" + a[1] + "\" still has requests in the catalog (request " +
                           std::to_string(e.id) + ")");
    s.catalog.arrays.erase(a[1]);
    return saveAfter(s, kExitAll);
  }
  if (sub != "add" || a.size() != 2) throw UsageError();
  const std::string& name = a[1];
  if (!validName(name, 64))
    return fail(s, "the array name \"" + name + "\" is not usable: letters, digits, '_', '-', '.'");
  if (s.o.gateway.empty() || s.o.user.empty() || s.o.systemId.empty())
    return fail(s, "array add needs --gateway, --user and --system-id");
  if (!validGateway(s.o.gateway))
    return fail(s, "the gateway \"" + s.o.gateway + "\" is not a host name or address");
  // The user name becomes a field of the comma-separated array text, where a ',' would end it
  // early.
  if (s.o.user.find_first_of(",\r\n") != std::string::npos)
    return fail(s, "the user name holds a ',' or a line break");
  if (!validName(s.o.systemId, 64))
    return fail(s, "the system id \"" + s.o.systemId + "\" is not usable");
  ArrayRecord r;
  r.name = name;
  r.gateway = s.o.gateway;
  r.user = s.o.user;
  r.systemId = s.o.systemId;
  if (!s.o.passwordFile.empty()) {
    char real[PATH_MAX];
    // The absolute path is stored, so that a later zusnap started in another folder finds the same
    // file. realpath also fails for a file that does not exist.
    if (::realpath(s.o.passwordFile.c_str(), real) == nullptr)
      return fail(
          s, "cannot read the password file " + s.o.passwordFile + ": " + std::strerror(errno));
    r.passwordFile = real;
  } else {
    if (std::getenv(kPasswordEnv) == nullptr)
      return fail(s, std::string("no password: give --password-file FILE (mode 0600) or set ") +
                         kPasswordEnv);
    r.passwordEnv = kPasswordEnv;
  }
  std::string pw;
  // A trial read: an array whose password cannot be read now is not recorded.
  if (!readPassword(r, pw, error)) return fail(s, error);
  pw.assign(pw.size(), '\0');
  if (!openSession(s, false, true, "array add", error)) return fail(s, error);
  // This check has to wait for the lock, because another zusnap could add the same name until
  // then.
  if (s.catalog.arrays.count(name))
    return fail(s, "an array named \"" + name + "\" is already in the catalog");
  s.catalog.arrays[name] = r;
  int code = saveAfter(s, kExitAll);
  if (code == kExitAll && !s.o.json)
    s.out() << "array " << name << " added (gateway " << r.gateway << ", user " << r.user
            << ", system " << r.systemId << ")" << std::endl;
  return code;
}

// ---------------------------------------------------------------- argument parsing

const std::set<std::string>& valueOptions() {
  // The options that take a value, after '=' or as the next argument. Each also needs a branch in
  // parseArgs; without one its value would be read and silently dropped.
  static const std::set<std::string> v = {"--catalog",       "--config",    "--plugin",
                                          "--log-level",     "--log-file",  "--array",
                                          "--gateway",       "--user",      "--system-id",
                                          "--password-file", "--lock-wait", "--host-identifier"};
  return v;
}

// Takes the words and also the numbers behind them. none is 3, one above error, and so hides the
// levels 0 to 2. An unknown word leaves o as it was.
bool setLogLevel(Options& o, const std::string& v) {
  static const std::map<std::string, int> levels = {{"none", 3},   {"error", 2}, {"progress", 1},
                                                    {"detail", 0}, {"3", 3},     {"2", 2},
                                                    {"1", 1},      {"0", 0}};
  auto it = levels.find(v);
  if (it == levels.end()) return false;
  o.logLevel = it->second;
  return true;
}

// Returns false with a message on bad usage.
bool parseArgs(Options& o, int argc, char** argv, std::vector<std::string>& pos,
               std::string& error) {
  bool onlyPositional = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" and an empty argument count as positional, and so does everything after "--",
    // which is how a device name starting with '-' can be given.
    if (onlyPositional || a.size() < 2 || a[0] != '-') {
      pos.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    std::string value;
    bool hasValue = false;
    size_t eq = a.find('=');
    // Splits at the first '=', so the value may contain more of them. Options with a single '-'
    // are not split.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      hasValue = true;
    }
    // Tested after the split, so --password=x is refused just like --password x.
    if (a == "--password") {
      error =
          "a password is never taken from the command line: use --password-file FILE or "
          "the environment variable ZUSNAP_PASSWORD";
      return false;
    }
    if (valueOptions().count(a)) {
      if (!hasValue) {
        if (i + 1 >= argc) {
          error = "option " + a + " needs a value";
          return false;
        }
        // The next argument is taken whatever it looks like: in "--array --json" the array name is
        // "--json".
        value = argv[++i];
      }
      if (a == "--catalog")
        o.catalog = value;
      else if (a == "--config") {
        o.config = value;
        o.configGiven = true;
      } else if (a == "--plugin")
        o.plugin = value;
      else if (a == "--log-file")
        o.logFile = value;
      else if (a == "--array")
        o.array = value;
      else if (a == "--gateway")
        o.gateway = value;
      else if (a == "--user")
        o.user = value;
      else if (a == "--system-id")
        o.systemId = value;
      else if (a == "--password-file")
        o.passwordFile = value;
      else if (a == "--host-identifier")
        o.hostIdentifier = value;
      else if (a == "--log-level") {
        if (!setLogLevel(o, value)) {
          error = "--log-level takes none, error, progress or detail";
          return false;
        }
      } else if (a == "--lock-wait") {
        if (!parseInt(value, o.lockWait) || o.lockWait < 0) {
          error = "--lock-wait takes a number of seconds";
          return false;
        }
      }
      continue;
    }
    // Options that take a value have gone on to the next argument by now, so --json=1 is an error
    // here.
    if (hasValue) {
      error = "option " + a + " takes no value";
      return false;
    }
    if (a == "--json")
      o.json = true;
    else if (a == "--yes" || a == "-y")
      o.yes = true;
    else if (a == "--vmware")
      o.vmware = true;
    else if (a == "--hyperv")
      o.hyperv = true;
    else if (a == "--keep")
      o.keep = true;
    else if (a == "--help" || a == "-h")
      o.help = true;
    else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

// An option on the command line comes first, then the environment variable, then the file under
// the home folder. An empty variable counts as unset.
void fillDefaults(Options& o) {
  if (o.catalog.empty()) {
    const char* c = std::getenv("ZUSNAP_CATALOG");
    o.catalog = (c && *c) ? c : homeDir() + "/.zusnap/catalog.json";
  }
  if (o.config.empty()) {
    const char* c = std::getenv("ZUSNAP_CONFIG");
    if (c && *c) {
      o.config = c;
      // A file named in the environment counts as given, so readHostSettings demands that it
      // exists; only the default under the home folder may be missing.
      o.configGiven = true;
    } else {
      o.config = homeDir() + "/.zusnap/zusnap.conf";
    }
  }
  if (o.plugin.empty()) o.plugin = defaultPluginPath();
}

}  // namespace

// ---------------------------------------------------------------- public helpers

std::string stateText(int state) {
  // The commands compare some of these numbers directly (1, 6, 14, 20 and 24), so the meanings
  // here and there have to agree. A number without a text, such as 4, comes out as "state 4".
  switch (state) {
    case 0:
      return "new";
    case 1:
      return "prepared";
    case 2:
      return "prepare failed";
    case 3:
      return "unprepared";
    case 5:
      return "snapshot created";
    case 6:
      return "snapshot failed";
    case 11:
      return "mount failed";
    case 12:
      return "mounted";
    case 14:
      return "unmounted";
    case 15:
      return "unmount failed";
    case 20:
      return "deleted";
    case 21:
      return "delete failed";
    case 23:
      return "revert failed";
    case 24:
      return "gone from the array";
  }
  return "state " + std::to_string(state);
}

// Joins the label and the last part of the device path: nightly and /dev/scinia give
// nightly_scinia, 14 characters. Slashes at the end are dropped first, so /dev/scinia/ gives the
// same name. An empty result means failure, with the reason in error.
std::string snapshotName(const std::string& label, const std::string& device, std::string& error) {
  std::string base = device;
  while (!base.empty() && base.back() == '/') base.pop_back();
  size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  for (char& c : base)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) c = '_';
  if (base.empty()) {
    error = "the device \"" + device + "\" has no name to build a snapshot name from";
    return std::string();
  }
  const std::string name = label + "_" + base;
  // The "MNT_" of the mount copy takes 4 of the 31 characters, which leaves 27. A longer name is
  // refused and not cut, since cutting could give two devices the same name.
  if (name.size() > kMaxSnapshotName) {
    error = "the snapshot name \"" + name + "\" would have " + std::to_string(name.size()) +
            " characters; at most " + std::to_string(kMaxSnapshotName) +
            " fit (its mount copy \"MNT_" + name +
            "\" must stay within the Gateway's 31): choose a shorter label";
    return std::string();
  }
  return name;
}

// Resets out first, so a missing optional file succeeds with no settings at all. A line without
// '=', an unknown name or a bad number ends the reading, and the error starts with the file and
// the line number.
bool readHostSettings(const std::string& path, bool mustExist, HostSettings& out,
                      std::string& error) {
  out = HostSettings();
  std::ifstream in(path);
  if (!in) {
    if (!mustExist && errno == ENOENT) return true;
    error = "cannot read the host settings " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Also drops a carriage return, so a file with Windows line ends reads the same.
    auto trim = [](std::string t) {
      size_t b = t.find_first_not_of(" \t\r");
      if (b == std::string::npos) return std::string();
      size_t e = t.find_last_not_of(" \t\r");
      return t.substr(b, e - b + 1);
    };
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // The first '=' ends the name, and the value may contain others. Blanks around either are
    // removed below.
    size_t eq = t.find('=');
    const std::string where = path + ":" + std::to_string(n) + ": ";
    if (eq == std::string::npos) {
      error = where + "expected NAME=value";
      return false;
    }
    std::string name = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
    if (name == kIpGroup) {
      out.texts[name] = value;
    } else if (name == kRetryCount || name == kRetryInterval || name == kDiagLogging) {
      int v = 0;
      if (!parseInt(value, v) || v < 0) {
        error = where + name + " takes a whole number of 0 or more";
        return false;
      }
      out.numbers[name] = v;
    } else {
      error = where + "unknown setting " + name;
      return false;
    }
  }
  return true;
}

// Expects options that are already complete: the default paths are filled in by run and not here,
// so any other caller has to set them first.
int runCommand(Options& o, const std::vector<std::string>& args) {
  Session s(o);
  const std::string cmd = args.empty() ? std::string() : args[0];
  // With no arguments begin() + 1 would lie beyond the end, hence the test.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  try {
    if (cmd.empty()) throw UsageError();
    // Handled before the dispatch, so a command with --help neither opens the catalog nor runs.
    if (o.help) {
      auto it = commandHelp().find(cmd);
      if (it == commandHelp().end()) {
        s.err() << "zusnap: unknown command \"" << cmd << "\" (see zusnap --help)" << std::endl;
        return kExitNone;
      }
      s.out() << it->second;
      return kExitAll;
    }
    if (cmd == "check") {
      requireArgs(rest, 1);
      return cmdCheck(s, rest);
    }
    if (cmd == "prepare") {
      requireArgs(rest, 1);
      return cmdPrepare(s, rest);
    }
    if (cmd == "snap") {
      requireArgs(rest, 2);
      return cmdSnap(s, rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
    }
    if (cmd == "mount" || cmd == "unmount" || cmd == "revert" || cmd == "delete") {
      requireArgs(rest, 1);
      Op op = cmd == "mount"     ? Op::Mount
              : cmd == "unmount" ? Op::Unmount
              : cmd == "revert"  ? Op::Revert
                                 : Op::Delete;
      return cmdOnSnapshots(s, op, rest);
    }
    if (cmd == "reconcile") return cmdOnSnapshots(s, Op::Reconcile, rest);
    if (cmd == "forget") {
      requireArgs(rest, 1);
      return cmdForget(s, rest);
    }
    if (cmd == "list") {
      if (!rest.empty()) throw UsageError();
      return cmdList(s);
    }
    if (cmd == "array") return cmdArray(s, rest);
    if (cmd == "demo") {
      if (!rest.empty()) throw UsageError();
      // The demo gets the options and not this session, which has not been opened.
      return runDemo(o);
    }
    s.err() << "zusnap: unknown command \"" << cmd << "\" (see zusnap --help)" << std::endl;
    return kExitNone;
  } catch (const UsageError&) {
    // An empty command has no help of its own and gets the main help.
    auto it = commandHelp().find(cmd);
    s.err() << (it != commandHelp().end() ? it->second : std::string(kMainHelp));
    return kExitNone;
  } catch (const std::exception& e) {
    s.err() << "zusnap: " << e.what() << std::endl;
    return kExitNone;
  }
}

// Bad options end here, before any default is filled in; the message goes to cerr because there is
// no session yet.
int run(int argc, char** argv) {
  Options o;
  std::vector<std::string> pos;
  std::string error;
  if (!parseArgs(o, argc, argv, pos, error)) {
    std::cerr << "zusnap: " << error << " (see zusnap --help)" << std::endl;
    return kExitNone;
  }
  // Without a command, --help is a success and prints to stdout; otherwise the same text goes to
  // stderr as a usage error.
  if (pos.empty()) {
    (o.help ? std::cout : std::cerr) << kMainHelp;
    return o.help ? kExitAll : kExitNone;
  }
  fillDefaults(o);
  return runCommand(o, pos);
}

}  // namespace zusnap
