// Mount and unmount end to end: mount copies on the emulated Gateway, their
// mapping to this host's SDC, and the discovery of the simulated devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LifecycleWorld.h"
#include "PropertyKeys.h"

namespace e2e {
namespace {

using hostkit::RecordingSnapInfo;

// Runs the plug-in's mapSnaps, unmapSnaps and deleteSnaps batch calls against an emulated Gateway
// and compares the HTTP requests, host states, device names, logs and errors they leave behind. A
// test builds a World, adds a system, source volumes and host requests, and takes the snapshots
// through prepareAndSnap. That helper clears the records, so expected request lists start with the
// call under test. The helpers before the tests read the emulator and the simulated device
// directory to work out what the plug-in should have sent and recorded. Plain TEST cases create a
// World per case and scan for secrets themselves, while the LifecycleTest fixture does so in
// TearDown.
const char kDefaultText[] = "snap operation failed. please check logs for more details.";
// hasLog compares prefix and text for equality, so these constants must match the plug-in's log
// prefixes to the character, including the closing dash.
const char kMapPrefix[] = "SCALEIO ZUCopyManagerSCALEIO::zuso_mapSnaps() -";
const char kFindPrefix[] = "SCALEIO CMCopyServerScaleIO::findMappedCopy() -";
const char kMountCmdPrefix[] = "SCALEIO CMScaleIOCopyMountCommand::execute() -";
// Answer body that statusFault pairs with status 500 to make a chosen Gateway request fail.
const char kInternalError[] =
    "{\"message\":\"Internal error\",\"httpStatusCode\":500,\"errorCode\":0}";

// The simulated device record whose serial names this volume, if any.
std::optional<ZuSimDeviceRecord> deviceRecordOf(World& w, const std::string& volumeId) {
  for (const ZuSimDeviceRecord& r : zuSimListDevices(w.env().simDir())) {
    // The dash belongs to the match: without it, volume id "12" would also match a serial ending
    // in "-112".
    const std::string tail = "-" + volumeId;
    // The size test must come first. With a serial shorter than the tail, the unsigned subtraction
    // would wrap to a huge offset and compare would throw.
    if (r.serial.size() > tail.size() &&
        r.serial.compare(r.serial.size() - tail.size(), tail.size(), tail) == 0) {
      return r;
    }
  }
  return std::nullopt;
}

// The result is empty both for an unmapped volume and for a name the Gateway does not know, so a
// test that must tell the two apart checks the volume separately. Ids keep the emulator's mapping
// order, which the ESX and unmount tests rely on.
std::vector<std::string> sdcIdsMapped(World& w, const std::string& volumeName) {
  std::vector<std::string> out;
  auto v = w.gateway().volumeByName(volumeName);
  if (v) {
    for (const gwemu::Volume::Mapping& m : v->mappings) out.push_back(m.sdcId);
  }
  return out;
}

// Gives ids, which is what volume mappings hold. World::hostSdcIps gives the addresses of the same
// SDCs, for tests that set or check what is queried.
std::vector<std::string> hostSdcIds(World& w) {
  std::vector<std::string> out;
  for (const gwemu::Sdc& s : w.gateway().sdcs()) {
    if (s.thisHost) out.push_back(s.id);
  }
  return out;
}

// Any of the host's SDCs counts, so the tests do not depend on which of its addresses the plug-in
// tries first.
bool isHostSdc(World& w, const std::string& sdcId) {
  const std::vector<std::string> ids = hostSdcIds(w);
  return std::find(ids.begin(), ids.end(), sdcId) != ids.end();
}

// The path is matched as the Gateway sees it, with the leading "/api". The rule has no effect
// until a test hands it to addFault.
gwemu::FaultRule statusFault(const std::string& method, const std::string& path) {
  gwemu::FaultRule rule;
  rule.kind = gwemu::FaultRule::Status;
  rule.method = method;
  rule.path = path;
  rule.status = 500;
  rule.body = kInternalError;
  return rule;
}

// Writes to the requests that exist at the time of the call, so it has to follow addRequest and
// come before mapSnaps reads the settings. The interval is in seconds, while the recorded sleeps
// are in milliseconds.
void setRetries(World& w, int count, int intervalSec) {
  for (size_t i = 0; i < w.requestCount(); ++i) {
    w.request(i).setConfigInt(SMCONFIG_NAME_SNAP_OP_RETRY_COUNT, count);
    w.request(i).setConfigInt(SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC, intervalSec);
  }
}

// Two volumes of one array, each with a snapshot.
void twoSnapshots(World& w, std::string* sys = nullptr) {
  // Callers rely on this order: request 0 belongs to snap-a and request 1 to snap-b, both in the
  // same system.
  const std::string s = w.addSystem();
  const std::string v1 = w.addSourceVolume(s, "data01");
  const std::string v2 = w.addSourceVolume(s, "data02");
  w.addRequest(s, v1, "snap-a");
  w.addRequest(s, v2, "snap-b");
  w.prepareAndSnap();
  if (sys != nullptr) *sys = s;
}

// Must run while the World is still alive and after the last plug-in call of the case, because it
// searches what the requests hold at that moment. Clearing the records first would hide earlier
// output from it.
void expectNoSecrets(World& w) {
  const std::string all = w.everythingHanded();
  EXPECT_EQ(all.find(w.gateway().password()), std::string::npos);
  for (const std::string& token : w.gateway().issuedTokens()) {
    EXPECT_EQ(all.find(token), std::string::npos);
  }
}

// The mount requests of one snapshot, the accepted SDC address read from what
// was sent.
std::vector<Wire> mountWire(World& w, const std::string& snapName, const std::string& ip,
                            const std::string& sdcId) {
  // Call this after mapSnaps has run: the id of the copy, for example of "MNT_snap-a" for
  // "snap-a", is looked up in the emulator and exists only once the copy was made.
  const std::string mount = "MNT_" + snapName;
  const std::string snapId = w.idOf(snapName);
  const std::string mountId = w.idOf(mount);
  const std::string sys = w.gateway().volume(snapId)->systemId;
  // The name is queried twice: first to see whether a mount copy already exists, then, after
  // snapshotVolumes made one, to get its id for the mapping. Bodies are compared as plain text, so
  // the uneven spacing inside the JSON is part of the expectation.
  return {post("types/Volume/instances/action/queryIdByKey", nameQuery(mount)),
          post("instances/System::" + sys + "/action/snapshotVolumes",
               "{\"snapshotDefs\":[{\"volumeId\":\"" + snapId + "\", \"snapshotName\":\"" + mount +
                   "\"}]}"),
          post("types/Volume/instances/action/queryIdByKey", nameQuery(mount)),
          post("types/Sdc/instances/action/queryIdByKey", "{\"ip\":\"" + ip + "\"}"),
          post("instances/Volume::" + mountId + "/action/addMappedSdc",
               "{\"sdcId\":\"" + sdcId + "\",\"allowMultipleMappings\":\"TRUE\"}")};
}

// The address of the n-th SDC query the Gateway received.
std::string sdcQueryIp(World& w, size_t n) {
  // Counts from zero and skips every other kind of request, so n is the position among SDC queries
  // and not among all requests.
  size_t seen = 0;
  for (const Wire& x : w.wire()) {
    if (x.path != "/api/types/Sdc/instances/action/queryIdByKey") continue;
    if (seen++ == n) {
      const std::string head = "{\"ip\":\"";
      // Cuts away the 7 characters of the head and the 2 closing characters. An address of 9
      // characters gives a body of 18, and 18 - 7 - 2 leaves the 9 wanted.
      return x.body.substr(head.size(), x.body.size() - head.size() - 2);
    }
  }
  return "";
}

// Turns an address taken from the wire into the id the mapping request must carry. An address
// without an SDC gives an empty id.
std::string sdcIdAt(World& w, const std::string& ip) {
  for (const gwemu::Sdc& s : w.gateway().sdcs()) {
    if (s.ip == ip) return s.id;
  }
  return "";
}

TEST(Mount, EachSnapshotGetsItsOwnDeviceWhateverTheListingOrder) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "devices listed in reverse" : "devices listed in name order");
    World w;
    twoSnapshots(w);
    // This replaces the World's OS object, so it has to happen before mapSnaps scans, and anything
    // set on the earlier object is gone.
    if (reversed) w.listDevicesReversed();
    // Copied before the mount, so that the comparison after it can show that mapSnaps left the
    // stored text alone.
    const std::string storedA = *w.request(0).metaData(6);
    const std::string storedB = *w.request(1).metaData(6);

