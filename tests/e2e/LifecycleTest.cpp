// The snapshot life cycle through the exported functions, the recording host
// and the Gateway emulator over HTTPS: prepare, snapshot, delete, reconcile,
// revert, and the batch checks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LifecycleWorld.h"

namespace e2e {
namespace {

using hostkit::RecordingSnapInfo;

// Runs the plugin's exported functions against an emulated Gateway and compares the result, the
// states and errors each request received, and the calls on the wire. The steps build on each
// other: prepare stores the source volume as metadata 6, snap adds the snapshot to that text, and
// delete, reconcile and revert run on requests left in that condition. Tests of the later steps
// therefore make real snapshots first and compare only what is recorded afterwards. An operation
// writes its start or failure state first and its success state last, so a list that ends early
// shows a failure.
const char kDefaultText[] = "snap operation failed. please check logs for more details.";
const char kMultipleArraysText[] =
    "snap operation failed. Access Denied. multiple array devices not supported.";
const char kLoginFailedText[] =
    "snap operation login failed. Please check following:(1) correct gateway IP and MDM "
    "credentials in the array management. (2) EMC Services are running on gateway machine.(3) "
    "correct MDM IP in the gateway configuration.";

const char kPreCheckPrefix[] = "SCALEIO CMCopyServerScaleIO::preCheck() -";
const char kProcessPrefix[] = "SCALEIO CMCopyServerScaleIO::processCmdList() -";

// The text prepare must store, compared byte for byte. Blanks count: there is one after each of
// the first two commas and none after the later ones.
std::string prepareText(const gwemu::Volume& v) {
  return "{\"META_DATA_VERSION\":\"1.0\", \"SOURCE_DEVICE_ID\":\"" + v.id +
         "\", \"SOURCE_DEVICE_NAME\":\"" + v.name + "\",\"SOURCE_DEVICE_VTREE_ID\":\"" + v.vtreeId +
         "\",\"SOURCE_DEVICE_STORAGE_POOL_ID\":\"" + v.storagePoolId + "\"}";
}

// Snap keeps the prepare text and adds three target fields to it, so the source part has to come
// from the volume as it was at prepare time.
std::string createText(const gwemu::Volume& source, const gwemu::Volume& snap) {
  std::string text = prepareText(source);
  // Drops the closing brace so that more fields can follow; the last line puts it back.
  text.pop_back();
  return text + ",\"TARGET_DEVICE_ID\":\"" + snap.id + "\",\"TARGET_DEVICE_NAME\":\"" + snap.name +
         "\",\"TARGET_DEVICE_GROUP_ID\":\"" + snap.snapshotGroupId + "\"}";
}

// Changes the first match only. If there is none, the test fails with both texts in the message
// and the text comes back unchanged, because replace() would throw for a position of npos.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " not in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Paths given here start with "/api/", unlike those in the expected wire lists. Status and body
// are left at their defaults by the HTML page and dropped connection rules.
gwemu::FaultRule fault(gwemu::FaultRule::Kind kind, const std::string& method,
                       const std::string& path, int status = 500, const std::string& body = "") {
  gwemu::FaultRule rule;
  rule.kind = kind;
  rule.method = method;
  rule.path = path;
  rule.status = status;
  rule.body = body;
  return rule;
}

const char kInternalError[] =
    "{\"message\":\"Internal error\",\"httpStatusCode\":500,\"errorCode\":0}";

// Looks for the Gateway password and each token it issued in everything the world has handed out.
// It has to run after the operation, when the tokens of that run are known.
void expectNoSecrets(World& w) {
  const std::string all = w.everythingHanded();
  EXPECT_EQ(all.find(w.gateway().password()), std::string::npos);
  for (const std::string& token : w.gateway().issuedTokens()) {
    EXPECT_EQ(all.find(token), std::string::npos);
  }
}

// Both requests share one session. Prepare asks for each volume separately, but snap sends a
// single call with two definitions, in the order the requests were added. That one call is why the
// two snapshots end up with the same group id.
TEST_F(LifecycleTest, SnapshotOfTwoVolumesOfOneArray) {
  const std::string sys = world_.addSystem();
  const std::string v1 = world_.addSourceVolume(sys, "data01");
  const std::string v2 = world_.addSourceVolume(sys, "data02");
  RecordingSnapInfo& a = world_.addRequest(sys, v1, "snap-a");
  RecordingSnapInfo& b = world_.addRequest(sys, v2, "snap-b");

  ASSERT_EQ(world_.run(plugin().prepareDevices), 0);
  // Copied before snap runs, so the expected texts describe the source volumes as prepare saw
  // them.
  const gwemu::Volume src1 = *world_.gateway().volume(v1);
  const gwemu::Volume src2 = *world_.gateway().volume(v2);
  EXPECT_EQ(a.states(), (std::vector<int>{2, 1}));
  EXPECT_EQ(b.states(), (std::vector<int>{2, 1}));
  EXPECT_EQ(a.metaData(6), prepareText(src1));
  EXPECT_EQ(b.metaData(6), prepareText(src2));
  EXPECT_EQ(world_.wire(), (std::vector<Wire>{kLogin, kSystems, get("instances/Volume::" + v1),
                                              get("instances/Volume::" + v2), kLogout}));

  // Forgets the calls and states of prepare but not the stored metadata, which snap still extends.
  world_.clearRecords();
  ASSERT_EQ(world_.run(plugin().snapDevices), 0);
  const std::string snapBody = "{\"snapshotDefs\":[{\"volumeId\":\"" + v1 +
                               "\", \"snapshotName\":\"snap-a\"},{\"volumeId\":\"" + v2 +
                               "\", \"snapshotName\":\"snap-b\"}]}";
  // Unlike prepare, snap queries neither the systems nor the volumes.
  EXPECT_EQ(world_.wire(),
            (std::vector<Wire>{
                kLogin, post("instances/System::" + sys + "/action/snapshotVolumes", snapBody),
                kLogout}));
  const auto snapA = world_.gateway().volumeByName("snap-a");
  const auto snapB = world_.gateway().volumeByName("snap-b");
  // Both lookups return optionals, which the lines below dereference.
  ASSERT_TRUE(snapA && snapB);
  EXPECT_EQ(snapA->snapshotGroupId, snapB->snapshotGroupId);
  EXPECT_FALSE(snapA->snapshotGroupId.empty());
  EXPECT_EQ(a.states(), (std::vector<int>{6, 5}));
  EXPECT_EQ(b.states(), (std::vector<int>{6, 5}));
  EXPECT_EQ(a.metaData(6), createText(src1, *snapA));
  EXPECT_EQ(b.metaData(6), createText(src2, *snapB));
  EXPECT_TRUE(a.errors().empty());
}

// A failing prepare stops the batch: nothing is recorded for any request and
// the first request carries the batch's one error.
TEST(PrepareFailure, StopsTheBatchWithTheFirstRequestsError) {
  enum Fault { UnknownVolume, WrongPassword, ArrayUnknownToHost };
  struct Case {
    const char* label;
    Fault fault;
    std::string errorText;
    std::vector<int> firstStates;  // a failure while being taken in sets 2 once more
  };
  const std::vector<Case> cases = {
      {"volume unknown to the Gateway", UnknownVolume, kDefaultText, {2}},
      {"login refused as Unauthorized", WrongPassword, kLoginFailedText, {2, 2}},
      {"array unknown to the host", ArrayUnknownToHost, kDefaultText, {2, 2}},
  };
  // Has the 16-digit form of a volume id, but no volume of the Gateway carries it.
  const std::string unknown = "00000000deadbeef";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    const std::string sys = w.addSystem();
    const std::string good = w.addSourceVolume(sys, "data01");
    // The last argument is false only in the row where the host does not know the array.
    RecordingSnapInfo& first = w.addRequest(sys, good, "snap-a", c.fault != ArrayUnknownToHost);
    // A request for the good volume. Nothing is wrong with it, so its missing metadata shows that
    // the first request's failure stopped the whole batch.
    RecordingSnapInfo& second = w.addRequest(sys, good, "snap-b");
    std::vector<Wire> expected;
    switch (c.fault) {
      case UnknownVolume:
        // The device must exist and carry a well-formed serial; otherwise identification would
        // already fail and the Gateway would never be asked for the volume.
        ASSERT_TRUE(zuSimWriteDevice(
            w.env().simDir(), {"/dev/unknownvol", "EMC", "ScaleIO", "EMC-" + sys + "-" + unknown}));
        first.setDeviceText("/dev/unknownvol");
        expected = {kLogin, kSystems, get("instances/Volume::" + unknown), kLogout};
        break;
      case WrongPassword:
        first.setArrayInfoText(w.env().arrayInfo(sys, w.gateway().user(), "not-the-password"));
        // A refused login is still followed by a logout, and no query is sent between them.
        expected = {kLogin, kLogout};
        break;
      case ArrayUnknownToHost:
        // The expected list stays empty: this failure comes before any contact with the Gateway.
        break;
    }

    EXPECT_EQ(w.run(w.plugin().prepareDevices), 1);
    EXPECT_EQ(first.states(), c.firstStates);
    // The second request never gets beyond its start state in any row.
    EXPECT_EQ(second.states(), (std::vector<int>{2}));
    EXPECT_FALSE(first.metaData(6).has_value());
    EXPECT_FALSE(second.metaData(6).has_value());
    EXPECT_EQ(first.errors(), (std::vector<std::pair<int, std::string>>{{62008, c.errorText}}));
    EXPECT_TRUE(second.errors().empty());
    EXPECT_EQ(w.wire(), expected);
    expectNoSecrets(w);
  }
}

// A snapshot request of devices on two arrays would send one array's volume
// ids to the other's system: it is refused before any snapshot is made.
TEST_F(LifecycleTest, CreateAcrossTwoArraysIsRefused) {
  const std::string sys1 = world_.addSystem();
  const std::string sys2 = world_.addSystem();
  const std::string v1 = world_.addSourceVolume(sys1, "data01");
  const std::string v2 = world_.addSourceVolume(sys2, "data02");
  RecordingSnapInfo& a = world_.addRequest(sys1, v1, "snap-a");
  RecordingSnapInfo& b = world_.addRequest(sys2, v2, "snap-b");
  // Prepared one at a time, because prepare refuses a batch that spans two arrays and snap would
  // never be reached.
  ASSERT_EQ(world_.run(plugin().prepareDevices, {&a}), 0);
  ASSERT_EQ(world_.run(plugin().prepareDevices, {&b}), 0);
  world_.clearRecords();

  EXPECT_EQ(world_.run(plugin().snapDevices), 1);
  // The session is opened and closed with no snapshot call between.
  EXPECT_EQ(world_.wire(), (std::vector<Wire>{kLogin, kLogout}));
  EXPECT_FALSE(world_.gateway().volumeByName("snap-a"));
  EXPECT_FALSE(world_.gateway().volumeByName("snap-b"));
  // 6 without the 5 that follows it after a successful snap.
  EXPECT_EQ(a.states(), (std::vector<int>{6}));
  EXPECT_EQ(b.states(), (std::vector<int>{6}));
  // Here the error goes to the second request, the one whose array differs from the first.
  EXPECT_EQ(b.errors(), (std::vector<std::pair<int, std::string>>{{60001, kMultipleArraysText}}));
  EXPECT_TRUE(a.metaData(6).has_value());
  // The metadata is still that of prepare, with no trace of a snapshot.
  EXPECT_EQ(a.metaData(6)->find("TARGET_DEVICE_ID"), std::string::npos);
}

// The batch check refuses a batch before any command runs; prepare keeps its
// start state and the Gateway sees no volume request.
TEST(PreCheck, RefusesTheBatchBeforeAnyCommand) {
  struct Case {
    const char* label;
    const char* secondVersion;  // null: both requests on the first array
    const char* firstVersion;
    // 9 stands for several arrays and 3 for an unsupported version. The last row has both faults
    // and expects 3, so the version is checked before the arrays are compared.
    int status;
    std::string text;
    // The version in the line is the front of the array's text: "R1_32.402.1" is reported as 1.32.
    // The row with two supported arrays has no such line.
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"two arrays", "EMC ScaleIO Version: R2_0.6035.0", "EMC ScaleIO Version: R2_0.6035.0", 9,
       kMultipleArraysText, ""},
      {"version 1.32", nullptr, "EMC ScaleIO Version: R1_32.402.1", 3, kDefaultText,
       "storage server version not supported version [1.32]"},
      {"two arrays, the first at 1.32", "EMC ScaleIO Version: R2_0.6035.0",
       "EMC ScaleIO Version: R1_32.402.1", 3, kDefaultText,
       "storage server version not supported version [1.32]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    const std::string sys1 = w.addSystem(c.firstVersion);
    // With no second version both requests use the first array, so the version is the only fault
    // in that row.
    const std::string sys2 = c.secondVersion ? w.addSystem(c.secondVersion) : sys1;
    const std::string v1 = w.addSourceVolume(sys1, "data01");
    const std::string v2 = w.addSourceVolume(sys2, "data02");
    RecordingSnapInfo& a = w.addRequest(sys1, v1, "snap-a");
    RecordingSnapInfo& b = w.addRequest(sys2, v2, "snap-b");

    EXPECT_EQ(w.run(w.plugin().prepareDevices), 1);
    // The systems query is needed to learn the version; the batch is refused right after it.
    EXPECT_EQ(w.wire(), (std::vector<Wire>{kLogin, kSystems, kLogout}));
    EXPECT_EQ(a.errors(), (std::vector<std::pair<int, std::string>>{{62008, c.text}}));
    EXPECT_TRUE(hasLog(a, 2, "SCALEIO CMCopyServerScaleIO::zuso_prepareDevices() -",
                       "copy prepare precheck failed error [" + std::to_string(c.status) + "]"));
    // The start state stays as it was. The refusal does not write it a second time, unlike a
    // failure while a request is taken in.
    EXPECT_EQ(a.states(), (std::vector<int>{2}));
    EXPECT_EQ(b.states(), (std::vector<int>{2}));
    if (!c.logLine.empty()) {
      EXPECT_TRUE(hasLog(a, 2, kPreCheckPrefix, c.logLine));
    }
    expectNoSecrets(w);
  }
}

// One removal failing does not stop the others, and the failed snapshot stays
// recorded as "delete failed".
TEST_F(LifecycleTest, DeleteGoesOnAfterAFailedRemoval) {
  const std::string sys = world_.addSystem();
  std::vector<std::string> ids;
  for (const char* name : {"data01", "data02", "data03"}) {
    const std::string v = world_.addSourceVolume(sys, name);
    world_.addRequest(sys, v, std::string("snap-") + name);
  }
  world_.prepareAndSnap();
  for (const char* name : {"snap-data01", "snap-data02", "snap-data03"}) {
    // Collected in request order, so ids[1] belongs to the second request, the one that will fail.
    ids.push_back(world_.idOf(name));
  }
  world_.gateway().addFault(fault(gwemu::FaultRule::Status, "POST",
                                  "/api/instances/Volume::" + ids[1] + "/action/removeVolume", 500,
                                  kInternalError));

  // A result other than 0 does not mean that nothing was deleted: here two of the three snapshots
  // are gone.
  EXPECT_EQ(world_.run(plugin().deleteSnaps), 2);
  std::vector<Wire> expected{kLogin, kSystems};
  for (const std::string& id : ids) {
    expected.push_back(post("instances/Volume::" + id + "/action/removeVolume", removeBody()));
  }
  // The logout follows the last removal even though one of them failed.
  expected.push_back(kLogout);
  EXPECT_EQ(world_.wire(), expected);
  EXPECT_EQ(world_.request(0).states(), (std::vector<int>{21, 20}));
  // 21 is written before the removal and 20 only after it succeeds, so the failed request is left
  // with 21.
  EXPECT_EQ(world_.request(1).states(), (std::vector<int>{21}));
  EXPECT_EQ(world_.request(2).states(), (std::vector<int>{21, 20}));
  EXPECT_FALSE(world_.gateway().volume(ids[0]));
  EXPECT_TRUE(world_.gateway().volume(ids[1]));
  EXPECT_FALSE(world_.gateway().volume(ids[2]));
  // The failure is logged with the first request and the error is set on the last, although the
  // second is the one that failed. A maintainer who looks only at the failed request finds
  // neither.
  EXPECT_TRUE(
      hasLog(world_.request(0), 2, kProcessPrefix, "copy type [delete] command failed error [1]"));
  EXPECT_EQ(world_.request(2).errors(),
            (std::vector<std::pair<int, std::string>>{{60004, kDefaultText}}));
}

// A snapshot whose id was never recorded is looked up by name; only the
// Gateway's "not found" may mark it deleted without a removal.
TEST(DeleteSnapshot, WithoutARecordedId) {
  struct Case {
    const char* label;
    bool snapshot;     // a snapshot was made
    bool dropId;       // the stored metadata lost the snapshot id
    bool removeFirst;  // the snapshot was removed from the array behind the host's back
    bool refuseLookup;
    // Nothing is cleared when this is set: prepare is skipped, so the request never gets any
    // metadata.
    bool clearMetaData;
    int result;
    std::vector<int> states;
    // Whether the lookup by name is expected, and below it whether a removal call is. A recorded
    // id makes the lookup unnecessary. In the row already removed the call is still sent, and the
    // snapshot counts as deleted although the array no longer has it.
    bool lookup;
    bool removal;
    bool snapshotLeft;
  };
  const std::vector<Case> cases = {
      {"never prepared", false, false, false, false, true, 0, {21, 20}, false, false, false},
      {"prepared, no snapshot under the name",
       false,
       false,
       false,
       false,
       false,
       0,
       {21, 20},
       true,
       false,
       false},
      {"id lost, found by name", true, true, false, false, false, 0, {21, 20}, true, true, false},
      {"id lost, lookup refused", true, true, false, true, false, 1, {21}, true, false, true},
      {"already removed from the array",
       true,
       false,
       true,
       false,
       false,
       0,
       {21, 20},
       false,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    const std::string sys = w.addSystem();
    const std::string v = w.addSourceVolume(sys, "data01");
    RecordingSnapInfo& r = w.addRequest(sys, v, "snap-a");
    if (!c.clearMetaData) {
      ASSERT_EQ(w.run(w.plugin().prepareDevices), 0);
    }
    if (c.snapshot) {
      ASSERT_EQ(w.run(w.plugin().snapDevices), 0);
    }
    // Read before the removal below, after which the name leads to no volume. The expected removal
    // path still needs the id.
    const std::string snapId = w.idOf("snap-a");
    if (c.dropId) {
      // Empties the id but keeps its key and all other fields, so the server has to fall back on
      // the name.
      r.setMetaDataText(6, replaced(*r.metaData(6), "\"TARGET_DEVICE_ID\":\"" + snapId + "\"",
                                    "\"TARGET_DEVICE_ID\":\"\""));
    }
    if (c.removeFirst) {
      ASSERT_TRUE(w.gateway().removeVolume(snapId));
    }
    if (c.refuseLookup) {
      // An error 500 leaves open whether the snapshot exists, so the request must stay at 21 and
      // the snapshot must remain.
      w.gateway().addFault(fault(gwemu::FaultRule::Status, "POST",
                                 "/api/types/Volume/instances/action/queryIdByKey", 500,
                                 kInternalError));
    }
    // Drops the calls and states of the preparation, so that the lists below hold those of delete
    // alone.
    w.clearRecords();

    EXPECT_EQ(w.run(w.plugin().deleteSnaps), c.result);
    EXPECT_EQ(r.states(), c.states);
    std::vector<Wire> expected{kLogin, kSystems};
    if (c.lookup) {
      expected.push_back(post("types/Volume/instances/action/queryIdByKey", nameQuery("snap-a")));
    }
    if (c.removal) {
      expected.push_back(
          post("instances/Volume::" + snapId + "/action/removeVolume", removeBody()));
    }
    expected.push_back(kLogout);
    EXPECT_EQ(w.wire(), expected);
    // Asks the array itself, as the states only tell what the host was told.
    EXPECT_EQ(w.gateway().volumeByName("snap-a").has_value(), c.snapshotLeft);
    if (c.result != 0) {
      EXPECT_EQ(r.errors(), (std::vector<std::pair<int, std::string>>{{60004, kDefaultText}}));
    }
    expectNoSecrets(w);
  }
}

// Intake failures: no command runs, so only a request completed while being
// taken in counts as done.
TEST(DeleteIntake, CountsOnlyRequestsCompletedAtIntake) {
  struct Case {
    const char* label;
    bool firstArrayUnknown;
    int result;
    std::vector<int> firstStates;
  };
  const std::vector<Case> cases = {
      {"taken in, then the batch fails", false, 1, {21}},
      {"array the host cannot name", true, 2, {21, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    const std::string sys = w.addSystem();
    const std::string v1 = w.addSourceVolume(sys, "data01");
    const std::string v2 = w.addSourceVolume(sys, "data02");
    RecordingSnapInfo& a = w.addRequest(sys, v1, "snap-a");
    // Taken in after the first request, so its failure shows what becomes of a request that
    // already passed.
    RecordingSnapInfo& b = w.addRequest(sys, v2, "snap-b");
    w.prepareAndSnap();
    // Without array information the first request is completed during intake and goes to 20. In
    // the other row it is taken in normally and then waits at 21 for a command that never runs.
    if (c.firstArrayUnknown) a.failGetter("getArrayInfo");
    // The second request names the Gateway by another name, which refuses the login.
    b.setArrayInfoText("arrayId:" + sys + ",hostName:localhost:" +
                       std::to_string(w.gateway().port()) + ",hostUserName:" + w.gateway().user() +
                       ",hostPassword:not-the-password,engineName:scaleio");

    // 1 when neither request was completed, 2 when the first one was.
    EXPECT_EQ(w.run(w.plugin().deleteSnaps), c.result);
    EXPECT_EQ(a.states(), c.firstStates);
    // 21 twice: once at the start and once more for the failure during intake.
    EXPECT_EQ(b.states(), (std::vector<int>{21, 21}));
    EXPECT_EQ(b.errors(), (std::vector<std::pair<int, std::string>>{{60004, kLoginFailedText}}));
    EXPECT_TRUE(w.pathsEndingWith("/action/removeVolume").empty());
    // Both snapshots still exist, also that of a request marked 20, because no removal was sent.
    EXPECT_TRUE(w.gateway().volumeByName("snap-a"));
    EXPECT_TRUE(w.gateway().volumeByName("snap-b"));
    expectNoSecrets(w);
  }
}

// Two snapshots of one source volume belong to the same VTree, so a single list of its volumes
// answers for both requests.
TEST_F(LifecycleTest, ReconcileAsksOnceForTwoSnapshotsOfOneVTree) {
  const std::string sys = world_.addSystem();
  const std::string v = world_.addSourceVolume(sys, "data01");
  RecordingSnapInfo& a = world_.addRequest(sys, v, "snap-a");
  RecordingSnapInfo& b = world_.addRequest(sys, v, "snap-b");
  for (RecordingSnapInfo* r : {&a, &b}) {
    // Each request is prepared and snapped on its own, which takes two separate snapshots of the
    // volume.
    ASSERT_EQ(world_.run(plugin().prepareDevices, {r}), 0);
    ASSERT_EQ(world_.run(plugin().snapDevices, {r}), 0);
  }
  world_.clearRecords();

  EXPECT_EQ(world_.run(plugin().reconcileSnaps), 0);
  const std::string vtree = world_.gateway().volume(v)->vtreeId;
  EXPECT_EQ(
      world_.wire(),
      (std::vector<Wire>{kLogin, kSystems,
                         get("instances/VTree::" + vtree + "/relationships/Volume"), kLogout}));
  // Reconcile writes no start state, so a snapshot that is still present leaves the list empty.
  EXPECT_TRUE(a.states().empty());
  EXPECT_TRUE(b.states().empty());
  EXPECT_TRUE(a.errors().empty() && b.errors().empty());
}

// Reconcile marks a snapshot gone only on the Gateway's word; a Gateway that
// does not answer must not make the host forget a snapshot that still exists.
TEST(Reconcile, MarksGoneOnlyWhenTheGatewaySaysSo) {
  struct Case {
    const char* label;
    // Runs after the snapshot was made and before reconcile, and gets the VTree id that the fault
    // path or the changed metadata needs.
    std::function<void(World&, RecordingSnapInfo&, const std::string& vtree)> breakIt;
    // Result and state are independent. A removed snapshot gives 0 and is marked 24, a missing
    // VTree gives 1 and is marked too, and a Gateway without a usable answer gives 1 and marks
    // nothing.
    int result;
    std::vector<int> states;
  };
  const std::vector<Case> cases = {
      {"present", [](World&, RecordingSnapInfo&, const std::string&) {}, 0, {}},
      {"snapshot removed",
       [](World& w, RecordingSnapInfo&, const std::string&) {
         // A failed ASSERT leaves only this lambda, not the test, so the checks after it would
         // still run.
         ASSERT_TRUE(w.gateway().removeVolume(w.idOf("snap-a")));
       },
       0,
       {24}},
      {"VTree reported missing",
       [](World&, RecordingSnapInfo& r, const std::string& vtree) {
         // Points the request at a VTree the Gateway does not hold; the real one and its snapshot
         // are untouched.
         r.setMetaDataText(6, replaced(*r.metaData(6), vtree, "ffffffffffffffff"));
       },
       1,
       {24}},
      {"VTree request answered with an HTML 500",
       [](World& w, RecordingSnapInfo&, const std::string& vtree) {
         // A page that is not the Gateway's own answer says nothing about the snapshot, so no
         // state may be written.
         w.gateway().addFault(fault(gwemu::FaultRule::HtmlPage, "GET",
                                    "/api/instances/VTree::" + vtree + "/relationships/Volume"));
       },
       1,
       {}},
      {"VTree request dropped",
       [](World& w, RecordingSnapInfo&, const std::string& vtree) {
         w.gateway().addFault(fault(gwemu::FaultRule::Drop, "GET",
                                    "/api/instances/VTree::" + vtree + "/relationships/Volume"));
       },
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    const std::string sys = w.addSystem();
    const std::string v = w.addSourceVolume(sys, "data01");
    RecordingSnapInfo& r = w.addRequest(sys, v, "snap-a");
    w.prepareAndSnap();
    c.breakIt(w, r, w.gateway().volume(v)->vtreeId);

    EXPECT_EQ(w.run(w.plugin().reconcileSnaps), c.result);
    EXPECT_EQ(r.states(), c.states);
    // Matches by the end of the path, since one row asks for a different VTree. Exactly one call
    // is expected in each row, so a dropped request is not repeated.
    EXPECT_EQ(w.pathsEndingWith("/relationships/Volume").size(), 1u);
    if (c.result != 0) {
      EXPECT_EQ(r.errors(), (std::vector<std::pair<int, std::string>>{{60298, kDefaultText}}));
    }
    expectNoSecrets(w);
  }
}

// 23 is written before the call, so a revert that is refused or cut short is already recorded as
// failed. Only success adds 5, the state that snap also ends with.
TEST(Revert, SuccessKeepsTheSnapshotCreatedFailureKeepsRevertFailed) {
  struct Case {
    const char* label;
    bool refuse;
    int result;
    std::vector<int> states;
  };
  const std::vector<Case> cases = {
      {"accepted", false, 0, {23, 5}},
      {"refused", true, 1, {23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    const std::string sys = w.addSystem();
    const std::string v = w.addSourceVolume(sys, "data01");
    RecordingSnapInfo& r = w.addRequest(sys, v, "snap-a");
    w.prepareAndSnap();
    const std::string snapId = w.idOf("snap-a");
    // The call goes to the source volume; the snapshot to copy from is named in the body.
    const std::string path = "instances/Volume::" + v + "/action/revertSnapshot";
    if (c.refuse) {
      w.gateway().addFault(
          fault(gwemu::FaultRule::Status, "POST", "/api/" + path, 500, kInternalError));
    }
    // Kept to show that revert leaves the metadata as it was, whether accepted or refused.
    const std::string stored = *r.metaData(6);

    EXPECT_EQ(w.run(w.plugin().revertSnaps), c.result);
    EXPECT_EQ(r.states(), c.states);
    // Both rows expect the same calls: a refused revert is not tried again and the session is
    // still closed.
    EXPECT_EQ(
        w.wire(),
        (std::vector<Wire>{kLogin, kSystems,
                           post(path, "{\"volumeId\":\"" + snapId + "\", \"revertMode\":\"copy\"}"),
                           kLogout}));
    EXPECT_EQ(r.metaData(6), stored);
    if (c.refuse) {
      EXPECT_EQ(r.errors(), (std::vector<std::pair<int, std::string>>{{60005, kDefaultText}}));
    } else {
      EXPECT_TRUE(r.errors().empty());
    }
    expectNoSecrets(w);
  }
}

}  // namespace
}  // namespace e2e
