// zusnap's own pieces: snapshot names, the sysfs device listing, the catalog
// file and the host settings file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Catalog.h"
#include "HostDevices.h"
#include "Password.h"
#include "Zusnap.h"

namespace {

// Creates a fresh folder: mkdtemp replaces the six X characters in place, which is why the path is
// a named, writable string. A failure is reported with EXPECT, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::string makeTempDir() {
  std::string t = (std::filesystem::temp_directory_path() / "zusnap-unit-XXXXXX").string();
  EXPECT_NE(::mkdtemp(t.data()), nullptr);
  return t;
}

// Creates the parent folders first, so that callers can write straight into a deep tree such as
// block/sda/device. chmod sets the exact mode whatever the umask is, and it runs after the write
// so that a mode like 0400 does not stop the file from being filled.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before chmod runs.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// gtest builds a new fixture object for each test, so tests never share a folder, and the
// destructor removes it even when an ASSERT ends a test early.
struct ZusnapFiles : ::testing::Test {
  std::string dir = makeTempDir();
  ~ZusnapFiles() override { std::filesystem::remove_all(dir); }
};

// The two size checks are one rule seen twice: "MNT_" adds 4 characters, so a name of 27 gives 31.
// The rows sit around that edge: a label of 20 characters plus "_scinia" makes 27 and passes,
// while a label of 20 plus "_scinib1" makes 28 and is refused. A refused name comes back empty,
// with the reason in error.
TEST(SnapshotName, LabelAndDeviceWithinTheMountCopyLimit) {
  struct Row {
    const char* label;
    const char* device;
    const char* name;  // "" when refused
    const char* error;
  } rows[] = {
      {"nightly", "/dev/scinia", "nightly_scinia", ""},
      {"a", "/dev/disk/by-id/emc-vol:1", "a_emc-vol_1", ""},
      {"exactly-27-chars", "/dev/scinia", "exactly-27-chars_scinia", ""},
      {"twentyseven-charact", "/dev/scinia", "twentyseven-charact_scinia", ""},
      {"twentyseven-characte", "/dev/scinia", "twentyseven-characte_scinia", ""},
      {"twentyeight-characte", "/dev/scinib1", "", "would have 28 characters; at most 27"},
      {"x", "/", "", "has no name"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.label) + " " + r.device);
    std::string error;
    const std::string name = zusnap::snapshotName(r.label, r.device, error);
    EXPECT_EQ(name, r.name);
    if (*r.error) {
      EXPECT_NE(error.find(r.error), std::string::npos) << error;
    } else {
      EXPECT_LE(name.size(), zusnap::kMaxSnapshotName);
      EXPECT_LE(("MNT_" + name).size(), 31u);
    }
  }
}

// The vendor text is padded with spaces, and the word must match as a whole: "EMC" is listed,
// "EMCX" is not. The scini devices need no vendor file. They are created in the order scinib,
// scinia, so the expected list also shows that the result is sorted.
TEST_F(ZusnapFiles, SysfsListingKeepsEmcDisksAndSciniDevices) {
  writeFile(dir + "/block/sda/device/vendor", "ATA     \n");
  writeFile(dir + "/block/sdb/device/vendor", "EMC     \n");
  writeFile(dir + "/block/sdc/device/vendor", "EMCX    \n");
  std::filesystem::create_directories(dir + "/block/sdd");  // no vendor: not listed
  std::filesystem::create_directories(dir + "/block/scinib");
  std::filesystem::create_directories(dir + "/block/scinia");
  std::filesystem::create_directories(dir + "/block/nvme0n1");
  EXPECT_EQ(zusnap::listEmcBlockDevices(dir),
            (std::vector<std::string>{"/dev/scinia", "/dev/scinib", "/dev/sdb"}));
  EXPECT_TRUE(zusnap::listEmcBlockDevices(dir + "/missing").empty());
}

