// Device records built from the host's array information, snapshot name,
// stored metadata and mapped device.
#include <gtest/gtest.h>

#include "CopyServerFakes.h"
#include "MetaData.h"
#include "ZuSnapScaleIOCopyServer.h"

using cstest::logTexts;

namespace {

// Checks the device record that buildCopyDevices fills and the log it writes on the way. The build
// reads the array information first and hands its four items back to the caller, then goes on to
// the source device, the snapshot name, the stored metadata and the mapped device. A failure ends
// it at that step and keeps the properties set so far, except that a missing mapped device is
// tolerated. World holds the host, server and device of one build; tests arrange the host, call
// build() once, and read props() and the log.
const char kArrayInfo[] =
    "arrayId:sys1,hostName:gw.example.test,hostUserName:admin,hostPassword:S3cr:et!,"
    "engineName:scaleio";

// One request of a batch: its host, the copy server and the device to fill.
struct World {
  // Gives each getter of the build a usable answer, so a test changes only what it is about. The
  // ID 9 returns in the failure lines as "snap ID  [9]".
  explicit World(const std::string& arrayInfo = kArrayInfo) {
    host.setSnapIdValue(9);
    host.setArrayInfoText(arrayInfo);
    host.setDeviceText("/dev/scinia");
    host.setSnapUUIDText("snapA");
    server.setLogger(&host);
    server.setCopyRequest(&request);
  }
  // Passes a pointer to the World's own device, so the properties stay readable through props()
  // after a failed build too.
  int build() {
    CMStorageDevice* d = &device;
    return server.buildCopyDevices(d, arrayId, hostName, user, password);
  }
  PropertyMap& props() { return device.getProperties(); }
  // The start must include the log level, since logTexts puts it before the text: "1 snap Device",
  // not "snap Device".
  std::vector<std::string> linesWith(const std::string& start) const {
    std::vector<std::string> out;
    for (const std::string& l : logTexts(host)) {
      if (l.compare(0, start.size(), start) == 0) out.push_back(l);
    }
    return out;
  }

