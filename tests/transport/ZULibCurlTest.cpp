// The HTTP library against the Gateway emulator over real HTTPS on loopback.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "GatewayTestEnv.h"
#include "TransportTestSupport.h"
#include "ZULibCurl.h"
#include "ZULibCurlTesting.h"
#include "ZUPlatformInfo.h"

namespace {

using gwemu::FaultRule;
using gwemu::GatewayEmulator;
using testsupport::GatewayTestEnv;

using transporttest::fault;
using transporttest::ScopedSettings;
using transporttest::SilentServer;

// 16 * 1024 * 1024 = 16777216, the number the library names in its "response larger than" error.
// Tests on both sides of the limit are built from this constant, while the error texts spell the
// number out, so a new cap means changing both.
constexpr size_t kCap = size_t{16} * 1024 * 1024;

std::string https(const std::string& address, const std::string& path) {
  return "https://" + address + path;
}

// The status starts at -1 so that a 0 from the library, its value when no status line arrived, can
// be told from a status never read.
struct Answer {
  bool ok = false;
  long status = -1;
  std::string body;
  std::string error;
};

// Sends one request and copies everything the handle reports about it, so that an Answer stays
// valid when the same handle is used again. The body is taken by its length, not up to a
// terminator.
Answer send(ZULibCurl& curl, int kind, const std::string& url, const std::string& body = "") {
  Answer a;
  // An empty body goes in as a null pointer with length 0, which is how the tests send a request
  // without a body.
  a.ok = curl.ZULibCurlSendHttpReq(kind, url.c_str(), body.empty() ? nullptr : body.c_str(),
                                   body.size(), false, nullptr);
  a.status = curl.GetHttpErrorCode();
  unsigned long long size = 0;
  const char* text = curl.GetHttpResponse(size, true);
  a.body.assign(text, static_cast<size_t>(size));
  a.error = curl.GetLastErrorText();
  return a;
}

// A handle set up from the current settings, with the emulator's credentials.
void initCurl(ZULibCurl& curl, const std::string& user, const std::string& password) {
  // Init comes before the headers and the headers before the first request. The user and password
  // are passed as one "user:password" text; the library does the encoding.
  ASSERT_TRUE(curl.ZULibCurlInit("application / json", true, false, nullptr));
  ASSERT_TRUE(curl.ZULibCurlAppendHeader(ZULibCurl::HEADER_LINE, "Content-Type: application/json"));
  ASSERT_TRUE(
      curl.ZULibCurlAppendHeader(ZULibCurl::HEADER_BASIC_AUTH, (user + ":" + password).c_str()));
}

class ZULibCurlTest : public ::testing::Test {
 protected:
  void SetUp() override { initCurl(curl_, gw().user(), gw().password()); }
  GatewayEmulator& gw() { return env_.gateway(); }
  std::string url(const std::string& path) { return https(gw().address(), path); }

