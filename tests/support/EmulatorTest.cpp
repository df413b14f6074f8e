// The Gateway emulator over real HTTPS on loopback: the session scheme, the
// request shapes the plug-in relies on, the error answers, keep-alive, faults
// and the simulated devices of this host's SDC.
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "GatewayTestEnv.h"
#include "ZuSimDevice.h"

namespace {

using gwemu::FaultRule;
using nlohmann::json;
using testsupport::GatewayTestEnv;

// A default Answer, with ok false and status 0, stands for no response, so tests can tell a
// dropped connection or a time-out from an HTTP error.
struct Answer {
  bool ok = false;  // an HTTP answer arrived
  int status = 0;
  std::string body;
  std::string contentType;
};

// A keep-alive client that trusts only the emulator's certificate.
class Client {
 public:
  explicit Client(GatewayTestEnv& env) : env_(env), cli_("127.0.0.1", env.gateway().port()) {
    cli_.set_ca_cert_path(env.gateway().caCertFile().c_str());
    cli_.enable_server_certificate_verification(true);
    // Requests of one Client share a connection, which the connection and handshake counts in
    // KeepAliveServesOneClientOnOneConnection depend on.
    cli_.set_keep_alive(true);
    cli_.set_tcp_nodelay(true);
    cli_.set_connection_timeout(5);
    cli_.set_read_timeout(10);
  }
  httplib::SSLClient& raw() { return cli_; }

  // Sends the password as basic auth and, on 200, takes the token out of the quoted body: "abc"
  // with its quotes is 5 characters, so substr(1, 3) leaves abc. The token then takes the
  // password's place in later requests. After a refusal token_ keeps its old value and the client
  // goes on sending the refused password.
  Answer login(const std::string& password) {
    cli_.set_basic_auth(env_.gateway().user().c_str(), password.c_str());
    Answer a = get("/api/login");
    if (a.status == 200) {
      token_ = a.body.substr(1, a.body.size() - 2);
      cli_.set_basic_auth(env_.gateway().user().c_str(), token_.c_str());
    }
    return a;
  }
  // The status check is not fatal: after a failed login the test runs on and gets whatever token_
  // held before, which is empty on a new client.
  std::string login() {
    EXPECT_EQ(login(env_.gateway().password()).status, 200);
    return token_;
  }
  // Only changes the credentials of the following requests; nothing is sent and token_ stays as it
  // was.
  void auth(const std::string& user, const std::string& password) {
    cli_.set_basic_auth(user.c_str(), password.c_str());
  }
  Answer get(const std::string& path) { return wrap(cli_.Get(path.c_str())); }
  Answer post(const std::string& path, const std::string& body) {
    return wrap(cli_.Post(path.c_str(), body, "application/json"));
  }
  // Lets table rows name their method. Any method but GET is sent as a POST, and the body of a GET
  // row is ignored.
  Answer send(const std::string& method, const std::string& path, const std::string& body) {
    return method == "GET" ? get(path) : post(path, body);
  }

 private:
  // The result is empty when the request failed below HTTP, so it must be tested before it is
  // dereferenced; the default Answer is returned then.
  static Answer wrap(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.ok = true;
    a.status = r->status;
    a.body = r->body;
    a.contentType = r->get_header_value("Content-Type");
    return a;
  }
  // Held by reference, so the environment must outlive the client. The tests declare it first,
  // which destroys it last.
  GatewayTestEnv& env_;
  httplib::SSLClient cli_;
  std::string token_;
};

// Tests compare this text byte for byte, so key order and the lack of spaces matter. For ("Not
// found", 500, 3) it gives {"message":"Not found","httpStatusCode":500,"errorCode":3}. The message
// is inserted unescaped and must not contain quotes or backslashes.
std::string errorBody(const std::string& message, int status, int code) {
  return R"({"message":")" + message + R"(","httpStatusCode":)" + std::to_string(status) +
         R"(,"errorCode":)" + std::to_string(code) + "}";
}

// Each pair is the source volume's id and the new snapshot's name, kept in the given order. The
// pair (7, s) becomes {"volumeId":"7", "snapshotName":"s"}. A volume may appear more than once,
// and nothing is escaped.
std::string snapshotBody(const std::vector<std::pair<std::string, std::string>>& defs) {
  std::string body = R"({"snapshotDefs":[)";
  for (size_t i = 0; i < defs.size(); ++i) {
    if (i > 0) body += ",";
    body +=
        R"({"volumeId":")" + defs[i].first + R"(", "snapshotName":")" + defs[i].second + R"("})";
  }
  return body + "]}";
}

// Returns the id of the first SDC marked as this host's, or an empty string when there is none.
std::string hostSdcId(gwemu::GatewayEmulator& gw) {
  for (const auto& s : gw.sdcs()) {
    if (s.thisHost) return s.id;
  }
  return "";
}

// Walks one session through six requests in a fixed order: refused login, login, query with the
// token, query with the password, logout, query with the ended token. The log indices at the end
// follow this order, so a request added in between shifts them.
TEST(EmulatorSession, LoginTokenLogoutAndRefusals) {
  GatewayTestEnv env;
  auto& gw = env.gateway();
  const std::string system = gw.addSystem();
  Client c(env);

  // A wrong password gets the Gateway's 401 and no token.
  Answer refused = c.login("not-the-password");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, errorBody("Unauthorized", 401, 0));
  EXPECT_TRUE(gw.issuedTokens().empty());

