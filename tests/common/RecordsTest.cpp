/*
 * Checks the texts that are stored, logged or sent on: the device printout, the snapshot metadata,
 * JSON and URL escaping, and the copy request that passes metadata to the host. Metadata is
 * composed from a property map, which the composer may extend, and is then stored through
 * CMCopyRequest under a numeric key. The request tests use a recording host and compare status,
 * stored text and log lines together, because a failure must show in all of them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CMCopyContext.h"
#include "CMCopyRequest.h"
#include "CMStorageDevice.h"
#include "HostkitPrint.h"
#include "JsonText.h"
#include "MetaData.h"

namespace {

using hostkit::LogLine;
using hostkit::RecordingSnapInfo;

TEST(CMStorageDeviceTest, PrintsEveryEntryInKeyOrder) {
  CMStorageDevice device;
  // The leading newline is there even without entries.
  EXPECT_EQ(device.print(), "\n");
  device.getProperties()["B"] = "2";
  device.getProperties()["A"] = "1";
  device.getProperties()["EMPTY"] = "";
  EXPECT_EQ(device.print(), "\n\tA:1\n\tB:2\n\tEMPTY:\n");
  EXPECT_EQ(device.getCopyContext(), nullptr);
  CMCopyContext context;
  device.setCopyContext(&context);
  // The device hands back the very pointer it was given, not a copy.
  EXPECT_EQ(device.getCopyContext(), &context);
}

// The four source properties that the Prepare form writes; tests add target properties for the
// Create form.
PropertyMap volume() {
  return {{SOURCE_DEVICE_ID, "vol1"},
          {SOURCE_DEVICE_NAME, "data01"},
          {SOURCE_DEVICE_VTREE_ID, "tree1"},
          {SOURCE_DEVICE_STORAGE_POOL_ID, "pool1"}};
}

TEST(MetaDataTest, PrepareAndCreateTextsByteForByte) {
  PropertyMap props = volume();
  const std::string prepare = composeMetaData(props, MetaDataForm::Prepare);
  // Blanks are part of the expected text: the first two commas are followed by one, the later
  // commas are not. A parser would not notice a change here, but this comparison does.
  EXPECT_EQ(prepare,
            "{\"META_DATA_VERSION\":\"1.0\", \"SOURCE_DEVICE_ID\":\"vol1\", "
            "\"SOURCE_DEVICE_NAME\":\"data01\",\"SOURCE_DEVICE_VTREE_ID\":\"tree1\","
            "\"SOURCE_DEVICE_STORAGE_POOL_ID\":\"pool1\"}");
  EXPECT_EQ(prepare.size(), 158u);

  // Create writes the Prepare fields first and then these three, from the same map.
  props[TARGET_DEVICE_ID] = "snap1";
  props[TARGET_DEVICE_NAME] = "nightly";
  props[TARGET_DEVICE_GROUP_ID] = "grp1";
  EXPECT_EQ(composeMetaData(props, MetaDataForm::Create),
            "{\"META_DATA_VERSION\":\"1.0\", \"SOURCE_DEVICE_ID\":\"vol1\", "
            "\"SOURCE_DEVICE_NAME\":\"data01\",\"SOURCE_DEVICE_VTREE_ID\":\"tree1\","
            "\"SOURCE_DEVICE_STORAGE_POOL_ID\":\"pool1\",\"TARGET_DEVICE_ID\":\"snap1\","
            "\"TARGET_DEVICE_NAME\":\"nightly\",\"TARGET_DEVICE_GROUP_ID\":\"grp1\"}");
}

TEST(MetaDataTest, MissingPropertyIsWrittenEmptyAndAddedToTheMap) {
  PropertyMap props = volume();
  props[TARGET_DEVICE_ID] = "snap1";
  props[TARGET_DEVICE_NAME] = "nightly";
  const std::string text = composeMetaData(props, MetaDataForm::Create);
  EXPECT_NE(text.find(",\"TARGET_DEVICE_GROUP_ID\":\"\"}"), std::string::npos) << text;
  // The map is changed by composing: a property that was missing is present and empty afterwards.
  // Callers that test for a key's presence must do so beforehand.
  EXPECT_EQ(props.count(TARGET_DEVICE_GROUP_ID), 1u);
  EXPECT_EQ(props.at(TARGET_DEVICE_GROUP_ID), "");

  PropertyMap none;
  EXPECT_EQ(composeMetaData(none, MetaDataForm::Prepare),
            "{\"META_DATA_VERSION\":\"1.0\", \"SOURCE_DEVICE_ID\":\"\", "
            "\"SOURCE_DEVICE_NAME\":\"\",\"SOURCE_DEVICE_VTREE_ID\":\"\","
            "\"SOURCE_DEVICE_STORAGE_POOL_ID\":\"\"}");
}

// A name with a quote, backslash or control character must not make the stored
// text unreadable: every later operation on the snapshot parses it back.
TEST(MetaDataTest, AwkwardValuesRoundTripThroughTheJsonParser) {
  // Explicit lengths keep embedded NUL bytes, which would otherwise end the string. The
  // control-character literal is split after \x01 because the following "e" would be read as
  // another hex digit.
  const std::vector<std::pair<const char*, std::string>> names = {
      {"quote", "my \"best\" volume"},
      {"backslash", "C:\\data\\"},
      {"control characters", std::string("a\nb\tc\rd\x01"
                                         "e\x1f",
                                         10)},
      {"NUL byte", std::string("a\0b", 3)},
      {"UTF-8",
       "donn\xC3\xA9"
       "es \xE2\x82\xAC"},
      {"JSON-looking", "\",\"SOURCE_DEVICE_ID\":\"evil"},
  };
  for (const auto& [label, name] : names) {
    SCOPED_TRACE(label);
    PropertyMap props = volume();
    props[SOURCE_DEVICE_NAME] = name;
    props[TARGET_DEVICE_NAME] = name;
    const std::string text = composeMetaData(props, MetaDataForm::Create);
    // With exceptions switched off, a syntax error gives a discarded value, so the failing text
    // can be printed.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    ASSERT_TRUE(parsed.is_object());
    // Version, four source and three target fields. A name that broke out of its quotes could add
    // a field or replace one, as the last case attempts with the source ID; the group ID was not
    // set and is present but empty.
    EXPECT_EQ(parsed.size(), 8u);
    EXPECT_EQ(parsed.value(SOURCE_DEVICE_NAME, std::string("?")), name);
    EXPECT_EQ(parsed.value(TARGET_DEVICE_NAME, std::string("?")), name);
    EXPECT_EQ(parsed.value(SOURCE_DEVICE_ID, std::string("?")), "vol1");
  }
}

TEST(JsonTextTest, EscapesOnlyWhatJsonRequires) {
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"plain text unchanged", "vol-1_a.b ~/x", "vol-1_a.b ~/x"},
      {"empty", "", ""},
      {"quote", "a\"b", "a\\\"b"},
      {"backslash", "a\\b", "a\\\\b"},
      {"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"other control characters", std::string("\0\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"DEL and UTF-8 kept", "\x7f\xC3\xA9", "\x7f\xC3\xA9"},
  };
  for (const auto& [label, in, want] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(jsonEscape(in), want);
    // Quoting is escaping plus the surrounding quotes, so an empty text still gives a valid JSON
    // string.
    EXPECT_EQ(jsonQuote(in), "\"" + want + "\"");
  }
}

TEST(JsonTextTest, UrlPathSegment) {
  // Everything outside letters, digits and "-._~" is encoded byte by byte. In "../System::1" the
  // slash becomes %2F, so the value stays one path segment although its dots are kept.
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"volume id unchanged", "0123456789abcdef", "0123456789abcdef"},
      {"unreserved unchanged", "AZaz09-._~", "AZaz09-._~"},
      {"empty", "", ""},
      {"slash and dot-dot", "../System::1", "..%2FSystem%3A%3A1"},
      {"query and fragment", "a?b#c&d=e", "a%3Fb%23c%26d%3De"},
      {"blank and percent", "a b%", "a%20b%25"},
      {"control and high bytes, upper-case hex", std::string("\n\0\xff", 3), "%0A%00%FF"},
      {"UTF-8", "\xC3\xA9", "%C3%A9"},
  };
  for (const auto& [label, in, want] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(urlPathSegment(in), want);
  }
}

TEST(CMCopyRequestTest, SetMetaDataStoresUnderKeySixAfterAskingTheTargetName) {
  RecordingSnapInfo host;
  host.setSnapUUIDText("nightly");
  CMCopyRequest request(&host);
  EXPECT_EQ(request.getObject(), &host);
  std::string text = "{\"META_DATA_VERSION\":\"1.0\"}";
  EXPECT_EQ(request.setMetaData(text), 0);
  EXPECT_EQ(host.metaData(6), text);
  EXPECT_EQ(host.logs(), (std::vector<LogLine>{{1, "SCALEIO CMCopyRequest::setMetaData() -",
                                                "meta data [" + text + "]"}}));
  // The log line counts as the first call. The name must be asked for before anything is stored,
  // and the size is asserted first because the entries are indexed next.
  ASSERT_EQ(host.calls().size(), 3u);
  EXPECT_EQ(host.calls()[1].op, "getSnapUUID");
  EXPECT_EQ(host.calls()[2].op, "setMetaData");
  EXPECT_EQ(host.calls()[2].args, "6 " + text);
}

// The host cannot name the snapshot: the metadata must not be stored and the
// host's own status must come back unchanged.
TEST(CMCopyRequestTest, SetMetaDataStoresNothingWhenTheTargetNameFails) {
  // 2 is also the host's answer for a buffer that is too small; it is passed on like the other
  // failures.
  for (const int status : {1, 2, 7}) {
    SCOPED_TRACE(status);
    RecordingSnapInfo host;
    host.setSnapIdValue(42);
    // An earlier text shows that a failed call neither overwrites nor clears what is stored.
    host.setMetaDataText(6, "previous");
    host.failGetter("getSnapUUID", status);
    CMCopyRequest request(&host);
    std::string text = "{}";
    EXPECT_EQ(request.setMetaData(text), status);
    EXPECT_EQ(host.metaData(6), "previous");
    EXPECT_EQ(host.logs(),
              (std::vector<LogLine>{{1, "SCALEIO CMCopyRequest::setMetaData() -", "meta data [{}]"},
                                    {2, "SCALEIO CMCopyRequest::setMetaData() -",
                                     "failed to get target device ID [42]"}}));
    for (const auto& call : host.calls()) EXPECT_NE(call.op, "setMetaData");
  }
}

TEST(CMCopyRequestTest, SetMountMetaDataUsesKeyFortySix) {
  RecordingSnapInfo host;
  CMCopyRequest request(&host);
  std::string text = "mount";
  EXPECT_EQ(request.setMountMetaData(text), 0);
  // Mount data has its own key, so storing it does not replace the snapshot metadata under key 6.
  EXPECT_EQ(host.metaData(46), "mount");
  EXPECT_EQ(host.logs(), (std::vector<LogLine>{{1, "SCALEIO CMCopyRequest::setMountDatMetaData() -",
                                                "meta data [mount]"}}));
}

TEST(CMCopyRequestTest, GetSourceDeviceInfoParsesTheDeviceText) {
  RecordingSnapInfo host;
  host.setDeviceText("orvtype:vmware,lunuuid:0200,standardinqury:00");
  CMCopyRequest request(&host);
  PropertyMap map;
  EXPECT_EQ(request.getSourceDeviceInfo(map), 0);
  // The device text is split into key and value pairs, while the log line shows it as received.
  EXPECT_EQ(map,
            (PropertyMap{{"orvtype", "vmware"}, {"lunuuid", "0200"}, {"standardinqury", "00"}}));
  EXPECT_EQ(host.logs(), (std::vector<LogLine>{{1, "SCALEIO CMCopyRequest() -",
                                                "source device name [orvtype:vmware,lunuuid:0200,"
                                                "standardinqury:00]"}}));
  // Success leaves the request's state alone; only the failure path sets it.
  EXPECT_TRUE(host.states().empty());
}

// The host cannot hand the device text over (or only in a larger buffer than
// the fixed one): the request is marked prepare-failed and the status passed on.
TEST(CMCopyRequestTest, GetSourceDeviceInfoFailureSetsPrepareFailed) {
  struct Case {
    const char* label;
    bool forced;
    int status;
  };
  const Case cases[] = {{"host fails", true, 1}, {"text longer than the buffer", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingSnapInfo host;
    host.setSnapIdValue(9);
    if (c.forced) {
      host.failGetter("getdevice", c.status);
    } else {
      // Nothing is forced here: 1024 characters need 1025 bytes with the NUL, more than the
      // request offers, so the host itself answers 2.
      host.setDeviceText(std::string(1024, 'x'));
    }
    CMCopyRequest request(&host);
    PropertyMap map;
    EXPECT_EQ(request.getSourceDeviceInfo(map), c.status);
    // Nothing is parsed from a failed read, so the caller's map stays as it was.
    EXPECT_TRUE(map.empty());
    // State 2 is set exactly once, and no other state before or after it.
    EXPECT_EQ(host.states(), std::vector<int>{2});
    EXPECT_EQ(host.logs(),
              (std::vector<LogLine>{{2, "SCALEIO CMCopyRequest() -",
                                     "failed to get source device name snap id  [9]"}}));
  }
}

}  // namespace