  // Declared before curl_, so the Gateway is up before the handle exists and is taken down only
  // after the handle has been destroyed.
  GatewayTestEnv env_;
  ZULibCurl curl_;
};

TEST_F(ZULibCurlTest, ErrorStatusFailsButKeepsStatusAndBody) {
  // Each rule also supplies the URL and the expected status, so a new row needs its values only
  // once. The body is searched for a fragment, since the content of the HTML page is the
  // emulator's own.
  struct Case {
    const char* label;
    FaultRule rule;
    const char* bodyPart;
  } cases[] = {
      {"JSON 400", fault(FaultRule::Status, "/api/e400", 400, R"({"message":"Bad","errorCode":0})"),
       R"({"message":"Bad","errorCode":0})"},
      {"JSON 404", fault(FaultRule::Status, "/api/e404", 404, R"({"errorCode":3})"), "errorCode"},
      {"HTML 500", fault(FaultRule::HtmlPage, "/api/e500", 500), "<"},
      {"399 is no error", fault(FaultRule::Status, "/api/s399", 399, R"({"x":1})"), R"({"x":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    gw().addFault(c.rule);
    Answer a = send(curl_, ZULibCurl::REQ_GET, url(c.rule.path));
    // The limit lies at 400: a status of 399 counts as success, 400 and above fail.
    EXPECT_EQ(a.ok, c.rule.status < 400);
    EXPECT_EQ(a.status, c.rule.status);
    EXPECT_NE(a.body.find(c.bodyPart), std::string::npos) << a.body;
    // A refused request is no transfer error: the caller reads the body instead.
    EXPECT_EQ(a.error, "");
  }
}

TEST_F(ZULibCurlTest, TenRequestsShareOneConnectionAndOneHandshake) {
  gw().addFault(fault(FaultRule::Status, "/api/ping", 200, R"("pong")"));
  gw().resetCounters();
  // Even rounds send GET without a body, odd rounds POST with "{}", so the connection also has to
  // survive a change of method each time.
  for (int i = 0; i < 10; ++i) {
    Answer a = send(curl_, i % 2 ? ZULibCurl::REQ_POST : ZULibCurl::REQ_GET, url("/api/ping"),
                    i % 2 ? "{}" : "");
    ASSERT_TRUE(a.ok) << i << " " << a.error;
  }
  EXPECT_EQ(gw().connections(), 1);
  EXPECT_EQ(gw().handshakes(), 1);
  EXPECT_EQ(gw().requests().size(), 10u);
}

TEST_F(ZULibCurlTest, LaterCredentialsReplaceEarlierOnes) {
  Answer login = send(curl_, ZULibCurl::REQ_GET, url("/api/login"));
  ASSERT_TRUE(login.ok) << login.error;
  // The token is the answer without its two quotes; a shorter answer would make size() - 2 wrap
  // around.
  ASSERT_GE(login.body.size(), 2u);
  const std::string token = login.body.substr(1, login.body.size() - 2);
  ASSERT_TRUE(curl_.ZULibCurlAppendHeader(ZULibCurl::HEADER_BASIC_AUTH,
                                          (gw().user() + ":" + token).c_str()));
  Answer systems = send(curl_, ZULibCurl::REQ_GET, url("/api/types/System/instances"));
  EXPECT_TRUE(systems.ok) << systems.status << " " << systems.body;

  // A wrong token after a valid one: if the earlier header were still sent along or instead, the
  // Gateway would accept the request, so the 401 shows that it is gone.
  ASSERT_TRUE(curl_.ZULibCurlAppendHeader(ZULibCurl::HEADER_BASIC_AUTH,
                                          (gw().user() + ":not-the-token").c_str()));
  Answer refused = send(curl_, ZULibCurl::REQ_GET, url("/api/types/System/instances"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, 401);
}

// Answers that break off or grow too large fail; what arrived is kept, and the
// same handle serves the next request.
TEST_F(ZULibCurlTest, AnswersThatBreakOffFailAndKeepWhatArrived) {
  // bodySize is what must be kept, not what was sent. Of kCap + 1 bytes the first kCap stay, and
  // of the 32 bytes in the dropped answer 16 arrive and 16 are reported missing. All rows expect
  // status 200, since the headers arrive before the failure.
  struct Case {
    const char* label;
    FaultRule rule;
    bool ok;
    long status;
    size_t bodySize;
    const char* errorPart;
  } cases[] = {
      {"exactly the cap", fault(FaultRule::Status, "/api/cap", 200, std::string(kCap, 'a')), true,
       200, kCap, ""},
      {"one byte over the cap",
       fault(FaultRule::Status, "/api/over", 200, std::string(kCap + 1, 'b')), false, 200, kCap,
       "response larger than 16777216 bytes"},
      {"connection dropped mid-answer",
       fault(FaultRule::Drop, "/api/drop", 200, "0123456789abcdef0123456789abcdef"), false, 200, 16,
       "transfer closed with 16 bytes remaining to read"},
  };
  // A SIGPIPE would end the test program here instead of failing a request.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // The former handler is saved here and restored at the end, so the other tests in this program
  // run under the disposition they started with.
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);
  gw().addFault(fault(FaultRule::Status, "/api/after", 200, R"({"ok":true})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    gw().addFault(c.rule);
    sigset_t before, after;
    // With a null set pthread_sigmask changes nothing and only reads the mask. A library that
    // blocks SIGPIPE around a transfer has to put the thread's mask back, whether the transfer
    // succeeded or not.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    Answer a = send(curl_, ZULibCurl::REQ_POST, url(c.rule.path), R"({"a":"b"})");
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&before, SIGPIPE), sigismember(&after, SIGPIPE));
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.size(), c.bodySize);
    // Searching for an empty string succeeds in any text, so a row without an expected error needs
    // the exact comparison instead.
    if (*c.errorPart != '\0') {
      EXPECT_NE(a.error.find(c.errorPart), std::string::npos) << a.error;
    } else {
      EXPECT_EQ(a.error, "");
    }
    // The same handle is used again after each outcome: neither the kept body nor the error text
    // may carry over into this answer.
    Answer next = send(curl_, ZULibCurl::REQ_GET, url("/api/after"));
    EXPECT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.body, R"({"ok":true})");
  }
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(ZULibCurlTest, PasswordWithColonAuthenticates) {
  // The fixture's Gateway keeps its own password, so this test starts a second one whose password
  // contains colons.
  GatewayTestEnv::Options options;
  options.gateway.password = "pa:ss:wo:rd";
  GatewayTestEnv colonEnv(options);
  GatewayEmulator& gw2 = colonEnv.gateway();
  // Only the first colon separates user and password. The second row is the counter-check: as the
  // Gateway refuses "pa", the first row cannot have passed with a shortened password.
  struct Case {
    const char* label;
    std::string credentials;
    bool ok;
    long status;
  } cases[] = {
      {"whole password", gw2.user() + ":pa:ss:wo:rd", true, 200},
      {"password cut at its first colon", gw2.user() + ":pa", false, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new handle for each row, so that neither credentials nor a connection carry over from the
    // row before.
    ZULibCurl curl;
    ASSERT_TRUE(curl.ZULibCurlInit("application / json", true, false, nullptr));
    ASSERT_TRUE(curl.ZULibCurlAppendHeader(ZULibCurl::HEADER_BASIC_AUTH, c.credentials.c_str()));
    Answer a = send(curl, ZULibCurl::REQ_GET, https(gw2.address(), "/api/login"));
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.status, c.status);
  }
  // The refused request is recorded as well. The first entry is the accepted one, and its user
  // shows that the name ended at the first colon.
  ASSERT_EQ(gw2.requests().size(), 2u);
  EXPECT_EQ(gw2.requests()[0].user, gw2.user());
}