  Answer login = c.login(gw.password());
  ASSERT_EQ(login.status, 200);
  // Fatal, because the next lines index the list.
  ASSERT_EQ(gw.issuedTokens().size(), 1u);
  EXPECT_EQ(login.body, "\"" + gw.issuedTokens()[0] + "\"");
  const std::string token = gw.issuedTokens()[0];
  EXPECT_GE(token.size(), 16u);

  // The token replaces the password; the user name is not checked.
  c.auth("someone-else", token);
  Answer systems = c.get("/api/types/System/instances");
  ASSERT_EQ(systems.status, 200);
  // With false as third argument a malformed body gives a discarded value instead of an exception,
  // so the is_array check reports it as an ordinary failure.
  json list = json::parse(systems.body, nullptr, false);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], system);
  EXPECT_EQ(list[0]["systemVersionName"], "EMC ScaleIO Version: R2_0.6035.0");

  // The password itself is no token.
  c.auth(gw.user(), gw.password());
  EXPECT_EQ(c.get("/api/types/System/instances").body, errorBody("Unauthorized", 401, 0));

  // Puts back the token that the step before replaced with the password. After logout the same
  // token must be refused, which shows that the session ended on the server and not just in the
  // client.
  c.auth(gw.user(), token);
  EXPECT_EQ(c.get("/api/logout").status, 200);
  Answer ended = c.get("/api/types/System/instances");
  EXPECT_EQ(ended.status, 401);
  EXPECT_EQ(ended.body, errorBody("Unauthorized", 401, 0));

  const auto log = gw.requests();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/login");
  EXPECT_EQ(log[0].user, "admin");
  EXPECT_EQ(log[0].status, 401);
  // Entry 2 is the query sent under another user name: the log keeps the name as received,
  // although the session check ignores it.
  EXPECT_EQ(log[2].user, "someone-else");
  EXPECT_EQ(log[4].path, "/api/logout");
  EXPECT_EQ(log[5].status, 401);
}

// The limit counts requests made after refuseTokensAfter, so the earlier login does not use it up:
// with 2, two queries pass and the third gets 401. Logging in with the password still succeeds
// afterwards, as the second login() expects 200.
TEST(EmulatorSession, TokensRefusedAfterN) {
  GatewayTestEnv env;
  Client c(env);
  c.login();
  env.gateway().refuseTokensAfter(2);
  EXPECT_EQ(c.get("/api/types/System/instances").status, 200);
  EXPECT_EQ(c.get("/api/types/System/instances").status, 200);
  EXPECT_EQ(c.get("/api/types/System/instances").status, 401);
  // A fresh session fares no better: every token is refused.
  c.login();
  EXPECT_EQ(c.get("/api/types/System/instances").status, 401);
}

