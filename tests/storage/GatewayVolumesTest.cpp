// Volume lookup, snapshot creation in one batch, snapshot existence through
// the VTree cache and lookups by name, against the Gateway emulator.
#include <gtest/gtest.h>

#include <functional>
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

// The prefix names the method that logs, not always the one a test calls: the cache lines of
// getCopyStatus() appear under getCopies().
constexpr const char kGetDevicePrefix[] = "ScaleIO CMScaleIOStorageAPI::getdevice() -";
constexpr const char kBatchPrefix[] = "ScaleIO CMScaleIOStorageAPI::batchCreateCopy() -";
constexpr const char kGetCopiesPrefix[] = "ScaleIO CMScaleIOStorageAPI::getCopies() -";

// Builds a canned answer for one method and path, for replies the emulator would not give by
// itself. A rule stays in force after addFault(), so tests that loop over rows call clearFaults()
// before each.
gwemu::FaultRule answer(const std::string& method, const std::string& path, int status,
                        const std::string& body) {
  gwemu::FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.status = status;
  rule.body = body;
  return rule;
}

// Snapshots are made through the client and not planted in the emulator, so they belong to the
// VTree of their source volume. The price is that their requests are recorded too, and a test that
// counts requests has to clear them afterwards.
class VolumesTest : public storagetest::GatewayWorld {
 protected:
  // A snapshot of the volume made through the client; returns its id.
  std::string snapshot(CMScaleIOStorageAPI& api, const std::string& volumeId,
                       const std::string& name) {
    CMStorageDevice dev = device({{STORAGE_SERVER_SYSTEM_ID, system_},
                                  {SOURCE_DEVICE_ID, volumeId},
                                  {TARGET_DEVICE_NAME, name}});
    // EXPECT and not ASSERT, because the fatal googletest macros return without a value and so
    // cannot be used in a function that returns a string.
    EXPECT_EQ(0, api.createCopy(&dev));
    return dev.getProperties()[TARGET_DEVICE_ID];
  }
};

// The device starts with nothing but the volume id, so the other three properties can come only
// from the answer.
TEST_F(VolumesTest, GetdeviceReadsNameVTreeAndPool) {
  const std::string vol = gw().addVolume(system_, pool_, "db01");
  auto api = client();
  CMStorageDevice dev = device({{SOURCE_DEVICE_ID, vol}});
  ASSERT_EQ(0, api->getdevice(&dev));
  PropertyMap& p = dev.getProperties();
  EXPECT_EQ("db01", p[SOURCE_DEVICE_NAME]);
  EXPECT_EQ(gw().volume(vol)->vtreeId, p[SOURCE_DEVICE_VTREE_ID]);
  EXPECT_EQ(pool_, p[SOURCE_DEVICE_STORAGE_POOL_ID]);
  // The list holds the lookup alone, so client() leaves no login request of its own in the record.
  EXPECT_EQ((Lines{"GET /api/instances/Volume::" + vol}), wire(gw()));
  // This line is logged at level 2 although the call succeeded, so level 2 alone does not mean
  // failure.
  EXPECT_TRUE(logged(host_, 2, kGetDevicePrefix, "JSON response : source device name [db01]"));
}

