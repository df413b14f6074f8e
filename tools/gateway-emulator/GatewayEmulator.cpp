/*
 * Runs an HTTPS server inside the calling process that plays a storage gateway, for clients that
 * need one to talk to. Each request enters Impl::serve, which first applies a matching fault rule;
 * unless that rule replaces the reply, Impl::answer checks the login or token and passes the call
 * to GatewayModel. The public methods reach the same model, request log and fault list directly,
 * so one mutex, mu, guards them all, while connMu guards only the open sockets. start() has to
 * write the certificate and bind before it launches the listening thread, and stop() has to wake
 * delayed requests and idle connections before it joins that thread.
 */
#include "GatewayEmulator.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "CObIPAddr.h"
#include "GatewayModel.h"
#include "TlsIdentity.h"

namespace gwemu {

namespace {

// Upper bound of a delay fault, so that no fault can hold stop() for long.
constexpr int kMaxDelayMs = 60000;
// One client's call keeps its connection: many requests and long pauses
// (a mount waits for the host to see its device) on one TLS session.
constexpr size_t kKeepAliveMaxCount = 100000;
constexpr time_t kKeepAliveTimeoutSec = 300;
// An idle keep-alive connection holds a worker; enough of them that clients
// holding connections open do not starve a new one.
constexpr size_t kWorkers = 32;

const char* const kJson = "application/json;charset=UTF-8";
const char* const kCertFileName = "gateway-ca.pem";

// Body of an HtmlPage fault whose rule brings no text of its own.
const char* const kHtmlErrorPage =
    "<!DOCTYPE html>\n<html><head><title>Error</title></head>\n"
    "<body><h1>HTTP Status 500 - Internal Server Error</h1>\n"
    "<p>The server encountered an internal error that prevented it from fulfilling this "
    "request.</p></body></html>\n";

// Draws random letters and digits for tokens and passwords. Bytes from 248 up are thrown away
// because 248 is 4 times 62: each character then has exactly 4 byte values, whereas 248 to 255
// would give A to H a fifth. Rejected bytes leave the text short, so the loop draws again until it
// is full.
std::string randomText(size_t length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  std::vector<unsigned char> bytes(length);
  while (out.size() < length) {
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      std::ifstream urandom("/dev/urandom", std::ios::binary);
      urandom.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
      if (!urandom) std::abort();  // no randomness at all: a token would be guessable
    }
    for (unsigned char b : bytes) {
      if (b < 248 && out.size() < length) out.push_back(alphabet[b % 62]);  // unbiased
    }
  }
  return out;
}

// Decodes padded base64 and rejects input that is empty or not a multiple of 4 long.
// EVP_DecodeBlock counts the padding as decoded zero bytes, so one byte is taken off for each
// trailing "=": "YTo=" decodes to 3 bytes, of which the 2 of "a:" are kept.
bool decodeBase64(const std::string& in, std::string& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  std::string buf(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&buf[0]),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  if (in[in.size() - 1] == '=') --len;
  if (in[in.size() - 2] == '=') --len;
  out.assign(buf.data(), len);
  return true;
}

// User and password of a basic-auth header; false when there is none.
bool basicAuth(const httplib::Request& req, std::string& user, std::string& password) {
  // A missing header reads as an empty string and fails the prefix test below. The outputs are
  // written only on success.
  const std::string header = req.get_header_value("Authorization");
  const std::string scheme = "Basic ";
  if (header.compare(0, scheme.size(), scheme) != 0) return false;
  std::string decoded;
  if (!decodeBase64(header.substr(scheme.size()), decoded)) return false;
  // The first colon ends the user name, so a password may contain colons itself: "u:a:b" gives
  // user "u" and password "a:b".
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

// Returns -1 for a character that is not a hex digit, which splitPath uses to detect a bad escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Segments of the path, each percent-decoded on its own, so that an encoded
// "/" inside an id stays inside that id.
bool splitPath(const std::string& path, std::vector<std::string>& out) {
  // Empty segments are kept: "/" gives one empty segment, and "/api/login/" gives three, the last
  // one empty, so it does not count as the login path. On false, out may hold the segments read so
  // far.
  out.clear();
  size_t start = 1;
  if (path.empty() || path[0] != '/') return false;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg;
    for (size_t i = start; i < end; ++i) {
      if (path[i] != '%') {
        seg.push_back(path[i]);
        continue;
      }
      // Both digits must lie before the end of this segment, so a cut-off escape such as "%4"
      // fails instead of reading past the slash. "%2F" gives 2 * 16 + 15 = 47, the slash
      // character.
      const int hi = i + 1 < end ? hexValue(path[i + 1]) : -1;
      const int lo = i + 2 < end ? hexValue(path[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      seg.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
    out.push_back(seg);
    start = end + 1;
  }
  return true;
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

}  // namespace

struct GatewayEmulator::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        model(GatewayModel::Settings{options.oldRelease, options.snapshotsPerVTree, 128, false,
                                     options.deviceDir}) {}

  void serve(const httplib::Request& req, httplib::Response& res);
  Reply answer(const httplib::Request& req, const std::string& path, const std::string& user,
               const std::string& password, bool hasAuth);
  // Takes mu itself, and mu is not recursive, so callers must have released it.
  void record(RecordedRequest rec) {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(std::move(rec));
  }

  // SSL bookkeeping: connection and handshake counts, and the sockets of
  // live connections, which stop() shuts so that idle keep-alive
  // connections cannot hold it.
  struct Connection {
    // Allocated in onInfo and owned by the SSL object's extra-data slot; onFree deletes it.
    Impl* impl;
    int fd;
    bool handshakeDone;
  };
  static int sslIndex();
  static int ctxIndex();
  static void onInfo(const SSL* ssl, int where, int ret);
  static void onFree(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int idx, long argl, void* argp);

  // Must stay declared before model: members are initialised in declaration order, and the
  // constructor builds model from options.
  Options options;
  mutable std::mutex mu;  // model, log, tokens, faults
  GatewayModel model;
  std::vector<RecordedRequest> log;
  // Tokens that are accepted now. Logout removes a token here, while issued keeps each one that
  // was handed out.
  std::set<std::string> liveTokens;
  std::vector<std::string> issued;
  std::vector<FaultRule> faults;
  // Number of token requests still accepted; -1 means no limit and 0 refuses them all.
  int refuseAfter = -1;
  std::condition_variable stopCv;
  bool stopping = false;

  // Separate from mu because the OpenSSL callbacks take it on the worker threads. No code here
  // holds both mutexes at once.
  std::mutex connMu;
  std::set<int> liveFds;
  std::atomic<int> connections{0};
  std::atomic<int> handshakes{0};

  TlsIdentity identity;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::string certDir;
  std::string certFile;
  // Set only when start() made the folder itself, so that the destructor never deletes a folder
  // named in the options.
  bool ownCertDir = false;
  // Keeps a second start() from adding this host to the model again.
  bool registeredHostSdc = false;
};

int GatewayEmulator::Impl::sslIndex() {
  // The static local registers the slot once per process, also when several threads arrive
  // together. Naming onFree here ties the life of a Connection to its SSL object.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &Impl::onFree);
  return index;
}

int GatewayEmulator::Impl::ctxIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL calls this for many state changes, and only the start and end of a handshake matter. The
// first such event on an SSL object creates its Connection, counts it and remembers its socket;
// later events find it in the extra-data slot.
void GatewayEmulator::Impl::onInfo(const SSL* cssl, int where, int) {
  if ((where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)) == 0) return;
  SSL* ssl = const_cast<SSL*>(cssl);
  auto* conn = static_cast<Connection*>(SSL_get_ex_data(ssl, sslIndex()));
  if (conn == nullptr) {
    auto* impl = static_cast<Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ctxIndex()));
    if (impl == nullptr) return;
    conn = new Connection{impl, SSL_get_fd(ssl), false};
    // If the slot cannot be set, onFree would never see the object, so it is deleted here and the
    // connection stays uncounted.
    if (SSL_set_ex_data(ssl, sslIndex(), conn) != 1) {
      delete conn;
      return;
    }
    ++impl->connections;
    std::lock_guard<std::mutex> lock(impl->connMu);
    impl->liveFds.insert(conn->fd);
  }
  // TLS 1.3 reports post-handshake messages as handshakes too: one per connection.
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && !conn->handshakeDone) {
    conn->handshakeDone = true;
    ++conn->impl->handshakes;
  }
}