// The definitions name volB, volA and volB again, so an answer that is sorted, grouped by volume
// or stripped of duplicates would fail the comparison by position.
TEST(EmulatorModel, SnapshotVolumesKeepsDefinitionOrderInOneGroup) {
  GatewayTestEnv env;
  auto& gw = env.gateway();
  const std::string sys = gw.addSystem(), pool = gw.addStoragePool(sys);
  const std::string a = gw.addVolume(sys, pool, "volA"), b = gw.addVolume(sys, pool, "volB");
  Client c(env);
  c.login();

  const std::string path = "/api/instances/System::" + sys + "/action/snapshotVolumes";
  Answer r = c.post(path, snapshotBody({{b, "snapB"}, {a, "snapA"}, {b, "snapB2"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  json answer = json::parse(r.body, nullptr, false);
  ASSERT_TRUE(answer["volumeIdList"].is_array());
  // The loop below reads one id per definition, so a wrong count has to stop the test here.
  ASSERT_EQ(answer["volumeIdList"].size(), 3u);
  ASSERT_TRUE(answer["snapshotGroupId"].is_string());
  const std::string group = answer["snapshotGroupId"];
  const std::vector<std::pair<std::string, std::string>> want = {
      {b, "snapB"}, {a, "snapA"}, {b, "snapB2"}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].second);
    auto snap = gw.volume(answer["volumeIdList"][i].get<std::string>());
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->name, want[i].second);
    EXPECT_EQ(snap->ancestorVolumeId, want[i].first);
    // A snapshot joins the VTree of its source volume, while the snapshot group spans all three
    // snapshots, across both trees.
    EXPECT_EQ(snap->vtreeId, gw.volume(want[i].first)->vtreeId);
    EXPECT_EQ(snap->volumeType, "Snapshot");
    EXPECT_EQ(snap->snapshotGroupId, group);
  }

  // The snapshot's VTree lists base and snapshots; ids in paths may be percent-encoded.
  const std::string vtree = gw.volume(b)->vtreeId;
  // Encodes only the first character of the id. The 4 bytes hold the percent sign, two hex digits
  // and the terminator: the character 3 becomes %33. The cast to unsigned char keeps a negative
  // char from being widened to more than two digits.
  char encoded[4];
  std::snprintf(encoded, sizeof encoded, "%%%02X", static_cast<unsigned char>(vtree[0]));
  Answer members =
      c.get("/api/instances/VTree::" + (encoded + vtree.substr(1)) + "/relationships/Volume");
  ASSERT_EQ(members.status, 200) << members.body;
  json vols = json::parse(members.body, nullptr, false);
  ASSERT_TRUE(vols.is_array());
  std::vector<std::string> names;
  for (const auto& v : vols) names.push_back(v["name"]);
  // The base volume comes first, then its snapshots in the order they were taken. The snapshot
  // snapA is absent because it belongs to volA's tree.
  EXPECT_EQ(names, (std::vector<std::string>{"volB", "snapB", "snapB2"}));

  // Queries by key answer quoted ids.
  Answer id = c.post("/api/types/Volume/instances/action/queryIdByKey", R"({"name": "snapA"})");
  // Index 1 is the id of snapA, the second definition of the call above.
  EXPECT_EQ(id.body, "\"" + answer["volumeIdList"][1].get<std::string>() + "\"");

  // The log keeps the headers a transport test asserts.
  const auto log = gw.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().contentType, "application/json");
  // A search from position 0 backwards can match only at the start, so this is a prefix test that
  // leaves the library's version open.
  EXPECT_EQ(log.back().userAgent.rfind("cpp-httplib/", 0), 0u) << log.back().userAgent;

  // From here on the emulator answers 200 with too few ids: two definitions, one id. A client
  // therefore cannot rely on the status alone to know that every id came back.
  gw.setShortVolumeIdList(true);
  Answer shortList = c.post(path, snapshotBody({{a, "s1"}, {b, "s2"}}));
  ASSERT_EQ(shortList.status, 200);
  EXPECT_EQ(json::parse(shortList.body, nullptr, false)["volumeIdList"].size(), 1u);
}

