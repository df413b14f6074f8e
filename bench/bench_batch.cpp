// Batches of N volumes through the plug-in's exports against the Gateway
// emulator over loopback HTTPS: Gateway requests, TCP connections and TLS
// handshakes per batch against their limits, wall time, the plug-in's CPU
// time per request and peak memory; and the same requests replayed by bare
// libcurl over one kept-alive connection (the transport's floor) and over a
// new connection each.
//
// The emulator runs in a child process, so this process's rusage is the
// plug-in's (and the recording host's) alone. Sleeps the plug-in asks for
// between mount and discovery are recorded, not waited: the table shows the
// plug-in's own cost.
//
// Usage: bench_batch [N...]   (default: 1 10 100 1000)
#include <curl/curl.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "GatewayEmulator.h"
#include "OBSleep.h"
#include "ObSmallFile.h"
#include "ZULibCurl.h"
#include "ZUPlatformInfo.h"
#include "ZuSimDevice.h"
#include "hostkit.h"

namespace {

// ---------------------------------------------------------------------------
// The emulator's process and its line protocol over two pipes.

class Reader {
 public:
  // Borrows the descriptor and never closes it. One Reader has to serve a pipe for its whole life,
  // because bytes read ahead stay in its buffer.
  explicit Reader(int fd) : fd_(fd) {}
  // Returns the next line without its newline. With "ab\ncd" buffered, out becomes "ab" and "cd"
  // stays for the next call. If the pipe ends before a newline comes, the result is false and out
  // is empty.
  bool line(std::string& out) {
    out.clear();
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      if (!fill()) return false;
    }
  }
  // Takes n raw bytes, newlines included, from the same buffer as line(), so a body that arrived
  // together with its header line is not lost. A length of 0 succeeds without reading.
  bool exact(size_t n, std::string& out) {
    while (buffer_.size() < n) {
      if (!fill()) return false;
    }
    out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return true;
  }

