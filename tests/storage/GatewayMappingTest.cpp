// Mount copies, mapping to SDCs, unmapping, removal and revert against the
// Gateway emulator.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CopyStatus.h"
#include "StorageTestWorld.h"

namespace {

using storagetest::device;
using storagetest::logged;
using storagetest::wire;
using Lines = std::vector<std::string>;

constexpr const char kMapPrefix[] = "ScaleIO CMScaleIOStorageAPI::mapCopyToHost() -";
constexpr const char kUnmapPrefix[] = "ScaleIO CMScaleIOStorageAPI::unmapCopyFromHost() -";
constexpr const char kUnmountPrefix[] = "ScaleIO CMScaleIOStorageAPI::unmountCopyInternal() -";
constexpr const char kDeletePrefix[] = "ScaleIO CMScaleIOStorageAPI::deleteCopy() -";
// The fixture registers its SDC under this address and mounted() sets it as the mapping host, so
// the client's SDC query by IP finds sdc_.
constexpr const char kHostIp[] = "10.9.8.7";

// Builds a canned reply for one method and path. Tests that keep the default times call
// clearFaults before each row, so that a rule does not answer the next one; passing 1 limits the
// rule to the first matching request.
gwemu::FaultRule answer(const std::string& method, const std::string& path, int status,
                        const std::string& body, int times = -1) {
  gwemu::FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.status = status;
  rule.body = body;
  rule.times = times;
  return rule;
}

// Adds a source volume and one SDC to the emulator world that the base class provides. Tests drive
// the real client and then check three things: the requests on the wire, the client's log in host_
// and the volumes left in the emulator.
class MappingTest : public storagetest::GatewayWorld {
 protected:
  MappingTest() {
    source_ = gw().addVolume(system_, pool_, "db01");
    sdc_ = gw().addSdc(kHostIp);
  }

  // A snapshot of the source and its mount copy, made through the client.
  CMStorageDevice mounted(CMScaleIOStorageAPI& api, const std::string& name) {
    CMStorageDevice dev = device({{STORAGE_SERVER_SYSTEM_ID, system_},
                                  {SOURCE_DEVICE_ID, source_},
                                  {TARGET_DEVICE_NAME, name}});
    // createCopy comes first because it stores the snapshot's id in the device properties, and the
    // mount copy is taken from that snapshot. EXPECT is used since this function returns a value.
    EXPECT_EQ(0, api.createCopy(&dev));
    dev.getProperties()[TARGET_DEVICE_MOUNT_NAME] = "MNT_" + name;
    EXPECT_EQ(0, api.mountCopy(&dev));
    dev.getProperties()[TARGET_DEVICE_MAPPING_HOST_IP] = kHostIp;
    // Drops the traffic and log lines of the setup, so that tests can compare the full request
    // list of the call they are about.
    gw().clearRequests();
    host_.clearRecords();
    return dev;
  }

  // Usable only after mountCopy, which stores the mount id in the properties. The action is
  // appended as it is, for example "/action/removeMappedSdc".
  std::string mountPath(CMStorageDevice& dev, const std::string& action) {
    return "/api/instances/Volume::" + dev.getProperties()[TARGET_DEVICE_MOUNT_ID] + action;
  }