  hostkit::RecordingSnapInfo host;
  CMCopyRequest request{&host};
  CMCopyServerScaleIO server{nullptr};
  CMStorageDevice device;
  std::string arrayId, hostName, user, password;
};

// Inherits World so that a test body can use host, build() and props() directly. Table tests
// create a World for each row instead, which keeps log lines and properties of different rows
// apart.
class DevicesTest : public ::testing::Test, public World {};

TEST_F(DevicesTest, ArrayInfoLoggedWithOnlyThePasswordMasked) {
  struct Case {
    const char* label;
    std::string info;
    std::string password;
    // The echoed line keeps the text up to the password's value, then continues at the last
    // engineName. In the row with engineName on both sides, hostName and hostUserName lie between
    // the two and so are missing from the line. No line is expected if engineName doesn't follow
    // the password or if the password comes first.
    std::vector<std::string> arrayInfoLines;
  } cases[] = {
      {"engineName after the password",
       "arrayId:sys1,hostName:gw,hostUserName:admin,hostPassword:Pa55word,engineName:scaleio",
       "Pa55word",
       {"1 array info [arrayId:sys1,hostName:gw,hostUserName:admin,hostPassword:******,"
        "engineName:scaleio]"}},
      {"engineName before the password",
       "arrayId:sys1,engineName:scaleio,hostName:gw,hostUserName:admin,hostPassword:Pa55word",
       "Pa55word",
       {}},
      {"engineName on both sides",
       "arrayId:sys1,engineName:a,hostPassword:Pa55word,hostName:gw,hostUserName:admin,"
       "engineName:b",
       "Pa55word",
       {"1 array info [arrayId:sys1,engineName:a,hostPassword:******,engineName:b]"}},
      {"no engineName",
       "arrayId:sys1,hostName:gw,hostUserName:admin,hostPassword:Pa55word",
       "Pa55word",
       {}},
      {"password first, without its comma",
       "hostPassword:Pa55word,arrayId:sys1,hostName:gw,hostUserName:admin,engineName:scaleio",
       "Pa55word",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w(c.info);
    ASSERT_EQ(COPY_SUCCESS, w.build());
    EXPECT_EQ("sys1", w.arrayId);
    EXPECT_EQ("gw", w.hostName);
    EXPECT_EQ("admin", w.user);
    EXPECT_EQ(c.password, w.password);
    EXPECT_EQ(c.arrayInfoLines, w.linesWith("1 array info ["));
    // The caller receives the real password, as checked above, but it must not occur in the text
    // the host recorded. A new log line that prints the array information unmasked would fail
    // here.
    EXPECT_EQ(std::string::npos, w.host.everything().find(c.password));
  }
}

TEST_F(DevicesTest, FullBuildLogsAtTheWire) {
  ASSERT_EQ(COPY_SUCCESS, build());
  EXPECT_EQ("sys1", arrayId);
  EXPECT_EQ("gw.example.test", hostName);
  EXPECT_EQ("admin", user);
  // The value itself contains a colon, so an item is split at its first colon only; splitting at
  // the last would leave "et!".
  EXPECT_EQ("S3cr:et!", password);
  EXPECT_EQ((std::vector<std::string>{
                "1 array info [arrayId:sys1,hostName:gw.example.test,hostUserName:admin,"
                "hostPassword:******,engineName:scaleio]",
                "1 array ID [sys1]",
                "1 array host name [gw.example.test]",
                "1 array host user name [admin]",
                "1 array host user password [******]",
                "1 source storage Device [/dev/scinia]",
                "1 meta data []",
                "1 snap Device []",
            }),
            logTexts(host));
  // The source device line carries the prefix of the build here, while the same text logged during
  // createCopyContext carries that method's prefix.
  for (const hostkit::LogLine& l : host.logs()) {
    EXPECT_EQ("SCALEIO CMCopyServerScaleIO::buildCopyDevices() -", l.prefix);
  }
  // Never prepared: no metadata, nothing mapped.
  EXPECT_EQ(
      (PropertyMap{
          {SNAP_CONFIG_OS, ""}, {STORAGE_SERVER_SYSTEM_ID, "sys1"}, {TARGET_DEVICE_NAME, "snapA"}}),
      props());
  EXPECT_EQ(std::string::npos, host.everything().find("S3cr:et!"));
}

TEST_F(DevicesTest, MissingArrayItemsFail) {
  // A missing item fails the build at once; what was set before stays.
  struct Case {
    const char* label;
    std::string info;
    std::string line;
    // The system ID is stored as soon as arrayId is found and before the other items are looked
    // for, so only the row without arrayId leaves the property unset.
    bool systemIdSet;
  } cases[] = {
      {"no arrayId", "hostName:gw,hostUserName:u,hostPassword:p",
       "2 array ID  not found in array info", false},
      {"no hostName", "arrayId:sys1,hostUserName:u,hostPassword:p",
       "2 array host name not found in array info", true},
      {"no hostUserName", "arrayId:sys1,hostName:gw,hostPassword:p",
       "2 array host user name not found in array info", true},
      {"no hostPassword", "arrayId:sys1,hostName:gw,hostUserName:u",
       "2 array host user password not found in array info", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w(c.info);
    EXPECT_EQ(COPY_FAILED, w.build());
    EXPECT_EQ(c.line, logTexts(w.host).back());
    EXPECT_EQ(c.systemIdSet, w.props().count(STORAGE_SERVER_SYSTEM_ID) == 1);
    // The build must stop at the missing item: the source device is the next thing it would ask
    // the host for.
    EXPECT_EQ(0, cstest::countCalls(w.host, "getdevice"));
  }
}

TEST_F(DevicesTest, GetterFailures) {
  struct Case {
    const char* label;
    const char* getter;
    int answer;
    // Only the array information has a status of its own, COPY_ARRAY_INFO_FAILED, and its line
    // shows the host's answer. The other getters give COPY_FAILED and name the snapshot ID. An
    // answer of 4 fails just as 1 does.
    int status;
    std::string line;
  } cases[] = {
      {"array information", "getArrayInfo", 1, COPY_ARRAY_INFO_FAILED,
       "2 getArrayInfo failed  error [1]"},
      {"array information, unknown answer", "getArrayInfo", 4, COPY_ARRAY_INFO_FAILED,
       "2 getArrayInfo failed  error [4]"},
      {"source device", "getdevice", 1, COPY_FAILED, "2 getdevice failed snap ID  [9]"},
      {"snapshot name", "getSnapUUID", 1, COPY_FAILED, "2 getSnapUUID failed snap ID  [9]"},
      {"metadata", "getMetaData", 1, COPY_FAILED, "2 getMetaData failed snap ID  [9]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    w.host.failGetter(c.getter, c.answer);
    EXPECT_EQ(c.status, w.build());
    EXPECT_EQ(c.line, logTexts(w.host).back());
  }
}

TEST_F(DevicesTest, FailedSnapDeviceIsNotFatal) {
  host.failGetter("getSnapDevice");
  ASSERT_EQ(COPY_SUCCESS, build());
  const std::vector<std::string> lines = logTexts(host);
  // The failure is logged first and the empty device line still follows, because the build goes on
  // as if nothing were mapped.
  EXPECT_EQ("2 getSnapDevice failed snap ID  [9]", lines[lines.size() - 2]);
  EXPECT_EQ("1 snap Device []", lines.back());
  // The two mapping properties are absent, not set to "false" or to an empty text, so readers of
  // the record have to test for the key.
  EXPECT_EQ(0u, props().count(TARGET_DEVICE_MOUNTED));
  EXPECT_EQ(0u, props().count(TARGET_DEVICE_MAPPING_NAME));
}

TEST_F(DevicesTest, MetaDataOfACreateAndAMappedSnapshot) {
  // Two of these entries must not come back. "oldName" gives way to "snapA", the name the host
  // reports for the snapshot, and the group ID does not appear among the device's properties.
  PropertyMap written{{SOURCE_DEVICE_ID, "vol1"},         {SOURCE_DEVICE_NAME, "data01"},
                      {SOURCE_DEVICE_VTREE_ID, "tree1"},  {SOURCE_DEVICE_STORAGE_POOL_ID, "pool1"},
                      {TARGET_DEVICE_ID, "snapvol1"},     {TARGET_DEVICE_NAME, "oldName"},
                      {TARGET_DEVICE_GROUP_ID, "group1"}, {META_DATA_VERSION_KEY, "1.0"}};
  host.setMetaDataText(ZUSO::META_KEY_SNAPSHOT, composeMetaData(written, MetaDataForm::Create));
  // A non-empty mapped device sets both mapping properties: the mounted mark becomes "true" and
  // the mapping name becomes this path.
  host.setSnapDeviceText("/dev/scinib");
  // With this flag SNAP_CONFIG_OS is "HYPERV"; without it, as in the other tests, the property
  // exists but is empty.
  host.setFlags(ZUSO::SNAP_FLAG_HYPERV);
  ASSERT_EQ(COPY_SUCCESS, build());
  EXPECT_EQ((PropertyMap{{SNAP_CONFIG_OS, "HYPERV"},
                         {STORAGE_SERVER_SYSTEM_ID, "sys1"},
                         {TARGET_DEVICE_NAME, "snapA"},
                         {META_DATA_VERSION_KEY, "1.0"},
                         {SOURCE_DEVICE_ID, "vol1"},
                         {SOURCE_DEVICE_NAME, "data01"},
                         {TARGET_DEVICE_ID, "snapvol1"},
                         {SOURCE_DEVICE_VTREE_ID, "tree1"},
                         {SOURCE_DEVICE_STORAGE_POOL_ID, "pool1"},
                         {TARGET_DEVICE_MOUNTED, "true"},
                         {TARGET_DEVICE_MAPPING_NAME, "/dev/scinib"}}),
            props());
  // One line for each member taken from the metadata, in the fixed order in which they are looked
  // up. TARGET_DEVICE_NAME and TARGET_DEVICE_GROUP_ID have no line here.
  EXPECT_EQ((std::vector<std::string>{"2 JSON response: META_DATA_VERSION=1.0",
                                      "2 JSON response: SOURCE_DEVICE_ID=vol1",
                                      "2 JSON response: SOURCE_DEVICE_NAME=data01",
                                      "2 JSON response: TARGET_DEVICE_ID=snapvol1",
                                      "2 JSON response: SOURCE_DEVICE_VTREE_ID=tree1",
                                      "2 JSON response: SOURCE_DEVICE_STORAGE_POOL_ID=pool1"}),
            linesWith("2 JSON response: "));
  EXPECT_EQ(std::vector<std::string>{"1 snap Device [/dev/scinib]"}, linesWith("1 snap Device"));
  EXPECT_EQ(1, cstest::countCalls(host, "isFlagSet"));
}

TEST_F(DevicesTest, MetaDataMembersAndBrokenTexts) {
  struct Case {
    const char* label;
    std::string metaData;
    int status;
    // Lists just what the metadata adds. A member of the wrong type, such as the number 42, is
    // skipped and not converted to text, and the build still succeeds; a text that is no JSON
    // object fails it.
    PropertyMap fromMetaData;
  } cases[] = {
      {"number member ignored",
       R"({"META_DATA_VERSION":"1.0","SOURCE_DEVICE_ID":42})",
       0,
       {{META_DATA_VERSION_KEY, "1.0"}}},
      {"other members ignored",
       R"({"SOURCE_DEVICE_ID":"v","TARGET_DEVICE_GROUP_ID":"g"})",
       0,
       {{SOURCE_DEVICE_ID, "v"}}},
      {"escaped value", R"({"SOURCE_DEVICE_NAME":"a\"b"})", 0, {{SOURCE_DEVICE_NAME, "a\"b"}}},
      {"not JSON", "{broken", COPY_FAILED, {}},
      {"JSON but not an object", R"(["SOURCE_DEVICE_ID"])", COPY_FAILED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    w.host.setMetaDataText(ZUSO::META_KEY_SNAPSHOT, c.metaData);
    EXPECT_EQ(c.status, w.build());
    // These three are set before the metadata is parsed, so they are expected even in the rows
    // that fail.
    PropertyMap expected{
        {SNAP_CONFIG_OS, ""}, {STORAGE_SERVER_SYSTEM_ID, "sys1"}, {TARGET_DEVICE_NAME, "snapA"}};
    expected.insert(c.fromMetaData.begin(), c.fromMetaData.end());
    EXPECT_EQ(expected, w.props());
    if (c.status != 0) {
      EXPECT_EQ("2 JSON parsing failed meta data [" + c.metaData + "]", logTexts(w.host).back());
      // A parse failure ends the build before the mapped device is asked for, unlike a failed
      // getSnapDevice, which doesn't end it.
      EXPECT_EQ(0, cstest::countCalls(w.host, "getSnapDevice"));
    }
  }
}

}  // namespace