 private:
  bool fill() {
    char chunk[65536];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    // End of pipe (0) and a read error (-1) are treated alike: no more data will come.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buffer_;
};

// Commands: "setup <n>" -> system id, then n volume ids, one a line;
// "reset" -> "ok"; "stats" -> "<requests> <connections> <handshakes>";
// "log" -> "<count>", then per request "<method> <path> <body length>" and the
// body's bytes; "quit".
[[noreturn]] void serveEmulator(int in, int out, const std::string& dir) {
  gwemu::GatewayEmulator::Options options;
  options.certDir = dir;
  // Must name the same directory that main creates as simDir, since the parent writes its
  // simulated devices there.
  options.deviceDir = dir + "/sim";
  gwemu::GatewayEmulator gateway(options);
  if (!gateway.start()) {
    obWriteAll(out, "error cannot start\n");
    // _exit skips the exit handlers and stdio buffers the child inherited through fork, which
    // belong to the parent.
    _exit(1);
  }
  // The greeting is four lines in the order EmulatorProcess::start reads them. On failure the
  // "error" line above stands where the address would be.
  obWriteAll(out, gateway.address() + "\n" + gateway.caCertFile() + "\n" + gateway.user() + "\n" +
                      gateway.password() + "\n");
  Reader reader(in);
  std::string command;
  // Also ends when the parent closes its end of the pipe or dies, so the child does not outlive it
  // waiting for a command.
  while (reader.line(command)) {
    std::ostringstream reply;
    if (command.rfind("setup ", 0) == 0) {
      // Skips the six characters of "setup ". Volume names carry the batch size, so the third of
      // ten is "b10v3" and differs from the third of a hundred, "b100v3".
      const int n = std::atoi(command.c_str() + 6);
      const std::string system = gateway.addSystem();
      const std::string pool = gateway.addStoragePool(system);
      reply << system << "\n";
      for (int i = 1; i <= n; ++i) {
        reply << gateway.addVolume(system, pool, "b" + std::to_string(n) + "v" + std::to_string(i))
              << "\n";
      }
    } else if (command == "reset") {
      // Both calls are needed: stats takes connections and handshakes from the counters, but the
      // request count from the length of the recorded list.
      gateway.resetCounters();
      gateway.clearRequests();
      reply << "ok\n";
    } else if (command == "stats") {
      reply << gateway.requests().size() << " " << gateway.connections() << " "
            << gateway.handshakes() << "\n";
    } else if (command == "log") {
      const std::vector<gwemu::RecordedRequest> log = gateway.requests();
      reply << log.size() << "\n";
      for (const gwemu::RecordedRequest& r : log) {
        // The body follows its header line with no newline of its own. The reader depends on the
        // byte count to find where the next entry starts.
        reply << r.method << " " << r.path << " " << r.body.size() << "\n" << r.body;
      }
    } else if (command == "quit") {
      break;
    }
    if (!obWriteAll(out, reply.str())) break;
  }
  gateway.stop();
  _exit(0);
}

struct Recorded {
  std::string method, path, body;
};

struct Counts {
  long requests = 0, connections = 0, handshakes = 0;
};

// Parent's side of the emulator. Each command is written and its whole reply read before the next
// one, which keeps the two pipes in step; there is no other framing.
class EmulatorProcess {
 public:
  bool start(const std::string& dir) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // The child drops the ends it does not use. If it kept a write end of its own command pipe,
      // it would never see that pipe end.
      close(toChild[1]);
      close(fromChild[0]);
      // Never returns, so the child cannot fall through into the parent's half of this function.
      serveEmulator(toChild[0], fromChild[1], dir);
    }
    close(toChild[0]);
    close(fromChild[1]);
    out_ = toChild[1];
    reader_ = std::make_unique<Reader>(fromChild[0]);
    // The && chain fixes the reading order to that of the child's greeting and stops at the first
    // line that is missing or starts with "error".
    return reader_->line(address) && address.rfind("error", 0) != 0 && reader_->line(caFile) &&
           reader_->line(user) && reader_->line(password);
  }
  ~EmulatorProcess() {
    // Covers an object whose start() was never called or whose fork failed: pid_ is then -1 and
    // there is no child to stop. Otherwise waitpid holds the destructor until the child has
    // exited.
    if (pid_ > 0) {
      obWriteAll(out_, "quit\n");
      close(out_);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  bool setup(int n, std::string& system, std::vector<std::string>& volumes) {
    if (!obWriteAll(out_, "setup " + std::to_string(n) + "\n") || !reader_->line(system))
      return false;
    // The reply carries no count, so the size set here decides how many id lines are read: exactly
    // the n that was asked for.
    volumes.resize(static_cast<size_t>(n));
    for (std::string& v : volumes) {
      if (!reader_->line(v)) return false;
    }
    return true;
  }
  void reset() {
    std::string ok;
    // Waiting for "ok" makes sure the counters are cleared before the caller sends the next batch
    // to the Gateway.
    if (!obWriteAll(out_, "reset\n") || !reader_->line(ok)) fatal("emulator reset");
  }
  Counts stats() {
    std::string line;
    if (!obWriteAll(out_, "stats\n") || !reader_->line(line)) fatal("emulator stats");
    Counts c;
    std::istringstream(line) >> c.requests >> c.connections >> c.handshakes;
    return c;
  }
  std::vector<Recorded> log() {
    std::string line;
    if (!obWriteAll(out_, "log\n") || !reader_->line(line)) fatal("emulator log");
    std::vector<Recorded> out(std::stoul(line));
    for (Recorded& r : out) {
      // The header line gives the body length, for example "POST /x 5", after which exactly five
      // bytes are taken. Paths must hold no spaces, as the fields are split at white space.
      size_t length = 0;
      if (!reader_->line(line)) fatal("emulator log entry");
      std::istringstream(line) >> r.method >> r.path >> length;
      if (!reader_->exact(length, r.body)) fatal("emulator log body");
    }
    return out;
  }

  std::string address, caFile, user, password;

 private:
  // std::exit does not run the destructors of main's locals, so no "quit" is sent. The child ends
  // when this process's end of the command pipe closes.
  [[noreturn]] static void fatal(const char* what) {
    std::fprintf(stderr, "bench_batch: %s failed\n", what);
    std::exit(1);
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::unique_ptr<Reader> reader_;
};

// ---------------------------------------------------------------------------
// Measurement.

struct Usage {
  double wallSec = 0, cpuSec = 0;
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs f once. The clock is read inside the two getrusage calls, so their cost stays out of the
// wall time. CPU time is user plus system over all threads: user 0.10 to 0.25 s and system 0.05 to
// 0.08 s give 0.18 s.
template <typename F>
Usage measure(F&& f) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  f();
  const auto end = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &after);
  Usage u;
  u.wallSec = std::chrono::duration<double>(end - start).count();
  u.cpuSec = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
             seconds(before.ru_stime);
  return u;
}

// A high-water mark for the whole process, in KiB on Linux. It never falls, so the figure after a
// batch size includes the peaks of the sizes run before it.
long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// ---------------------------------------------------------------------------
// Bare libcurl: the same requests (method, path, body, basic auth, headers)
// the plug-in sent, with the session token of a login of its own.

size_t collect(char* data, size_t size, size_t nmemb, void* user) {
  static_cast<std::string*>(user)->append(data, size * nmemb);
  // libcurl takes any other return value than the full byte count as a write error and aborts the
  // transfer.
  return size * nmemb;
}

// Replays recorded requests on a plain easy handle. With reuse one handle serves them all and
// keeps its connection; without it each request gets a new handle and so a new connection and TLS
// handshake.
class BareClient {
 public:
  BareClient(const EmulatorProcess& gw, bool reuse) : gw_(gw), reuse_(reuse) {
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "User-Agent: ZuSnapScaleIO");
  }
  ~BareClient() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    // Freed after the handle, because libcurl keeps the caller's list pointer rather than a copy.
    curl_slist_free_all(headers_);
  }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // Returns the number of requests that got an HTTP answer.
  long replay(const std::vector<Recorded>& requests) {
    long answered = 0;
    for (const Recorded& r : requests) {
      // Connections are cached in the easy handle, so destroying it closes the last one. The
      // handle of the final request is left to the destructor.
      if (!reuse_ && handle_ != nullptr) {
        curl_easy_cleanup(handle_);
        handle_ = nullptr;
      }
      if (handle_ == nullptr) handle_ = curl_easy_init();
      CURL* h = handle_;
      const bool login = r.path == "/api/login";
      std::string response;
      const std::string url = "https://" + gw_.address + r.path;
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_CAINFO, gw_.caFile.c_str());
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(h, CURLOPT_USERNAME, gw_.user.c_str());
      // The login sends the real password; later requests send the token the login returned in its
      // place, under the same user name.
      curl_easy_setopt(h, CURLOPT_PASSWORD, login ? gw_.password.c_str() : token_.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
      if (r.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The explicit size lets a body contain zero bytes. POSTFIELDS is not copied by libcurl,
        // so r.body has to stay alive until the transfer is done.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
      } else {
        // A reused handle remembers the last method, so GET has to be selected again after a POST.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      }
      // CURLE_OK only means that an HTTP exchange completed. Error statuses count as answered too,
      // since CURLOPT_FAILONERROR is not set.
      if (curl_easy_perform(h) == CURLE_OK) ++answered;
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
      // The login answers with a quoted string; dropping its first and last byte leaves the token.
      // A five-byte answer yields three characters, and anything under two bytes leaves token_
      // unchanged.
      if (login && response.size() >= 2) token_ = response.substr(1, response.size() - 2);
    }
    return answered;
  }

 private:
  const EmulatorProcess& gw_;
  bool reuse_;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string token_;
};