    EXPECT_EQ(w.run(w.plugin().mapSnaps), 0);
    // The whole batch shares one login, one system query and one logout. With five requests per
    // snapshot, two snapshots make 2 + 2 * 5 + 1 = 13 requests.
    std::vector<Wire> expected{kLogin, kSystems};
    size_t query = 0;
    for (const char* snap : {"snap-a", "snap-b"}) {
      // Each snapshot is expected to need one SDC query, so query 0 belongs to snap-a and query 1
      // to snap-b. The address is read from the wire because the test does not prescribe which
      // host address is used; the check on isHostSdc below settles that it is one of the host's.
      const std::string ip = sdcQueryIp(w, query++);
      for (const Wire& x : mountWire(w, snap, ip, sdcIdAt(w, ip))) expected.push_back(x);
    }
    expected.push_back(kLogout);
    EXPECT_EQ(w.wire(), expected);

    for (size_t i = 0; i < 2; ++i) {
      const std::string mount = i == 0 ? "MNT_snap-a" : "MNT_snap-b";
      SCOPED_TRACE(mount);
      RecordingSnapInfo& r = w.request(i);
      const std::vector<std::string> sdcs = sdcIdsMapped(w, mount);
      ASSERT_EQ(sdcs.size(), 1u);
      EXPECT_TRUE(isHostSdc(w, sdcs[0]));
      const auto record = deviceRecordOf(w, w.idOf(mount));
      ASSERT_TRUE(record);
      EXPECT_EQ(r.snapDevice(), record->name);
      // State 11 is set before the work and 12 replaces it once the device is found, so a request
      // that stops halfway is left marked as failed.
      EXPECT_EQ(r.states(), (std::vector<int>{11, 12}));
      EXPECT_TRUE(r.errors().empty());
    }
    EXPECT_NE(w.request(0).snapDevice(), w.request(1).snapDevice());
    // The snapshots' own records are what later operations read.
    EXPECT_EQ(w.request(0).metaData(6), storedA);
    EXPECT_EQ(w.request(1).metaData(6), storedB);
    // One wait of ten seconds before the first search serves the whole batch. A second entry would
    // mean a wait per request or a missed first pass.
    EXPECT_EQ(w.env().sleeps(), (std::vector<unsigned>{10000}));
    expectNoSecrets(w);
  }
}

