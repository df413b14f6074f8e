// The copy server object: status texts, the host buffer shared by every
// getter of a batch, the array check and the host device scan.
#include <gtest/gtest.h>

#include "CopyServerFakes.h"
#include "ZuSnapScaleIOCopyServer.h"

using cstest::logTexts;

namespace {

// Drives the copy server through its status texts, its array check, its host getters and its
// device scan, and checks results together with log lines. The getters share one buffer that
// starts at 8192 bytes, grows when a getter asks for more and stays grown for the next one,
// whereas a device scan begins again at 8192. ScriptedHost and ScriptedOSUtil answer from a list
// of results and record the capacity of each call, so a test can follow the growth step by step. A
// logger, and for host getters a request, must be set on the server before the call under test.
const char kDefault[] = "snap operation failed. please check logs for more details.";

// Codes 2, 8, 9, 13, 14 and 15 have texts of their own. The other codes tried here, with 0 for
// success and the out-of-range values -1 and 16 among them, get the default text. The lookup needs
// no logger, request or OS utility, hence the bare server.
TEST(CopyServerObject, ErrorMessages) {
  CMCopyServerScaleIO server(nullptr);
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {0, kDefault},
      {1, kDefault},
      {2, "snap operation failed. system is running out of memory."},
      {3, kDefault},
      {4, kDefault},
      {5, kDefault},
      {6, kDefault},
      {7, kDefault},
      {8, "snap operation failed. Access Denied. Please check array user credentials."},
      {9, "snap operation failed. Access Denied. multiple array devices not supported."},
      {10, kDefault},
      {11, kDefault},
      {12, kDefault},
      {13, "snap operation failed. Storage Array not found. please check array configuration."},
      {14,
       "snap operation login failed. Please check following:(1) correct gateway IP and MDM "
       "credentials in the array management. (2) EMC Services are running on gateway "
       "machine.(3) correct MDM IP in the gateway configuration."},
      {15, "There are too many volumes in the VTree."},
      {16, kDefault},
      {-1, kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.text, server.getErrorMessage(c.code));
  }
}

TEST(CopyServerObject, DestroyedRightAfterConstructionTouchesNothing) {
  hostkit::RecordingSnapInfo host;
  hostkit::RecordingOSUtil os;
  {
    // The server lives in an inner block so that its destructor has run before the checks below; a
    // call made while it was being destroyed would show up in the host's or the OS utility's
    // record.
    CMCopyServerScaleIO server(&os);
    server.setLogger(&host);
    EXPECT_EQ(8192, server.hostBufferSize());
    EXPECT_EQ(nullptr, server.copyContext());
    EXPECT_EQ(0u, server.getNumFailedCmds());
    EXPECT_TRUE(server.commands().empty());
  }
  // No storage server was made, so no Gateway was asked; the host and the OS
  // utility saw no call at all.
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(0, os.scans());
  EXPECT_TRUE(os.filters().empty());
}

TEST(CopyServerObject, FindStorageServerAsksTheHost) {
  // Two recorders keep the roles apart: the log lines must arrive at the logger, while the target
  // name is asked of the host behind the request. With one object for both, a mix-up would go
  // unseen.
  hostkit::RecordingSnapInfo logger, host;
  host.addKnownTarget("sys1");
  CMCopyRequest request(&host);
  CMCopyServerScaleIO server(nullptr);
  server.setLogger(&logger);
  server.setCopyRequest(&request);
  std::string known = "sys1", unknown = "sys2";
  EXPECT_EQ(COPY_SUCCESS, server.findStorageServer(known));
  EXPECT_EQ(COPY_FAILED, server.findStorageServer(unknown));
  // Found and not found are both logged at level 2, so the level doesn't tell the outcome; the
  // returned status does.
  EXPECT_EQ(
      (std::vector<std::string>{"2 source device target name [sys1] found in NX database ",
                                "2 source device target name [sys2] not found in NX database "}),
      logTexts(logger));
  EXPECT_EQ("SCALEIO CMCopyServer::findStorageServer() -", logger.logs()[0].prefix);
  EXPECT_EQ(2, cstest::countCalls(host, "findTargetName"));
}

// A host whose getdevice answers from a script of (result, size written back)
// and records the capacity it was given; other getters answer as recorded.
class ScriptedHost : public hostkit::RecordingSnapInfo {
 public:
  // Each pair is used up by one getdevice call. When the pairs run out, the recording host answers
  // as usual.
  std::vector<std::pair<int, int>> script;
  std::vector<int> deviceCapacities, arrayInfoCapacities;