TEST_F(VolumesTest, GetdeviceAnswersThatAreNotUsable) {
  const std::string vol = gw().addVolume(system_, pool_, "db01");
  const std::string path = "/api/instances/Volume::" + vol;
  struct Case {
    const char* label;
    std::string id;
    std::string body;  // empty: the emulator's own answer
    int status;
    std::string line;  // a level 2 line that must be logged
    // What the call must have stored by the time it returned, apart from the id it was given. A
    // failed call may leave some properties set.
    PropertyMap written;
  };
  // Name, VTree and pool are stored as they are read, and the first unusable one ends the call:
  // without a storagePoolId the name and the VTree stay written, with a number for a name nothing
  // does. In the last row "/" becomes %2F and "?" becomes %3F, so the id stays a single path
  // segment and cannot reach another resource.
  const std::vector<Case> cases = {
      {"no storagePoolId",
       vol,
       R"({"name":"db01","vtreeId":"7a00000000000001"})",
       COPY_FAILED,
       "JSON response: storagePoolId  not found",
       {{SOURCE_DEVICE_NAME, "db01"}, {SOURCE_DEVICE_VTREE_ID, "7a00000000000001"}}},
      {"name not a text",
       vol,
       R"({"name":5,"vtreeId":"7a","storagePoolId":"p"})",
       COPY_FAILED,
       "JSON response: volume name  not found",
       {}},
      {"not an object", vol, "[]", COPY_FAILED, "JSON parsing failed", {}},
      // The error body is not translated: the REST client's result comes back.
      {"unknown volume",
       "00000000deadbeef",
       "",
       COPY_FAILED,
       "REST GET failed url [" + url("instances/Volume::00000000deadbeef") + "]",
       {}},
      {"id with path marks",
       "1a/../x?y",
       "",
       COPY_FAILED,
       "REST GET failed url [" + url("instances/Volume::1a%2F..%2Fx%3Fy") + "]",
       {}},
  };
  auto api = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gw().clearFaults();
    host_.clearRecords();
    if (!c.body.empty()) {
      // The rule is tied to the path of the existing volume. The rows with other ids have no body
      // and get the emulator's own answer.
      gw().addFault(answer("GET", path, 200, c.body));
    }
    CMStorageDevice dev = device({{SOURCE_DEVICE_ID, c.id}});
    EXPECT_EQ(c.status, api->getdevice(&dev));
    PropertyMap expected = c.written;
    expected[SOURCE_DEVICE_ID] = c.id;
    // The whole map is compared, so a property written by mistake fails the row as well.
    EXPECT_EQ(expected, dev.getProperties());
    EXPECT_TRUE(logged(host_, 2, kGetDevicePrefix, c.line));
  }
}

// One group needs one request: the definitions go out in the order of addRequest(), and the ids
// that come back are matched to the devices by position.
TEST_F(VolumesTest, BatchOfThreeIsOneRequestInQueueOrder) {
  const std::string a = gw().addVolume(system_, pool_, "a");
  const std::string b = gw().addVolume(system_, pool_, "b");
  const std::string c = gw().addVolume(system_, pool_, "c");
  auto api = client();
  std::vector<CMStorageDevice> devs;
  // The queue order c, a, b differs from the order in which the volumes were made and from the
  // order of their names, so sorting anywhere on the way would show.
  for (const auto& [vol, name] : {std::pair{c, "snap_c"}, {a, "snap_a"}, {b, "snap_b"}}) {
    devs.push_back(device({{STORAGE_SERVER_SYSTEM_ID, system_},
                           {SOURCE_DEVICE_ID, vol},
                           {TARGET_DEVICE_NAME, name}}));
  }
  // Queued in a second loop on purpose: addRequest() takes a pointer and the results are written
  // through it later, while a push_back() that grows the vector would move the devices and leave
  // such pointers dangling.
  for (CMStorageDevice& d : devs) {
    api->addRequest(&d);
  }
  ASSERT_EQ(0, api->batchCreateCopy());

  // Bodies are compared as text, so the blank before "snapshotName" counts.
  EXPECT_EQ((Lines{"POST /api/instances/System::" + system_ +
                   "/action/snapshotVolumes {\"snapshotDefs\":[{\"volumeId\":\"" + c +
                   "\", \"snapshotName\":\"snap_c\"},{\"volumeId\":\"" + a +
                   "\", \"snapshotName\":\"snap_a\"},{\"volumeId\":\"" + b +
                   "\", \"snapshotName\":\"snap_b\"}]}"}),
            wire(gw()));
  // Snapshots of one request share a group id, so the id of any one of them serves for all three
  // devices.
  const std::string group = gw().volumeByName("snap_c")->snapshotGroupId;
  EXPECT_FALSE(group.empty());
  const char* names[] = {"snap_c", "snap_a", "snap_b"};
  for (size_t i = 0; i < devs.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // The emulator is asked by name, independently of the order, which is what reveals an id
    // handed to the wrong device.
    EXPECT_EQ(gw().volumeByName(names[i])->id, devs[i].getProperties()[TARGET_DEVICE_ID]);
    EXPECT_EQ(group, devs[i].getProperties()[TARGET_DEVICE_GROUP_ID]);
  }
}