// ---------------------------------------------------------------------------
// Our HTTP library alone: the same requests through one ZULibCurl, as the
// REST client sends them, so the transport can be set against the floor.

class OurTransport {
 public:
  explicit OurTransport(const EmulatorProcess& gw) : gw_(gw) {
    // Any step that fails leaves ok_ false, and replay then sends nothing and returns 0.
    ok_ = curl_.ZULibCurlInit("application / json", true, false, nullptr) &&
          curl_.ZULibCurlAppendHeader(ZULibCurl::HEADER_LINE, "Content-Type: application/json") &&
          curl_.ZULibCurlAppendHeader(ZULibCurl::HEADER_LINE, "User-Agent: ZuSnapScaleIO") &&
          curl_.ZULibCurlAppendHeader(ZULibCurl::HEADER_BASIC_AUTH,
                                      (gw.user + ":" + gw.password).c_str());
  }

  long replay(const std::vector<Recorded>& requests) {
    long answered = 0;
    for (const Recorded& r : requests) {
      if (!ok_) break;
      const std::string url = "https://" + gw_.address + r.path;
      const int kind = r.method == "POST" ? ZULibCurl::REQ_POST : ZULibCurl::REQ_GET;
      const bool sent =
          curl_.ZULibCurlSendHttpReq(kind, url.c_str(), r.body.empty() ? nullptr : r.body.c_str(),
                                     r.body.size(), false, nullptr);
      unsigned long long size = 0;
      const char* text = curl_.GetHttpResponse(size, true);
      // A request the library reports as failed still counts if an HTTP status came back, which
      // keeps the meaning close to BareClient's count.
      if (sent || curl_.GetHttpErrorCode() != 0) ++answered;
      if (r.path == "/api/login" && sent && size >= 2) {
        // Same unquoting as in BareClient. If the new credentials cannot be set, ok_ turns false
        // and the loop stops before the next request.
        const std::string token(text + 1, static_cast<size_t>(size) - 2);
        ok_ = curl_.ZULibCurlAppendHeader(ZULibCurl::HEADER_BASIC_AUTH,
                                          (gw_.user + ":" + token).c_str());
      }
    }
    return answered;
  }