// The pointer is null for an SSL object that never began a handshake. Erasing the descriptor keeps
// stop() from shutting a number that may by then belong to another socket.
void GatewayEmulator::Impl::onFree(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  auto* conn = static_cast<Connection*>(ptr);
  if (conn == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(conn->impl->connMu);
    conn->impl->liveFds.erase(conn->fd);
  }
  delete conn;
}

// Turns a request into a reply in a fixed order: a malformed path gives 400, a path outside "api"
// gives 404, and only then are credentials looked at. Login is tested before the token check
// because it is the one call made with the real user and password. mu is held from there to the
// end, so the model handles one request at a time.
Reply GatewayEmulator::Impl::answer(const httplib::Request& req, const std::string& path,
                                    const std::string& user, const std::string& password,
                                    bool hasAuth) {
  std::vector<std::string> segments;
  if (!splitPath(path, segments)) return errorReply(400, 0, "Malformed request path");
  if (segments.empty() || segments[0] != "api") return errorReply(404, 0, "Resource not found");
  Reply unauthorized = errorReply(401, 0, "Unauthorized");

  std::lock_guard<std::mutex> lock(mu);
  if (segments.size() == 2 && segments[1] == "login" && req.method == "GET") {
    if (!hasAuth || user != options.user || password != this->options.password) return unauthorized;
    const std::string token = randomText(32);
    liveTokens.insert(token);
    issued.push_back(token);
    // The token is sent as a JSON string, quotes included.
    return Reply{200, nlohmann::json(token).dump()};
  }
  // Later requests carry the token as the basic-auth password; the user name
  // is not checked.
  if (!hasAuth || liveTokens.count(password) == 0 || refuseAfter == 0) return unauthorized;
  // Only requests with a live token use up the allowance, logout among them. With refuseAfter at
  // 2, two requests pass and the third gets 401; a new login still works, but its token is refused
  // too.
  if (refuseAfter > 0) --refuseAfter;
  if (segments.size() == 2 && segments[1] == "logout" && req.method == "GET") {
    liveTokens.erase(password);
    return Reply{200, ""};
  }
  return model.handle(req.method, segments, req.body);
}