TEST_F(LifecycleTest, MountTriesTheNextAddressWhenOneIsRefused) {
  const std::string sys = world_.addSystem();
  const std::string v = world_.addSourceVolume(sys, "data01");
  RecordingSnapInfo& r = world_.addRequest(sys, v, "snap-a");
  world_.prepareAndSnap();
  const std::vector<std::string> hostIps = world_.hostSdcIps();
  ASSERT_FALSE(hostIps.empty());
  // The group puts an address without an SDC before the host's own.
  r.setConfigString(SMCONFIG_NAME_HOST_IP_GROUP, "192.0.2.1," + hostIps[0]);

  EXPECT_EQ(world_.run(plugin().mapSnaps), 0);
  EXPECT_EQ(sdcQueryIp(world_, 0), "192.0.2.1");
  const std::string second = sdcQueryIp(world_, 1);
  EXPECT_NE(std::find(hostIps.begin(), hostIps.end(), second), hostIps.end());
  // Two addresses were queried but one mapping was sent: a refused address ends at the lookup and
  // does not reach addMappedSdc.
  EXPECT_EQ(world_.pathsEndingWith("/action/addMappedSdc").size(), 1u);
  EXPECT_TRUE(hasLog(r, 2, kMountCmdPrefix,
                     "copy map command failed IP [192.0.2.1]. continue with next IP"));
  EXPECT_EQ(r.states(), (std::vector<int>{11, 12}));
  EXPECT_EQ(r.snapDevice(), deviceRecordOf(world_, world_.idOf("MNT_snap-a"))->name);
}