// All rows run against one emulator, set up with volA mapped to a foreign SDC and holding one
// snapshot, and volB bare. Each row relies on the earlier ones having changed nothing, so a
// request that succeeds must not be added to the table.
TEST(EmulatorModel, ErrorAnswers) {
  GatewayTestEnv::Options options;
  // With a limit of 1, snapA1 fills volA's tree and the request for snapA2 gets code 182. The tree
  // of volB stays empty, so its row can reach the volume limit instead.
  options.gateway.snapshotsPerVTree = 1;
  GatewayTestEnv env(options);
  auto& gw = env.gateway();
  const std::string sys = gw.addSystem(), pool = gw.addStoragePool(sys);
  const std::string a = gw.addVolume(sys, pool, "volA"), b = gw.addVolume(sys, pool, "volB");
  const std::string other = gw.addSdc("10.0.0.9");
  ASSERT_TRUE(gw.mapVolume(a, other));
  Client c(env);
  c.login();
  const std::string snapPath = "/api/instances/System::" + sys + "/action/snapshotVolumes";
  ASSERT_EQ(c.post(snapPath, snapshotBody({{a, "snapA1"}})).status, 200);
  const std::string snapA1 = gw.volumeByName("snapA1")->id;
  const std::string none = "0000000000000000";
  const std::string vol = "/api/instances/Volume::";
  // 32 characters, one more than the 31 that the expected message allows.
  const std::string tooLong(32, 'n');

  struct Row {
    const char* label;
    std::string method, path, body;
    int status, code;
    std::string message;
    // Zero leaves the limit alone. The one row that sets 1 makes volB itself fill its tree, so the
    // first snapshot of it is refused.
    int volumesPerVTree = 0;
  };
  // Some rows also fix which check wins. The name used twice in one call includes volA, whose tree
  // is full, yet the answer is 99 and not 182. Removing the whole tree through snapA1 is refused
  // although snapA1 is unmapped, because volA in that tree is mapped. Mapping volA twice fails
  // even with allowMultipleMappings, since it names the same SDC again.
  const Row rows[] = {
      {"unknown volume", "GET", vol + none, "", 500, 79, "Could not find the volume"},
      {"unknown VTree", "GET", "/api/instances/VTree::" + none + "/relationships/Volume", "", 500,
       3, "Not found"},
      {"unknown system", "POST", "/api/instances/System::" + none + "/action/snapshotVolumes",
       snapshotBody({{b, "x"}}), 500, 3, "Not found"},
      {"unknown source", "POST", snapPath, snapshotBody({{none, "x"}}), 500, 79,
       "Could not find the volume"},
      {"name in use", "POST", snapPath, snapshotBody({{b, "snapA1"}}), 500, 99,
       "Volume name already in use. Please use a different name."},
      {"name twice in one call", "POST", snapPath, snapshotBody({{b, "n"}, {a, "n"}}), 500, 99,
       "Volume name already in use. Please use a different name."},
      {"name too long", "POST", snapPath, snapshotBody({{b, tooLong}}), 500, 226,
       "The given name exceeds the allowed length of 31 characters."},
      {"VTree snapshots full", "POST", snapPath, snapshotBody({{a, "snapA2"}}), 500, 182,
       "There are too many snapshots in the VTree"},
      {"VTree volumes full", "POST", snapPath, snapshotBody({{b, "snapB1"}}), 500, 181,
       "There are too many volumes in the VTree", 1},
      {"malformed body", "POST", snapPath, R"({"snapshotDefs":[{"volumeId":)", 400, 0,
       "Request body is not valid"},
      {"SDC by unknown IP", "POST", "/api/types/Sdc/instances/action/queryIdByKey",
       R"({"ip":"10.9.9.9"})", 500, 80, "Could not find the SDC"},
      {"map to unknown SDC", "POST", vol + b + "/action/addMappedSdc",
       R"({"sdcId":")" + none + R"(","allowMultipleMappings":"TRUE"})", 500, 80,
       "Could not find the SDC"},
      {"map twice", "POST", vol + a + "/action/addMappedSdc",
       R"({"sdcId":")" + other + R"(","allowMultipleMappings":"TRUE"})", 500, 81,
       "The volume is already mapped to this SDC"},
      {"unmap what is not mapped", "POST", vol + b + "/action/removeMappedSdc",
       R"({"sdcId": ")" + other + R"(",  "skipApplianceValidation" : "TRUE"})", 500, 84,
       "The volume is not mapped to SDC"},
      {"remove a mapped volume", "POST", vol + a + "/action/removeVolume",
       R"({"removeMode":"ONLY_ME"})", 500, 0,
       "A volume that is mapped to an SDC cannot be removed"},
      {"remove a VTree holding a mapped volume", "POST", vol + snapA1 + "/action/removeVolume",
       R"({"removeMode":"WHOLE_VTREE"})", 500, 0,
       "A volume that is mapped to an SDC cannot be removed"},
      {"unknown remove mode", "POST", vol + snapA1 + "/action/removeVolume",
       R"({"removeMode":"EVERYTHING"})", 400, 0, "Unknown removeMode: EVERYTHING"},
      {"remove an unknown volume", "POST", vol + none + "/action/removeVolume",
       R"({"removeMode":"ONLY_ME"})", 500, 79, "Could not find the volume"},
      {"revert across VTrees", "POST", vol + b + "/action/revertSnapshot",
       R"({"volumeId":")" + snapA1 + R"(", "revertMode":"copy"})", 500, 0,
       "The snapshot and the volume must belong to the same VTree"},
      {"unknown name", "POST", "/api/types/Volume/instances/action/queryIdByKey",
       R"({"name":"nope"})", 500, 79, "Could not find the volume"},
      {"unknown request", "GET", "/api/instances/Bogus::1", "", 404, 0, "Resource not found"},
      {"bad percent-encoding", "GET", vol + "%zz", "", 400, 0, "Malformed request path"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.volumesPerVTree != 0) gw.setVolumesPerVTree(row.volumesPerVTree);
    Answer r = c.send(row.method, row.path, row.body);
    // Set after each request, so that the limit of 1 does not reach the next row.
    gw.setVolumesPerVTree(128);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.body, errorBody(row.message, row.status, row.code));
  }
  // A refused request changes nothing.
  EXPECT_EQ(gw.volumes().size(), 3u);
  ASSERT_EQ(gw.volume(a)->mappings.size(), 1u);
  EXPECT_EQ(gw.volume(a)->mappings[0].sdcId, other);
}