TEST_F(VolumesTest, ShortVolumeIdListWritesNothing) {
  // The Gateway answers two ids for three definitions: matching by position
  // would give a device another volume's snapshot, so no device gets one.
  gw().setShortVolumeIdList(true);
  auto api = client();
  std::vector<CMStorageDevice> devs;
  for (const char* name : {"a", "b", "c"}) {
    devs.push_back(device({{STORAGE_SERVER_SYSTEM_ID, system_},
                           {SOURCE_DEVICE_ID, gw().addVolume(system_, pool_, name)},
                           {TARGET_DEVICE_NAME, std::string("snap_") + name}}));
  }
  for (CMStorageDevice& d : devs) {
    api->addRequest(&d);
  }
  // Three definitions went out and two ids came back. The counts have to be compared before the
  // first write, or the earlier devices would already hold ids.
  EXPECT_EQ(COPY_FAILED, api->batchCreateCopy());
  EXPECT_TRUE(
      logged(host_, 2, kBatchPrefix, "JSON response: volumeIdList  requested[3] received[2]"));
  for (CMStorageDevice& d : devs) {
    // count() tells a missing key from one with an empty value, so even a blank entry would fail
    // here.
    EXPECT_EQ(0u, d.getProperties().count(TARGET_DEVICE_ID));
    EXPECT_EQ(0u, d.getProperties().count(TARGET_DEVICE_GROUP_ID));
  }
}

TEST_F(VolumesTest, EmptyBatchSendsNothing) {
  auto api = client();
  // An empty queue is a failure and not a silent success, and it is noticed before anything is
  // sent.
  EXPECT_EQ(COPY_FAILED, api->batchCreateCopy());
  EXPECT_TRUE(gw().requests().empty());
}

TEST_F(VolumesTest, SnapshotNameReachesTheGatewayAsWritten) {
  const std::string vol = gw().addVolume(system_, pool_, "db01");
  const std::string name = "nightly \"full\" \\ run";
  auto api = client();
  const std::string id = snapshot(*api, vol, name);
  // Has to be fatal, because the next line dereferences the optional.
  ASSERT_TRUE(gw().volumeByName(name).has_value());
  EXPECT_EQ(gw().volumeByName(name)->id, id);
  EXPECT_EQ((Lines{"POST /api/instances/System::" + system_ +
                   "/action/snapshotVolumes {\"snapshotDefs\":[{\"volumeId\":\"" + vol +
                   R"(", "snapshotName":"nightly \"full\" \\ run"}]})"}),
            wire(gw()));
}

