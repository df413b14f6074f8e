// The copy context of a batch: settings with their defaults, and for mount
// and unmount the host's identity, device list and addresses.
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "CopyServerFakes.h"
#include "ZuSnapScaleIOCopyServer.h"

using cstest::logTexts;

namespace {

// Checks what createCopyContext leaves in the context and in the log for an operation word. A
// ContextWorld joins one recording host, a request, a scripted OS utility and a scripted resolver
// to a server; the host is both the logger and the source of settings, so log lines and getter
// calls land in one record. A test first arranges settings, device text and resolver answers, then
// makes the call, and only then reads the context. The machine's own name is the key under which
// the resolver table must answer on a plain mount or unmount, because an unknown name counts as a
// lookup error.
std::string machineName() {
  char name[4096] = {};
  EXPECT_EQ(0, gethostname(name, sizeof name - 1));
  return name;
}

// Member order matters here. The resolver hook is declared first, so it is installed before the
// server exists and removed after the server is gone. The request and the server take the
// addresses of the host and the OS utility, so they come after them and are destroyed before them.
struct ContextWorld {
  ContextWorld() {
    // The number 3 turns up again in the failure text that SourceDeviceFailure expects, "snap ID
    // [3]".
    host.setSnapIdValue(3);
    // A plain device path carries no orvtype item, so a mount in this world takes the path of an
    // ordinary host until a test replaces the text.
    host.setDeviceText("/dev/scinia");
    server.setLogger(&host);
    server.setCopyRequest(&request);
    os.list = "/dev/scinia|/dev/scinib";
  }
  // Call this only after createCopyContext: a new server has a null context, and this dereferences
  // it without a check. After a failed call the context is still there.
  CMCopyContext& context() { return *server.copyContext(); }
  std::vector<std::string> lines() const { return logTexts(host); }