  std::string source_;
  std::string sdc_;
};

TEST_F(MappingTest, MountCopyIsFoundByNameAndMappedToTheHostSdc) {
  auto api = client();
  CMStorageDevice dev = device({{STORAGE_SERVER_SYSTEM_ID, system_},
                                {SOURCE_DEVICE_ID, source_},
                                {TARGET_DEVICE_NAME, "s1"}});
  ASSERT_EQ(0, api->createCopy(&dev));
  // A reference into the device, so the checks below see the ids that the client writes during the
  // calls.
  PropertyMap& p = dev.getProperties();
  const std::string snap = p[TARGET_DEVICE_ID];
  p[TARGET_DEVICE_MOUNT_NAME] = "MNT_s1";
  p[TARGET_DEVICE_MAPPING_HOST_IP] = kHostIp;
  gw().clearRequests();

  ASSERT_EQ(0, api->mountCopy(&dev));
  ASSERT_EQ(0, api->getMountedCopyStatus(&dev));
  ASSERT_EQ(0, api->mapCopyToHost(&dev));

  const auto copy = gw().volumeByName("MNT_s1");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->id, p[TARGET_DEVICE_MOUNT_ID]);
  EXPECT_EQ(copy->snapshotGroupId, p[TARGET_DEVICE_MOUNT_GROUP_ID]);
  EXPECT_EQ("true", p[TARGET_DEVICE_MOUNTED]);
  // The first request names the snapshot, not source_, as its volume: the mount copy is a snapshot
  // of a snapshot. The last two requests belong to mapCopyToHost, which must know the SDC's id
  // before it can send addMappedSdc.
  EXPECT_EQ(
      (Lines{"POST /api/instances/System::" + system_ +
                 "/action/snapshotVolumes {\"snapshotDefs\":[{\"volumeId\":\"" + snap +
                 "\", \"snapshotName\":\"MNT_s1\"}]}",
             R"(POST /api/types/Volume/instances/action/queryIdByKey {"name":"MNT_s1"})",
             R"(POST /api/types/Sdc/instances/action/queryIdByKey {"ip":"10.9.8.7"})",
             "POST /api/instances/Volume::" + copy->id + "/action/addMappedSdc {\"sdcId\":\"" +
                 sdc_ + "\",\"allowMultipleMappings\":\"TRUE\"}"}),
      wire(gw()));
  ASSERT_EQ(1u, gw().volume(copy->id)->mappings.size());
  EXPECT_EQ(sdc_, gw().volume(copy->id)->mappings[0].sdcId);
  EXPECT_TRUE(logged(host_, 2, kMapPrefix, "SDC IP address [10.9.8.7]  ID [\"" + sdc_ + "\"]"));

  // Mapping again: the Gateway says it is already mapped, which is done.
  host_.clearRecords();
  EXPECT_EQ(0, api->mapCopyToHost(&dev));
  EXPECT_TRUE(logged(host_, 2, kMapPrefix,
                     "snapshot [" + copy->id + "] already mapped to SDC [\"" + sdc_ + "\"]"));
  // The second call must not add a second entry, even though the request allows multiple mappings.
  EXPECT_EQ(1u, gw().volume(copy->id)->mappings.size());
}

// An answer that is not a non-empty JSON string must stop mapCopyToHost before it sends
// addMappedSdc. The last row does decode, so its map request goes out with the quote escaped
// again, and the call fails because the emulator has no SDC with that id.
TEST_F(MappingTest, SdcAnswerMustBeAJsonString) {
  auto api = client();
  CMStorageDevice dev = mounted(*api, "s1");
  const std::string query = "/api/types/Sdc/instances/action/queryIdByKey";
  struct Case {
    const char* label;
    std::string body;
    int status;
    std::string mapBody;  // empty: no map request may be sent
  };
  const std::vector<Case> cases = {
      {"object", R"({"sdcId":"1"},"x":{)", COPY_FAILED, ""},
      {"unquoted", "d1c2b3a4", COPY_FAILED, ""},
      {"empty string", "\"\"", COPY_FAILED, ""},
      {"empty body", "", COPY_FAILED, ""},
      {"number", "12", COPY_FAILED, ""},
      // A string is put back as a string, escaped.
      {"string with a quote", R"("d1\"c2")", COPY_FAILED,
       R"({"sdcId":"d1\"c2","allowMultipleMappings":"TRUE"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Rules, requests and log lines outlast a row; without clearing them, an earlier answer could
    // be served again and old requests would break the comparison.
    gw().clearFaults();
    gw().clearRequests();
    host_.clearRecords();
    gw().addFault(answer("POST", query, 200, c.body));
    EXPECT_NE(0, api->mapCopyToHost(&dev));
    Lines expected = {"POST " + query + " {\"ip\":\"10.9.8.7\"}"};
    if (!c.mapBody.empty()) {
      expected.push_back("POST " + mountPath(dev, "/action/addMappedSdc") + " " + c.mapBody);
    } else {
      EXPECT_TRUE(logged(host_, 2, kMapPrefix, "JSON response: SDC id not valid [" + c.body + "]"));
    }
    EXPECT_EQ(expected, wire(gw()));
    EXPECT_TRUE(gw().volume(dev.getProperties()[TARGET_DEVICE_MOUNT_ID])->mappings.empty());
  }
}

