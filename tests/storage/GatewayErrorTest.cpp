// Error translation and body building of the Gateway client, no Gateway needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CMScaleIOStorageAPI.h"
#include "CopyStatus.h"
#include "GatewayText.h"
#include "hostkit.h"

namespace {

using hostkit::LogLine;

// Compared as a whole with the logged prefix, so a changed method name or spacing in the client's
// log fails every row.
constexpr const char kPrefix[] = "ScaleIO CMScaleIOStorageAPI::parseErrorResponse() -";

// One response body with everything parseErrorResponse must do with it: the return value
// (notJson), the status it leaves behind and the log lines it writes.
struct ErrorCase {
  const char* label;
  std::string body;
  int expectedStatus;     // the status passed in is 1
  const char* errorLine;  // level 2 line after the echo, null when none
  bool notJson;
};

// The rows fix the order of the checks: unauthorized text first, then volume not found (by text or
// code 3), then the mapping texts. "Unauthorized: Not Found" with code 3 therefore ends as
// COPY_ACCESS_DENIED. Text matching is case sensitive, so "Not found" in the old release row
// matches only through its code.
TEST(ParseErrorResponse, FirstMatchingRowDecides) {
  const char* kDenied = "access to array denied. please check array user credentials";
  const char* kNotFound = "could not find the volume";
  const char* kVTree = "There are too many volumes in the VTree";
  // Codes must be numbers that fit an int. 4294967299 is 2^32 + 3, so cutting it to 32 bits would
  // give 3 and wrongly report a missing volume; the row expects the status to stay COPY_FAILED.
  // 3.0 still counts as 3.
  const std::vector<ErrorCase> cases = {
      {"unauthorized, code 0", R"({"message":"Unauthorized","httpStatusCode":401,"errorCode":0})",
       COPY_ACCESS_DENIED, kDenied, false},
      {"could not find the volume", R"({"message":"Could not find the volume","errorCode":79})",
       COPY_VOLUME_NOT_FOUND, kNotFound, false},
      {"Not Found in the message", R"({"message":"Volume Not Found","errorCode":0})",
       COPY_VOLUME_NOT_FOUND, kNotFound, false},
      {"code 3, no message", R"({"errorCode":3})", COPY_VOLUME_NOT_FOUND, kNotFound, false},
      {"code 3, old release text", R"({"message":"Not found","httpStatusCode":500,"errorCode":3})",
       COPY_VOLUME_NOT_FOUND, kNotFound, false},
      {"already mapped", R"({"message":"The volume is already mapped to this SDC"})",
       COPY_VOLUME_ALREADY_MAPPED, "volume is already mapped", false},
      {"not mapped", R"({"message":"The volume is not mapped to this SDC"})",
       COPY_VOLUME_NOT_MAPPED, "volume is not mapped", false},
      {"too many volumes", R"({"message":"There are too many volumes in the VTree"})",
       COPY_TOO_MANY_VOLUMES_IN_VTREE, kVTree, false},
      {"code 181, other message", R"({"message":"Request failed","errorCode":181})",
       COPY_TOO_MANY_VOLUMES_IN_VTREE, kVTree, false},
      {"too many snapshots, code 182",
       R"({"message":"There are too many snapshots in the VTree","errorCode":182})",
       COPY_TOO_MANY_VOLUMES_IN_VTREE, kVTree, false},
      {"code 182, other message", R"({"message":"Request failed","errorCode":182})",
       COPY_TOO_MANY_VOLUMES_IN_VTREE, kVTree, false},
      {"Unauthorized before Not Found", R"({"message":"Unauthorized: Not Found","errorCode":3})",
       COPY_ACCESS_DENIED, kDenied, false},
      {"volume text before mapping text",
       R"({"message":"Could not find the volume; volume is already mapped"})",
       COPY_VOLUME_NOT_FOUND, kNotFound, false},
      {"float code 3", R"({"errorCode":3.0})", COPY_VOLUME_NOT_FOUND, kNotFound, false},
      // Rejected: the status stays as the REST client set it.
      {"case differs", R"({"message":"unauthorized","errorCode":0})", COPY_FAILED, nullptr, false},
      {"unknown message", R"({"message":"Internal error","errorCode":1})", COPY_FAILED, nullptr,
       false},
      {"code as text", R"({"errorCode":"3"})", COPY_FAILED, nullptr, false},
      {"message not a text", R"({"message":404,"errorCode":0})", COPY_FAILED, nullptr, false},
      {"code out of range", R"({"errorCode":1e300})", COPY_FAILED, nullptr, false},
      {"code past int", R"({"errorCode":4294967299})", COPY_FAILED, nullptr, false},
      {"html page", "<html><body>Not Found</body></html>", COPY_FAILED, "JSON parsing failed",
       true},
      {"json array", R"([{"message":"Unauthorized"}])", COPY_FAILED, "JSON parsing failed", true},
      {"json string", R"("Unauthorized")", COPY_FAILED, "JSON parsing failed", true},
      {"empty", "", COPY_FAILED, "JSON parsing failed", true},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new recorder and client for each row keep earlier log lines out of the exact comparison
    // below.
    hostkit::RecordingSnapInfo host;
    CMScaleIOStorageAPI api("127.0.0.1:1", "admin", "pw", 0, 0, false);
    api.setLogger(&host);
    int status = COPY_FAILED;
    // True means the body is not a JSON object. An array or a bare string is valid JSON and still
    // counts as not usable.
    EXPECT_EQ(c.notJson, api.parseErrorResponse(c.body, status));
    EXPECT_EQ(c.expectedStatus, status);
    // The body is echoed before anything is decided, even when empty, which gives "JSON response:
    // []". Without an errorLine this must be the only line logged.
    std::vector<LogLine> expected = {{1, kPrefix, "JSON response: [" + c.body + "]"}};
    if (c.errorLine != nullptr) {
      expected.push_back({2, kPrefix, c.errorLine});
    }
    EXPECT_EQ(expected, host.logs());
  }
}

// Types 1 to 4 each select their own body; 0, 5 and the largest value share the default one with
// skipApplianceValidation. Bodies are compared as text, so the double space before the second key
// matters. The id "{2}" must come out unchanged, which would fail if placeholders were filled in
// after the id had been inserted.
TEST(BuildJSONBodyForSnapUnmap, EveryUnmapType) {
  struct Case {
    const char* label;
    uint32_t type;
    std::string sdcId;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"0 default", 0, "d1c2b3a4f5e60718",
       R"({"sdcId": "d1c2b3a4f5e60718",  "skipApplianceValidation" : "TRUE"})"},
      {"1 sdc only", 1, "d1c2b3a4f5e60718", R"({"sdcId": "d1c2b3a4f5e60718"})"},
      {"2", 2, "d1c2b3a4f5e60718",
       R"({"sdcId": "d1c2b3a4f5e60718",  "allowOnExtManagedVol" : "TRUE"})"},
      {"3", 3, "d1c2b3a4f5e60718",
       R"({"sdcId": "d1c2b3a4f5e60718",  "ignoreScsiInitiators" : "TRUE"})"},
      {"4", 4, "d1c2b3a4f5e60718", R"({"sdcId": "d1c2b3a4f5e60718",  "force" : "TRUE"})"},
      {"5 other", 5, "d1c2b3a4f5e60718",
       R"({"sdcId": "d1c2b3a4f5e60718",  "skipApplianceValidation" : "TRUE"})"},
      {"largest", 0xFFFFFFFFu, "d1c2b3a4f5e60718",
       R"({"sdcId": "d1c2b3a4f5e60718",  "skipApplianceValidation" : "TRUE"})"},
      // An id from the Gateway cannot leave its quotes or name a key.
      {"quote in id", 1, "a\",\"x\":\"y", R"({"sdcId": "a\",\"x\":\"y"})"},
      {"placeholder in id", 4, "{2}", R"({"sdcId": "{2}",  "force" : "TRUE"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Old content shows that the body is overwritten, not appended to.
    std::string body = "left over";
    CMScaleIOStorageAPI::BuildJSONBodyForSnapUnmap(c.sdcId, c.type, body);
    EXPECT_EQ(c.body, body);
  }
}