  cstest::ScopedResolver resolver;
  hostkit::RecordingSnapInfo host;
  CMCopyRequest request{&host};
  cstest::ScriptedOSUtil os;
  CMCopyServerScaleIO server{&os};
};

TEST(CopyContext, Settings) {
  // An empty optional leaves the setting unknown to the host, which is different from a stored 0.
  // With no count the result is 30, while a stored count of 0 stays 0. Diagnostics are on for 1
  // and 2, off for 0, -1 and a missing value.
  struct Case {
    const char* label;
    std::optional<int> count, interval, diag;
    unsigned wantCount, wantInterval;
    bool wantDiag;
    std::vector<std::string> lines;
  } cases[] = {
      {"all missing",
       {},
       {},
       {},
       30,
       60,
       false,
       {"2 failed to get config [SMCONFIG_NAME_SNAP_OP_RETRY_COUNT]",
        "2 failed to get config [SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC]",
        "2 failed to get config [SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING]"}},
      {"count missing, interval 5, diagnostics 0",
       {},
       5,
       0,
       30,
       5,
       false,
       {"2 failed to get config [SMCONFIG_NAME_SNAP_OP_RETRY_COUNT]",
        "1 Array config [SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC = 5]",
        "1 Array config [SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING = 0]"}},
      {"zero retries, diagnostics 2",
       0,
       1,
       2,
       0,
       1,
       true,
       {"1 Array config [SMCONFIG_NAME_SNAP_OP_RETRY_COUNT = 0]",
        "1 Array config [SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC = 1]",
        "1 Array config [SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING = 2]"}},
      {"diagnostics 1",
       4,
       9,
       1,
       4,
       9,
       true,
       {"1 Array config [SMCONFIG_NAME_SNAP_OP_RETRY_COUNT = 4]",
        "1 Array config [SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC = 9]",
        "1 Array config [SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING = 1]"}},
      // Negative values would wrap to billions of retries or seconds.
      {"negative values",
       -1,
       -3,
       -1,
       30,
       60,
       false,
       {"2 failed to get config [SMCONFIG_NAME_SNAP_OP_RETRY_COUNT]",
        "2 failed to get config [SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC]",
        "1 Array config [SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING = -1]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ContextWorld w;
    // Only settings that the row gives are stored; for the others the level 2 "failed to get
    // config" line is expected.
    if (c.count) w.host.setConfigInt(SMCONFIG_NAME_SNAP_OP_RETRY_COUNT, *c.count);
    if (c.interval) w.host.setConfigInt(SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC, *c.interval);
    if (c.diag) w.host.setConfigInt(SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING, *c.diag);
    ASSERT_EQ(COPY_SUCCESS, w.server.createCopyContext("create"));
    EXPECT_EQ(c.wantCount, w.context().getRetryCount());
    EXPECT_EQ(c.wantInterval, w.context().getRetryInterval());
    // The server's own getters must agree with the context after the same call, so a change to one
    // pair has to keep the other in step.
    EXPECT_EQ(c.wantCount, w.server.getRetryCount());
    EXPECT_EQ(c.wantInterval, w.server.getRetryInterval());
    EXPECT_EQ(c.wantDiag, w.context().getDiagLogging());
    // The whole log is compared, not a part of it. The three settings lines come first, in the
    // order count, interval, diagnostics, and the source device line closes the log of a create.
    // An extra line from a host lookup would fail the row.
    std::vector<std::string> want = c.lines;
    want.push_back("1 source storage Device [/dev/scinia]");
    EXPECT_EQ(want, w.lines());
    // The source device line is logged by a step that buildCopyDevices also uses, yet here it must
    // carry the prefix of createCopyContext, like the settings lines.
    for (const hostkit::LogLine& l : w.host.logs()) {
      EXPECT_EQ("SCALEIO CMCopyServerScaleIO::createCopyContext() -", l.prefix);
    }
  }
}

// The device text is the same one that makes VMwareMount report the application type "vmware".
// Here the type stays empty, so it is the operation word that decides whether the host's identity
// is read at all.
TEST(CopyContext, CreateReadsNoHostIdentity) {
  for (const char* word : {"prepare", "create", "delete", "revert", "reconcile"}) {
    SCOPED_TRACE(word);
    ContextWorld w;
    w.host.setDeviceText("orvtype:vmware,standardinqury:00,lunuuid:00");
    ASSERT_EQ(COPY_SUCCESS, w.server.createCopyContext(word));
    EXPECT_EQ("", w.context().getAppType());
    EXPECT_EQ("", w.context().getHostName());
    EXPECT_EQ("", w.context().getHostIdentifier());
    EXPECT_TRUE(w.context().getDeviceListBeforeMap().empty());
    EXPECT_TRUE(w.context().getLocalIPList().empty());
    EXPECT_TRUE(w.context().getRemoteIPList().empty());
    // Empty fields alone could also come from a lookup whose result was dropped. The call records
    // show that nothing was asked: no identifier, no text setting, no device scan and no name
    // lookup. The resolver has no answers here, so a lookup would end in an error.
    EXPECT_EQ(0, cstest::countCalls(w.host, "getHostIdentifier"));
    EXPECT_EQ(0, cstest::countCalls(w.host, "getConfigString"));
    EXPECT_TRUE(w.os.capacities.empty());
    EXPECT_TRUE(w.resolver.asked.empty());
  }
}

TEST(CopyContext, MountOnThisHost) {
  ContextWorld w;
  const std::string name = machineName();
  w.resolver.answers[name] = {"192.0.2.7", "127.0.0.1"};
  w.host.setConfigString(SMCONFIG_NAME_HOST_IP_GROUP, "192.0.2.1,192.0.2.7;198.51.100.4");
  ASSERT_EQ(COPY_SUCCESS, w.server.createCopyContext("mount"));
  EXPECT_EQ(name, w.context().getHostName());
  EXPECT_EQ("", w.context().getAppType());
  EXPECT_EQ((std::list<std::string>{"/dev/scinia", "/dev/scinib"}),
            w.context().getDeviceListBeforeMap());
  // The scripted OS utility writes "<null>" for a null pointer, so this says that an ordinary host
  // is scanned once and without a filter.
  EXPECT_EQ(std::vector<std::string>{"<null>"}, w.os.filters);
  EXPECT_EQ((std::list<std::string>{"192.0.2.1", "192.0.2.7", "127.0.0.1"}),
            w.context().getLocalIPList());
  EXPECT_TRUE(w.context().getRemoteIPList().empty());
  EXPECT_EQ(std::vector<std::string>{name}, w.resolver.asked);
  // One lookup, for IPv4 only: the resolver records the family of each request beside its name.
  EXPECT_EQ(std::vector<int>{CObIPAddr::IP_FAMILY_IPV4}, w.resolver.families);
  const std::vector<std::string> lines = w.lines();
  // The two group lines end the log of this mount; what comes before them is left to the other
  // tests.
  const std::vector<std::string> tail(lines.end() - 2, lines.end());
  EXPECT_EQ((std::vector<std::string>{
                "1 Array config [SMCONFIG_NAME_HOST_IP_GROUP = 192.0.2.1,192.0.2.7;198.51.100.4]",
                "1 IP group [192.0.2.1,192.0.2.7] found for IP [192.0.2.7]"}),
            tail);
}

TEST(CopyContext, IPGroupWidening) {
  struct Case {
    const char* label;
    std::vector<std::string> own;
    // Without a value the setting is absent and one failure line is expected. A setting whose
    // groups don't name the host gives no line in this table, and the list stays as resolved.
    std::optional<std::string> groups;
    std::list<std::string> local;
    std::vector<std::string> groupLines;
  } cases[] = {
      {"member already present",
       {"192.0.2.7"},
       "192.0.2.1,192.0.2.7;198.51.100.4",
       {"192.0.2.1", "192.0.2.7"},
       {"1 IP group [192.0.2.1,192.0.2.7] found for IP [192.0.2.7]"}},
      {"prefix of a member selects the group",
       {"192.0.2.1"},
       "10.1.1.1;192.0.2.17,192.0.2.20",
       {"192.0.2.20", "192.0.2.17", "192.0.2.1"},
       {"1 IP group [192.0.2.17,192.0.2.20] found for IP [192.0.2.1]"}},
      {"second own address hits",
       {"10.0.0.1", "198.51.100.4"},
       "192.0.2.1,192.0.2.7;198.51.100.4,198.51.100.5",
       {"198.51.100.5", "10.0.0.1", "198.51.100.4"},
       {"1 IP group [198.51.100.4,198.51.100.5] found for IP [198.51.100.4]"}},
      {"first matching group wins",
       {"192.0.2.7"},
       "192.0.2.7,192.0.2.8;192.0.2.7,192.0.2.9",
       {"192.0.2.8", "192.0.2.7"},
       {"1 IP group [192.0.2.7,192.0.2.8] found for IP [192.0.2.7]"}},
      {"no group names the host", {"192.0.2.7"}, "198.51.100.4,198.51.100.5", {"192.0.2.7"}, {}},
      {"no group setting",
       {"192.0.2.7"},
       std::nullopt,
       {"192.0.2.7"},
       {"2 failed to get config [SMCONFIG_NAME_HOST_IP_GROUP]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ContextWorld w;
    w.resolver.answers[machineName()] = c.own;
    if (c.groups) w.host.setConfigString(SMCONFIG_NAME_HOST_IP_GROUP, *c.groups);
    // The rows run as "unmount", which shows that this operation resolves addresses and reads the
    // groups just as a mount does.
    ASSERT_EQ(COPY_SUCCESS, w.server.createCopyContext("unmount"));
    EXPECT_EQ(c.local, w.context().getLocalIPList());
    std::vector<std::string> groupLines;
    for (const std::string& l : w.lines()) {
      // Two patterns pick the match line and the line for a missing setting. The line that echoes
      // the value has " = " after HOST_IP_GROUP instead of a bracket, so neither pattern takes it.
      if (l.find("IP group [") != std::string::npos ||
          l.find("HOST_IP_GROUP]") != std::string::npos) {
        groupLines.push_back(l);
      }
    }
    EXPECT_EQ(c.groupLines, groupLines);
  }
}

TEST(CopyContext, VMwareMount) {
  ContextWorld w;
  w.host.setDeviceText("orvtype:vmware,standardinqury:00,lunuuid:00");
  // The VMkernel part mixes IPv4 entries with an IPv6 address and an empty entry between two bars.
  // The context keeps that text whole, but only the IPv4 entries reach the address list.
  const std::string identifier = "esxname:esx01,vmkernel:192.0.2.50|fe80::1||192.0.2.51";
  w.host.setHostIdentifierText(identifier);
  w.host.setConfigString(SMCONFIG_NAME_HOST_IP_GROUP, "192.0.2.60,192.0.2.61");
  // The local lookup runs for the empty name: this machine's own addresses.
  w.resolver.answers[""] = {"10.0.0.5"};
  // The lookup gives 60 and 50. Of the VMkernel entries 50 is known and 51 is new, so the list
  // becomes {51, 60, 50}. The group holds 60, so its other member 61 goes in front as well: {61,
  // 51, 60, 50}.
  w.resolver.answers["esx01"] = {"192.0.2.60", "192.0.2.50"};
  ASSERT_EQ(COPY_SUCCESS, w.server.createCopyContext("mount"));
  EXPECT_EQ("vmware", w.context().getAppType());
  EXPECT_EQ(identifier, w.context().getHostIdentifier());
  EXPECT_EQ("esx01", w.context().getESXHostName());
  EXPECT_EQ("192.0.2.50|fe80::1||192.0.2.51", w.context().getESXVMKernelIPList());
  EXPECT_EQ("", w.context().getHostName());
  // On VMware the device scan gets the full host identifier as its filter, where an ordinary host
  // passes null.
  EXPECT_EQ(std::vector<std::string>{identifier}, w.os.filters);
  EXPECT_EQ(std::list<std::string>{"10.0.0.5"}, w.context().getLocalIPList());
  // Only IPv4 VMkernel entries, new ones in front; then the group's member.
  EXPECT_EQ((std::list<std::string>{"192.0.2.61", "192.0.2.51", "192.0.2.60", "192.0.2.50"}),
            w.context().getRemoteIPList());
  // The order is part of the check: the local lookup comes before the one for the ESX name, and
  // each is made once.
  EXPECT_EQ((std::vector<std::string>{"", "esx01"}), w.resolver.asked);
  const std::vector<std::string> lines = w.lines();
  // Skips three settings lines and the source device line; the next three tell of the identifier.
  // A new log line earlier in the mount would shift this window.
  const std::vector<std::string> identity(lines.begin() + 4, lines.begin() + 7);
  EXPECT_EQ((std::vector<std::string>{
                "0 Get host identifier of the ESX server",
                "1 Received host identifier of the ESX server [" + identifier + "]",
                "1 Parsed esx name[esx01] from host identifier [" + identifier + "]"}),
            identity);
}

TEST(CopyContext, MountFailures) {
  // Each failure ends the context with 1; the context stays attached, partly
  // filled, for the caller to report.
  struct Case {
    const char* label;
    // Runs on a finished world just before the call, so it can replace the device text set by the
    // constructor.
    std::function<void(ContextWorld&)> arrange;
    std::vector<std::string> lastLines;
  } cases[] = {
      {"host identifier",
       [](ContextWorld& w) {
         w.host.setDeviceText("orvtype:vmware");
         w.host.failGetter("getHostIdentifier");
       },
       {"1 get  host identifier failed"}},
      {"device scan",
       [](ContextWorld& w) { w.os.results = {-4}; },
       {"2 get devices from OS util  failed  error [-4]", "2 scan devices failed error [1]"}},
      {"name lookup",
       [](ContextWorld&) {},
       {"2 local GetAllByName failed [" + machineName() + "]", "2 get IP list failed [1]"}},
      {"no local address",
       [](ContextWorld& w) { w.resolver.answers[machineName()] = {}; },
       {"2 no IP address found for [" + machineName() + "]"}},
      {"ESX name lookup",
       [](ContextWorld& w) {
         // The VMware rows must give the empty name an answer, or the local lookup would fail
         // first and the ESX lookup under test would not be reached.
         w.host.setDeviceText("orvtype:vmware");
         w.host.setHostIdentifierText("esxname:esx02,vmkernel:");
         w.resolver.answers[""] = {"10.0.0.5"};
       },
       {"2 local GetAllByName failed [esx02]", "2 get IP list failed [1]"}},
      {"no remote address",
       [](ContextWorld& w) {
         w.host.setDeviceText("orvtype:vmware");
         // The only VMkernel entry is IPv6, which is not taken into the list, and the name
         // resolves to nothing. Both sources together leave the remote list empty, and that is
         // what fails.
         w.host.setHostIdentifierText("esxname:esx02,vmkernel:fe80::2");
         w.resolver.answers[""] = {"10.0.0.5"};
         w.resolver.answers["esx02"] = {};
       },
       {"2 no IP address found for [esx02]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ContextWorld w;
    w.host.setConfigString(SMCONFIG_NAME_HOST_IP_GROUP, "");
    c.arrange(w);
    EXPECT_EQ(COPY_FAILED, w.server.createCopyContext("mount"));
    ASSERT_NE(nullptr, w.server.copyContext());
    const std::vector<std::string> lines = w.lines();
    // Must stop the test when the log is too short: the next line steps back from the end by this
    // many entries and would otherwise leave the vector.
    ASSERT_GE(lines.size(), c.lastLines.size());
    EXPECT_EQ(c.lastLines, std::vector<std::string>(lines.end() - c.lastLines.size(), lines.end()));
  }
}

// Shows that a create, too, keeps its context attached when the source device can't be read.
TEST(CopyContext, SourceDeviceFailure) {
  ContextWorld w;
  w.host.failGetter("getdevice");
  EXPECT_EQ(COPY_FAILED, w.server.createCopyContext("create"));
  EXPECT_EQ("2 getdevice failed snap ID  [3]", w.lines().back());
  EXPECT_NE(nullptr, w.server.copyContext());
}

}  // namespace
