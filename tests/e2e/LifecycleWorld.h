// One end-to-end world: the Gateway emulator over loopback HTTPS, source
// volumes with their simulated host devices, recording host requests kept
// across calls (as a host keeps state and metadata), and the loaded plug-in.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "GatewayTestEnv.h"
#include "PluginLoader.h"
#include "ZuSimDevice.h"
#include "hostkit.h"

namespace e2e {

// One request as the Gateway received it.
struct Wire {
  std::string method;
  std::string path;
  std::string body;
  bool operator==(const Wire& o) const {
    return method == o.method && path == o.path && body == o.body;
  }
};

inline void PrintTo(const Wire& w, std::ostream* os) {
  *os << "{" << w.method << " " << w.path << " '" << w.body << "'}";
}

inline const Wire kLogin{"GET", "/api/login", ""};
inline const Wire kLogout{"GET", "/api/logout", ""};
inline const Wire kSystems{"GET", "/api/types/System/instances", ""};

inline Wire post(const std::string& path, const std::string& body) {
  return Wire{"POST", "/api/" + path, body};
}
inline Wire get(const std::string& path) { return Wire{"GET", "/api/" + path, ""}; }

inline std::string nameQuery(const std::string& name) { return "{\"name\":\"" + name + "\"}"; }
inline std::string removeBody() { return "{\"removeMode\":\"ONLY_ME\"}"; }

class World {
 public:
  World() : World(testsupport::GatewayTestEnv::Options{}) {}
  explicit World(testsupport::GatewayTestEnv::Options options)
      : env_(std::move(options)), os_(std::make_unique<hostkit::RecordingOSUtil>()) {
    os_->scanSimDir(env_.simDir());
  }

  // From now on the host lists the simulated devices in reverse name order.
  void listDevicesReversed() {
    os_ = std::make_unique<hostkit::RecordingOSUtil>();
    const std::string dir = env_.simDir();
    os_->setScanner([dir] {
      std::vector<std::string> names;
      for (const ZuSimDeviceRecord& r : zuSimListDevices(dir)) names.insert(names.begin(), r.name);
      return names;
    });
  }

  testsupport::GatewayTestEnv& env() { return env_; }
  gwemu::GatewayEmulator& gateway() { return env_.gateway(); }
  hostkit::RecordingOSUtil& os() { return *os_; }
  const testsupport::Plugin& plugin() { return testsupport::plugin(); }

  // A system with one storage pool; returns the system id.
  std::string addSystem(const std::string& versionName = "EMC ScaleIO Version: R2_0.6035.0") {
    const std::string id = gateway().addSystem(versionName);
    pools_[id] = gateway().addStoragePool(id);
    return id;
  }
  std::string pool(const std::string& systemId) { return pools_[systemId]; }

  // A source volume and the host device it shows as; returns the volume id.
  std::string addSourceVolume(const std::string& systemId, const std::string& name,
                              std::string* device = nullptr) {
    const std::string id = gateway().addVolume(systemId, pools_[systemId], name);
    const std::string dev = "/dev/srcvol" + std::to_string(++sources_);
    EXPECT_TRUE(
        zuSimWriteDevice(env_.simDir(), {dev, "EMC", "ScaleIO", "EMC-" + systemId + "-" + id}));
    devices_[id] = dev;
    if (device != nullptr) *device = dev;
    return id;
  }
  const std::string& deviceOf(const std::string& volumeId) { return devices_[volumeId]; }

  // A request for a source volume's device whose array the host knows.
  hostkit::RecordingSnapInfo& addRequest(const std::string& systemId, const std::string& volumeId,
                                         const std::string& snapName, bool arrayKnown = true) {
    auto r = std::make_unique<hostkit::RecordingSnapInfo>();
    r->setDeviceText(devices_[volumeId]);
    r->setArrayInfoText(env_.arrayInfo(systemId));
    r->setSnapUUIDText(snapName);
    if (arrayKnown) r->addKnownTarget(systemId);
    r->setSnapIdValue(static_cast<int>(requests_.size()) + 1);
    requests_.push_back(std::move(r));
    return *requests_.back();
  }
  hostkit::RecordingSnapInfo& request(size_t i) { return *requests_.at(i); }
  size_t requestCount() const { return requests_.size(); }

