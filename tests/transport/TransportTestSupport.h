// Small pieces of the transport tests' world that the Gateway emulator does
// not provide: a settings file of the test's own, and a server that accepts
// connections and never answers.
#pragma once

#include <map>
#include <string>

#include "GatewayEmulator.h"

namespace transporttest {

// A rule that hits every request to `path`.
inline gwemu::FaultRule fault(gwemu::FaultRule::Kind kind, const std::string& path,
                              int status = 500, const std::string& body = "",
                              const std::string& method = "") {
  gwemu::FaultRule r;
  r.kind = kind;
  r.method = method;
  r.path = path;
  r.status = status;
  r.body = body;
  return r;
}

// Points the platform settings at a file of its own for its lifetime and
// restores the previous environment afterwards.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::map<std::string, std::string>& settings);
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

 private:
  std::string dir_, file_, oldValue_;
  bool hadOld_ = false;
};

// A loopback TCP socket that listens but never accepts: the kernel completes
// the TCP handshake and then nothing is ever answered.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace transporttest