TEST_F(MappingTest, UnknownHostAddressIsNotMapped) {
  auto api = client();
  CMStorageDevice dev = mounted(*api, "s1");
  dev.getProperties()[TARGET_DEVICE_MAPPING_HOST_IP] = "10.1.1.1";
  // The SDC query's error body is not translated.
  EXPECT_EQ(COPY_FAILED, api->mapCopyToHost(&dev));
  // Only the SDC query was sent. Without an id, no map request may follow.
  EXPECT_EQ(1u, gw().requests().size());
}

TEST_F(MappingTest, TwoSdcsWithTheFirstRemovalFailing) {
  // The first removeMappedSdc is refused: the second mapping must still be
  // removed, and the unmap must not be reported done.
  auto api = client();
  CMStorageDevice dev = mounted(*api, "s1");
  const std::string mountId = dev.getProperties()[TARGET_DEVICE_MOUNT_ID];
  const std::string other = gw().addSdc("10.9.8.8");
  // Mapped directly in the emulator, sdc_ first. The removals below are expected in the same
  // order, so the refused one is sdc_.
  ASSERT_TRUE(gw().mapVolume(mountId, sdc_));
  ASSERT_TRUE(gw().mapVolume(mountId, other));
  gw().clearRequests();
  // Limited to one use, so the second removal reaches the emulator's normal handling and succeeds.
  gw().addFault(answer("POST", mountPath(dev, "/action/removeMappedSdc"), 500,
                       R"({"message":"Internal error","errorCode":1})", 1));

  EXPECT_EQ(COPY_FAILED, api->unmapCopyFromHost(&dev));
  const std::string remove = "POST " + mountPath(dev, "/action/removeMappedSdc");
  EXPECT_EQ(
      (Lines{"GET /api/instances/Volume::" + mountId,
             remove + " {\"sdcId\": \"" + sdc_ + "\",  \"skipApplianceValidation\" : \"TRUE\"}",
             remove + " {\"sdcId\": \"" + other + "\",  \"skipApplianceValidation\" : \"TRUE\"}"}),
      wire(gw()));
  const Lines lines = storagetest::linesOf(host_, kUnmapPrefix);
  // Guards the iterator arithmetic below, which would leave the vector with fewer than two lines.
  // Only the last two lines are pinned: two mappings found, one removed.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ((Lines{"2 unmap failed total mapped  [2] total unmapped [1]", "1 completed"}),
            Lines(lines.end() - 2, lines.end()));
  const auto left = gw().volume(mountId)->mappings;
  // The mapping left over must be the one whose removal was refused, which shows that the loop
  // went on after the failure.
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(sdc_, left[0].sdcId);
}