// The first status call fetches all volumes of the VTree, and the later calls for the same VTree
// are answered from that list, also when the snapshot is not in it.
TEST_F(VolumesTest, ExistenceOfTwoSnapshotsOfOneVTreeCostsOneRequest) {
  const std::string vol = gw().addVolume(system_, pool_, "db01");
  auto api = client();
  const std::string s1 = snapshot(*api, vol, "s1");
  const std::string s2 = snapshot(*api, vol, "s2");
  const std::string vtree = gw().volume(vol)->vtreeId;
  // Drops the two snapshot requests and their log lines, so that the single VTree request below
  // can be counted.
  gw().clearRequests();
  host_.clearRecords();

  CMStorageDevice d1 = device({{SOURCE_DEVICE_VTREE_ID, vtree}, {TARGET_DEVICE_ID, s1}});
  CMStorageDevice d2 = device({{SOURCE_DEVICE_VTREE_ID, vtree}, {TARGET_DEVICE_ID, s2}});
  CMStorageDevice gone = device({{SOURCE_DEVICE_VTREE_ID, vtree},
                                 {TARGET_DEVICE_ID, "00000000deadbeef"},
                                 {TARGET_DEVICE_STATUS, "previous"}});
  ASSERT_EQ(0, api->getCopyStatus(&d1));
  ASSERT_EQ(0, api->getCopyStatus(&d2));
  // A snapshot missing from a known VTree is not an error: the call returns 0 and leaves the
  // status as it was. Callers have to look for "available" in the property and not rely on the
  // result.
  ASSERT_EQ(0, api->getCopyStatus(&gone));
  EXPECT_EQ("available", d1.getProperties()[TARGET_DEVICE_STATUS]);
  EXPECT_EQ("available", d2.getProperties()[TARGET_DEVICE_STATUS]);
  EXPECT_EQ("previous", gone.getProperties()[TARGET_DEVICE_STATUS]);
  EXPECT_EQ((Lines{"GET /api/instances/VTree::" + vtree + "/relationships/Volume"}), wire(gw()));
  EXPECT_TRUE(logged(host_, 1, kGetCopiesPrefix,
                     "vtree and target device found in cache [" + vtree + "@" + s2 + "]"));
  EXPECT_TRUE(
      logged(host_, 1, kGetCopiesPrefix,
             "vtree found target device not found in cache [" + vtree + "@00000000deadbeef]"));

  // A VTree id that only begins like a cached one, or none at all, is asked.
  struct Case {
    const char* label;
    std::string vtree;
  };
  // s1 is in the cache under its full VTree id, so a match on the snapshot id alone, or on the
  // beginning of the key, would answer "available" without a request.
  const std::vector<Case> cases = {{"empty VTree id", ""}, {"prefix", vtree.substr(0, 8)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gw().clearRequests();
    CMStorageDevice d = device({{SOURCE_DEVICE_VTREE_ID, c.vtree}, {TARGET_DEVICE_ID, s1}});
    // Unlike the missing snapshot above, a VTree that the Gateway does not know gives an error,
    // and no status key is created.
    EXPECT_EQ(COPY_VOLUME_NOT_FOUND, api->getCopyStatus(&d));
    EXPECT_EQ(0u, d.getProperties().count(TARGET_DEVICE_STATUS));
    EXPECT_EQ((Lines{"GET /api/instances/VTree::" + c.vtree + "/relationships/Volume"}),
              wire(gw()));
  }
}

class FullVTreeTest : public storagetest::GatewayWorld {
 protected:
  // Static because it runs as an argument of the base constructor, when no part of the object
  // exists yet. The limit has to be in the options before the emulator is set up.
  static testsupport::GatewayTestEnv::Options smallVTrees() {
    testsupport::GatewayTestEnv::Options options;
    options.gateway.snapshotsPerVTree = 2;
    return options;
  }
  FullVTreeTest() : GatewayWorld(smallVTrees()) {}
};

TEST_F(FullVTreeTest, FullVTreeRefusesTheSnapshot) {
  const std::string vol = gw().addVolume(system_, pool_, "db01");
  int status = 0;
  int made = 0;
  // s0 and s1 fit the limit of two and s2 is refused. The increment still runs after the refused
  // pass, so made ends at 3: it counts attempts, not snapshots. The bound of 10 ends the loop if
  // no refusal ever comes.
  for (; made < 10 && status == 0; ++made) {
    // A new client for each pass starts with an empty queue, so it cannot hold a pointer to the
    // dev of an earlier pass, which is gone by then.
    auto api = client();
    CMStorageDevice dev = device({{STORAGE_SERVER_SYSTEM_ID, system_},
                                  {SOURCE_DEVICE_ID, vol},
                                  {TARGET_DEVICE_NAME, "s" + std::to_string(made)}});
    api->addRequest(&dev);
    status = api->batchCreateCopy();
  }
  EXPECT_EQ(COPY_TOO_MANY_VOLUMES_IN_VTREE, status);
  EXPECT_EQ(3, made);
}

TEST_F(VolumesTest, LookupByName) {
  const std::string snap = gw().addVolume(system_, pool_, "snapA");
  const std::string mount = gw().addVolume(system_, pool_, "MNT_snapA");
  const std::string path = "/api/types/Volume/instances/action/queryIdByKey";
  // The two lookups differ in the property keys they read and write and in the method called. With
  // those in a table, both run through the same cases and have to behave alike.
  struct Op {
    const char* label;
    const char* nameKey;
    const char* idKey;
    const char* flagKey;
    std::string name;
    std::string id;
    std::function<int(CMScaleIOStorageAPI&, CMStorageDevice*)> run;
  };
  const std::vector<Op> ops = {
      {"created copy", TARGET_DEVICE_NAME, TARGET_DEVICE_ID, TARGET_DEVICE_CREATED, "snapA", snap,
       [](CMScaleIOStorageAPI& a, CMStorageDevice* d) { return a.getCreatedCopyStatus(d); }},
      {"mounted copy", TARGET_DEVICE_MOUNT_NAME, TARGET_DEVICE_MOUNT_ID, TARGET_DEVICE_MOUNTED,
       "MNT_snapA", mount,
       [](CMScaleIOStorageAPI& a, CMStorageDevice* d) { return a.getMountedCopyStatus(d); }},
  };
  struct Case {
    const char* label;
    // Rows with a canned answer use a name that exists, so a result of "false" or a failure there
    // comes from the answer and not from a missing volume.
    bool known;       // the name exists on the Gateway
    int faultStatus;  // 0: the emulator's own answer
    std::string faultBody;
    int status;
    const char* flag;  // expected flag; null: untouched
    bool idFound;
  };
  // There are three outcomes: found, absent, and not known. Absent is a success with the flag
  // "false"; not known returns an error and leaves the flag alone. The HTTP status does not decide
  // it: a 500 with errorCode 3 means absent, a 500 with errorCode 1 is a failure.
  const std::vector<Case> cases = {
      {"found", true, 0, "", 0, "true", true},
      {"not found", false, 0, "", 0, "false", false},
      {"not found, old release", true, 500,
       R"({"message":"Not found","httpStatusCode":500,"errorCode":3})", 0, "false", false},
      // Not knowing is not "absent": the caller must see the failure.
      {"refused", true, 401, R"({"message":"Unauthorized","httpStatusCode":401,"errorCode":0})",
       COPY_ACCESS_DENIED, nullptr, false},
      {"gateway error", true, 500, R"({"message":"Internal error","errorCode":1})", COPY_FAILED,
       nullptr, false},
      {"answer unquoted", true, 200, "1a2b3c4d", COPY_FAILED, nullptr, false},
      {"answer empty string", true, 200, "\"\"", COPY_FAILED, nullptr, false},
      {"answer object", true, 200, R"({"id":"1a"})", COPY_FAILED, nullptr, false},
  };
  auto api = client();
  for (const Op& op : ops) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.label) + ": " + c.label);
      gw().clearFaults();
      gw().clearRequests();
      if (c.faultStatus != 0) {
        gw().addFault(answer("POST", path, c.faultStatus, c.faultBody));
      }
      const std::string name = c.known ? op.name : "nosuchname";
      // Seeding the id and the flag makes an untouched property visible. It also shows that an
      // absent volume keeps its old id, so the flag has to be read before the id is used.
      CMStorageDevice dev = device({{op.nameKey, name}, {op.idKey, "old-id"}, {op.flagKey, "old"}});
      EXPECT_EQ(c.status, op.run(*api, &dev));
      PropertyMap& p = dev.getProperties();
      EXPECT_EQ(c.flag != nullptr ? c.flag : "old", p[op.flagKey]);
      EXPECT_EQ(c.idFound ? op.id : "old-id", p[op.idKey]);
      // Exactly one request in every row: a failed lookup is not tried again, and an earlier
      // result for the same name is not reused.
      EXPECT_EQ((Lines{storagetest::sent("POST", path, R"({"name":")" + name + R"("})")}),
                wire(gw()));
    }
  }
}

}  // namespace

