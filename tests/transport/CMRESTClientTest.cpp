// The REST client through the recording host and the Gateway emulator over
// real HTTPS: what the Gateway received, and every line the host was given.
#include "CMRESTClient.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "GatewayTestEnv.h"
#include "TransportTestSupport.h"
#include "ZUPlatformInfo.h"
#include "hostkit.h"

namespace {

using gwemu::FaultRule;
using gwemu::GatewayEmulator;
using hostkit::LogLine;
using testsupport::GatewayTestEnv;

using transporttest::fault;

// The log tests compare whole rendered lines, so a changed prefix fails them just as a changed
// text does.
const char* const kSend = "SCALEIO CMRESTClient::sendRequestInternal() -";

// Log lines as "level prefix text", so that a mismatch prints readably.
std::string render(const LogLine& l) {
  return std::to_string(l.level) + " " + l.prefix + " " + l.text;
}
// Comparing two rendered vectors checks the number and the order of the lines as well as their
// content.
std::vector<std::string> render(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back(render(l));
  return out;
}

// Standard base64 with padding, needed to search the host's records for an Authorization value.
// "a:b" is the 24 bits 0x613A62, split into 24, 19, 41 and 34, which gives "YTpi".
std::string base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The test is written i + 2 < size, not i < size - 2, because size() is unsigned and size - 2
  // would wrap for inputs of zero or one byte. Empty input skips the loop and both tails and gives
  // an empty string.
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended where char is signed, which would
    // overwrite the higher bits of v.
    unsigned v =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
  }
  // One byte is left: its 8 bits fill two characters, the second padded with zero bits, so "a"
  // becomes "YQ==".
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes are left: 16 bits fill three characters, so "ab" becomes "YWI=".
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Gives each test its own Gateway, recording host and initialised client, and searches the host's
// records for secrets after each one, so a new test in this fixture gets that check without asking
// for it.
class CMRESTClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger goes in before init, so a line logged by init would be recorded too. The tests
    // that list every expected line rely on a successful init logging none.
    client_.setLogger(&host_);
    ASSERT_EQ(client_.init(gw().user(), gw().password()), 0);
  }
  void TearDown() override { expectNoSecrets(); }

  GatewayEmulator& gw() { return env_.gateway(); }
  std::string url(const std::string& path) { return "https://" + gw().address() + "/api/" + path; }

  // Logs in as the storage layer does and returns the token.
  std::string login() {
    std::string response;
    uint32_t status = 0;
    // login() returns a value, so it has to use EXPECT_: the fatal ASSERT_ macros work only in
    // functions returning void.
    EXPECT_EQ(client_.get(url("login"), "", response, status), 0);
    EXPECT_EQ(status, 200u);
    // The token arrives as a JSON string in quotes, so a 5-byte answer "abc" yields substr(1, 3).
    // For fewer than 2 bytes size() - 2 would wrap around, and on an empty answer substr(1) would
    // throw.
    if (response.size() < 2) return std::string();
    std::string token = response.substr(1, response.size() - 2);
    // From here on the token stands in the password's place for the requests of client_.
    EXPECT_EQ(client_.setUserPassword(gw().user(), token), 0);
    return token;
  }

  // No line the host was given, nor anything else it holds, carries the
  // password, a token or a basic-auth header built from them.
  void expectNoSecrets() {
    const std::string all = host_.everything();
    std::vector<std::string> secrets = {gw().password()};
    for (const auto& t : gw().issuedTokens()) secrets.push_back(t);
    for (const auto& s : secrets) {
      // find("") matches at position 0, so an empty secret would count as found in any text.
      if (s.empty()) continue;
      EXPECT_EQ(all.find(s), std::string::npos) << "secret in the host's records";
      // Basic authentication sends base64 of "user:secret", in which a search for the plain secret
      // would find nothing.
      EXPECT_EQ(all.find(base64(gw().user() + ":" + s)), std::string::npos);
    }
  }

  // Members are destroyed in reverse order, so client_ goes first, while the logger it points to
  // and the Gateway it is connected to still exist.
  GatewayTestEnv env_;
  hostkit::RecordingSnapInfo host_;
  CMRESTClient client_{3, 10, false};
};