TEST_F(MappingTest, UnmapBodyFollowsTheUnmapTypeSetting) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> settings;
    std::string bodyAfterId;  // the body after {"sdcId": "<id>"
    const char* foundLine;    // null when the setting is absent
  };
  const std::vector<Case> cases = {
      {"no setting", {}, ",  \"skipApplianceValidation\" : \"TRUE\"}", nullptr},
      {"1",
       {{"nZUScaleIOUnmapType", "1"}},
       "}",
       "Found additional settings [nZUScaleIOUnmapType:1]"},
      {"4",
       {{"nZUScaleIOUnmapType", "4"}},
       ",  \"force\" : \"TRUE\"}",
       "Found additional settings [nZUScaleIOUnmapType:4]"},
  };
  // Created before any settings are written and shared by all cases, so the client has to pick up
  // each new unmap type without being built again.
  auto api = client();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    env_.writeSettings(c.settings);
    // Volumes of earlier cases stay in the emulator, so each case takes its own name: s0, s1, s2.
    CMStorageDevice dev = mounted(*api, "s" + std::to_string(n++));
    const std::string mountId = dev.getProperties()[TARGET_DEVICE_MOUNT_ID];
    ASSERT_TRUE(gw().mapVolume(mountId, sdc_));
    gw().clearRequests();
    EXPECT_EQ(0, api->unmapCopyFromHost(&dev));
    const Lines sent = wire(gw());
    // The first request reads the volume's mappings and the second removes the only one. The size
    // is asserted before sent[1] is used.
    ASSERT_EQ(2u, sent.size());
    // The expected text closes the quote after the id and then adds bodyAfterId. For type 1 that
    // is just the closing brace, giving {"sdcId": "<id>"}.
    EXPECT_EQ("POST " + mountPath(dev, "/action/removeMappedSdc") + " {\"sdcId\": \"" + sdc_ +
                  "\"" + c.bodyAfterId,
              sent[1]);
    EXPECT_TRUE(gw().volume(mountId)->mappings.empty());
    if (c.foundLine != nullptr) {
      EXPECT_TRUE(logged(host_, 1, kUnmapPrefix, c.foundLine));
    }
  }
}