// The two releases report the same facts differently: an unmapped volume has an empty list in the
// new one and null in the old one, and an unknown name gets code 79 or the general code 3. Each
// row needs its own emulator, as the release is chosen in the options before the start.
TEST(EmulatorModel, ReleasesDifferInUnmappedVolumesAndUnknownNames) {
  struct Row {
    const char* label;
    bool oldRelease;
    const char* mappedSdcInfo;
    std::string unknownName;
  };
  const Row rows[] = {
      {"new release", false, "[]", errorBody("Could not find the volume", 500, 79)},
      {"old release", true, "null", errorBody("Not found", 500, 3)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    GatewayTestEnv::Options options;
    options.gateway.oldRelease = row.oldRelease;
    GatewayTestEnv env(options);
    auto& gw = env.gateway();
    const std::string sys = gw.addSystem(), pool = gw.addStoragePool(sys);
    const std::string v = gw.addVolume(sys, pool, "vol");
    Client c(env);
    c.login();
    json obj = json::parse(c.get("/api/instances/Volume::" + v).body, nullptr, false);
    // Comparing the dumped text tells an empty list from null, which a check for emptiness would
    // treat alike.
    EXPECT_EQ(obj["mappedSdcInfo"].dump(), row.mappedSdcInfo);
    EXPECT_EQ(obj["vtreeId"], gw.volume(v)->vtreeId);
    EXPECT_EQ(obj["storagePoolId"], pool);
    EXPECT_EQ(c.post("/api/types/Volume/instances/action/queryIdByKey", R"({"name":"x"})").body,
              row.unknownName);
  }
}

TEST(EmulatorShell, KeepAliveServesOneClientOnOneConnection) {
  GatewayTestEnv env;
  env.gateway().addSystem();
  Client c(env);
  c.login();
  // The login and these ten queries make eleven requests, yet one connection and one handshake are
  // expected.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(c.get("/api/types/System/instances").status, 200);
  EXPECT_EQ(env.gateway().connections(), 1);
  EXPECT_EQ(env.gateway().handshakes(), 1);

  // A second client is a second connection; stop() does not wait for idle ones.
  Client d(env);
  d.login();
  EXPECT_EQ(env.gateway().connections(), 2);
  EXPECT_EQ(env.gateway().handshakes(), 2);
  // Both clients still hold open, idle connections here. The request after it must end without any
  // HTTP answer, which ok shows.
  env.gateway().stop();
  EXPECT_FALSE(c.get("/api/types/System/instances").ok);
}

TEST(EmulatorShell, FaultRules) {
  GatewayTestEnv env;
  auto& gw = env.gateway();
  gw.addSystem();
  Client c(env);
  c.login();
  // The arguments are seconds and microseconds, so this is 200 ms. It is set after the login,
  // which still had the 10 seconds from the constructor.
  c.raw().set_read_timeout(0, 200 * 1000);
  const std::string path = "/api/types/System/instances";

  struct Row {
    const char* label;
    FaultRule rule;
    bool answered;
    int status;
    std::string body;  // "" : not compared
    std::string contentType;
  };
  // The last value is the number of requests the rule applies to; 1 means that a single request
  // uses it up.
  FaultRule status{FaultRule::Status, "GET", path, 503, R"({"message":"busy"})", 0, 1};
  // The empty method matches the GET sent below, and the trailing star makes the path a prefix
  // that covers the System query.
  FaultRule html{FaultRule::HtmlPage, "", "/api/types/*", 500, "", 0, 1};
  FaultRule drop{FaultRule::Drop, "", path, 500, "", 0, 1};
  // Seconds past the client's 200 ms, so that a slow machine cannot see the answer in time.
  FaultRule delay{FaultRule::Delay, "GET", path, 0, "", 5000, 1};
  // Names the right path but the wrong method, so the GET must pass through and get the normal
  // 200.
  FaultRule otherMethod{FaultRule::Status, "POST", path, 503, "", 0, -1};
  const Row rows[] = {
      {"status and body", status, true, 503, R"({"message":"busy"})", "application/json"},
      {"HTML page by prefix", html, true, 500, "", "text/html"},
      {"dropped connection", drop, false, 0, "", ""},
      {"delay past the client's time-out", delay, false, 0, "", ""},
      {"rule for another method", otherMethod, true, 200, "", "application/json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Faults and log are emptied for each row, so no leftover rule interferes and log[0] is the
    // row's own first request.
    gw.clearFaults();
    gw.clearRequests();
    gw.addFault(row.rule);
    Answer r = c.get(path);
    EXPECT_EQ(r.ok, row.answered);
    if (row.answered) {
      EXPECT_EQ(r.status, row.status);
      if (!row.body.empty()) {
        EXPECT_EQ(r.body, row.body);
      }
      // Only the start is compared, which allows parameters such as a charset after the type.
      EXPECT_EQ(r.contentType.rfind(row.contentType, 0), 0u) << r.contentType;
    }
    // A rule for one request leaves the next one alone.
    c.raw().set_read_timeout(5);
    // A rule with times 1 is spent by now, so 200 is expected. The POST rule never applied, so its
    // row expects the same status as before.
    EXPECT_EQ(c.get(path).status, row.rule.times == 1 ? 200 : row.status);
    c.raw().set_read_timeout(0, 200 * 1000);
    const auto log = gw.requests();
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0].path, path);
  }
  // The log still holds the last row, whose rule was for POST: its GET was logged with the normal
  // status.
  EXPECT_EQ(gw.requests()[0].status, 200);
}