// A peer that cannot be trusted, or that never answers, fails the request with
// the reason kept for the log; not one request line reaches such a peer.
TEST(ZULibCurlFaultTest, UntrustedOrSilentPeersFailWithTheReason) {
  GatewayTestEnv env;
  GatewayEmulator& gw = env.gateway();
  GatewayEmulator other;  // a certificate of its own, trusted by nobody
  ASSERT_TRUE(other.start());
  FaultRule slow = fault(FaultRule::Delay, "/api/slow");
  slow.delayMs = 10000;  // far past the 2 s time-out, also on a loaded machine
  other.addFault(slow);
  // This Gateway listens on another loopback address. Its row trusts its own certificate, so the
  // chain is accepted and only the mismatch of the name is left to fail the request.
  GatewayTestEnv::Options secondAddress;
  secondAddress.gateway.bindAddress = "127.0.0.2";
  GatewayTestEnv renamed(secondAddress);
  SilentServer silent;
  // SilentServer's constructor cannot report failure; a port of 0 is the sign that it is not
  // listening.
  ASSERT_GT(silent.port(), 0);

  const std::map<std::string, std::string> base = {{ZU_SETTING_CONNECT_TIMEOUT, "1"},
                                                   {ZU_SETTING_REQUEST_TIMEOUT, "2"}};
  auto with = [&base](std::map<std::string, std::string> extra) {
    // map::insert leaves existing keys alone, so a time-out given by a row would win over the one
    // in base.
    extra.insert(base.begin(), base.end());
    return extra;
  };
  // Each row is wrong in one respect only. The plain HTTP row has the right certificate; the slow
  // row trusts the certificate of the server it calls, so the handshake succeeds and just the 10 s
  // delay against the 2 s limit can fail it. For the silent server the kernel completes the TCP
  // connection, so the wait falls into the TLS handshake.
  struct Case {
    const char* label;
    std::map<std::string, std::string> settings;
    std::string url;
    const char* errorPart;
  } cases[] = {
      {"CA setting names another certificate",
       with({{ZU_SETTING_CA_CERT_FILE, other.caCertFile()}}), https(gw.address(), "/api/login"),
       "certificate"},
      {"system CA store does not know the self-signed certificate", base,
       https(gw.address(), "/api/login"), "certificate"},
      {"certificate issued for another name",
       with({{ZU_SETTING_CA_CERT_FILE, renamed.gateway().caCertFile()}}),
       https(renamed.gateway().address(), "/api/login"), "certificate"},
      {"plain HTTP is refused", with({{ZU_SETTING_CA_CERT_FILE, gw.caCertFile()}}),
       "http://" + gw.address() + "/api/login", "http"},
      {"server accepts and never answers", with({{ZU_SETTING_CA_CERT_FILE, gw.caCertFile()}}),
       https("127.0.0.1:" + std::to_string(silent.port()), "/api/login"), "time"},
      {"answer slower than the request time-out",
       with({{ZU_SETTING_CA_CERT_FILE, other.caCertFile()}}), https(other.address(), "/api/slow"),
       "time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Set before the handle is initialised, because the settings are read from the file the
    // environment names at that time. At the end of the row the handle goes first and the
    // environment is restored after it.
    ScopedSettings settings(c.settings);
    ZULibCurl curl;
    initCurl(curl, gw.user(), gw.password());
    // The steady clock is not moved by changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    Answer a = send(curl, ZULibCurl::REQ_GET, c.url);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(a.ok);
    // No status line arrived in any of these rows, hence 0 and an empty body.
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.body, "");
    EXPECT_NE(a.error.find(c.errorPart), std::string::npos) << a.error;
    // Bounded by the configured time-outs, far below the defaults.
    EXPECT_LT(took, std::chrono::seconds(20));
  }
  // The server called other is left out, because the slow request is meant to get through to it.
  EXPECT_TRUE(gw.requests().empty());
  EXPECT_TRUE(renamed.gateway().requests().empty());
}

