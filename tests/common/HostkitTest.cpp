/*
 * Tests the recording host and OS utility that other tests rely on, so that a wrong answer from
 * them is not mistaken for a plugin error. A test first sets the values to be answered, then makes
 * the calls a plugin would make, and finally reads the records back. Setup and read-back leave no
 * trace in calls(); only the plugin-side calls do. The device-list tests go through listOf, which
 * folds status and text into one string.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostkitPrint.h"
#include "ZuSimDevice.h"

namespace {

using hostkit::Call;
using hostkit::LogLine;
using hostkit::RecordingOSUtil;
using hostkit::RecordingSnapInfo;

TEST(RecordingSnapInfoTest, BufferGetterConventions) {
  struct Case {
    const char* label;
    std::string text;
    short cap;
    int want;
    short wantCap;  // capacity after the call
  };
  // With its NUL this text needs 40001 bytes, more than a 16-bit short can hold. The getter then
  // answers 1 and leaves the capacity alone instead of reporting a truncated size.
  const std::string big(40000, 'x');
  // The capacity counts the NUL: "array" needs 6. With 5 the answer is 2 and the capacity becomes
  // 6, so a caller can retry with the size reported.
  const Case cases[] = {
      {"never set answers an empty text", "", 16, 0, 16},
      {"fits", "array", 16, 0, 16},
      {"fits exactly with its NUL", "array", 6, 0, 6},
      {"one byte short", "array", 5, 2, 6},
      {"capacity zero", "array", 0, 2, 6},
      {"size needed does not fit a short", big, 16, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingSnapInfo host;
    // An empty text in the table stands for a value that was never set, so the setter is skipped.
    if (!c.text.empty()) host.setArrayInfoText(c.text);
    // The filler makes a missing NUL visible in the string comparison.
    std::vector<char> buf(64, '#');
    short cap = c.cap;
    EXPECT_EQ(host.getArrayInfo(buf.data(), &cap), c.want);
    EXPECT_EQ(cap, c.wantCap);
    if (c.want == 0) {
      EXPECT_STREQ(buf.data(), c.text.c_str());
    }
    // A call is recorded whether it succeeds or not.
    EXPECT_EQ(host.calls(), (std::vector<Call>{{"getArrayInfo", ""}}));
  }
}

TEST(RecordingSnapInfoTest, EveryGetterAnswersItsOwnTextOrTheForcedResult) {
  RecordingSnapInfo host;
  host.setSnapUUIDText("uuid");
  host.setArrayInfoText("array");
  host.setHostIdentifierText("esx");
  host.setDeviceText("/dev/scinia");
  host.setSnapDeviceText("/dev/scinib");
  host.setMetaDataText(6, "{}");
  // The forced result is chosen by the getter's name exactly as calls() spells it, and wins over
  // the text set above.
  host.failGetter("getdevice", 7);
  // Returns the status and the buffer as one string. The buffer starts as "unchanged", so "7
  // unchanged" proves that a failing getter wrote nothing.
  auto read = [&](auto getter) {
    char buf[64] = "unchanged";
    short cap = sizeof buf;
    const int rc = getter(buf, &cap);
    return std::to_string(rc) + " " + buf;
  };
  EXPECT_EQ(read([&](char* b, short* c) { return host.getSnapUUID(b, c); }), "0 uuid");
  EXPECT_EQ(read([&](char* b, short* c) { return host.getHostIdentifier(b, c); }), "0 esx");
  EXPECT_EQ(read([&](char* b, short* c) { return host.getdevice(b, c); }), "7 unchanged");
  EXPECT_EQ(read([&](char* b, short* c) { return host.getSnapDevice(b, c); }), "0 /dev/scinib");
  EXPECT_EQ(read([&](char* b, short* c) { return host.getMetaData(6, b, c); }), "0 {}");
  // A key that was never set is no error: status 0 and an empty text, hence the trailing blank.
  EXPECT_EQ(read([&](char* b, short* c) { return host.getMetaData(46, b, c); }), "0 ");
  EXPECT_EQ(host.calls(), (std::vector<Call>{{"getSnapUUID", ""},
                                             {"getHostIdentifier", ""},
                                             {"getdevice", ""},
                                             {"getSnapDevice", ""},
                                             {"getMetaData", "6"},
                                             {"getMetaData", "46"}}));
}

TEST(RecordingSnapInfoTest, RecordsWhatThePluginDid) {
  RecordingSnapInfo host;
  // Sets the starting value without counting as a state change; states() below lists only 6 and 5.
  host.setInitialState(1);
  host.addKnownTarget("nightly");
  host.setConfigInt("SMCONFIG_NAME_SNAP_OP_RETRY_COUNT", 3);
  host.setConfigString("SMCONFIG_NAME_HOST_IP_GROUP", "10.0.0.1;10.0.0.2");
  host.setFlags(0x1000);
  host.setSnapIdValue(17);

  EXPECT_EQ(host.getState(), 1);
  host.setState(6);
  host.setState(5);
  EXPECT_EQ(host.setMetaData(6, "{\"a\":\"b\"}"), 0);
  EXPECT_EQ(host.setMetaData(46, "mount"), 0);
  // A null text removes the entry, so metaData(46) has no value afterwards, although both calls
  // stay in the record.
  EXPECT_EQ(host.setMetaData(46, nullptr), 0);
  host.setSnapDevice("/dev/scinic");
  host.setError(60001, "snap operation failed");
  // The format is expanded before it is stored, so tests compare finished text: "status [%d]" with
  // 4 becomes "status [4]".
  host.log(2, "SCALEIO X::y() -", "status [%d] name [%s] %s", 4, "vol", "end");
  EXPECT_EQ(host.findTargetName("nightly"), 0);
  EXPECT_NE(host.findTargetName("other"), 0);
  int n = -1;
  EXPECT_EQ(host.getConfig("SMCONFIG_NAME_SNAP_OP_RETRY_COUNT", &n), 0);
  EXPECT_EQ(n, 3);
  // Reset so that the 3 read before cannot hide a write by the failing call.
  n = -1;
  EXPECT_NE(host.getConfig("SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC", &n), 0);
  EXPECT_EQ(n, -1) << "an unknown setting leaves the value alone";
  std::string s = "untouched";
  // This getter answers true on success, whereas getConfig answers 0.
  EXPECT_TRUE(host.getConfigString("SMCONFIG_NAME_HOST_IP_GROUP", s));
  EXPECT_EQ(s, "10.0.0.1;10.0.0.2");
  EXPECT_FALSE(host.getConfigString("SMCONFIG_NAME_OTHER", s));
  EXPECT_EQ(host.isFlagSet(0x1000), 1);
  EXPECT_EQ(host.isFlagSet(0x1), 0);
  EXPECT_EQ(host.getSnapId(), 17);

  // state() is the test's way to read the value; unlike getState() it adds no call to the list
  // checked below.
  EXPECT_EQ(host.state(), 5);
  EXPECT_EQ(host.states(), (std::vector<int>{6, 5}));
  EXPECT_EQ(host.metaData(6), "{\"a\":\"b\"}");
  EXPECT_EQ(host.metaData(46), std::nullopt);
  EXPECT_EQ(host.snapDevice(), "/dev/scinic");
  EXPECT_EQ(host.errors(),
            (std::vector<std::pair<int, std::string>>{{60001, "snap operation failed"}}));
  EXPECT_EQ(host.logs(),
            (std::vector<LogLine>{{2, "SCALEIO X::y() -", "status [4] name [vol] end"}}));
  // The order is that of the calls above. Arguments are joined by blanks, flags appear in
  // hexadecimal, and a log call also carries its level and prefix.
  EXPECT_EQ(host.calls(),
            (std::vector<Call>{{"getState", ""},
                               {"setState", "6"},
                               {"setState", "5"},
                               {"setMetaData", "6 {\"a\":\"b\"}"},
                               {"setMetaData", "46 mount"},
                               {"setMetaData", "46 <null>"},
                               {"setSnapDevice", "/dev/scinic"},
                               {"setError", "60001 snap operation failed"},
                               {"log", "2 SCALEIO X::y() - status [4] name [vol] end"},
                               {"findTargetName", "nightly"},
                               {"findTargetName", "other"},
                               {"getConfig", "SMCONFIG_NAME_SNAP_OP_RETRY_COUNT"},
                               {"getConfig", "SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC"},
                               {"getConfigString", "SMCONFIG_NAME_HOST_IP_GROUP"},
                               {"getConfigString", "SMCONFIG_NAME_OTHER"},
                               {"isFlagSet", "0x1000"},
                               {"isFlagSet", "0x1"},
                               {"getSnapId", ""}}));

  // Metadata written and then cleared still counts for secret scans.
  const std::string all = host.everything();
  for (const char* piece : {"status [4] name [vol] end", "snap operation failed", "{\"a\":\"b\"}",
                            "mount", "/dev/scinic", "5"}) {
    EXPECT_NE(all.find(piece), std::string::npos) << piece;
  }

  // Drops the history but not the values, so a test can set up through plugin calls and then
  // record from a clean start.
  host.clearRecords();
  EXPECT_TRUE(host.calls().empty());
  EXPECT_TRUE(host.logs().empty());
  EXPECT_EQ(host.state(), 5) << "values stay";
}

TEST(RecordingSnapInfoTest, KnowsEveryTargetWhenTold) {
  RecordingSnapInfo host;
  // By default no target is known; names are added one by one or all at once.
  EXPECT_NE(host.findTargetName("any"), 0);
  host.setKnowsEveryTarget(true);
  EXPECT_EQ(host.findTargetName("any"), 0);
}

TEST(RecordingSnapInfoTest, LongLogLinesAreKeptWhole) {
  RecordingSnapInfo host;
  // Long enough to expose a fixed-size formatting buffer, which would cut the line.
  const std::string big(10000, 'd');
  host.log(0, "P -", "DATA IN  [%s]", big.c_str());
  ASSERT_EQ(host.logs().size(), 1u);
  EXPECT_EQ(host.logs()[0].text, "DATA IN  [" + big + "]");
}

// Asks for the device list and returns either the text or "rc " with the status. The buffer has
// one byte more than the capacity announced, so it is not empty even for capacity 0.
std::string listOf(RecordingOSUtil& os, const char* filter = nullptr, int capacity = 4096) {
  std::vector<char> buf(static_cast<size_t>(capacity) + 1, '#');
  const int rc = os.getDeviceList(filter, "EMC", '|', capacity, buf.data());
  return rc == 0 ? std::string(buf.data()) : "rc " + std::to_string(rc);
}

TEST(RecordingOSUtilTest, JoinsTheDevicesOrAnswersTheSizeNeeded) {
  RecordingOSUtil os;
  EXPECT_EQ(listOf(os), "");
  os.setDevices({"/dev/scinia", "/dev/scinib"});
  EXPECT_EQ(listOf(os, "esx-01"), "/dev/scinia|/dev/scinib");
  // Two paths of 11 characters and one separator make 23, plus the NUL 24. A capacity of 23 is
  // therefore answered with 24, the size to retry with.
  EXPECT_EQ(listOf(os, nullptr, 24), "/dev/scinia|/dev/scinib") << "exact fit with the NUL";
  EXPECT_EQ(listOf(os, nullptr, 23), "rc 24") << "too small: size needed";
  os.failWith(-5);
  EXPECT_EQ(listOf(os), "rc -5");
  // Every call leaves its filter here, including the two that delivered no list; a null filter is
  // kept as "<null>".
  EXPECT_EQ(os.filters(),
            (std::vector<std::string>{"<null>", "esx-01", "<null>", "<null>", "<null>"}));
  EXPECT_EQ(os.scans(), 3) << "only delivered lists count as scans";
}

TEST(RecordingOSUtilTest, HoldsNewDevicesBackForTheScansAfterTheFirst) {
  RecordingOSUtil os;
  std::vector<std::string> present = {"/dev/scinia"};
  // The scanner captures the vector by reference, so assigning to it later acts like a device
  // appearing on the host.
  os.setScanner([&] { return present; });
  // After the first delivered list, a new device stays hidden for two more deliveries: the second
  // and third lists show only scinia, the fourth shows both. Size answers use up none of these.
  os.holdBackNewDevices(2);
  EXPECT_EQ(listOf(os, nullptr, 1), "rc 12") << "a size answer is not the first scan";
  EXPECT_EQ(listOf(os), "/dev/scinia");
  present = {"/dev/scinia", "/dev/scinib"};
  EXPECT_EQ(listOf(os, nullptr, 1), "rc 12") << "size of the list it will deliver";
  EXPECT_EQ(listOf(os), "/dev/scinia");
  EXPECT_EQ(listOf(os), "/dev/scinia");
  EXPECT_EQ(listOf(os), "/dev/scinia|/dev/scinib");
  EXPECT_EQ(os.scans(), 4);
}

class SimDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hostkit-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why it gets the string's own writable
    // buffer. dir_ is set only once the directory exists.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SimDirTest, ScansSimulatedDevicesAsNamesOrVmwareTexts) {
  const ZuSimDeviceRecord a{"/dev/scinia", "EMC", "ScaleIO",
                            "EMC-1111222233334444-aaaabbbbccccdddd"};
  const ZuSimDeviceRecord b{"/dev/scinib", "EMC", "ScaleIO",
                            "EMC-1111222233334444-0000111122223333"};
  ASSERT_TRUE(zuSimWriteDevice(dir_, a));
  RecordingOSUtil os;
  os.scanSimDir(dir_);
  EXPECT_EQ(listOf(os), "/dev/scinia");
  // Written after scanSimDir, yet found by the next list: the directory is read again for each
  // scan.
  ASSERT_TRUE(zuSimWriteDevice(dir_, b));
  EXPECT_EQ(listOf(os), "/dev/scinia|/dev/scinib");
  os.setVmwareMode(true);
  // The expected text comes from the same helper that describes a device, so this checks the
  // choice of form and the joining, not the wording of the text.
  EXPECT_EQ(listOf(os, "esx-host", 65536),
            zuSimVmwareDeviceText(a) + "|" + zuSimVmwareDeviceText(b));
  EXPECT_EQ(os.filters().back(), "esx-host");
}

}  // namespace