// Device names are given out in mapping order, so the order of the map and unmap calls decides
// each expected name: volA gets scinia, volB scinib, and volA scinic when it is mapped again.
TEST(EmulatorDevices, MappingToThisHostWritesAndRemovesDeviceRecords) {
  GatewayTestEnv env;
  auto& gw = env.gateway();
  const std::string sys = gw.addSystem(), pool = gw.addStoragePool(sys);
  const std::string a = gw.addVolume(sys, pool, "volA"), b = gw.addVolume(sys, pool, "volB");
  const std::string host = hostSdcId(gw), other = gw.addSdc("10.0.0.9");
  ASSERT_FALSE(host.empty());
  Client c(env);
  c.login();
  std::string hostIp;
  for (const auto& s : gw.sdcs()) {
    if (s.id == host) hostIp = s.ip;
  }
  EXPECT_EQ(
      c.post("/api/types/Sdc/instances/action/queryIdByKey", R"({"ip":")" + hostIp + "\"}").body,
      "\"" + host + "\"");

  // Returns just the HTTP status, which is 0 when no answer arrived.
  auto map = [&](const std::string& v, const std::string& sdc) {
    return c
        .post("/api/instances/Volume::" + v + "/action/addMappedSdc",
              R"({"sdcId":")" + sdc + R"(","allowMultipleMappings":"TRUE"})")
        .status;
  };
  auto unmap = [&](const std::string& v, const std::string& sdc) {
    return c
        .post("/api/instances/Volume::" + v + "/action/removeMappedSdc",
              R"({"sdcId": ")" + sdc + R"("})")
        .status;
  };
  // Mapped to the foreign SDC first, which is why this host's entry is expected at index 1 of
  // mappedSdcInfo further down.
  ASSERT_EQ(map(a, other), 200);
  EXPECT_TRUE(zuSimListDevices(env.simDir()).empty()) << "another host's SDC has no device here";
  ASSERT_EQ(map(a, host), 200);
  ASSERT_EQ(map(b, host), 200);
  // The list is a snapshot of the folder, so it is read again after each change.
  auto devices = zuSimListDevices(env.simDir());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "/dev/scinia");
  EXPECT_EQ(devices[0].vendor, "EMC");
  EXPECT_EQ(devices[0].product, "ScaleIO");
  EXPECT_EQ(devices[0].serial, "EMC-" + sys + "-" + a);
  EXPECT_EQ(devices[1].name, "/dev/scinib");
  EXPECT_EQ(devices[1].serial, "EMC-" + sys + "-" + b);

  json obj = json::parse(c.get("/api/instances/Volume::" + a).body, nullptr, false);
  ASSERT_EQ(obj["mappedSdcInfo"].size(), 2u);
  // Entry 0 is the foreign SDC, mapped first.
  EXPECT_EQ(obj["mappedSdcInfo"][1]["sdcId"], host);
  EXPECT_EQ(obj["mappedSdcInfo"][1]["sdcIp"], hostIp);

  ASSERT_EQ(unmap(a, host), 200);
  devices = zuSimListDevices(env.simDir());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "/dev/scinib");
  // A new mapping gets a new name, never one given out before.
  ASSERT_EQ(map(a, host), 200);
  ZuSimDeviceRecord rec;
  // The name scinia is free again after the unmapping, but the new mapping must still get scinic.
  EXPECT_TRUE(zuSimFindDevice(env.simDir(), "/dev/scinic", rec));
  EXPECT_EQ(rec.serial, "EMC-" + sys + "-" + a);

  // Removing a volume through the test helper takes its devices with it.
  ASSERT_TRUE(gw.removeVolume(b));
  devices = zuSimListDevices(env.simDir());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "/dev/scinic");
}