// Handles one request on a worker thread. Each path through it records the request once, as its
// last step before returning, so the log is in order of completion, and a request that was held by
// a delay appears after faster ones that came later.
void GatewayEmulator::Impl::serve(const httplib::Request& req, httplib::Response& res) {
  // Cuts off the query. The target is used in its raw form, so that splitPath sees the escapes.
  const std::string path = req.target.substr(0, req.target.find('?'));
  std::string user, password;
  const bool hasAuth = basicAuth(req, user, password);
  // The status starts at 0 and stays so for a dropped request. The password or token is not
  // recorded.
  RecordedRequest rec{req.method,
                      path,
                      req.body,
                      user,
                      0,
                      req.get_header_value("Content-Type"),
                      req.get_header_value("User-Agent")};

  std::optional<FaultRule> fault;
  {
    std::lock_guard<std::mutex> lock(mu);
    // The first matching rule wins, in the order the rules were added. It is copied before it may
    // be erased, so the rest can use it without the lock. A positive count drops by one per use
    // and the rule goes at 0; a negative count never runs out.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if ((!it->method.empty() && it->method != req.method) || !pathMatches(it->path, path))
        continue;
      fault = *it;
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      break;
    }
  }
  if (fault) {
    switch (fault->kind) {
      case FaultRule::Delay: {
        std::unique_lock<std::mutex> lock(mu);
        // Waiting releases mu, so other requests carry on meanwhile. Afterwards the request is
        // answered normally, also when stop() cut the delay short.
        stopCv.wait_for(lock, std::chrono::milliseconds(std::min(fault->delayMs, kMaxDelayMs)),
                        [this] { return stopping; });
        break;
      }
      // This fault and the two below return without calling answer(), so they change neither the
      // model nor the tokens, and use up nothing of refuseAfter.
      case FaultRule::Status:
        res.status = fault->status;
        res.set_content(fault->body, kJson);
        rec.status = fault->status;
        record(std::move(rec));
        return;
      case FaultRule::HtmlPage:
        res.status = fault->status;
        res.set_content(fault->body.empty() ? std::string(kHtmlErrorPage) : fault->body,
                        "text/html;charset=utf-8");
        rec.status = fault->status;
        record(std::move(rec));
        return;
      case FaultRule::Drop: {
        // Headers and half the announced body, then the connection closes: the
        // client sees a broken answer rather than a retryable empty one.
        const std::string body =
            fault->body.empty() ? std::string(R"({"message":"dropped connection"})") : fault->body;
        res.status = 200;
        res.set_content_provider(
            body.size(), kJson,
            [body](size_t, size_t, httplib::DataSink& sink) {
              sink.write(body.data(), body.size() / 2);
              return false;
            },
            nullptr);
        record(std::move(rec));
        return;
      }
    }
  }

  const Reply reply = answer(req, path, user, password, hasAuth);
  res.status = reply.status;
  res.set_content(reply.body, kJson);
  rec.status = reply.status;
  record(std::move(rec));
}

