// The storage server facade over the Gateway emulator: a whole life cycle at
// the wire, the mount check, and what the host may never see.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CMStorageServerScaleIO.h"
#include "CopyStatus.h"
#include "StorageTestWorld.h"

namespace {

using storagetest::device;
using storagetest::logged;
using storagetest::wire;
using Lines = std::vector<std::string>;

// Compared with == further down, so the blank after the dash is needed.
constexpr const char kMountPrefix[] = "ScaleIO StorageServerScaleIO::mountCopy() - ";
// Serves twice: the Sdc is registered with this address, and mapCopy() later finds the Sdc by it.
constexpr const char kHostIp[] = "10.9.8.7";

class StorageServerTest : public storagetest::GatewayWorld {
 protected:
  // init() logs in, so each use puts a login at the head of the recorded requests. The logout
  // follows when the returned pointer goes out of scope. The check is an EXPECT because a fatal
  // one cannot be used in a function that returns a value.
  std::unique_ptr<CMStorageServerScaleIO> server() {
    auto s = std::make_unique<CMStorageServerScaleIO>(gw().address(), gw().user(), gw().password(),
                                                      3, 10, false);
    s->setLogger(&host_);
    EXPECT_EQ(0, s->init());
    return s;
  }
};

TEST_F(StorageServerTest, JourneyAtTheWire) {
  const std::string vol1 = gw().addVolume(system_, pool_, "db01");
  const std::string vol2 = gw().addVolume(system_, pool_, "db02");
  const std::string sdc = gw().addSdc(kHostIp);
  CMStorageDevice d1 = device({{STORAGE_SERVER_SYSTEM_ID, system_},
                               {SOURCE_DEVICE_ID, vol1},
                               {TARGET_DEVICE_NAME, "nightly_1"}});
  CMStorageDevice d2 = device({{STORAGE_SERVER_SYSTEM_ID, system_},
                               {SOURCE_DEVICE_ID, vol2},
                               {TARGET_DEVICE_NAME, "nightly_2"}});
  {
    // The block ends the server's life before the requests are compared. Without it the closing
    // logout would be missing from the list.
    auto s = server();
    ASSERT_EQ(0, s->getConfig(&d1));
    ASSERT_EQ(0, s->prepare(&d1));
    ASSERT_EQ(0, s->prepare(&d2));
    s->addRequest(&d1);
    s->addRequest(&d2);
    ASSERT_EQ(0, s->batchCreateCopy());
    // Makes a snapshot of the snapshot, named "MNT_" plus its name, and then looks it up by that
    // name. It has to follow the batch, which supplies the TARGET_DEVICE_ID used as its source.
    ASSERT_EQ(0, s->mountCopy(&d1));
    // The host is needed from here on: mapCopy() turns the address into an Sdc id before it maps
    // the volume.
    d1.getProperties()[TARGET_DEVICE_MAPPING_HOST_IP] = kHostIp;
    ASSERT_EQ(0, s->mapCopy(&d1));
    ASSERT_EQ(0, s->unmapCopy(&d1));
    ASSERT_EQ(0, s->unmountCopy(&d1));
    // Reverts vol2 from snap2, so it has to come before deleteCopy(), which removes that snapshot.
    ASSERT_EQ(0, s->rollbackCopy(&d2));
    ASSERT_EQ(0, s->deleteCopy(&d2));
  }
  PropertyMap& p1 = d1.getProperties();
  const std::string snap1 = p1[TARGET_DEVICE_ID];
  const std::string snap2 = d2.getProperties()[TARGET_DEVICE_ID];
  const std::string mount = p1[TARGET_DEVICE_MOUNT_ID];
  EXPECT_EQ("MNT_nightly_1", p1[TARGET_DEVICE_MOUNT_NAME]);
  EXPECT_EQ("2.0", p1[STORAGE_SERVER_VERSION]);
  // Both devices went out in one batch and so share a group id.
  EXPECT_EQ(p1[TARGET_DEVICE_GROUP_ID], d2.getProperties()[TARGET_DEVICE_GROUP_ID]);

  auto def = [](const std::string& id, const std::string& name) {
    return "{\"volumeId\":\"" + id + "\", \"snapshotName\":\"" + name + "\"}";
  };
  const std::string snapshotVolumes =
      "POST /api/instances/System::" + system_ + "/action/snapshotVolumes ";
  // Reads as the calls above in order. mountCopy() accounts for two entries, the snapshot and the
  // lookup by name, and the Sdc is looked up by address once, although its id is used for mapping
  // and unmapping. Bodies are compared as text, including the uneven blanks in removeMappedSdc.
  EXPECT_EQ((Lines{
                "GET /api/login",
                "GET /api/types/System/instances",
                "GET /api/instances/Volume::" + vol1,
                "GET /api/instances/Volume::" + vol2,
                snapshotVolumes + "{\"snapshotDefs\":[" + def(vol1, "nightly_1") + "," +
                    def(vol2, "nightly_2") + "]}",
                snapshotVolumes + "{\"snapshotDefs\":[" + def(snap1, "MNT_nightly_1") + "]}",
                R"(POST /api/types/Volume/instances/action/queryIdByKey {"name":"MNT_nightly_1"})",
                R"(POST /api/types/Sdc/instances/action/queryIdByKey {"ip":"10.9.8.7"})",
                "POST /api/instances/Volume::" + mount + "/action/addMappedSdc {\"sdcId\":\"" +
                    sdc + "\",\"allowMultipleMappings\":\"TRUE\"}",
                "GET /api/instances/Volume::" + mount,
                "POST /api/instances/Volume::" + mount + "/action/removeMappedSdc {\"sdcId\": \"" +
                    sdc + "\",  \"skipApplianceValidation\" : \"TRUE\"}",
                "POST /api/instances/Volume::" + mount +
                    "/action/removeVolume {\"removeMode\":\"ONLY_ME\"}",
                "POST /api/instances/Volume::" + vol2 + "/action/revertSnapshot {\"volumeId\":\"" +
                    snap2 + "\", \"revertMode\":\"copy\"}",
                "POST /api/instances/Volume::" + snap2 +
                    "/action/removeVolume {\"removeMode\":\"ONLY_ME\"}",
                "GET /api/logout",
            }),
            wire(gw()));
  for (const gwemu::RecordedRequest& r : gw().requests()) {
    EXPECT_EQ(gw().user(), r.user) << r.path;
  }
  // Unmounting removed the mount copy and deleteCopy() removed snap2. snap1, from which the mount
  // copy was made, has to survive, since the removal is sent with ONLY_ME.
  EXPECT_FALSE(gw().volume(mount).has_value());
  EXPECT_FALSE(gw().volume(snap2).has_value());
  EXPECT_TRUE(gw().volume(snap1).has_value());

  // No secret reaches the host.
  const std::string everything = host_.everything();
  EXPECT_EQ(std::string::npos, everything.find(gw().password()));
  for (const std::string& token : gw().issuedTokens()) {
    EXPECT_EQ(std::string::npos, everything.find(token));
  }
}

TEST_F(StorageServerTest, MountCopyMustBeFoundAfterItWasMade) {
  const std::string vol = gw().addVolume(system_, pool_, "db01");
  const std::string query = "/api/types/Volume/instances/action/queryIdByKey";
  struct Case {
    const char* label;
    std::string name;
    int faultStatus;  // on the lookup by name; 0: none
    std::string faultBody;
    int status;
    std::string line;  // level 2 line of the facade; empty: none
    const char* mounted;
  };
  // An absent copy is a normal answer for the lookup, but here it was made a moment ago, so
  // mountCopy() turns it into COPY_FAILED and leaves the flag "false". A refused lookup says
  // nothing about the copy: its own result is returned and the flag keeps "old". With an empty
  // name the copy is called just "MNT_".
  const std::vector<Case> cases = {
      {"named", "s1", 0, "", 0, "", "true"},
      {"empty name", "", 0, "", 0, "", "true"},
      {"not found after making", "s2", 500,
       R"({"message":"Could not find the volume","httpStatusCode":500,"errorCode":79})",
       COPY_FAILED, "could not find the target mount device", "false"},
      // The lookup is refused: the copy may exist, so the failure is passed up.
      {"lookup refused", "s3", 401,
       R"({"message":"Unauthorized","httpStatusCode":401,"errorCode":0})", COPY_ACCESS_DENIED,
       "storage API get mounted copy failed error [8]", "old"},
  };
  auto s = server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gw().clearFaults();
    host_.clearRecords();
    // The row with the empty name still needs a snapshot to mount, so that one is created as
    // "base" and the name is emptied afterwards.
    CMStorageDevice snap = device({{STORAGE_SERVER_SYSTEM_ID, system_},
                                   {SOURCE_DEVICE_ID, vol},
                                   {TARGET_DEVICE_NAME, c.name.empty() ? "base" : c.name}});
    ASSERT_EQ(0, s->createCopy(&snap));
    PropertyMap& p = snap.getProperties();
    p[TARGET_DEVICE_NAME] = c.name;
    p[TARGET_DEVICE_MOUNTED] = "old";
    // Added after createCopy() and for the lookup path alone, so the mount copy is really made and
    // just the search for it fails.
    if (c.faultStatus != 0) {
      gwemu::FaultRule rule;
      rule.method = "POST";
      rule.path = query;
      rule.status = c.faultStatus;
      rule.body = c.faultBody;
      gw().addFault(rule);
    }
    EXPECT_EQ(c.status, s->mountCopy(&snap));
    EXPECT_EQ("MNT_" + c.name, p[TARGET_DEVICE_MOUNT_NAME]);
    EXPECT_EQ(c.mounted, p[TARGET_DEVICE_MOUNTED]);
    // Holds in the failing rows too: mountCopy() does not remove the copy when the lookup fails,
    // so it stays on the Gateway.
    EXPECT_TRUE(gw().volumeByName("MNT_" + c.name).has_value());
    if (!c.line.empty()) {
      bool found = false;
      for (const hostkit::LogLine& l : host_.logs()) {
        // rfind() with position 0 can match only at the start, so this asks whether the text
        // begins with the expected line, and more may follow it.
        found = found || (l.level == 2 && l.prefix == kMountPrefix && l.text.rfind(c.line, 0) == 0);
      }
      EXPECT_TRUE(found) << c.line;
    }
  }
}