TEST(EmulatorDevices, NewMappingsSkipNamesThatAlreadyHaveARecord) {
  // Records written by hand (or by another emulator on the same folder) must
  // survive: a new mapping takes the next name without a record file.
  GatewayTestEnv env;
  auto& gw = env.gateway();
  const std::string sys = gw.addSystem(), pool = gw.addStoragePool(sys);
  const std::string a = gw.addVolume(sys, pool, "volA"), b = gw.addVolume(sys, pool, "volB");
  ASSERT_TRUE(zuSimWriteDevice(env.simDir(), {"/dev/scinia", "EMC", "ScaleIO", "EMC-hand-1"}));
  // Not even a readable record, but a file of that name all the same.
  const std::string junk = env.simDir() + "/" + zuSimRecordFileName("/dev/scinib");
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before the first mapping looks for a free name.
  std::ofstream(junk) << "junk";

  // The hand-written record takes scinia and the junk file scinib, so volA must get scinic and
  // volB scinid.
  ASSERT_TRUE(gw.mapVolume(a, hostSdcId(gw)));
  ASSERT_TRUE(gw.mapVolume(b, hostSdcId(gw)));
  ZuSimDeviceRecord rec;
  ASSERT_TRUE(zuSimFindDevice(env.simDir(), "/dev/scinia", rec));
  EXPECT_EQ(rec.serial, "EMC-hand-1");
  ASSERT_TRUE(zuSimFindDevice(env.simDir(), "/dev/scinic", rec));
  EXPECT_EQ(rec.serial, "EMC-" + sys + "-" + a);
  ASSERT_TRUE(zuSimFindDevice(env.simDir(), "/dev/scinid", rec));
  EXPECT_EQ(rec.serial, "EMC-" + sys + "-" + b);
  std::ifstream in(junk);
  // The empty braces make the end-of-stream iterator, so the whole file is read and any byte
  // written over or added to the junk shows.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "junk");
}

}  // namespace
