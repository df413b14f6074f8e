#include "ZULibCurl.h"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "EvDebug.h"
#include "ZULibCurlTesting.h"
#include "ZUPlatformInfo.h"

namespace {

// Answers beyond this size fail the request; the part that arrived is kept.
constexpr size_t kMaxResponseBytes = size_t{16} * 1024 * 1024;
constexpr long kDefaultConnectTimeoutSec = 30;
constexpr long kDefaultRequestTimeoutSec = 120;
// Larger settings are clamped so that the millisecond arithmetic of libcurl
// cannot overflow; a day is longer than any Gateway request.
constexpr unsigned long long kMaxTimeoutSec = 24ull * 60ull * 60ull;

// libcurl's global state is set up once per process and never torn down: the
// host may load and unload the plug-in several times, and other users of
// libcurl in the same process rely on it staying up.
CURLcode globalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

long timeoutSetting(const ZUPlatformInfo& info, const char* key, long fallback) {
  unsigned long long value = 0;
  // Zero would mean "no limit" to libcurl: a request must never hang.
  if (info.getNumber(ZU_PLATFORM_SECTION, key, &value) == 0 || value == 0) return fallback;
  if (value > kMaxTimeoutSec) value = kMaxTimeoutSec;
  return static_cast<long>(value);
}

// Overwrites a secret before its memory is released or reused.
void wipe(std::string& secret) {
  if (!secret.empty()) {
    volatile char* p = &secret[0];
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  }
  secret.clear();
}

// A peer that closes the connection while we write must not raise SIGPIPE in
// the host process: the signal is blocked on this thread for the transfer and
// one raised by it is consumed before the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldMask_) == 0;
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet_, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipeSet_;
  sigset_t oldMask_;
  bool wasPending_ = false;
  bool blocked_ = false;
};

}  // namespace

struct ZULibCurl::Impl {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  bool haveCredentials = false;
  std::string user;
  std::string password;
  WriteCallback callback = nullptr;

  std::string response;
  bool overflow = false;
  bool callbackRefused = false;
  long status = 0;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string lastError;

  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    if (headers != nullptr) curl_slist_free_all(headers);
    wipe(password);
  }

  static size_t onData(char* data, size_t size, size_t nmemb, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * nmemb;
    // Returning less than n fails the transfer with CURLE_WRITE_ERROR.
    try {
      if (self->response.size() + n > kMaxResponseBytes) {
        self->response.append(data, kMaxResponseBytes - self->response.size());
        self->overflow = true;
        return 0;
      }
      if (self->callback != nullptr && self->callback(data, size, nmemb, nullptr) != n) {
        self->callbackRefused = true;
        return 0;
      }
      self->response.append(data, n);
    } catch (...) {
      return 0;
    }
    return n;
  }

  void setError(const std::string& text) { lastError = text; }

  // Translates libcurl's result, keeping the detail of its error buffer.
  void recordTransferError(CURLcode code) {
    if (overflow) {
      setError("response larger than " + std::to_string(kMaxResponseBytes) + " bytes");
    } else if (callbackRefused) {
      setError("response refused by the write callback");
    } else if (errorBuffer[0] != '\0') {
      setError(errorBuffer);
    } else {
      setError(curl_easy_strerror(code));
    }
  }
};

ZULibCurl::ZULibCurl() : impl_(new Impl) {}

ZULibCurl::~ZULibCurl() = default;

bool ZULibCurl::ZULibCurlInit(const char* /*contentType*/, bool keepAlive, bool /*verbose*/,
                              WriteCallback cb) {
  // libcurl's verbose output shows the Authorization header; it is never enabled.
  Impl& d = *impl_;
  if (globalInit() != CURLE_OK) {
    d.setError("libcurl global initialisation failed");
    return false;
  }
  if (d.handle != nullptr) {
    curl_easy_reset(d.handle);  // keeps the live connection
  } else {
    d.handle = curl_easy_init();
    if (d.handle == nullptr) {
      d.setError("libcurl handle creation failed");
      return false;
    }
  }
  d.callback = cb;

  ZUPlatformInfo info;
  std::string caFile;
  info.getString(ZU_PLATFORM_SECTION, ZU_SETTING_CA_CERT_FILE, caFile);
  unsigned long long verify = 1;
  if (info.getNumber(ZU_PLATFORM_SECTION, ZU_SETTING_VERIFY_PEER, &verify) == 0) verify = 1;
  const bool verifyPeer = verify != 0;
  const long connectTimeout =
      timeoutSetting(info, ZU_SETTING_CONNECT_TIMEOUT, kDefaultConnectTimeoutSec);
  const long requestTimeout =
      timeoutSetting(info, ZU_SETTING_REQUEST_TIMEOUT, kDefaultRequestTimeoutSec);

  if (!verifyPeer) {
    EvDebug().debugLvl(-1,
                       "ZULibCurl: WARNING: %s=0: the Gateway's certificate and host name are "
                       "not verified",
                       ZU_SETTING_VERIFY_PEER);
  }

  CURL* h = d.handle;
  bool ok = true;
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, d.errorBuffer));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verifyPeer ? 2L : 0L));
  if (!caFile.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str()));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeout));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT, requestTimeout));
  set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, keepAlive ? 1L : 0L));
  set(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 0L));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::onData));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &d));
  set(curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
  set(curl_easy_setopt(h, CURLOPT_VERBOSE, 0L));
  if (!ok) {
    d.setError("libcurl refused an option");
    return false;
  }
  d.lastError.clear();
  return true;
}

