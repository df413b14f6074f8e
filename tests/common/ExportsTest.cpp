/*
 * Calls the plugin's exported functions through the table returned by plugin() and checks return
 * values as well as every call that reaches the recording hosts. Requests are handed over as an
 * array with a count, as a batch. The order across a batch is visible only through a journal
 * shared by its requests, since each recording host knows just its own calls. The last test runs
 * nm on the plugin file and compares its dynamic symbols with a fixed list.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HostkitPrint.h"
#include "PluginLoader.h"

namespace {

using hostkit::Call;
using hostkit::RecordingOSUtil;
using hostkit::RecordingSnapInfo;
using testsupport::plugin;

// A request that also writes its state and metadata calls into one journal
// shared by the batch, so that the order across requests shows.
class JournalSnapInfo : public RecordingSnapInfo {
 public:
  // Keeps a reference to the journal, so the journal must outlive the request; the tests declare
  // it first for that reason.
  JournalSnapInfo(std::string name, std::vector<std::string>& journal)
      : name_(std::move(name)), journal_(journal) {}
  // Forwarding to the base keeps the host's own records complete, so a test can check both the
  // journal and calls().
  void setState(int state) override {
    journal_.push_back(name_ + " setState " + std::to_string(state));
    RecordingSnapInfo::setState(state);
  }
  // A null text means "clear this key". It is spelled out in the journal because a null pointer
  // must not be appended to a std::string.
  int setMetaData(int key, const char* text) override {
    journal_.push_back(name_ + " setMetaData " + std::to_string(key) + " " +
                       (text != nullptr ? text : "<null>"));
    return RecordingSnapInfo::setMetaData(key, text);
  }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

TEST(ExportsTest, VersionIsOneZeroZero) {
  // Starting from -1 makes an output the plugin never wrote fail, even where 0 is expected.
  short major = -1, minor = -1, patch = -1;
  plugin().version(&major, &minor, &patch);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(patch, 0);
}

TEST(ExportsTest, ContentType) {
  // Stops the test here on null, since the next check dereferences the pointer.
  ASSERT_NE(plugin().contentType, nullptr);
  EXPECT_STREQ(*plugin().contentType, "application / json");
}

TEST(ExportsTest, UnprepareClearsMetadataThenSetsStateInArrayOrder) {
  std::vector<std::string> journal;
  JournalSnapInfo first("first", journal), second("second", journal);
  first.setMetaDataText(6, "{\"META_DATA_VERSION\":\"1.0\"}");
  first.setMetaDataText(46, "mount");
  second.setMetaDataText(6, "{}");
  ZUSO::SnapInfo* requests[] = {&first, &second};
  RecordingOSUtil os;
  EXPECT_EQ(plugin().unprepareDevices(requests, 2, &os), 0);
  // The first request is finished, metadata then state, before the second is begun; two separate
  // passes over the array would give a different journal.
  EXPECT_EQ(journal,
            (std::vector<std::string>{"first setMetaData 6 <null>", "first setState 3",
                                      "second setMetaData 6 <null>", "second setState 3"}));
  for (RecordingSnapInfo* host :
       {static_cast<RecordingSnapInfo*>(&first), static_cast<RecordingSnapInfo*>(&second)}) {
    // The journal shows only two kinds of call. This list also proves that nothing was read,
    // logged or reported as an error.
    EXPECT_EQ(host->calls(), (std::vector<Call>{{"setMetaData", "6 <null>"}, {"setState", "3"}}));
    EXPECT_EQ(host->metaData(6), std::nullopt);
    EXPECT_TRUE(host->logs().empty());
  }
  EXPECT_EQ(first.metaData(46), "mount") << "only the snapshot metadata is cleared";
  EXPECT_TRUE(os.filters().empty());
}

// A hole in the host's array must not stop the requests after it.
TEST(ExportsTest, UnprepareSkipsANullRequest) {
  std::vector<std::string> journal;
  JournalSnapInfo first("first", journal), last("last", journal);
  ZUSO::SnapInfo* requests[] = {&first, nullptr, &last};
  // The count of 3 includes the empty slot. The null OS utility shows that unprepare manages
  // without one.
  EXPECT_EQ(plugin().unprepareDevices(requests, 3, nullptr), 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"first setMetaData 6 <null>", "first setState 3",
                                               "last setMetaData 6 <null>", "last setState 3"}));
}

TEST(ExportsTest, FixedAnswersTouchNothing) {
  struct Case {
    const char* label;
    testsupport::BatchFn fn;
    short count;
    bool nullArray;
    int want;
  };
  // These calls must return their value without touching a request. For unprepare that holds when
  // the count is below 1 or the array is null; the other two are also given a valid request and
  // still leave it alone.
  const Case cases[] = {
      {"unprepare, count 0", plugin().unprepareDevices, 0, false, 0},
      {"unprepare, negative count", plugin().unprepareDevices, -1, false, 0},
      {"unprepare, null array", plugin().unprepareDevices, 1, true, 0},
      {"isMapped", plugin().isMapped, 1, false, 0},
      {"isMapped, null array", plugin().isMapped, 1, true, 0},
      {"execSnapEngineOp", plugin().execSnapEngineOp, 1, false, 1},
      {"execSnapEngineOp, null array", plugin().execSnapEngineOp, 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingSnapInfo host;
    host.setMetaDataText(6, "{}");
    ZUSO::SnapInfo* requests[] = {&host};
    RecordingOSUtil os;
    EXPECT_EQ(c.fn(c.nullArray ? nullptr : requests, c.count, &os), c.want);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(host.metaData(6), "{}");
    EXPECT_TRUE(os.filters().empty());
  }
}

// Only the twelve functions and the content-type text may be visible to the
// host: anything else (standard-library instantiations above all) would
// interpose with the host's own symbols.
TEST(ExportsTest, DynamicSymbolTableHoldsExactlyTheExports) {
  // The quotes keep a path with blanks together as one shell argument.
  const std::string command = std::string("nm -D --defined-only '") + ZU_PLUGIN_FILE + "'";
  // pclose as the deleter also closes the pipe when an assertion leaves the test early; it is not
  // run for a null pipe.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) out.append(chunk, n);

  std::map<std::string, std::string> defined;  // name -> nm type letter
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // With only two fields, "T name" is read as address "T" and type "name", so both values move
    // one place to the right.
    if (name.empty()) {  // a symbol without an address
      name = type;
      type = address;
    }
    // Version nodes of the version script, if the linker emits any.
    if (type == "A") continue;
    defined[name] = type;
  }
  // T marks code and D initialized data. Comparing whole maps catches a missing export, an extra
  // one and a changed type alike; a new export must be added here.
  const std::map<std::string, std::string> want = {
      {"CM_CONTENT_TYPE", "D"},     {"zuso_deleteSnaps", "T"},    {"zuso_execSnapEngineOp", "T"},
      {"zuso_isMapped", "T"},       {"zuso_isSupported", "T"},    {"zuso_mapSnaps", "T"},
      {"zuso_prepareDevices", "T"}, {"zuso_reconcileSnaps", "T"}, {"zuso_revertSnaps", "T"},
      {"zuso_snapDevices", "T"},    {"zuso_unmapSnaps", "T"},     {"zuso_unprepareDevices", "T"},
      {"zuso_version", "T"},
  };
  // The raw nm output goes into the failure message; if nm itself fails, the map stays empty and
  // the comparison fails.
  EXPECT_EQ(defined, want) << out;
}

}  // namespace