  // The size is written back for result 2 whatever it is, so that -5 or 100 reaches the server.
  // For other results a size of 0 leaves the caller's capacity as it was.
  int getdevice(char* buf, short* cap) override {
    // Must be recorded before the script overwrites the same variable, or the record would show
    // the answer instead of the capacity offered.
    deviceCapacities.push_back(*cap);
    if (calls_ < script.size()) {
      auto [result, size] = script[calls_++];
      if (result == 2 || size != 0) *cap = static_cast<short>(size);
      return result;
    }
    return RecordingSnapInfo::getdevice(buf, cap);
  }
  int getArrayInfo(char* buf, short* cap) override {
    arrayInfoCapacities.push_back(*cap);
    return RecordingSnapInfo::getArrayInfo(buf, cap);
  }

 private:
  size_t calls_ = 0;
};

// The request and the server hold pointers to the host, so the host is declared first and outlives
// them.
class HostBufferTest : public ::testing::Test {
 protected:
  HostBufferTest() {
    host.setSnapIdValue(7);
    server.setLogger(&host);
    server.setCopyRequest(&request);
  }
  ScriptedHost host;
  CMCopyRequest request{&host};
  CMCopyServerScaleIO server{nullptr};
};

TEST_F(HostBufferTest, GrownBufferServesLaterGetters) {
  // 19999 characters and the closing NUL need 20000 bytes. The first call offers 8192 and is told
  // 20000; the second offers 20000 and succeeds.
  host.setDeviceText(std::string(19999, 'd'));
  host.setArrayInfoText("arrayId:sys1,hostName:gw,hostUserName:u,hostPassword:p,engineName:e");
  ASSERT_EQ(COPY_SUCCESS, server.createCopyContext("create"));
  EXPECT_EQ((std::vector<int>{8192, 20000}), host.deviceCapacities);
  EXPECT_EQ(20000, server.hostBufferSize());
  const std::vector<std::string> lines = logTexts(host);
  // Searches the log instead of comparing it whole, because settings and device lines surround the
  // growth line.
  EXPECT_NE(lines.end(),
            std::find(lines.begin(), lines.end(),
                      "1 getdevice buf too small received buf size [20000] error [2]"));

  // The test creates the device and deletes it after the build, so ownership stays with the
  // caller.
  CMStorageDevice* device = new CMStorageDevice();
  std::string arrayId, hostName, user, password;
  EXPECT_EQ(COPY_SUCCESS, server.buildCopyDevices(device, arrayId, hostName, user, password));
  delete device;
  // One call at 20000 proves that the array information is read into the buffer the device text
  // had already enlarged, with no new start at 8192.
  EXPECT_EQ(std::vector<int>{20000}, host.arrayInfoCapacities);
  EXPECT_EQ(20000, server.hostBufferSize());
}