namespace {

class OldReleaseTest : public storagetest::GatewayWorld {
 protected:
  // Static for the same reason as smallVTrees(): it is called before the base class is
  // constructed.
  static testsupport::GatewayTestEnv::Options oldRelease() {
    testsupport::GatewayTestEnv::Options options;
    options.gateway.oldRelease = true;
    return options;
  }
  OldReleaseTest() : GatewayWorld(oldRelease()) {}
};

// Here the emulator itself answers in the old manner, where the table in LookupByName uses a
// canned body. Both lookups must take that answer as absent and return 0.
TEST_F(OldReleaseTest, UnknownNamesAnsweredWithCode3AreAbsent) {
  auto api = client();
  CMStorageDevice created = device({{TARGET_DEVICE_NAME, "nosuchname"}});
  EXPECT_EQ(0, api->getCreatedCopyStatus(&created));
  EXPECT_EQ("false", created.getProperties()[TARGET_DEVICE_CREATED]);
  CMStorageDevice mounted = device({{TARGET_DEVICE_MOUNT_NAME, "MNT_nosuchname"}});
  EXPECT_EQ(0, api->getMountedCopyStatus(&mounted));
  EXPECT_EQ("false", mounted.getProperties()[TARGET_DEVICE_MOUNTED]);
  // No id was seeded, so this checks that an absent copy does not gain even an empty id entry.
  EXPECT_EQ(0u, mounted.getProperties().count(TARGET_DEVICE_MOUNT_ID));
}

}  // namespace