// No mapping and null mappings both mean there is nothing to do, which is success. An entry
// lacking sdcId or sdcIp is a failure, even though the removal body carries only the id. The HTML
// row arrives with status 200, so a good HTTP status alone is not enough.
TEST_F(MappingTest, UnmapOfVolumesWithoutUsableMappings) {
  auto api = client();
  CMStorageDevice dev = mounted(*api, "s1");
  const std::string mountId = dev.getProperties()[TARGET_DEVICE_MOUNT_ID];
  const std::string path = "/api/instances/Volume::" + mountId;
  struct Case {
    const char* label;
    std::string body;  // empty: the emulator's own answer (no mapping)
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no mapping", "", 0, "JSON response: no mapping found for volume [" + mountId + "]"},
      {"null mappings", R"({"id":"x","mappedSdcInfo":null})", 0,
       "JSON response: no mapping found for volume [" + mountId + "]"},
      {"mapping without sdcId", R"({"mappedSdcInfo":[{"sdcIp":"10.9.8.7"}]})", COPY_FAILED,
       "JSON response: sdcId not found"},
      {"mapping without sdcIp", R"({"mappedSdcInfo":[{"sdcId":"d1"}]})", COPY_FAILED,
       "JSON response: sdcIp not found"},
      {"not JSON", "<html></html>", COPY_FAILED, "JSON parsing failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gw().clearFaults();
    gw().clearRequests();
    host_.clearRecords();
    // Without a canned body the emulator answers for the mounted volume itself, which was never
    // mapped.
    if (!c.body.empty()) {
      gw().addFault(answer("GET", path, 200, c.body));
    }
    EXPECT_EQ(c.status, api->unmapCopyFromHost(&dev));
    // In every row the client stops after reading the volume; no removal is sent.
    EXPECT_EQ((Lines{"GET " + path}), wire(gw()));
    EXPECT_TRUE(logged(host_, 2, kUnmapPrefix, c.line));
  }
}

TEST_F(MappingTest, RemovalOfTheMountCopy) {
  auto api = client();
  CMStorageDevice dev = mounted(*api, "s1");
  const std::string mountId = dev.getProperties()[TARGET_DEVICE_MOUNT_ID];
  const std::string remove =
      "POST " + mountPath(dev, "/action/removeVolume") + " {\"removeMode\":\"ONLY_ME\"}";

  // Hyper-V keeps its mount copy: nothing is sent.
  dev.getProperties()[SNAP_CONFIG_OS] = "HYPERV";
  EXPECT_EQ(0, api->unmountCopy(&dev));
  EXPECT_TRUE(gw().requests().empty());
  EXPECT_TRUE(gw().volume(mountId).has_value());

  dev.getProperties()[SNAP_CONFIG_OS] = "LINUX";
  EXPECT_EQ(0, api->unmountCopy(&dev));
  EXPECT_FALSE(gw().volume(mountId).has_value());
  // Already removed counts as done.
  EXPECT_EQ(0, api->unmountCopy(&dev));
  EXPECT_TRUE(
      logged(host_, 2, kUnmountPrefix,
             "clone [" + mountId + "] does not exist in the array. marking delete success"));
  // Two equal requests: the HYPERV call sent none and each LINUX call sent one. The client does
  // not remember the first removal; it sends the request again and treats the Gateway's not-found
  // answer as done.
  EXPECT_EQ((Lines{remove, remove}), wire(gw()));
}

TEST_F(MappingTest, DeletingASnapshotTwice) {
  auto api = client();
  CMStorageDevice dev = device({{STORAGE_SERVER_SYSTEM_ID, system_},
                                {SOURCE_DEVICE_ID, source_},
                                {TARGET_DEVICE_NAME, "s1"}});
  ASSERT_EQ(0, api->createCopy(&dev));
  // Deletion works on the snapshot's own id from createCopy, not on a mount id; no mount copy
  // exists in this test.
  const std::string snap = dev.getProperties()[TARGET_DEVICE_ID];
  gw().clearRequests();
  EXPECT_EQ(0, api->deleteCopy(&dev));
  EXPECT_FALSE(gw().volume(snap).has_value());
  EXPECT_EQ(0, api->deleteCopy(&dev));
  EXPECT_TRUE(
      logged(host_, 2, kDeletePrefix,
             "snapshot [" + snap + "] does not exist in the array. marking delete success"));
  const std::string remove =
      "POST /api/instances/Volume::" + snap + "/action/removeVolume {\"removeMode\":\"ONLY_ME\"}";
  // As with mount copies, the second delete is really sent, and success comes from translating the
  // Gateway's answer.
  EXPECT_EQ((Lines{remove, remove}), wire(gw()));
}

TEST_F(MappingTest, RevertSendsTheSourceInThePathAndTheSnapshotInTheBody) {
  auto api = client();
  CMStorageDevice dev = device({{STORAGE_SERVER_SYSTEM_ID, system_},
                                {SOURCE_DEVICE_ID, source_},
                                {TARGET_DEVICE_NAME, "s1"}});
  ASSERT_EQ(0, api->createCopy(&dev));
  const std::string snap = dev.getProperties()[TARGET_DEVICE_ID];
  // The volume to be overwritten, the source, is addressed in the path, and the snapshot to
  // restore from goes in the body. Swapping the two would revert the wrong volume.
  const std::string path = "/api/instances/Volume::" + source_ + "/action/revertSnapshot";
  const std::string revertBody = "{\"volumeId\":\"" + snap + "\", \"revertMode\":\"copy\"}";
  struct Case {
    const char* label;
    int faultStatus;  // 0: the emulator's own answer
    bool html;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"accepted", 0, false, "", 0},
      {"refused", 401, false, R"({"message":"Unauthorized","httpStatusCode":401,"errorCode":0})",
       COPY_ACCESS_DENIED},
      // An error page carries nothing to translate.
      {"html error page", 500, true, "", COPY_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gw().clearFaults();
    gw().clearRequests();
    // Status 0 installs no rule, so the emulator carries out the revert itself. Both failing rows
    // use the same path and differ in the kind of reply: a JSON error that is translated to
    // COPY_ACCESS_DENIED, or an HTML page that leaves COPY_FAILED.
    if (c.faultStatus != 0) {
      gwemu::FaultRule rule = answer("POST", path, c.faultStatus, c.body);
      rule.kind = c.html ? gwemu::FaultRule::HtmlPage : gwemu::FaultRule::Status;
      gw().addFault(rule);
    }
    EXPECT_EQ(c.status, api->rollbackCopy(&dev));
    // Exactly one request in each row, so a refused revert is not sent again.
    EXPECT_EQ((Lines{storagetest::sent("POST", path, revertBody)}), wire(gw()));
  }
}

}  // namespace