TEST(ZULibCurlFaultTest, VerificationOptOutWarnsAtEveryInit) {
  GatewayTestEnv env;
  GatewayEmulator other;
  ASSERT_TRUE(other.start());
  // The CA file is deliberately the wrong one, so the requests below can succeed only because
  // verification is switched off.
  ScopedSettings settings(
      {{ZU_SETTING_CA_CERT_FILE, other.caCertFile()}, {ZU_SETTING_VERIFY_PEER, "0"}});
  for (int i = 0; i < 2; ++i) {
    ZULibCurl curl;
    initCurl(curl, env.gateway().user(), env.gateway().password());
    Answer a = send(curl, ZULibCurl::REQ_GET, https(env.gateway().address(), "/api/login"));
    EXPECT_TRUE(a.ok) << a.error;
  }
  const std::string warning =
      "ZULibCurl: WARNING: nZUScaleIOVerifyPeer=0: the Gateway's certificate and host name are "
      "not verified";
  // The whole list is compared: exactly one warning for each of the two handles and no other debug
  // line.
  EXPECT_EQ(env.debugLines(), std::vector<std::string>(2, warning));
}

TEST(ZULibCurlInputTest, RefusedInputsSendNothing) {
  // This handle never went through ZULibCurlInit, so a valid request has to fail with a reason
  // instead of reaching the network.
  ZULibCurl fresh;
  EXPECT_FALSE(
      fresh.ZULibCurlSendHttpReq(0, "https://127.0.0.1:1/api/login", nullptr, 0, false, nullptr));
  EXPECT_NE(fresh.GetLastErrorText(), "");

  ZULibCurl curl;
  ASSERT_TRUE(curl.ZULibCurlInit("application / json", true, false, nullptr));
  // A line break inside the text would turn one header into two on the wire, and credentials
  // without a colon have no password part, so both are refused when they are added.
  struct HeaderCase {
    const char* label;
    int kind;
    const char* text;
  } headers[] = {
      {"header line with a line break", ZULibCurl::HEADER_LINE, "X-A: 1\r\nX-B: 2"},
      {"credentials without a colon", ZULibCurl::HEADER_BASIC_AUTH, "admin"},
      {"unknown header kind", 2, "X-A: 1"},
      {"null text", ZULibCurl::HEADER_LINE, nullptr},
  };
  for (const auto& c : headers) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(curl.ZULibCurlAppendHeader(c.kind, c.text));
  }
  struct RequestCase {
    const char* label;
    int kind;
    const char* url;
  } requests[] = {
      {"request kind 4", 4, "https://127.0.0.1:1/api/login"},
      {"request kind -1", -1, "https://127.0.0.1:1/api/login"},
      {"null URL", ZULibCurl::REQ_GET, nullptr},
  };
  for (const auto& c : requests) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(curl.ZULibCurlSendHttpReq(c.kind, c.url, nullptr, 0, false, nullptr));
    // A refused request has status 0 and an error text, so a caller sees it the same way as a
    // failed transfer.
    EXPECT_EQ(curl.GetHttpErrorCode(), 0);
    EXPECT_NE(curl.GetLastErrorText(), "");
  }
}