TEST_F(StorageServerTest, FailuresAreLoggedAndPassedUp) {
  // One logged-in server is used for all rows, so a failed call must leave it fit for the next.
  auto s = server();
  struct Case {
    const char* label;
    std::function<int(CMStorageServerScaleIO&, CMStorageDevice*)> run;
    PropertyMap props;
    int status;
    std::string prefix;
    std::string line;
  };
  const std::string gone = "00000000deadbeef";
  // The facade returns the API's result unchanged and logs it in brackets: [1] goes with
  // COPY_FAILED and [4] with COPY_VOLUME_NOT_FOUND. The empty batch ignores the device, since it
  // works on the queue alone.
  const std::vector<Case> cases = {
      {"prepare of an unknown volume",
       [](CMStorageServerScaleIO& x, CMStorageDevice* d) { return x.prepare(d); },
       {{SOURCE_DEVICE_ID, gone}},
       COPY_FAILED,
       "ScaleIO CMStorageServerScaleIO::prepare() -",
       "storage API get source device failed error [1]"},
      {"revert from an unknown snapshot",
       [](CMStorageServerScaleIO& x, CMStorageDevice* d) { return x.rollbackCopy(d); },
       {{SOURCE_DEVICE_ID, gone}, {TARGET_DEVICE_ID, gone}},
       COPY_VOLUME_NOT_FOUND,
       "ScaleIO CMStorageServerScaleIO::rollbackCopy() - ",
       "storage API rollback copy failed error [4]"},
      {"empty batch",
       [](CMStorageServerScaleIO& x, CMStorageDevice*) { return x.batchCreateCopy(); },
       {},
       COPY_FAILED,
       "ScaleIO CMStorageServerScaleIO::batchCreateCopy() -",
       "storage AP IbatchCreateCopy failed [1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host_.clearRecords();
    CMStorageDevice d = device(c.props);
    EXPECT_EQ(c.status, c.run(*s, &d));
    EXPECT_TRUE(logged(host_, 2, c.prefix, c.line));
  }
}

}  // namespace