TEST_F(CMRESTClientTest, LoginAnswerIsMaskedAndTheTokenAuthenticatesLaterRequests) {
  // The counters start at zero here, so the single handshake expected below covers the login and
  // the request after it: changing credentials must not open a new connection.
  gw().resetCounters();
  const std::string token = login();
  ASSERT_FALSE(token.empty());
  std::string response;
  uint32_t status = 0;
  ASSERT_EQ(client_.get(url("types/System/instances"), "", response, status), 0);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(response.front(), '[');

  const auto requests = gw().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/login");
  EXPECT_EQ(requests[1].path, "/api/types/System/instances");
  EXPECT_EQ(requests[1].user, gw().user());
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_EQ(gw().handshakes(), 1);

  // Each request gives two lines. The login answer is masked because it is the token; the answer
  // of the second request is logged in full.
  const std::vector<LogLine> expected = {
      {1, kSend, "type [0] url [" + url("login") + "] request []"},
      {1, kSend, "http response received [******]"},
      {1, kSend, "type [0] url [" + url("types/System/instances") + "] request []"},
      {1, kSend, "http response received [" + response + "]"},
  };
  EXPECT_EQ(render(host_.logs()), render(expected));
}

// Each member function sends its own method on the one reused connection; the
// method of one request never leaks into the next.
TEST_F(CMRESTClientTest, VerbsReachTheGatewayAsSent) {
  gw().addFault(fault(FaultRule::Status, "/api/echo*", 200, R"({"ok":true})"));
  using Call =
      int (CMRESTClient::*)(const std::string&, const std::string&, std::string&, uint32_t&);
  // The row order matters, since all rows use one client: a GET straight after a POST or PUT would
  // show a body or method left over from it. The type is the number expected in the log line, 0 to
  // 3 for get, post, put and del.
  struct Case {
    const char* label;
    Call call;
    int type;
    std::string path, body, method;
  } cases[] = {
      {"POST with a body", &CMRESTClient::post, 1, "echo/a", R"({"name":"v1"})", "POST"},
      {"GET after a POST sends no body", &CMRESTClient::get, 0, "echo/b", "", "GET"},
      {"PUT with a body", &CMRESTClient::put, 2, "echo/c", R"({"size":8})", "PUT"},
      {"DELETE without a body", &CMRESTClient::del, 3, "echo/d", "", "DELETE"},
      {"DELETE with a body", &CMRESTClient::del, 3, "echo/e", R"({"x":"y"})", "DELETE"},
      {"POST with an empty body sends none", &CMRESTClient::post, 1, "echo/f", "", "POST"},
      {"GET after everything", &CMRESTClient::get, 0, "echo/g", "", "GET"},
  };
  gw().resetCounters();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host_.clearRecords();
    // The old text must be replaced by the answer, not kept or appended to.
    std::string response = "stale";
    uint32_t status = 0;
    EXPECT_EQ((client_.*c.call)(url(c.path), c.body, response, status), 0);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(response, R"({"ok":true})");
    ASSERT_FALSE(host_.logs().empty());
    EXPECT_EQ(host_.logs()[0].text, "type [" + std::to_string(c.type) + "] url [" + url(c.path) +
                                        "] request [" + c.body + "]");
    // Only the host's records are cleared per row. The Gateway's list keeps growing, so this row's
    // request is the last one.
    const auto requests = gw().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, c.method);
    EXPECT_EQ(requests.back().path, "/api/" + c.path);
    EXPECT_EQ(requests.back().body, c.body);
  }
  EXPECT_EQ(gw().connections(), 1);
}

TEST_F(CMRESTClientTest, UnsupportedTypeSendsNothingAndTouchesNothing) {
  std::string response = "kept";
  // 77 is a value no answer would give, so finding it again shows that the refusal left the output
  // untouched.
  uint32_t status = 77;
  EXPECT_EQ(client_.sendRequestInternal(4, url("login"), "{}", response, status), 3);
  EXPECT_EQ(response, "kept");
  EXPECT_EQ(status, 77u);
  EXPECT_TRUE(gw().requests().empty());
  // The request line is logged before the type is checked, so even a refused call leaves its URL
  // and body in the log.
  const std::vector<LogLine> expected = {
      {1, kSend, "type [4] url [" + url("login") + "] request [{}]"},
      {1, kSend, "request type not supported 4"},
  };
  EXPECT_EQ(render(host_.logs()), render(expected));
}