// While the exchange hook is set, it answers in place of the network and its
// answers go through the same status, cap and error rules.
TEST(ZULibCurlHookTest, HookAnswersInPlaceOfTheNetwork) {
  // done is the hook's return value: false stands for a transfer that failed, and libcurl's text
  // for a receive error is then expected. An error status is a completed exchange, so ok is false
  // but the error text stays empty.
  struct Case {
    const char* label;
    bool done;
    long status;
    std::string answer;
    bool ok;
    size_t bodySize;
    const char* error;
  } cases[] = {
      {"answer", true, 200, R"({"id":"1"})", true, 10, ""},
      {"error status", true, 503, R"({"message":"busy"})", false, 18, ""},
      {"failed transfer", false, 0, "", false, 0, "Failure when receiving data from the peer"},
      {"answer over the cap", true, 200, std::string(kCap + 5, 'x'), false, kCap,
       "response larger than 16777216 bytes"},
  };
  ZULibCurl curl;
  ASSERT_TRUE(curl.ZULibCurlInit("application / json", true, false, nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> seen;
    // The lambda refers to seen and c, which live for one round only. The hook is therefore
    // removed right after the request, before the checks.
    ZULibCurlSetExchangeHookForTesting([&](int kind, const std::string& url,
                                           const std::string& body, long& status,
                                           std::string& response) {
      seen.push_back(std::to_string(kind) + " " + url + " " + body);
      status = c.status;
      response = c.answer;
      return c.done;
    });
    Answer a = send(curl, ZULibCurl::REQ_POST, "https://127.0.0.1:9/api/x", R"({"a":1})");
    ZULibCurlSetExchangeHookForTesting(nullptr);
    // Exactly one call, with the kind as a number: 1 is REQ_POST.
    EXPECT_EQ(seen, std::vector<std::string>{R"(1 https://127.0.0.1:9/api/x {"a":1})"});
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.size(), c.bodySize);
    EXPECT_EQ(a.error, c.error);
  }
}

}  // namespace