 private:
  const EmulatorProcess& gw_;
  ZULibCurl curl_;
  bool ok_ = false;
};

// ---------------------------------------------------------------------------
// The plug-in.

using BatchFn = int (*)(ZUSO::SnapInfo**, short, ZUSO::ZUOSUtil*);

struct Plugin {
  BatchFn prepare, snap, map, unmap, reconcile, remove;
};

Plugin loadPlugin() {
  // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a measured batch. The
  // handle is never closed, so the function pointers stay valid until exit.
  void* h = dlopen(ZU_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "bench_batch: cannot load the plug-in: %s\n", dlerror());
    std::exit(1);
  }
  auto need = [h](const char* name) {
    void* p = dlsym(h, name);
    if (p == nullptr) {
      std::fprintf(stderr, "bench_batch: plug-in lacks %s\n", name);
      std::exit(1);
    }
    // dlsym knows no types. Each export looked up here must really have the BatchFn signature; a
    // mismatch would show neither at build nor at load time.
    return reinterpret_cast<BatchFn>(p);
  };
  // Filled by position, and all six members share one type, so swapping two names would compile
  // and run the wrong phase.
  return Plugin{need("zuso_prepareDevices"), need("zuso_snapDevices"),    need("zuso_mapSnaps"),
                need("zuso_unmapSnaps"),     need("zuso_reconcileSnaps"), need("zuso_deleteSnaps")};
}

// ---------------------------------------------------------------------------
// One batch size.

struct Phase {
  const char* name;
  BatchFn fn;
  // The most requests the batch may send; 0 when no limit applies.
  std::function<long(long n)> limit;
};

// One printed line. result is the plug-in's return code, and the last three usages stay zero under
// --ours-only.
struct Row {
  std::string phase;
  int n = 0;
  int result = 0;
  Counts counts;
  long limit = 0;
  Usage ours, transport, keptAlive, fresh;
};

// The eighteen column widths here must match those of the format in printRow.
void printHeader() {
  std::printf("%-9s %5s %3s %8s %8s %5s %5s %5s %9s %8s %9s %9s %9s %7s %7s %7s %8s %8s\n", "batch",
              "N", "rc", "requests", "limit", "conns", "tls", "ok?", "wall ms", "ms/vol", "http ms",
              "floor ms", "fresh ms", "ours/fl", "http/fl", "fresh/fl", "cpu us/r", "fl us/r");
}