GatewayEmulator::GatewayEmulator() : GatewayEmulator(Options()) {}

GatewayEmulator::GatewayEmulator(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  // A caller that sets no password gets a random one and reads it through password().
  if (impl_->options.password.empty()) impl_->options.password = randomText(24);
}

GatewayEmulator::~GatewayEmulator() {
  stop();
  if (impl_->ownCertDir) {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(impl_->certDir, ec);
  }
}

bool GatewayEmulator::start() {
  Impl& d = *impl_;
  // A second start() without a stop() between is refused. After a stop() it is allowed, and the
  // certificate is then rewritten at the same path.
  if (d.server) return false;
  std::string error;
  if (!d.identity.generate(error)) return false;

  if (d.certFile.empty()) {
    d.certDir = d.options.certDir;
    if (d.certDir.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "gwemu-XXXXXX").string();
      if (mkdtemp(&tmpl[0]) == nullptr) return false;
      d.certDir = tmpl;
      d.ownCertDir = true;
    }
    d.certFile = d.certDir + "/" + kCertFileName;
  }
  {
    // The certificate goes to a side file that is then renamed, so a client never reads half of
    // it. The stream is closed before it is tested, so that a failed flush counts as well.
    const std::string tmp = d.certFile + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << d.identity.certPem;
    out.close();
    if (!out || std::rename(tmp.c_str(), d.certFile.c_str()) != 0) return false;
  }

  if (d.options.registerHostSdc && !d.registeredHostSdc) {
    d.registeredHostSdc = true;
    std::vector<std::string> ips;
    char host[256] = {0};
    // One byte is held back so that the zero-filled buffer stays terminated even if the name is
    // cut.
    if (gethostname(host, sizeof host - 1) == 0) {
      std::vector<CObIPAddr> addrs;
      if (!CObIPAddr::GetAllByName(host, addrs, CObIPAddr::IP_FAMILY_IPV4).IsError()) {
        for (const auto& a : addrs) {
          CObString text;
          if (!a.GetAddressString(text).IsError() && !text.empty()) ips.push_back(text.str());
        }
      }
    }
    // A host name that does not resolve still leaves one entry to map volumes to.
    if (ips.empty()) ips.push_back("127.0.0.1");
    for (const auto& ip : ips) (void)addSdc(ip, true);
  }

  d.server = std::make_unique<httplib::SSLServer>(d.identity.cert.get(), d.identity.key.get());
  if (!d.server->is_valid()) {
    d.server.reset();
    return false;
  }
  SSL_CTX* ctx = d.server->ssl_context();
  // onInfo finds its Impl through this slot, so it has to be set before the first connection is
  // accepted.
  SSL_CTX_set_ex_data(ctx, Impl::ctxIndex(), &d);
  SSL_CTX_set_info_callback(ctx, &Impl::onInfo);

  // One handler serves every path of the five methods; telling the calls apart is left to answer()
  // and the model.
  auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.serve(req, res); };
  d.server->Get(".*", handler);
  d.server->Post(".*", handler);
  d.server->Put(".*", handler);
  d.server->Delete(".*", handler);
  d.server->Patch(".*", handler);
  d.server->set_keep_alive_max_count(kKeepAliveMaxCount);
  d.server->set_keep_alive_timeout(kKeepAliveTimeoutSec);
  d.server->set_payload_max_length(size_t{8} * 1024 * 1024);
  d.server->set_tcp_nodelay(true);
  d.server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };

  // Port 0 asks the system for a free one, so a restart may get a different number. A failed bind
  // drops the server again, which lets start() be retried.
  d.port = d.options.port;
  if (d.port == 0) {
    d.port = d.server->bind_to_any_port(d.options.bindAddress);
  } else if (!d.server->bind_to_port(d.options.bindAddress, d.port)) {
    d.port = 0;
  }
  if (d.port <= 0) {
    d.server.reset();
    d.port = 0;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // Left set by an earlier stop(), this flag would end each later Delay fault at once.
    d.stopping = false;
  }
  httplib::SSLServer* server = d.server.get();
  // The thread uses a plain pointer, which holds because stop() joins it before releasing the
  // server. The loop below waits up to 5000 times 1 ms, about five seconds, for it to run.
  d.thread = std::thread([server] { server->listen_after_bind(); });
  // stop() only stops a server that already runs.
  for (int i = 0; i < 5000 && !server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server->is_running();
}