bool ZULibCurl::ZULibCurlAppendHeader(int kind, const char* text) {
  Impl& d = *impl_;
  if (text == nullptr) return false;
  if (kind == HEADER_LINE) {
    // A line break would smuggle a further header or a request line.
    if (std::strpbrk(text, "\r\n") != nullptr) return false;
    curl_slist* next = curl_slist_append(d.headers, text);
    if (next == nullptr) return false;
    d.headers = next;
    return true;
  }
  if (kind == HEADER_BASIC_AUTH) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return false;
    try {
      std::string user(text, static_cast<size_t>(colon - text));
      std::string password(colon + 1);
      wipe(d.password);
      d.user = std::move(user);
      d.password = std::move(password);
    } catch (...) {
      return false;
    }
    d.haveCredentials = true;
    return true;
  }
  return false;
}

bool ZULibCurl::ZULibCurlSendHttpReq(int kind, const char* url, const char* body, size_t bodyLen,
                                     bool /*flag*/, const char* /*text*/) {
  Impl& d = *impl_;
  d.response.clear();
  d.overflow = false;
  d.callbackRefused = false;
  d.status = 0;
  d.errorBuffer[0] = '\0';
  d.lastError.clear();
  if (d.handle == nullptr) {
    d.setError("HTTP library not initialised");
    return false;
  }
  if (url == nullptr || kind < REQ_GET || kind > REQ_DELETE) {
    d.setError(url == nullptr ? "no URL" : "unsupported request kind");
    return false;
  }
  if (body == nullptr) bodyLen = 0;

  if (const ZULibCurlExchangeHook* hook = zuLibCurlExchangeHook()) {
    try {
      long status = 0;
      std::string answer;
      const bool done = (*hook)(kind, url, std::string(body ? body : "", bodyLen), status, answer);
      if (answer.size() > kMaxResponseBytes) {
        answer.resize(kMaxResponseBytes);
        d.overflow = true;
      }
      d.status = status;
      d.response = std::move(answer);
      if (!done || d.overflow) {
        d.recordTransferError(CURLE_RECV_ERROR);
        return false;
      }
      return d.status < 400;
    } catch (...) {
      d.setError("exchange hook failed");
      return false;
    }
  }

  CURL* h = d.handle;
  bool ok = true;
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, url));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, d.headers));
  set(curl_easy_setopt(h, CURLOPT_USERNAME, d.haveCredentials ? d.user.c_str() : nullptr));
  set(curl_easy_setopt(h, CURLOPT_PASSWORD, d.haveCredentials ? d.password.c_str() : nullptr));

  // The handle is reused, so every request sets its method from scratch.
  const bool sendsBody = kind == REQ_POST || kind == REQ_PUT || (kind == REQ_DELETE && bodyLen > 0);
  if (sendsBody) {
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLen)));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, bodyLen > 0 ? body : ""));
  } else {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  }
  const char* custom = nullptr;
  if (kind == REQ_PUT) custom = "PUT";
  if (kind == REQ_DELETE) custom = "DELETE";
  set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, custom));
  if (!ok) {
    d.setError("libcurl refused an option");
    return false;
  }

  CURLcode rc;
  {
    SigpipeGuard guard;
    rc = curl_easy_perform(h);
  }
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) d.status = status;
  // The body pointer belongs to the caller and is gone after this call.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);

  if (rc != CURLE_OK) {
    d.recordTransferError(rc);
    return false;
  }
  return d.status < 400;
}

long ZULibCurl::GetHttpErrorCode() const { return impl_->status; }

const char* ZULibCurl::GetHttpResponse(unsigned long long& size, bool /*flag*/) {
  size = impl_->response.size();
  return impl_->response.c_str();
}

std::string ZULibCurl::GetLastErrorText() const { return impl_->lastError; }
