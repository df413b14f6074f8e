/*
 * Checks the base helpers the platform code rests on: the ini settings reader, placeholder
 * formatting, errno errors, the sleep and log hooks and the counted handle. Settings tests write a
 * file into a temporary folder, point the reader at it through a SettingsEnv and then query a
 * ZUPlatformInfo. The sleep hook and the log sink are set through static or free functions and
 * capture test locals by reference, so each test clears its hook before those locals go out of
 * scope.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "CObError.h"
#include "CObString.h"
#include "EvDebug.h"
#include "OBSleep.h"
#include "PlatformTestUtil.h"
#include "SP.h"
#include "ZUPlatformInfo.h"

namespace {

using platformtest::SettingsEnv;
using platformtest::TempDir;

// Starts with a UTF-8 byte order mark directly before "top", so that key is found only if the
// reader drops the mark. The szText line ends in CR LF to cover files with Windows line ends.
const char* const kSettings =
    "\xEF\xBB\xBF"
    "top=1\n"
    "[Orvelix]\n"
    "  nPlain = 42  \n"
    "nHex=0x1F\n"
    "nHexUpper=0XfF\n"
    "nLeadingZero=010\n"
    "nNegative=-5\n"
    "nPlus=+5\n"
    "nGarbage=12abc\n"
    "nFraction=1.5\n"
    "nHexOnlyPrefix=0x\n"
    "nEmpty=\n"
    "nMax=18446744073709551615\n"
    "nOverflow=18446744073709551616\n"
    "nTwice=1\n"
    "nTwice=2\n"
    "szText =  two words \r\n"
    "# nComment=3\n"
    "; nSemicolon=4\n"
    "no equals sign\n"
    "[Other]\n"
    "nOnlyHere=7\n"
    "[ Spaced ]\n"
    "k=v\n";

TEST(PlatformInfoTest, NumbersAndTextsBySection) {
  TempDir dir;
  SettingsEnv env(dir.write("platform.ini", kSettings));
  ZUPlatformInfo info;
  struct Row {
    const char* label;
    const char* section;
    const char* key;
    bool found;
    unsigned long long value;
  } rows[] = {
      {"decimal with blanks around", "Orvelix", "nPlain", true, 42},
      {"hex", "Orvelix", "nHex", true, 0x1f},
      {"hex upper-case prefix", "Orvelix", "nHexUpper", true, 0xff},
      {"leading zero is decimal", "Orvelix", "nLeadingZero", true, 10},
      {"largest 64-bit value", "Orvelix", "nMax", true, 18446744073709551615ull},
      {"last of two wins", "Orvelix", "nTwice", true, 2},
      {"key before any section", "", "top", true, 1},
      {"section name trimmed", "Spaced", "k", false, 0},
      {"negative refused", "Orvelix", "nNegative", false, 0},
      {"sign refused", "Orvelix", "nPlus", false, 0},
      {"trailing garbage refused", "Orvelix", "nGarbage", false, 0},
      {"fraction refused", "Orvelix", "nFraction", false, 0},
      {"bare hex prefix refused", "Orvelix", "nHexOnlyPrefix", false, 0},
      {"empty refused", "Orvelix", "nEmpty", false, 0},
      {"past 64 bits refused", "Orvelix", "nOverflow", false, 0},
      {"text is no number", "Orvelix", "szText", false, 0},
      {"commented out", "Orvelix", "nComment", false, 0},
      {"semicolon comment", "Orvelix", "nSemicolon", false, 0},
      {"key of another section", "Orvelix", "nOnlyHere", false, 0},
      {"found in its own section", "Other", "nOnlyHere", true, 7},
      {"section names are exact", "orvelix", "nPlain", false, 0},
      {"unknown key", "Orvelix", "nMissing", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // No row holds 12345, so a write to the output on a refused lookup shows up as a changed
    // value.
    unsigned long long value = 12345;
    EXPECT_EQ(info.getNumber(r.section, r.key, &value) != 0, r.found);
    EXPECT_EQ(value, r.found ? r.value : 12345ull);  // untouched when not found
  }

  std::string text;
  // Blanks and the carriage return around the value go, while the blank between the words stays.
  EXPECT_TRUE(info.getString("Orvelix", "szText", text));
  EXPECT_EQ(text, "two words");
  // This lookup proves that "[ Spaced ]" is stored trimmed; the number row above is refused in any
  // case, because "v" is no number.
  EXPECT_TRUE(info.getString("Spaced", "k", text));
  EXPECT_EQ(text, "v");
  // An empty value counts as found for text although getNumber refuses it. The variable still
  // holds "v" here, so the call must really clear it.
  EXPECT_TRUE(info.getString("Orvelix", "nEmpty", text));
  EXPECT_EQ(text, "");
  unsigned long long value = 0;
  // nPlain exists and is valid, so the 0 comes from the null argument alone, first the output
  // pointer and then the section.
  EXPECT_EQ(info.getNumber("Orvelix", "nPlain", nullptr), 0);
  EXPECT_EQ(info.getNumber(nullptr, "nPlain", &value), 0);
}

TEST(PlatformInfoTest, MissingFileMeansNoSettings) {
  TempDir dir;
  SettingsEnv env(dir.file("absent.ini"));
  EXPECT_EQ(ZUPlatformInfo::settingsPath(), dir.file("absent.ini"));
  ZUPlatformInfo info;
  unsigned long long value = 0;
  std::string text;
  EXPECT_EQ(info.getNumber(ZU_PLATFORM_SECTION, ZU_SETTING_UNMAP_TYPE, &value), 0);
  EXPECT_FALSE(info.getString(ZU_PLATFORM_SECTION, ZU_SETTING_DEVICE_SIM_DIR, text));

  // A folder, a FIFO (which would block the reader) or a file past 1 MiB in
  // place of the file reads as no settings too.
  const std::string fifo = dir.file("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A setting stands ahead of the filler, and the comment line of 1,048,576 characters pushes the
  // file past the limit. Reading only the first part of the file would therefore still yield a
  // value and fail the check.
  const std::string huge = dir.write(
      "huge.ini", "[Orvelix]\nszZUScaleIODeviceSimDir=/x\n#" + std::string(1024 * 1024, 'x'));
  for (const std::string& path : {dir.path(), fifo, huge}) {
    SCOPED_TRACE(path);
    SettingsEnv other(path);
    ZUPlatformInfo unreadable;
    EXPECT_FALSE(unreadable.getString(ZU_PLATFORM_SECTION, ZU_SETTING_DEVICE_SIM_DIR, text));
  }
}

// Placeholders count from 1 and are filled in one pass over the template. With {"a"}, "{{1}}"
// gives "{a}": the first brace is copied as text, {1} becomes "a" and the last brace is copied
// too.
TEST(CObStringTest, FormatReplacesNumberedPlaceholders) {
  struct Row {
    const char* label;
    const char* tmpl;
    std::vector<std::string> args;
    const char* expected;
  } rows[] = {
      {"two placeholders",
       "{\"sdcId\":\"{1}\",\"type\":{2}}",
       {"abc", "1"},
       "{\"sdcId\":\"abc\",\"type\":1}"},
      {"repeated and reordered", "{2}{1}{2}", {"a", "b"}, "bab"},
      {"argument missing stays", "{1}-{3}", {"a", "b"}, "a-{3}"},
      {"zero is no placeholder", "{0}", {"a"}, "{0}"},
      {"not a number stays", "{x}{}{1", {"a"}, "{x}{}{1"},
      {"brace before placeholder", "{{1}}", {"a"}, "{a}"},
      {"argument text not rescanned", "{1}", {"{1}"}, "{1}"},
      {"no arguments", "plain {1}", {}, "plain {1}"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // The old content shows that Format replaces the string and does not append to it.
    CObString s("old");
    EXPECT_EQ(s.Format(r.tmpl, r.args).str(), r.expected);
  }
}

// The text is the caller's context, a colon and the C library's message for the code, so the
// expected string depends on that library's English wording.
TEST(CObErrorTest, FromErrnoKeepsCodeAndReason) {
  CObError e = CObError::FromErrno(ENOENT, "open /dev/sdx");
  EXPECT_TRUE(e.IsError());
  EXPECT_EQ(e.Code(), ENOENT);
  EXPECT_EQ(e.AsString(), "open /dev/sdx: No such file or directory");
  // An errno of 0 must still read as a failure.
  EXPECT_TRUE(CObError::FromErrno(0, "x").IsError());
  EXPECT_FALSE(CObError::Success().IsError());
  EXPECT_EQ(CObError::Success().AsString(), "success");
}

TEST(ObSleepTest, HookRecordsInsteadOfWaiting) {
  std::vector<std::pair<unsigned, int>> calls;
  OBSLEEP_SetHookForTesting(
      [&](unsigned ms, const char*, int line) { calls.emplace_back(ms, line); });
  // Must stay on the line directly above the macro call, since the hook is expected to report
  // exactly that line number; anything put between the two breaks the comparison.
  const int line = __LINE__ + 1;
  OBSLEEP(3600u * 1000u);  // an hour: the test would hang if the hook were bypassed
  OBSLEEP_InTeRnAl(250, "file.cpp", 7);
  OBSLEEP_SetHookForTesting(nullptr);
  OBSLEEP(1);  // real again, and no longer recorded
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_pair(3600u * 1000u, line));
  EXPECT_EQ(calls[1], std::make_pair(250u, 7));
}

TEST(EvDebugTest, SinkReceivesFormattedLines) {
  std::vector<std::pair<int, std::string>> lines;
  // The line is stored before the nested call, so the size is 1 only for the first message. The
  // nested message raises it to 2 and the recursion ends there, which also fixes the expected
  // order: outer, nested, empty.
  EvDebug::SetSinkForTesting([&](int level, const std::string& line) {
    lines.emplace_back(level, line);
    // A sink that logs in turn must not deadlock.
    if (lines.size() == 1) EvDebug().debugLvl(0, "nested");
  });
  EvDebug log("zusnap");
  log.debugLvl(2, "device [%s] status [%d]", "/dev/scinia", 5);
  // An empty message still reaches the sink as a line of its own.
  log.debugLvl(1, "%s", "");
  EvDebug::SetSinkForTesting(nullptr);
  const std::vector<std::pair<int, std::string>> expected = {
      {2, "device [/dev/scinia] status [5]"}, {0, "nested"}, {1, ""}};
  EXPECT_EQ(lines, expected);
}

struct Counted : SPBase {
  explicit Counted(int* deleted) : deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }
  // Not owned; it points at a counter in the test, which must outlive the last handle because the
  // destructor writes through it.
  int* deleted_;
};

TEST(SPTest, LastHandleDeletes) {
  int deleted = 0;
  SP<Counted> a(new Counted(&deleted));
  {
    SP<Counted> b = a;
    // Moving hands over b's reference without adding one, so a and c make the count 2, not 3.
    SP<Counted> c = std::move(b);
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(a->spRefCount(), 2);
  }
  EXPECT_EQ(deleted, 0);
  // The inner block has already released c, so a holds the last reference and overwriting it with
  // an empty handle runs the destructor.
  a = SP<Counted>();
  EXPECT_EQ(deleted, 1);
}

}  // namespace