// On an ESX server the ESX server's SDC decides: the host's own SDC is mapped
// as well, but a mount copy the ESX server cannot see is a failed mount.
TEST(Mount, VmwareTheEsxServersSdcDecides) {
  struct Case {
    const char* label;
    bool esxSdc;
    int result;
    // A failed mapping leaves the single 11 set at the start, because no device search follows to
    // report a state of its own.
    std::vector<int> states;
  };
  const std::vector<Case> cases = {
      {"ESX SDC accepts", true, 0, {11, 12}},
      {"ESX server has no SDC", false, 1, {11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    const std::string sys = w.addSystem();
    std::string device;
    const std::string v = w.addSourceVolume(sys, "data01", &device);
    ZuSimDeviceRecord source;
    ASSERT_TRUE(zuSimFindDevice(w.env().simDir(), device, source));
    RecordingSnapInfo& r = w.addRequest(sys, v, "snap-a");
    // Replaces the plain device name that addRequest set. The VMware form is built from the whole
    // device record, which is why the source record is looked up first, and it must be in place
    // before prepareAndSnap.
    r.setDeviceText(zuSimVmwareDeviceText(source));
    const std::string identifier = "esxname:198.51.100.7,vmkernel:198.51.100.8|fe80::8|";
    r.setHostIdentifierText(identifier);
    w.os().setVmwareMode(true);
    std::string esxSdc;
    // Registered under the VMkernel address, the first one the plug-in queries, so the accepting
    // case needs no fallback to the ESX name.
    if (c.esxSdc) esxSdc = w.gateway().addSdc("198.51.100.8");
    w.prepareAndSnap();

    EXPECT_EQ(w.run(w.plugin().mapSnaps), c.result);
    EXPECT_EQ(r.states(), c.states);
    // The ESX addresses first (VMkernel before the ESX name), then the host's.
    EXPECT_EQ(sdcQueryIp(w, 0), "198.51.100.8");
    const std::vector<std::string> sdcs = sdcIdsMapped(w, "MNT_snap-a");
    if (c.esxSdc) {
      // Two mappings are expected, in the order the addresses were tried: the ESX server's SDC,
      // then one of this host's.
      ASSERT_EQ(sdcs.size(), 2u);
      EXPECT_EQ(sdcs[0], esxSdc);
      EXPECT_TRUE(isHostSdc(w, sdcs[1]));
      const auto record = deviceRecordOf(w, w.idOf("MNT_snap-a"));
      ASSERT_TRUE(record);
      EXPECT_EQ(r.snapDevice(), zuSimVmwareDeviceText(*record));
      // In VMware mode the device listing is asked for with the request's host identifier as its
      // filter.
      for (const std::string& f : w.os().filters()) EXPECT_EQ(f, identifier);
    } else {
      EXPECT_EQ(sdcQueryIp(w, 1), "198.51.100.7");
      // The copy is mapped to the host's own SDC and the request still fails, which shows that
      // this mapping alone does not count as a mount.
      ASSERT_EQ(sdcs.size(), 1u);
      EXPECT_TRUE(isHostSdc(w, sdcs[0]));
      EXPECT_TRUE(hasLog(r, 2, kMountCmdPrefix, "copy map command failed error [1]"));
      EXPECT_TRUE(r.snapDevice().empty());
      EXPECT_EQ(r.errors(), (std::vector<std::pair<int, std::string>>{{60002, kDefaultText}}));
    }
    expectNoSecrets(w);
  }
}

// The search for the mapped device: new devices up to the retry count, then
// every device once; each request ends mounted (12) or failed (11).
TEST(Mount, DeviceSearchRetriesThenLooksAtEveryDevice) {
  struct Case {
    const char* label;
    int retries;
    int intervalSec;
    int heldBackScans;
    int result;
    std::vector<unsigned> sleeps;
    std::vector<int> states;
    bool allDevicesPass;
  };
  // The states are the initial 11 plus one entry per pass. "Never appears" with 2 retries gives 11
  // at the start, 11 for each of two passes over new devices and 11 for the pass over all devices.
  // Its sleeps are the initial 10000 and 1000 after each of the two missed passes. With retry
  // count 0 the pass over all devices is the only search, so no interval is slept.
  const std::vector<Case> cases = {
      {"found on the first pass", 3, 5, 0, 0, {10000}, {11, 12}, false},
      {"held back until the third pass", 5, 5, 2, 0, {10000, 5000, 5000}, {11, 11, 11, 12}, false},
      {"never appears", 2, 1, 100, 1, {10000, 1000, 1000}, {11, 11, 11, 11}, true},
      {"retry count 0", 0, 5, 0, 0, {10000}, {11, 12}, true},
      {"retry count 0, device not shown", 0, 5, 100, 1, {10000}, {11, 11}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    const std::string sys = w.addSystem();
    const std::string v = w.addSourceVolume(sys, "data01");
    RecordingSnapInfo& r = w.addRequest(sys, v, "snap-a");
    w.prepareAndSnap();
    setRetries(w, c.retries, c.intervalSec);
    // Set after prepareAndSnap, so scans made there use up none of the count. The value 100
    // outlasts every pass a case can make.
    w.os().holdBackNewDevices(c.heldBackScans);

    EXPECT_EQ(w.run(w.plugin().mapSnaps), c.result);
    EXPECT_EQ(w.env().sleeps(), c.sleeps);
    EXPECT_EQ(r.states(), c.states);
    EXPECT_EQ(hasLog(r, 1, kMapPrefix, "checking all the devices discovered"), c.allDevicesPass);
    if (c.allDevicesPass) {
      EXPECT_TRUE(hasLog(r, 1, kMapPrefix,
                         c.result == 0 ? "device found from all the devices discovered"
                                       : "device not found from all the devices discovered"));
    }
    if (c.result == 0) {
      EXPECT_EQ(r.snapDevice(), deviceRecordOf(w, w.idOf("MNT_snap-a"))->name);
      EXPECT_TRUE(r.errors().empty());
    } else {
      EXPECT_TRUE(r.snapDevice().empty());
      EXPECT_EQ(r.errors(), (std::vector<std::pair<int, std::string>>{{60002, kDefaultText}}));
    }
    expectNoSecrets(w);
  }
}

// A device listing that answers the copy context's scan and fails from then on.
class ListingFailsAfterFirstScan final : public ZUSO::ZUOSUtil {
 public:
  // Keeps a reference without owning it, so the wrapped object must outlive this one.
  explicit ListingFailsAfterFirstScan(ZUSO::ZUOSUtil& inner) : inner_(inner) {}
  int getDeviceList(const char* filter, const char* vendor, char separator, int capacity,
                    char* buffer) override {
    // Answers without calling the inner object or touching the buffer.
    if (delivered_) return -5;
    const int result = inner_.getDeviceList(filter, vendor, separator, capacity, buffer);
    // Only a result of 0 switches to failing. A first call that returns anything else is passed on
    // as it is, and the next call still reaches the inner object.
    delivered_ = result == 0;
    return result;
  }

 private:
  ZUSO::ZUOSUtil& inner_;
  bool delivered_ = false;
};

// The host stops listing its devices after the mount commands ran: no search
// sees the mount copy, so the batch must report the mount failed instead of
// done with no device recorded.
TEST(Mount, DeviceListingFailingInEverySearchFailsTheMount) {
  // Retry count 2 fails in the passes over new devices and then in the one over all devices; 0
  // goes straight to the latter. Both have to end in the same failure.
  for (int retries : {2, 0}) {
    SCOPED_TRACE("retry count " + std::to_string(retries));
    World w;
    const std::string sys = w.addSystem();
    const std::string v = w.addSourceVolume(sys, "data01");
    RecordingSnapInfo& r = w.addRequest(sys, v, "snap-a");
    w.prepareAndSnap();
    setRetries(w, retries, 1);
    // World::run passes the World's own OS object, so the plug-in is called directly here to put
    // the wrapper in its place.
    ListingFailsAfterFirstScan os(w.os());
    ZUSO::SnapInfo* batch[] = {&r};

    EXPECT_EQ(w.plugin().mapSnaps(batch, 1, &os), 1);
    // The copy exists on the Gateway, so the mount commands did run and the failure comes from the
    // device search.
    EXPECT_TRUE(w.gateway().volumeByName("MNT_snap-a"));
    // A pass whose listing fails adds no state, unlike a pass that ran and missed, so the 11 from
    // the start stands alone for both retry counts.
    EXPECT_EQ(r.states(), (std::vector<int>{11}));
    EXPECT_TRUE(r.snapDevice().empty());
    EXPECT_TRUE(hasLog(r, 2, kFindPrefix, "scan devices failed"));
    EXPECT_TRUE(hasLog(r, 1, kMapPrefix, "device not found from all the devices discovered"));
    EXPECT_EQ(r.errors(), (std::vector<std::pair<int, std::string>>{{60002, kDefaultText}}));
    expectNoSecrets(w);
  }
}

// A second mount of a mounted snapshot reuses the mount copy, accepts the
// standing mapping and recognises the device the host recorded.
TEST_F(LifecycleTest, MountAgainReusesCopyMappingAndDevice) {
  twoSnapshots(world_);
  ASSERT_EQ(world_.run(plugin().mapSnaps), 0);
  // Taken before the second mount to prove that the recorded names outlast both clearRecords and
  // the repeated call.
  const std::string deviceA = world_.request(0).snapDevice();
  const std::string deviceB = world_.request(1).snapDevice();
  world_.clearRecords();

  EXPECT_EQ(world_.run(plugin().mapSnaps), 0);
  EXPECT_TRUE(world_.pathsEndingWith("/action/snapshotVolumes").empty());
  // The mapping request is still sent once per snapshot. That it adds no second mapping shows in
  // the check at the end of the test.
  EXPECT_EQ(world_.pathsEndingWith("/action/addMappedSdc").size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    RecordingSnapInfo& r = world_.request(i);
    EXPECT_EQ(r.states(), (std::vector<int>{11, 12}));
    // The device already recorded is recognised, so the host is not told the same name again.
    EXPECT_EQ(countCalls(r, "setSnapDevice"), 0);
  }
  EXPECT_EQ(world_.request(0).snapDevice(), deviceA);
  EXPECT_EQ(world_.request(1).snapDevice(), deviceB);
  // The "mounted name" in this log text is the volume id of the mount copy, not its MNT_ name.
  EXPECT_TRUE(hasLog(world_.request(0), 2, kFindPrefix,
                     "device already mapped to host device name [" + deviceA + "] mounted name [" +
                         world_.idOf("MNT_snap-a") + "]"));
  EXPECT_EQ(sdcIdsMapped(world_, "MNT_snap-a").size(), 1u);
}

// Unmount removes every mapping and then the mount copy; a failure on the way
// keeps the request "unmount failed" and leaves the mount copy for a retry.
TEST(Unmount, RemovesMappingsThenTheMountCopy) {
  struct Case {
    const char* label;
    bool mounted;
    // Runs after the mount and before the records are cleared, so it can use the id of the mount
    // copy and its own effects stay out of the expected requests.
    std::function<void(World&)> setUp;
    int result;
    // State 15 is set first and 14 follows on success, the same pattern as 11 and 12 for a mount.
    std::vector<int> states;
    bool unmapped;     // removeMappedSdc sent
    bool copyRemoved;  // removeVolume sent and the copy gone
  };
  const std::vector<Case> cases = {
      {"mounted, mapped to two SDCs",
       true,
       [](World& w) {
         // A second mapping beside the one mapSnaps made, so that unmount has to send
         // removeMappedSdc twice before it may remove the copy.
         const std::string other = w.gateway().addSdc("198.51.100.20");
         ASSERT_TRUE(w.gateway().mapVolume(w.idOf("MNT_snap-a"), other));
       },
       0,
       {15, 14},
       true,
       true},
      {"nothing mounted", false, [](World&) {}, 0, {15, 14}, false, false},
      {"unmapping fails",
       true,
       [](World& w) {
         w.gateway().addFault(statusFault(
             "POST", "/api/instances/Volume::" + w.idOf("MNT_snap-a") + "/action/removeMappedSdc"));
       },
       1,
       {15},
       true,
       false},
      {"lookup refused",
       true,
       [](World& w) {
         // A refused lookup must not be taken for "no such copy": the case with nothing mounted
         // succeeds, while this one has to fail.
         w.gateway().addFault(
             statusFault("POST", "/api/types/Volume/instances/action/queryIdByKey"));
       },
       1,
       {15},
       false,
       false},
      {"Hyper-V keeps the mount copy",
       true,
       [](World& w) { w.request(0).setFlags(ZUSO::SNAP_FLAG_HYPERV); },
       0,
       {15, 14},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    const std::string sys = w.addSystem();
    const std::string v = w.addSourceVolume(sys, "data01");
    RecordingSnapInfo& r = w.addRequest(sys, v, "snap-a");
    w.prepareAndSnap();
    const std::string stored = *r.metaData(6);
    if (c.mounted) {
      ASSERT_EQ(w.run(w.plugin().mapSnaps), 0);
    }
    // Read before unmount, since a removed copy can no longer be found by its name.
    const std::string mountId = w.idOf("MNT_snap-a");
    const std::vector<std::string> mappedBefore =
        c.mounted ? sdcIdsMapped(w, "MNT_snap-a") : std::vector<std::string>{};
    c.setUp(w);
    // Read after setUp, so the extra SDC is included and the expected removals follow the
    // emulator's mapping order.
    const std::vector<std::string> mapped = sdcIdsMapped(w, "MNT_snap-a");
    w.clearRecords();

    EXPECT_EQ(w.run(w.plugin().unmapSnaps), c.result);
    EXPECT_EQ(r.states(), c.states);
    std::vector<Wire> expected{
        kLogin, kSystems,
        post("types/Volume/instances/action/queryIdByKey", nameQuery("MNT_snap-a"))};
    // The volume is read once to learn its mappings, then one removal goes out per SDC. With two
    // SDCs and the copy removed, the full list is 3 + 1 + 2 + 1 + 1 = 8 requests.
    if (c.unmapped) {
      expected.push_back(get("instances/Volume::" + mountId));
      for (const std::string& sdc : mapped) {
        expected.push_back(
            post("instances/Volume::" + mountId + "/action/removeMappedSdc",
                 "{\"sdcId\": \"" + sdc + "\",  \"skipApplianceValidation\" : \"TRUE\"}"));
      }
    }
    // Skipped when unmapping failed, so the copy stays for a retry, and under the Hyper-V flag,
    // where the copy is kept although the unmount succeeds.
    if (c.copyRemoved) {
      expected.push_back(
          post("instances/Volume::" + mountId + "/action/removeVolume", removeBody()));
    }
    expected.push_back(kLogout);
    EXPECT_EQ(w.wire(), expected);
    if (c.mounted) {
      EXPECT_EQ(w.gateway().volume(mountId).has_value(), !c.copyRemoved);
    }
    // Also covers the Hyper-V case: the copy still exists there, but without a mapping its device
    // is gone from the host.
    if (c.unmapped && c.result == 0) {
      EXPECT_TRUE(sdcIdsMapped(w, "MNT_snap-a").empty());
      EXPECT_FALSE(deviceRecordOf(w, mountId));
    }
    if (c.result != 0) {
      // After a failure the mappings are as they were, so a later unmount finds the same work to
      // do.
      EXPECT_EQ(sdcIdsMapped(w, "MNT_snap-a"), mapped);
      EXPECT_EQ(r.errors(), (std::vector<std::pair<int, std::string>>{{60003, kDefaultText}}));
    }
    EXPECT_EQ(r.metaData(6), stored);
    expectNoSecrets(w);
    (void)mappedBefore;
  }
}

// The snapshot's record survives mount and unmount, so a delete afterwards
// still removes the snapshot from the array.
TEST_F(LifecycleTest, DeleteAfterMountAndUnmountRemovesTheSnapshot) {
  const std::string sys = world_.addSystem();
  const std::string v = world_.addSourceVolume(sys, "data01");
  RecordingSnapInfo& r = world_.addRequest(sys, v, "snap-a");
  world_.prepareAndSnap();
  const std::string snapId = world_.idOf("snap-a");
  ASSERT_EQ(world_.run(plugin().mapSnaps), 0);
  ASSERT_EQ(world_.run(plugin().unmapSnaps), 0);
  // With the mount copy already gone, the one removeVolume expected below can be for the snapshot
  // alone.
  EXPECT_FALSE(world_.gateway().volumeByName("MNT_snap-a"));
  world_.clearRecords();

  EXPECT_EQ(world_.run(plugin().deleteSnaps), 0);
  // No lookup by name is expected: the snapshot's id comes from what the host request kept, which
  // is why mount and unmount must leave that record intact.
  EXPECT_EQ(
      world_.wire(),
      (std::vector<Wire>{kLogin, kSystems,
                         post("instances/Volume::" + snapId + "/action/removeVolume", removeBody()),
                         kLogout}));
  // As with mount and unmount, one state is set at the start, here 21, and 20 follows once the
  // removal succeeded.
  EXPECT_EQ(r.states(), (std::vector<int>{21, 20}));
  EXPECT_FALSE(world_.gateway().volume(snapId));
}

}  // namespace
}  // namespace e2e
