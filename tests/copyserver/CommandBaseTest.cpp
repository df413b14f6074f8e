// The command base: ownership of device and request, the quoting helper.
#include <gtest/gtest.h>

#include "ZuSnapScaleIOCopyCommand.h"
#include "hostkit.h"

namespace {

TEST(CommandBase, QuotesValues) {
  struct Case {
    const char* label;
    std::string in, out;
  } cases[] = {
      {"plain", "abc", "\"abc\""},
      {"empty", "", "\"\""},
      // A quote inside a value must not end the JSON string early.
      {"quote inside", "a\"b", "\"a\\\"b\""},
      {"backslash inside", "a\\b", "\"a\\\\b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.out, CMScaleIOCopyCommand::QString(c.in));
  }
  EXPECT_STREQ("1.0", CMScaleIOCopyCommand::META_DATA_VERSION);
}

TEST(CommandBase, OwnsDeviceAndRequest) {
  hostkit::RecordingSnapInfo host;
  std::string word = "delete";
  {
    // Destroyed before it received a request: only the device goes.
    CMScaleIOCopyCommand command(nullptr, new CMStorageDevice(), word);
    EXPECT_EQ(nullptr, command.getCopyRequest());
    EXPECT_EQ("delete", command.getType());
    EXPECT_EQ("", command.getState());
    EXPECT_EQ(COPY_SUCCESS, command.execute());
  }
  {
    CMScaleIOCopyCommand command(nullptr, new CMStorageDevice(), word);
    command.setCopyRequest(new CMCopyRequest(&host));
    command.setState("delete");
    EXPECT_EQ("delete", command.getState());
  }
  // The host object is never touched by the base (the sanitizer build checks
  // that both owned objects were released).
  EXPECT_TRUE(host.calls().empty());
}

}  // namespace