// Does nothing when no server exists, so the destructor may call it again. The flag is set under
// mu so that a delayed request cannot miss the wake-up between its check and its wait.
void GatewayEmulator::stop() {
  Impl& d = *impl_;
  if (!d.server) return;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.stopping = true;
  }
  d.stopCv.notify_all();
  d.server->stop();
  {
    std::lock_guard<std::mutex> lock(d.connMu);
    // shutdown wakes workers blocked on a read but leaves closing to the connection's owner.
    // connMu has to be free again before the join, since onFree needs it while those connections
    // end.
    for (int fd : d.liveFds) ::shutdown(fd, SHUT_RDWR);
  }
  if (d.thread.joinable()) d.thread.join();
  d.server.reset();
}

int GatewayEmulator::port() const { return impl_->port; }

std::string GatewayEmulator::address() const {
  return impl_->options.bindAddress + ":" + std::to_string(impl_->port);
}

std::string GatewayEmulator::caCertFile() const { return impl_->certFile; }
const std::string& GatewayEmulator::user() const { return impl_->options.user; }
const std::string& GatewayEmulator::password() const { return impl_->options.password; }

// This and the other methods that work on the model bypass serve(), so they are neither logged nor
// subject to faults.
std::string GatewayEmulator::addSystem(const std::string& versionName) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->model.addSystem(versionName);
}

std::string GatewayEmulator::addStoragePool(const std::string& systemId, const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->model.addStoragePool(systemId, name);
}

std::string GatewayEmulator::addVolume(const std::string& systemId, const std::string& poolId,
                                       const std::string& name, uint64_t sizeInKb) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->model.addVolume(systemId, poolId, name, sizeInKb);
}

std::string GatewayEmulator::addSdc(const std::string& ip, bool thisHost) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->model.addSdc(ip, thisHost);
}

// Returns a copy, because the pointer into the model is only valid to use while mu is held.
std::optional<Volume> GatewayEmulator::volume(const std::string& id) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const Volume* v = impl_->model.findVolume(id);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<Volume> GatewayEmulator::volumeByName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const Volume* v = impl_->model.findVolumeByName(name);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::vector<Volume> GatewayEmulator::volumes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->model.volumes();
}

std::vector<Sdc> GatewayEmulator::sdcs() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->model.sdcs();
}

bool GatewayEmulator::mapVolume(const std::string& volumeId, const std::string& sdcId) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->model.mapVolume(volumeId, sdcId);
}

bool GatewayEmulator::removeVolume(const std::string& volumeId) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->model.removeVolume(volumeId);
}

std::vector<RecordedRequest> GatewayEmulator::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

void GatewayEmulator::clearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->log.clear();
}

int GatewayEmulator::connections() const { return impl_->connections; }
int GatewayEmulator::handshakes() const { return impl_->handshakes; }

// Connections that are already open are not counted again, so a client that reuses its session
// afterwards leaves both counters at 0.
void GatewayEmulator::resetCounters() {
  impl_->connections = 0;
  impl_->handshakes = 0;
}

std::vector<std::string> GatewayEmulator::issuedTokens() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->issued;
}

void GatewayEmulator::addFault(const FaultRule& rule) {
  // serve() never removes a rule whose count is not positive, so a rule for zero uses would act
  // for ever if it were stored.
  if (rule.times == 0) return;
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.push_back(rule);
}

// Also lifts the token limit and the short id list, but leaves the value set by setVolumesPerVTree
// as it is.
void GatewayEmulator::clearFaults() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.clear();
  impl_->refuseAfter = -1;
  impl_->model.settings().shortVolumeIdList = false;
}

// 0 refuses tokens from the next request on; any negative number lifts the limit.
void GatewayEmulator::refuseTokensAfter(int n) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->refuseAfter = n < 0 ? -1 : n;
}

void GatewayEmulator::setShortVolumeIdList(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->model.settings().shortVolumeIdList = on;
}

void GatewayEmulator::setVolumesPerVTree(int n) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->model.settings().volumesPerVTree = n;
}

}  // namespace gwemu