// Spacing is part of what is checked: snapshotDefinition has a space after its comma, mapBody has
// none. JSON values are escaped with backslashes, while ids in paths are percent-encoded. In
// "1a/../x?y#z" the slashes become %2F, the question mark %3F and the hash %23, so the id stays
// one path segment and cannot start a query or fragment.
TEST(GatewayText, BodiesKeepTheirPiecesAndEscapeValues) {
  struct Case {
    const char* label;
    std::string actual;
    std::string expected;
  };
  using namespace gateway_text;
  const std::vector<Case> cases = {
      {"definition", snapshotDefinition("1a2b3c4d5e6f7081", "snap1"),
       R"({"volumeId":"1a2b3c4d5e6f7081", "snapshotName":"snap1"})"},
      {"definition escaped", snapshotDefinition("1a", "s\"n\\a\nme"),
       R"({"volumeId":"1a", "snapshotName":"s\"n\\a\nme"})"},
      {"name query", nameQuery("MNT_snap1"), R"({"name":"MNT_snap1"})"},
      {"name query escaped", nameQuery("a\"}"), R"({"name":"a\"}"})"},
      {"ip query", ipQuery("10.0.0.1"), R"({"ip":"10.0.0.1"})"},
      {"map body", mapBody("d1c2b3a4f5e60718"),
       R"({"sdcId":"d1c2b3a4f5e60718","allowMultipleMappings":"TRUE"})"},
      {"revert body", revertBody("2b3c"), R"({"volumeId":"2b3c", "revertMode":"copy"})"},
      {"hex id path", volumePath("1a2b3c4d5e6f7081"), "instances/Volume::1a2b3c4d5e6f7081"},
      {"id with path marks", volumePath("1a/../x?y#z"), "instances/Volume::1a%2F..%2Fx%3Fy%23z"},
      {"system path", systemPath("5e6f 7081"), "instances/System::5e6f%207081"},
      {"QString", CMScaleIOStorageAPI::QString("a\"b"), "\"a\\\"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expected, c.actual);
  }
}

// An answer counts only if the whole body parses as a non-empty JSON string. Stripping the outer
// quotes would not do: "a"b" starts and ends with a quote but is not JSON, and the escaped slash
// in YWRt\/aW4= has to be decoded. A trailing newline is plain JSON whitespace and is accepted.
TEST(GatewayText, IdAnswersMustBeNonEmptyJsonStrings) {
  struct Case {
    const char* label;
    std::string body;
    bool ok;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"quoted id", "\"1a2b3c4d5e6f7081\"", true, "1a2b3c4d5e6f7081"},
      {"escaped character", R"("YWRt\/aW4=")", true, "YWRt/aW4="},
      {"trailing newline", "\"abc\"\n", true, "abc"},
      {"empty string", "\"\"", false, ""},
      {"one quote", "\"", false, ""},
      {"unquoted", "1a2b", false, ""},
      {"quotes without JSON", "\"a\"b\"", false, ""},
      {"number", "42", false, ""},
      {"object", R"({"id":"1a"})", false, ""},
      {"empty body", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts empty for each row, so the refused rows also show that no partial id is handed back.
    std::string value;
    EXPECT_EQ(c.ok, gateway_text::decodeIdString(c.body, value));
    EXPECT_EQ(c.value, value);
  }
}

}  // namespace