void printRow(const Row& r) {
  // One connection and one handshake are required even of phases without a request limit. For a
  // limit of 13, thirteen requests print "ok" and fourteen print "OVER". The verdict is only
  // shown; it does not change the exit status.
  const bool within = (r.limit == 0 || r.counts.requests <= r.limit) && r.counts.connections == 1 &&
                      r.counts.handshakes == 1;
  // Keeps the per-request figures finite when a batch sent nothing.
  const double requests = r.counts.requests > 0 ? static_cast<double>(r.counts.requests) : 1;
  std::printf(
      "%-9s %5d %3d %8ld %8s %5ld %5ld %5s %9.1f %8.3f %9.1f %9.1f %9.1f %7.2f %7.2f %7.2f %8.1f "
      "%8.1f\n",
      r.phase.c_str(), r.n, r.result, r.counts.requests,
      r.limit == 0 ? "-" : std::to_string(r.limit).c_str(), r.counts.connections,
      r.counts.handshakes, within ? "ok" : "OVER", 1e3 * r.ours.wallSec, 1e3 * r.ours.wallSec / r.n,
      1e3 * r.transport.wallSec, 1e3 * r.keptAlive.wallSec, 1e3 * r.fresh.wallSec,
      r.keptAlive.wallSec > 0 ? r.ours.wallSec / r.keptAlive.wallSec : 0,
      r.keptAlive.wallSec > 0 ? r.transport.wallSec / r.keptAlive.wallSec : 0,
      r.keptAlive.wallSec > 0 ? r.fresh.wallSec / r.keptAlive.wallSec : 0,
      1e6 * r.ours.cpuSec / requests, 1e6 * r.keptAlive.cpuSec / requests);
  std::fflush(stdout);
}

// Profiling aid: only the plug-in's batches, no bare-libcurl replays.
bool oursOnly = false;