// The folder sub does not exist before the save, so saveCatalog has to create it as well, with
// mode 0700 for the folder and 0600 for the file.
TEST_F(ZusnapFiles, CatalogRoundTripIsPrivateAndKeepsNoPassword) {
  const std::string path = dir + "/sub/catalog.json";
  zusnap::Catalog c;
  c.arrays["a1"] = {"a1", "gw.example:443", "admin", "0123456789abcdef", "/x/pw", ""};
  zusnap::Entry e;
  e.device = "/dev/scinia";
  e.array = "a1";
  e.label = "l";
  e.snapshot = "l_scinia";
  e.state = 5;
  // This value is itself JSON text, with quotes and a space before its colon, so it has to be
  // escaped on the way out and come back byte for byte.
  e.metadata[6] = "{\"META_DATA_VERSION\" : \"1.0\"}";
  e.mappedDevice = "/dev/scinic";
  // The first entry of an empty catalog must come back with id 1 and nextId 2, so that numbering
  // goes on after a reload.
  c.add(e);
  std::string error;
  ASSERT_TRUE(zusnap::saveCatalog(path, c, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(::stat((dir + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  zusnap::Catalog back;
  ASSERT_TRUE(zusnap::loadCatalog(path, back, error)) << error;
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].id, 1);
  EXPECT_EQ(back.entries[0].metadata.at(6), e.metadata[6]);
  EXPECT_EQ(back.entries[0].mappedDevice, "/dev/scinic");
  EXPECT_EQ(back.arrays.at("a1").passwordFile, "/x/pw");
  EXPECT_EQ(back.nextId, 2);
  // No temporary file stays behind.
  int files = 0;
  for (auto& f : std::filesystem::directory_iterator(dir + "/sub")) {
    (void)f;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(ZusnapFiles, MalformedOrMistypedCatalogIsReportedWithItsPlace) {
  struct Row {
    const char* label;
    const char* text;
    const char* error;
  } rows[] = {
      {"syntax on line 3", "{\n  \"arrays\": {},\n  \"requests\": [,]\n}\n", "catalog.json:3:16:"},
      {"not an object", "[1, 2]", "is not a JSON object"},
      {"requests not a list", "{\"requests\": {}}", "\"requests\" is not a list"},
      {"state not a number",
       "{\"requests\": [{\"id\": 1, \"device\": \"d\", \"array\": \"a\", "
       "\"state\": \"5\"}]}",
       "request 1: member \"state\" is not an integer"},
      {"unknown format", "{\"format\": 7}", "format 7 is not known"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string path = dir + "/catalog.json";
    writeFile(path, r.text);
    zusnap::Catalog c;
    std::string error;
    EXPECT_FALSE(zusnap::loadCatalog(path, c, error));
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
}

TEST_F(ZusnapFiles, CatalogWriteFailureLeavesTheOldCatalog) {
  // The catalog path is a folder's name: the rename fails; the old file and
  // no temporary file must remain.
  const std::string path = dir + "/catalog.json";
  // A plain file cannot be renamed over a folder, and the subfolder gives the test something to
  // find again after the failed save.
  std::filesystem::create_directories(path + "/occupied");
  zusnap::Catalog c;
  std::string error;
  EXPECT_FALSE(zusnap::saveCatalog(path, c, error));
  EXPECT_NE(error.find("left as it was"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_directory(path + "/occupied"));
  int files = 0;
  for (auto& f : std::filesystem::directory_iterator(dir)) {
    (void)f;
    ++files;
  }
  // The one entry is the catalog.json folder itself; a temporary file left behind would make it
  // two.
  EXPECT_EQ(files, 1);
}

TEST_F(ZusnapFiles, PasswordSources) {
  struct Row {
    const char* label;
    const char* content;
    mode_t mode;
    const char* password;  // "" when refused
    const char* error;
  } rows[] = {
      {"owner only, line end dropped", "s3cr:et\n", 0600, "s3cr:et", ""},
      {"read-only owner", "pw\r\n", 0400, "pw", ""},
      {"readable by the group", "pw\n", 0640, "", "(mode 0640); run: chmod 600"},
      {"readable by others", "pw\n", 0604, "", "(mode 0604)"},
      {"comma", "a,b\n", 0600, "", "holds a ','"},
      {"empty", "\n", 0600, "", "is empty"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string path = dir + "/pw";
    // The 0400 file of an earlier row could not be reopened for writing by an ordinary user, so
    // each row starts without the file.
    std::filesystem::remove(path);
    writeFile(path, r.content, r.mode);
    zusnap::ArrayRecord a{"a", "gw", "u", "id", path, ""};
    std::string pw, error;
    // An empty error column marks the rows that must succeed.
    EXPECT_EQ(zusnap::readPassword(a, pw, error), *r.error == '\0');
    EXPECT_EQ(pw, r.password);
    if (*r.error) {
      EXPECT_NE(error.find(r.error), std::string::npos) << error;
    }
  }
  zusnap::ArrayRecord missing{"a", "gw", "u", "id", dir + "/none", ""};
  std::string pw, error;
  EXPECT_FALSE(zusnap::readPassword(missing, pw, error));
  EXPECT_NE(error.find("cannot read the password file"), std::string::npos);
}

// The good file mixes a comment line, spaces around one equals sign and a list value, which must
// stay one string with its commas and semicolon.
TEST_F(ZusnapFiles, HostSettingsFile) {
  const std::string path = dir + "/zusnap.conf";
  writeFile(path,
            "# retries\nSMCONFIG_NAME_SNAP_OP_RETRY_COUNT = 5\n"
            "SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC=2\n"
            "SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING=1\n"
            "SMCONFIG_NAME_HOST_IP_GROUP=192.0.2.1,192.0.2.7;198.51.100.4\n");
  zusnap::HostSettings s;
  std::string error;
  ASSERT_TRUE(zusnap::readHostSettings(path, true, s, error)) << error;
  EXPECT_EQ(s.numbers.at("SMCONFIG_NAME_SNAP_OP_RETRY_COUNT"), 5);
  EXPECT_EQ(s.numbers.at("SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC"), 2);
  EXPECT_EQ(s.texts.at("SMCONFIG_NAME_HOST_IP_GROUP"), "192.0.2.1,192.0.2.7;198.51.100.4");

  struct Row {
    const char* label;
    const char* text;
    const char* error;
  } bad[] = {
      {"not a number", "SMCONFIG_NAME_SNAP_OP_RETRY_COUNT=many\n", "zusnap.conf:1: "},
      {"negative", "\nSMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC=-1\n", "zusnap.conf:2: "},
      {"unknown name", "SMCONFIG_NAME_RETRY=1\n", "unknown setting SMCONFIG_NAME_RETRY"},
      {"no equals sign", "SMCONFIG_NAME_SNAP_OP_RETRY_COUNT\n", "expected NAME=value"},
  };
  for (const Row& r : bad) {
    SCOPED_TRACE(r.label);
    writeFile(path, r.text);
    EXPECT_FALSE(zusnap::readHostSettings(path, true, s, error));
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
  // The flag decides what a missing file means: success when false, an error when true.
  EXPECT_TRUE(zusnap::readHostSettings(dir + "/none", false, s, error));
  EXPECT_FALSE(zusnap::readHostSettings(dir + "/none", true, s, error));
}

}  // namespace
