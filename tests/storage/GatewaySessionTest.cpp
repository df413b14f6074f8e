// Login, logout and the system check against the Gateway emulator, and the
// facade's set-up and tear-down.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CMStorageServerScaleIO.h"
#include "CopyStatus.h"
#include "StorageTestWorld.h"

namespace {

using storagetest::device;
using storagetest::linesOf;
using storagetest::logged;
using storagetest::wire;
using Lines = std::vector<std::string>;

// Log lines are looked up by these texts, so they have to match what is logged letter by letter.
// login() and getConfig() log as ScaleIOStorageAPI, while init() and parseErrorResponse() further
// down carry CMScaleIOStorageAPI.
constexpr const char kLoginPrefix[] = "ScaleIO ScaleIOStorageAPI::login() -";
constexpr const char kGetConfigPrefix[] = "ScaleIO ScaleIOStorageAPI::getConfig() -";
constexpr const char kFacadeInitPrefix[] = "ScaleIO CMStorageServerScaleIO::init() -";

class SessionTest : public storagetest::GatewayWorld {};

// Drives the API class without the facade, so the order is spelled out here: init(), login(), the
// requests, logout(). Each step is an ASSERT because the next one depends on it.
TEST_F(SessionTest, LoginSwitchesToTheTokenUntilLogout) {
  CMScaleIOStorageAPI api(gw().address(), gw().user(), gw().password(), 3, 10, false);
  api.setLogger(&host_);
  ASSERT_EQ(0, api.init());
  ASSERT_EQ(0, api.login());
  CMStorageDevice dev = device({{STORAGE_SERVER_SYSTEM_ID, system_}});
  // The emulator serves these only with the session token.
  ASSERT_EQ(0, api.getConfig(&dev));
  ASSERT_EQ(0, api.logout());

  // The whole list is compared, so an extra request, such as a second login, fails the test just
  // as a lost one does.
  EXPECT_EQ((Lines{"GET /api/login", "GET /api/types/System/instances", "GET /api/logout"}),
            wire(gw()));
  // The user is recorded for the requests after the login too, so the emulator must be able to
  // trace the token back to the user it was issued to.
  for (const gwemu::RecordedRequest& r : gw().requests()) {
    EXPECT_EQ(gw().user(), r.user);
  }
  // linesOf() puts the level in front of the text: "1 started" is a level 1 line, and failures
  // further down begin with "2 ".
  EXPECT_EQ((Lines{"1 started", "1 completed"}), linesOf(host_, kLoginPrefix));
  const std::string everything = host_.everything();
  EXPECT_EQ(std::string::npos, everything.find(gw().password()));
  // The size is asserted first because indexing an empty token list would be undefined behaviour.
  ASSERT_EQ(1u, gw().issuedTokens().size());
  EXPECT_EQ(std::string::npos, everything.find(gw().issuedTokens()[0]));
}

// init() reports COPY_LOGIN_FAILED whatever went wrong in the login. The underlying result can be
// told apart in the log line alone, which is why each row carries it separately.
TEST_F(SessionTest, FailedLoginGivesLoginFailedAndTheFacadeStillLogsOut) {
  struct Case {
    const char* label;
    std::string password;
    std::string loginAnswer;  // empty: the emulator's own answer
    int apiResult;
  };
  // The first row uses the emulator's own refusal. The others arrive with status 200, so it is the
  // body that must be rejected: a usable token is a non-empty quoted string. The empty-string row
  // holds two quote characters, so it is not mistaken for the empty marker that means "no fault".
  const std::vector<Case> cases = {
      {"wrong password: Unauthorized", "wrong", "", COPY_ACCESS_DENIED},
      {"answer not quoted", "", "abc", COPY_FAILED},
      {"answer an empty string", "", "\"\"", COPY_FAILED},
      {"answer a lone quote", "", "\"", COPY_FAILED},
      {"answer an object", "", R"({"token":"abc"})", COPY_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The emulator and the host live through the whole test, so the faults, requests and log lines
    // of the row before have to go first, or they would count for this one.
    gw().clearFaults();
    gw().clearRequests();
    host_.clearRecords();
    if (!c.loginAnswer.empty()) {
      gwemu::FaultRule rule;
      rule.method = "GET";
      rule.path = "/api/login";
      rule.status = 200;
      rule.body = c.loginAnswer;
      gw().addFault(rule);
    }
    {
      // The inner block matters: the logout is sent when the server is destroyed, so the recorded
      // requests are complete only after the closing brace. An empty password in the row stands
      // for the right one.
      CMStorageServerScaleIO server(gw().address(), gw().user(),
                                    c.password.empty() ? gw().password() : c.password, 3, 10,
                                    false);
      server.setLogger(&host_);
      EXPECT_EQ(COPY_LOGIN_FAILED, server.init());
      EXPECT_TRUE(logged(host_, 2, kFacadeInitPrefix,
                         "storage API login failed error [" + std::to_string(c.apiResult) + "]"));
    }
    // A session that may exist on the Gateway is ended all the same.
    EXPECT_EQ((Lines{"GET /api/login", "GET /api/logout"}), wire(gw()));
  }
}

TEST_F(SessionTest, GatewayAddressThatWouldChangeTheUrlIsRefused) {
  // An address with a user part, a path, a query or a blank would send the
  // credentials elsewhere: nothing may be sent at all.
  const Lines addresses = {
      "",
      gw().address() + "/evil?",
      "admin@" + gw().address(),
      gw().address() + "#x",
      "127.0.0.1 :" + std::to_string(gw().port()),
      gw().address() + "\\x",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    host_.clearRecords();
    {
      CMStorageServerScaleIO server(address, gw().user(), gw().password(), 3, 10, false);
      server.setLogger(&host_);
      // The result is COPY_FAILED and not COPY_LOGIN_FAILED, since the address is refused in the
      // API's init(), before a login is tried.
      EXPECT_EQ(COPY_FAILED, server.init());
      EXPECT_TRUE(logged(host_, 2, "ScaleIO CMScaleIOStorageAPI::init() -",
                         "gateway address not valid [" + address + "]"));
    }
    // Checked after the server is gone, so this also covers tear-down: with no login tried, no
    // logout may go out either. Requests are not cleared between rows because none may exist.
    EXPECT_TRUE(gw().requests().empty());
  }
}

TEST_F(SessionTest, VersionNameGivesMajorDotMinor) {
  struct Case {
    const char* label;
    std::string versionName;
    int status;
    std::string version;  // "untouched" when it must stay as it was
  };
  // The version is taken from after the R up to the dot that follows the underscore, with the
  // underscore turned into a dot: "R1_31.243.0" gives "1_31" and then "1.31". Underscores and dots
  // before the R do not count, and in "R2.5_0" no dot follows the underscore, so the name is
  // refused.
  const std::vector<Case> cases = {
      {"2.5", "EMC ScaleIO Version: R2_5.0.254", 0, "2.5"},
      {"1.31", "EMC ScaleIO Version: R1_31.243.0", 0, "1.31"},
      {"3.6", "EMC ScaleIO Version: R3_6.700.103", 0, "3.6"},
      {"underscore before R", "EMC_ScaleIO Version: R2_5.0.1", 0, "2.5"},
      {"dot before R", "ScaleIO 3.x Version: R3_6.0", 0, "3.6"},
      {"no underscore", "EMC ScaleIO Version: R2.5.0", COPY_FAILED, "untouched"},
      {"no R", "EMC ScaleIO Version: 2_5.0", COPY_FAILED, "untouched"},
      {"no dot", "EMC ScaleIO Version: R2_5", COPY_FAILED, "untouched"},
      {"dot only before underscore", "EMC ScaleIO Version: R2.5_0", COPY_FAILED, "untouched"},
      {"empty", "", COPY_FAILED, "untouched"},
  };
  auto api = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host_.clearRecords();
    // Each row adds one more system and asks for it by its new id, so the list grows and the
    // systems of earlier rows are passed over on the way.
    const std::string id = gw().addSystem(c.versionName);
    CMStorageDevice dev =
        device({{STORAGE_SERVER_SYSTEM_ID, id}, {STORAGE_SERVER_VERSION, "untouched"}});
    EXPECT_EQ(c.status, api->getConfig(&dev));
    EXPECT_EQ(c.version, dev.getProperties()[STORAGE_SERVER_VERSION]);
    if (c.status != 0) {
      // The blank after the closing bracket belongs to the expected text.
      EXPECT_TRUE(logged(host_, 2, kGetConfigPrefix,
                         "system version not valid format [" + c.versionName + "] "));
    }
  }
}

// Three systems exist: the fixture's, the second and a third. The one asked for sits in the
// middle, so both passing over a system and stopping at the match are exercised.
TEST_F(SessionTest, MatchingSystemIsTheOneVisitedLast) {
  const std::string second = gw().addSystem("EMC ScaleIO Version: R2_5.0.1");
  gw().addSystem("EMC ScaleIO Version: R3_0.0.1");
  auto api = client();
  CMStorageDevice dev = device({{STORAGE_SERVER_SYSTEM_ID, second}});
  EXPECT_EQ(0, api->getConfig(&dev));
  EXPECT_EQ("2.5", dev.getProperties()[STORAGE_SERVER_VERSION]);
  // The third system's id is missing from these lines, which shows that the scan ends at the
  // match.
  EXPECT_EQ((Lines{"1 started", "1 storage server ID [" + system_ + "]",
                   "1 storage server ID [" + second + "]",
                   "1 JSON response: source device system found id [" + second + "]",
                   "1 JSON response: source device system version [EMC ScaleIO Version: R2_5.0.1]",
                   "1 completed"}),
            linesOf(host_, kGetConfigPrefix));
}

TEST_F(SessionTest, SystemListAnswersThatAreNotUsable) {
  struct Case {
    const char* label;
    int httpStatus;
    std::string body;
    int status;
    std::string line;  // last line before "completed" or the failure line
  };
  // A well-formed list without the system gives COPY_ARRAY_NOT_FOUND, and an answer that cannot be
  // read gives COPY_FAILED. The last bracket of the "not matching" line holds the id visited last,
  // so it is empty for an empty list. A match without a version logs the same text as a system
  // without an id.
  const std::vector<Case> cases = {
      {"empty list", 200, "[]", COPY_ARRAY_NOT_FOUND,
       "1 storage server ID not matching [" + system_ + "] = []"},
      {"other system only", 200, R"([{"id":"0123456789abcdef","systemVersionName":"R2_5.0"}])",
       COPY_ARRAY_NOT_FOUND,
       "1 storage server ID not matching [" + system_ + "] = [0123456789abcdef]"},
      {"not a list", 200, R"({"id":"x"})", COPY_FAILED, "2 JSON parsing failed"},
      {"html", 200, "<html></html>", COPY_FAILED, "2 JSON parsing failed"},
      {"system without id", 200, R"([{"name":"sys"}])", COPY_FAILED,
       "2 JSON response: system id not found"},
      {"match without version", 200, "[{\"id\":\"" + system_ + "\"}]", COPY_FAILED,
       "2 JSON response: system id not found"},
      // The error body is logged but not translated.
      {"refused", 401, R"({"message":"Unauthorized","httpStatusCode":401,"errorCode":0})",
       COPY_FAILED,
       R"(2 http error response received error code [401] response [{"message":"Unauthorized","httpStatusCode":401,"errorCode":0}])"},
  };
  auto api = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gw().clearFaults();
    host_.clearRecords();
    gwemu::FaultRule rule;
    rule.path = "/api/types/System/instances";
    rule.status = c.httpStatus;
    rule.body = c.body;
    gw().addFault(rule);
    CMStorageDevice dev =
        device({{STORAGE_SERVER_SYSTEM_ID, system_}, {STORAGE_SERVER_VERSION, "untouched"}});
    EXPECT_EQ(c.status, api->getConfig(&dev));
    EXPECT_EQ("untouched", dev.getProperties()[STORAGE_SERVER_VERSION]);
    Lines lines = linesOf(host_, kGetConfigPrefix);
    // A closing "completed" is dropped, so that back() is the line telling the outcome whether or
    // not the method ran to its end.
    if (!lines.empty() && lines.back() == "1 completed") {
      lines.pop_back();
    }
    // back() on an empty vector is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.line, lines.back());
    // No line from parseErrorResponse() means that the 401 body was not translated, which is why
    // that row expects COPY_FAILED and not COPY_ACCESS_DENIED.
    EXPECT_TRUE(linesOf(host_, "ScaleIO CMScaleIOStorageAPI::parseErrorResponse() -").empty());
  }
}

}  // namespace