// Runs all phases for one batch size and appends a row for each. False means only that the setup
// failed; a phase the plug-in fails is kept in its row's result and the next phase still runs.
bool runSize(EmulatorProcess& gw, const Plugin& plugin, const std::string& simDir, int n,
             std::vector<Row>& rows) {
  std::string system;
  std::vector<std::string> volumes;
  if (!gw.setup(n, system, volumes)) return false;

  const std::string arrayInfo = "arrayId:" + system + ",hostName:" + gw.address +
                                ",hostUserName:" + gw.user + ",hostPassword:" + gw.password +
                                ",engineName:scaleio";
  std::vector<std::unique_ptr<hostkit::RecordingSnapInfo>> requests;
  std::vector<std::string> devices;
  for (int i = 0; i < n; ++i) {
    // For n = 10 and i = 0 this gives device "/dev/bench10s1" and snapshot id "b10s1", tied to the
    // emulator's first volume through the last field written.
    const std::string device = "/dev/bench" + std::to_string(n) + "s" + std::to_string(i + 1);
    if (!zuSimWriteDevice(simDir, {device, "EMC", "ScaleIO",
                                   "EMC-" + system + "-" + volumes[static_cast<size_t>(i)]})) {
      return false;
    }
    devices.push_back(device);
    auto r = std::make_unique<hostkit::RecordingSnapInfo>();
    r->setDeviceText(device);
    r->setArrayInfoText(arrayInfo);
    r->setSnapUUIDText("b" + std::to_string(n) + "s" + std::to_string(i + 1));
    r->addKnownTarget(system);
    r->setSnapIdValue(i + 1);
    requests.push_back(std::move(r));
  }
  std::vector<ZUSO::SnapInfo*> batch;
  batch.reserve(requests.size());
  // The batch only borrows these pointers; requests owns the objects and must not change until the
  // last phase is over.
  for (auto& r : requests) batch.push_back(r.get());
  hostkit::RecordingOSUtil os;
  os.scanSimDir(simDir);

  // Fixed parts: login, system check and logout around the per-volume work;
  // snapshot creation has no system check.
  const Phase phases[] = {
      {"prepare", plugin.prepare, [](long v) { return v + 3; }},
      {"snapshot", plugin.snap, [](long) { return 3L; }},
      {"mount", plugin.map, nullptr},
      {"unmount", plugin.unmap, nullptr},
      {"reconcile", plugin.reconcile, [](long v) { return v + 3; }},
      {"delete", plugin.remove, [](long v) { return v + 3; }},
  };
  // The order matters: every phase gets the same request objects, carrying what the phases before
  // it recorded in them and in the emulator.
  for (const Phase& phase : phases) {
    Row row;
    row.phase = phase.name;
    row.n = n;
    gw.reset();
    row.ours = measure(
        [&] { row.result = phase.fn(batch.data(), static_cast<short>(batch.size()), &os); });
    // Counters and log have to be read before the replays below, which go to the same emulator and
    // would be added to both.
    row.counts = gw.stats();
    // An empty std::function tests false, which gives 0, the mark for no limit. For ten volumes,
    // reconcile gets 10 + 3 = 13 and snapshot stays at 3.
    row.limit = phase.limit ? phase.limit(n) : 0;
    const std::vector<Recorded> sent = gw.log();
    if (oursOnly) {
      for (auto& r : requests) r->clearRecords();
      printRow(row);
      rows.push_back(row);
      continue;
    }
    {
      // Each client lives in its own block, so its connection is gone before the next is timed.
      // The replay counts are ignored; only the time is used.
      OurTransport ours(gw);
      row.transport = measure([&] { ours.replay(sent); });
    }
    {
      BareClient kept(gw, true);
      row.keptAlive = measure([&] { kept.replay(sent); });
    }
    {
      BareClient fresh(gw, false);
      row.fresh = measure([&] { fresh.replay(sent); });
    }
    for (auto& r : requests) r->clearRecords();
    printRow(row);
    rows.push_back(row);
  }
  // Clears the devices away so the next batch size scans only its own.
  for (const std::string& d : devices) zuSimRemoveDevice(simDir, d);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--ours-only") {
      oursOnly = true;
      continue;
    }
    const int n = std::atoi(argv[i]);
    // atoi turns text that is no number into 0, so a mistyped argument ends up here as well.
    if (n < 1 || n > 1000) {
      std::fprintf(stderr, "usage: bench_batch [N...]   (1 <= N <= 1000; default 1 10 100 1000)\n");
      return 2;
    }
    sizes.push_back(n);
  }
  if (sizes.empty()) sizes = {1, 10, 100, 1000};

  std::string dir = (std::filesystem::temp_directory_path() / "zu-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
  if (mkdtemp(&dir[0]) == nullptr) {
    std::perror("bench_batch: mkdtemp");
    return 1;
  }
  const std::string simDir = dir + "/sim";
  std::filesystem::create_directory(simDir);

  // Forked before this process starts any thread.
  int status = 0;
  {
    // The inner scope ends the child before the directory it works in is removed below.
    EmulatorProcess gw;
    if (!gw.start(dir)) {
      std::fprintf(stderr, "bench_batch: cannot start the Gateway emulator\n");
      return 1;
    }
    const std::string settings = dir + "/platform.ini";
    {
      // The braces close the file, and so flush it, before the plug-in is loaded and can look for
      // its settings.
      std::ofstream out(settings);
      out << "[" << ZU_PLATFORM_SECTION << "]\n"
          << ZU_SETTING_CA_CERT_FILE << "=" << gw.caFile << "\n"
          << ZU_SETTING_CONNECT_TIMEOUT << "=5\n"
          << ZU_SETTING_REQUEST_TIMEOUT << "=60\n"
          << ZU_SETTING_DEVICE_SIM_DIR << "=" << simDir << "\n";
    }
    setenv(ZU_PLATFORM_SETTINGS_ENV, settings.c_str(), 1);
    OBSLEEP_SetHookForTesting([](unsigned int, const char*, int) {});
    EvDebug::SetSinkForTesting([](int, const std::string&) {});
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const Plugin plugin = loadPlugin();

    std::printf(
        "Gateway emulator over loopback HTTPS in a child process; times in ms; cpu is this\n"
        "process's user+sys per Gateway request; floor = bare libcurl, one kept-alive\n"
        "connection; fresh = bare libcurl, a new connection per request.\n"
        "peak memory before the first batch: %ld KiB\n\n",
        peakRssKb());
    printHeader();
    std::vector<Row> rows;
    for (int n : sizes) {
      if (!runSize(gw, plugin, simDir, n, rows)) {
        std::fprintf(stderr, "bench_batch: setting up N=%d failed\n", n);
        status = 1;
        break;
      }
      std::printf("%-9s %5d peak memory %ld KiB\n", "", n, peakRssKb());
    }
    // A non-zero return code from any phase fails the run, even though the later batches were
    // still measured.
    for (const Row& r : rows) {
      if (r.result != 0) status = 1;
    }
  }
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing and hiding the status.
  std::filesystem::remove_all(dir, ec);
  return status;
}