// A refused or broken exchange returns 1 but hands back the status and the
// body for the caller's error handling; the log tells a transport failure
// (with libcurl's reason) from an answer of the Gateway.
TEST_F(CMRESTClientTest, FailuresKeepStatusBodyAndReason) {
  const std::string errorBody =
      R"({"message":"Internal error","httpStatusCode":500,"errorCode":0})";
  gw().addFault(fault(FaultRule::Status, "/api/broken", 500, errorBody));
  gw().addFault(fault(FaultRule::Status, "/api/empty", 200, "", "GET"));
  // The body has 22 bytes and breaks off halfway: the 11 that arrive end just after the colon, and
  // libcurl reports the other 11 as missing. The status is still 200, because the headers came
  // through before the break.
  gw().addFault(fault(FaultRule::Drop, "/api/drop", 200, R"({"message":"cut here"})"));
  struct Case {
    const char* label;
    std::string path;
    int result;
    uint32_t status;
    std::string response;
    std::vector<LogLine> logsAfterType;
  } cases[] = {
      {"Gateway error object",
       "broken",
       1,
       500,
       errorBody,
       {{2, kSend, "http request failed"},
        {1, kSend, "http response received [" + errorBody + "]"}}},
      {"empty answer", "empty", 0, 200, "", {{1, kSend, "empty http response received"}}},
      {"connection dropped mid-answer",
       "drop",
       1,
       200,
       R"({"message":)",
       {{2, kSend, "http request failed"},
        {2, kSend, "transfer error [transfer closed with 11 bytes remaining to read]"},
        {1, kSend, R"(http response received [{"message":])"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host_.clearRecords();
    std::string response = "stale";
    uint32_t status = 12345;
    EXPECT_EQ(client_.get(url(c.path), "", response, status), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(response, c.response);
    std::vector<LogLine> expected = {{1, kSend, "type [0] url [" + url(c.path) + "] request []"}};
    expected.insert(expected.end(), c.logsAfterType.begin(), c.logsAfterType.end());
    EXPECT_EQ(render(host_.logs()), render(expected));
  }
}

// A certificate the client does not trust must show as such in the host's
// log, not as a refused password; the password never goes out.
TEST(CMRESTClientTrustTest, RefusedCertificateIsLoggedAsTheReason) {
  GatewayTestEnv env;
  GatewayEmulator other;
  ASSERT_TRUE(other.start());
  // The client is told to trust only the other emulator's certificate. This has to be in place
  // before init and last until the request is done.
  transporttest::ScopedSettings settings({{ZU_SETTING_CA_CERT_FILE, other.caCertFile()}});
  hostkit::RecordingSnapInfo host;
  CMRESTClient client(3, 10, false);
  client.setLogger(&host);
  ASSERT_EQ(client.init(env.gateway().user(), env.gateway().password()), 0);
  std::string response;
  uint32_t status = 1;
  const std::string url = "https://" + env.gateway().address() + "/api/login";
  EXPECT_EQ(client.get(url, "", response, status), 1);
  EXPECT_EQ(status, 0u);
  // The TLS handshake fails before any HTTP is sent, so the Authorization header never leaves the
  // client.
  EXPECT_TRUE(env.gateway().requests().empty());
  ASSERT_EQ(host.logs().size(), 4u);
  EXPECT_EQ(render(host.logs()[1]), render(LogLine{2, kSend, "http request failed"}));
  EXPECT_EQ(host.logs()[2].level, 2);
  // rfind(text, 0) == 0 tests for a prefix. The rest of the reason is left open because its
  // wording comes from the TLS library.
  EXPECT_EQ(host.logs()[2].text.rfind("transfer error [SSL certificate problem: ", 0), 0u)
      << host.logs()[2].text;
  EXPECT_EQ(host.logs()[3].text, "empty http response received");
  // This test does not use the fixture, so it has to search for the password itself.
  EXPECT_EQ(host.everything().find(env.gateway().password()), std::string::npos);
}

TEST(CMRESTClientInitTest, RequestsWithoutInitFailAndLogNoSecret) {
  hostkit::RecordingSnapInfo host;
  CMRESTClient client(0, 0, false);
  client.setLogger(&host);
  std::string response = "stale";
  uint32_t status = 9;
  // Without init there is no handle to add the header to, so the call returns 1. Its log line
  // comes first and names the user but masks the password.
  EXPECT_EQ(client.setUserPassword("admin", "s3cret"), 1);
  EXPECT_EQ(client.get("https://127.0.0.1:1/api/login", "", response, status), 1);
  EXPECT_EQ(response, "");
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(render(host.logs().front()),
            render(LogLine{2, "SCALEIO RestClient::setUserPassword() -",
                           "curl append header admin:****** failed"}));
  EXPECT_EQ(host.everything().find("s3cret"), std::string::npos);
}

}  // namespace
