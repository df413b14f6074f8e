// The world of the Gateway client tests: a running emulator with one system
// and pool, a recording host as logger, and readers of what the Gateway saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CMScaleIOStorageAPI.h"
#include "CMStorageDevice.h"
#include "GatewayTestEnv.h"
#include "hostkit.h"

namespace storagetest {

// "METHOD path" or "METHOD path body", one per request the Gateway received.
inline std::vector<std::string> wire(const gwemu::GatewayEmulator& gateway) {
  std::vector<std::string> out;
  for (const gwemu::RecordedRequest& r : gateway.requests()) {
    out.push_back(r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
  }
  return out;
}

// One line of wire(): "METHOD path body".
inline std::string sent(const std::string& method, const std::string& path,
                        const std::string& body) {
  std::string line = method;
  line += ' ';
  line += path;
  line += ' ';
  line += body;
  return line;
}

inline CMStorageDevice device(const PropertyMap& properties) {
  CMStorageDevice d;
  d.getProperties() = properties;
  return d;
}

// Log lines of one prefix, as "<level> <text>".
inline std::vector<std::string> linesOf(const hostkit::RecordingSnapInfo& host,
                                        const std::string& prefix) {
  std::vector<std::string> out;
  for (const hostkit::LogLine& l : host.logs()) {
    if (l.prefix == prefix) {
      out.push_back(std::to_string(l.level) + " " + l.text);
    }
  }
  return out;
}

inline bool logged(const hostkit::RecordingSnapInfo& host, int level, const std::string& prefix,
                   const std::string& text) {
  for (const hostkit::LogLine& l : host.logs()) {
    if (l.level == level && l.prefix == prefix && l.text == text) {
      return true;
    }
  }
  return false;
}

class GatewayWorld : public ::testing::Test {
 protected:
  GatewayWorld() : GatewayWorld(testsupport::GatewayTestEnv::Options()) {}
  explicit GatewayWorld(testsupport::GatewayTestEnv::Options options) : env_(std::move(options)) {
    system_ = gw().addSystem();
    pool_ = gw().addStoragePool(system_);
  }

  gwemu::GatewayEmulator& gw() { return env_.gateway(); }

  // A client logged in to the emulator; the request log and the host's
  // records start empty afterwards.
  std::unique_ptr<CMScaleIOStorageAPI> client() {
    auto api = std::make_unique<CMScaleIOStorageAPI>(gw().address(), gw().user(), gw().password(),
                                                     3, 10, false);
    api->setLogger(&host_);
    EXPECT_EQ(0, api->init());
    EXPECT_EQ(0, api->login());
    gw().clearRequests();
    host_.clearRecords();
    return api;
  }

  std::string url(const std::string& path) { return "https://" + gw().address() + "/api/" + path; }

  testsupport::GatewayTestEnv env_;
  hostkit::RecordingSnapInfo host_;
  std::string system_;
  std::string pool_;
};

}  // namespace storagetest