TEST_F(HostBufferTest, AnswersOutsideTheContractFailTheGetter) {
  // A getter that answers nonsense must neither loop forever nor allocate a
  // buffer from a meaningless size: the step fails with the failure message.
  struct Case {
    const char* label;
    // The second number is the size the host asks for. A retry happens only if it is larger than
    // the present buffer: 9000 after 8192 earns a second call, but 9000 after 9000 does not.
    std::vector<std::pair<int, int>> script;
    std::vector<std::string> lines;
    int calls;
  } cases[] = {
      {"unknown result", {{5, 0}}, {"2 getdevice failed snap ID  [7]"}, 1},
      {"negative result", {{-1, 0}}, {"2 getdevice failed snap ID  [7]"}, 1},
      {"too small, same size",
       {{2, 8192}},
       {"1 getdevice buf too small received buf size [8192] error [2]",
        "2 getdevice failed snap ID  [7]"},
       1},
      {"too small, smaller size",
       {{2, 100}},
       {"1 getdevice buf too small received buf size [100] error [2]",
        "2 getdevice failed snap ID  [7]"},
       1},
      {"too small, negative size",
       {{2, -5}},
       {"1 getdevice buf too small received buf size [-5] error [2]",
        "2 getdevice failed snap ID  [7]"},
       1},
      {"grows, then no progress",
       {{2, 9000}, {2, 9000}},
       {"1 getdevice buf too small received buf size [9000] error [2]",
        "1 getdevice buf too small received buf size [9000] error [2]",
        "2 getdevice failed snap ID  [7]"},
       2},
      {"host failure", {{1, 0}}, {"2 getdevice failed snap ID  [7]"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row builds its own host and server instead of using the fixture's, since a buffer grown
    // by one row would change the capacities and sizes the next one expects.
    ScriptedHost scripted;
    scripted.setSnapIdValue(7);
    scripted.script = c.script;
    CMCopyRequest req(&scripted);
    CMCopyServerScaleIO fresh(nullptr);
    fresh.setLogger(&scripted);
    fresh.setCopyRequest(&req);
    EXPECT_EQ(COPY_FAILED, fresh.createCopyContext("create"));
    std::vector<std::string> lines = logTexts(scripted);
    // The three settings lines come first.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(c.lines, std::vector<std::string>(lines.begin() + 3, lines.end()));
    // Counts the attempts. The scripts end after the expected calls, so one retry too many would
    // fall through to the recording host and raise this number.
    EXPECT_EQ(c.calls, static_cast<int>(scripted.deviceCapacities.size()));
    // The capacity field always matches the buffer behind it.
    EXPECT_EQ(c.calls == 2 ? 9000 : 8192, fresh.hostBufferSize());
  }
}

TEST(ScanDevices, GrowsOnceAndSplitsTheList) {
  hostkit::RecordingSnapInfo host;
  cstest::ScriptedOSUtil os;
  // A positive status above the present capacity is taken as the size needed. The scan offers
  // 8192, hears 20000, then offers 20000 and gets 0 with the list.
  os.results = {20000, 0};
  os.list = "/dev/scinia|/dev/scinib||/dev/scinic";
  CMCopyServerScaleIO server(&os);
  server.setLogger(&host);
  std::string filter;
  // An entry put in beforehand shows that the scan appends to the caller's list and does not clear
  // it. The double bar in the text becomes an empty entry, which is kept.
  std::list<std::string> devices = {"kept"};
  ASSERT_EQ(COPY_SUCCESS, server.scanDevices(filter, devices));
  EXPECT_EQ((std::vector<int>{8192, 20000}), os.capacities);
  // An empty filter string reaches the OS utility as a null pointer, on the retry as well as on
  // the first call.
  EXPECT_EQ((std::vector<std::string>{"<null>", "<null>"}), os.filters);
  EXPECT_EQ(20000, server.hostBufferSize());
  EXPECT_EQ((std::list<std::string>{"kept", "/dev/scinia", "/dev/scinib", "", "/dev/scinic"}),
            devices);
  EXPECT_EQ(std::vector<std::string>{"1 getDeviceList received buf size [8192] status [20000]"},
            logTexts(host));
  EXPECT_EQ("SCALEIO CMCopyServerScaleIO::scanDevices() -", host.logs()[0].prefix);

  // Every scan starts again from a fresh 8192-byte buffer.
  os.results = {0};
  filter = "esx-filter";
  devices.clear();
  ASSERT_EQ(COPY_SUCCESS, server.scanDevices(filter, devices));
  EXPECT_EQ(8192, os.capacities.back());
  EXPECT_EQ("esx-filter", os.filters.back());
  EXPECT_EQ(8192, server.hostBufferSize());
}

TEST(ScanDevices, ListLongerThanTheSizeField) {
  // getDeviceList takes an int capacity: a list above 32767 bytes must still
  // arrive whole.
  cstest::ScriptedOSUtil os;
  std::string list;
  std::list<std::string> expected;
  // Each name has 30 characters and each later one adds a bar, so n names take 31n - 1 bytes. The
  // loop stops after 1291 names at 40020 bytes, and the scan needs 40021 with the NUL.
  for (int i = 0; list.size() < 40000; ++i) {
    const std::string name = "/dev/disk/by-id/emc-vol-" + std::to_string(100000 + i);
    list += (list.empty() ? "" : "|") + name;
    expected.push_back(name);
  }
  os.list = list;
  os.results = {static_cast<int>(list.size() + 1), 0};
  CMCopyServerScaleIO server(&os);
  std::string filter;
  std::list<std::string> devices;
  ASSERT_EQ(COPY_SUCCESS, server.scanDevices(filter, devices));
  EXPECT_EQ(static_cast<int>(list.size() + 1), os.capacities.back());
  EXPECT_EQ(expected, devices);
  // The OS utility was offered the full 40021, but the size the server reports stops at 32767, the
  // largest value a 16-bit signed field can hold.
  EXPECT_EQ(32767, server.hostBufferSize());
}

TEST(ScanDevices, Failures) {
  // A scan that cannot complete reports 1 and appends nothing.
  struct Case {
    const char* label;
    // Each script holds one result. A second call would find it empty, answer 0 and deliver the
    // list, so a wrong retry would turn the expected failure into a success.
    std::deque<int> results;
    // A negative status is logged as an error only. A positive one is first logged as a size, then
    // refused if it doesn't exceed 8192.
    std::vector<std::string> lines;
  } cases[] = {
      {"host error", {-3}, {"2 get devices from OS util  failed  error [-3]"}},
      {"size not larger than the buffer",
       {8192},
       {"1 getDeviceList received buf size [8192] status [8192]",
        "2 get devices from OS util  failed  error [8192]"}},
      {"size smaller than the buffer",
       {100},
       {"1 getDeviceList received buf size [8192] status [100]",
        "2 get devices from OS util  failed  error [100]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    hostkit::RecordingSnapInfo host;
    cstest::ScriptedOSUtil os;
    os.results = c.results;
    os.list = "/dev/scinia";
    CMCopyServerScaleIO server(&os);
    server.setLogger(&host);
    std::string filter;
    std::list<std::string> devices;
    EXPECT_EQ(COPY_FAILED, server.scanDevices(filter, devices));
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(c.lines, logTexts(host));
    EXPECT_EQ(1u, os.capacities.size());
  }
}

}  // namespace