  // Runs one batch export over the given requests (every request when empty).
  int run(testsupport::BatchFn fn, std::vector<hostkit::RecordingSnapInfo*> batch = {}) {
    if (batch.empty()) {
      for (auto& r : requests_) batch.push_back(r.get());
    }
    std::vector<ZUSO::SnapInfo*> infos(batch.begin(), batch.end());
    return fn(infos.data(), static_cast<short>(infos.size()), os_.get());
  }

  // Prepare and snapshot every request, then forget what those calls left.
  void prepareAndSnap() {
    ASSERT_EQ(run(plugin().prepareDevices), 0);
    ASSERT_EQ(run(plugin().snapDevices), 0);
    clearRecords();
  }

  // What the Gateway received, in order.
  std::vector<Wire> wire() {
    std::vector<Wire> out;
    for (const gwemu::RecordedRequest& r : gateway().requests()) {
      out.push_back(Wire{r.method, r.path, r.body});
    }
    return out;
  }
  // Paths of what the Gateway received with this ending, in order.
  std::vector<std::string> pathsEndingWith(const std::string& tail) {
    std::vector<std::string> out;
    for (const Wire& w : wire()) {
      if (w.path.size() >= tail.size() &&
          w.path.compare(w.path.size() - tail.size(), tail.size(), tail) == 0) {
        out.push_back(w.path);
      }
    }
    return out;
  }

  void clearRecords() {
    gateway().clearRequests();
    for (auto& r : requests_) r->clearRecords();
  }

  // Every text any request received, for scans for secrets.
  std::string everythingHanded() const {
    std::string out;
    for (const auto& r : requests_) out += r->everything();
    return out;
  }

  // The volume id of a volume the Gateway knows by this name, or "".
  std::string idOf(const std::string& name) {
    auto v = gateway().volumeByName(name);
    return v ? v->id : std::string();
  }

  // Addresses of the SDCs that stand for this host.
  std::vector<std::string> hostSdcIps() {
    std::vector<std::string> out;
    for (const gwemu::Sdc& s : gateway().sdcs()) {
      if (s.thisHost) out.push_back(s.ip);
    }
    return out;
  }

 private:
  testsupport::GatewayTestEnv env_;
  std::unique_ptr<hostkit::RecordingOSUtil> os_;
  std::map<std::string, std::string> pools_;
  std::map<std::string, std::string> devices_;
  std::vector<std::unique_ptr<hostkit::RecordingSnapInfo>> requests_;
  int sources_ = 0;
};

// Log texts a request received from one prefix, in order.
inline std::vector<std::string> logTexts(const hostkit::RecordingSnapInfo& r,
                                         const std::string& prefix) {
  std::vector<std::string> out;
  for (const hostkit::LogLine& l : r.logs()) {
    if (l.prefix == prefix) out.push_back(l.text);
  }
  return out;
}

inline bool hasLog(const hostkit::RecordingSnapInfo& r, int level, const std::string& prefix,
                   const std::string& text) {
  for (const hostkit::LogLine& l : r.logs()) {
    if (l.level == level && l.prefix == prefix && l.text == text) return true;
  }
  return false;
}

inline int countCalls(const hostkit::RecordingSnapInfo& r, const std::string& op) {
  int n = 0;
  for (const hostkit::Call& c : r.calls()) n += c.op == op ? 1 : 0;
  return n;
}

// Fixture base: every test's world, and at the end a scan of everything the
// host received for the Gateway password and every session token.
class LifecycleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    const std::string all = world_.everythingHanded();
    const std::string& password = world_.gateway().password();
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(all.find(password), std::string::npos) << "the Gateway password reached the host";
    for (const std::string& token : world_.gateway().issuedTokens()) {
      EXPECT_EQ(all.find(token), std::string::npos) << "a session token reached the host";
    }
  }

  const testsupport::Plugin& plugin() { return world_.plugin(); }

  World world_;
};

}  // namespace e2e
