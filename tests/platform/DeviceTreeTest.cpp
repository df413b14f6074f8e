/*
 * Tests device lookup and SCSI INQUIRY over three sources: simulated devices kept as record files,
 * real nodes, and a backend set by the test. The record tests call the zuSim functions directly on
 * a temporary folder. The tree tests choose a source through the settings file, then mostly go
 * through inquire(), which looks up the device, fetches its SCSI interface, sends one command and
 * returns result, buffer and reason as an Answer for the expect helpers. The by-id folder and the
 * backend are set through global functions, so tests that change them set them again before they
 * end.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "PlatformTestUtil.h"
#include "ZuDeviceTree.h"
#include "ZuDeviceTreeTesting.h"
#include "ZuSimDevice.h"

namespace {

using platformtest::SettingsEnv;
using platformtest::TempDir;

// 37 characters long: "EMC-" (4), 16 hex digits, a dash and 16 more. The by-id link name in the
// scini test carries the same two hex parts, and the VMware text has room for exactly this length.
constexpr const char* kSerial = "EMC-1a2b3c4d5e6f7a8b-00112233aabbccdd";

// Byte 0 is the INQUIRY opcode 0x12 and byte 4 the allocation length, 0xff = 255, which matches
// the default buffer of inquire().
const unsigned char kStandardCdb[6] = {0x12, 0x00, 0x00, 0x00, 0xff, 0x00};
// Bit 0 of byte 1 asks for a vital product data page and byte 2 names it, here 0x80, the unit
// serial number.
const unsigned char kSerialCdb[6] = {0x12, 0x01, 0x80, 0x00, 0xff, 0x00};
const unsigned char kDeviceIdCdb[6] = {0x12, 0x01, 0x83, 0x00, 0xff, 0x00};
const unsigned char kReadCdb[6] = {0x08, 0x00, 0x00, 0x00, 0x01, 0x00};

ZuSimDeviceRecord scaleioRecord(const std::string& name, const std::string& serial = kSerial) {
  return ZuSimDeviceRecord{name, "EMC", "ScaleIO", serial};
}

// Does no bounds check: at + len must not exceed the buffer size, so callers check the size or
// result first or pass a buffer known to be long enough.
std::string field(const std::vector<unsigned char>& buf, size_t at, size_t len) {
  return std::string(buf.begin() + at, buf.begin() + at + len);
}

// What an INQUIRY through the device tree answers: the result and the buffer.
struct Answer {
  // Tells a failed lookup from a failed command, since result is -1 in both cases.
  bool gotDevice = false;
  int result = -1;
  std::vector<unsigned char> data;
  std::string reason;
};

// Fills the buffer with 0xAA so that bytes the device did not write can be recognised. The reason
// comes from the lookup if that fails, otherwise from the command. cdb must point at 6 bytes, the
// length passed on below.
Answer inquire(const std::string& name, const unsigned char* cdb, int dataLen = 255) {
  Answer a;
  a.data.assign(static_cast<size_t>(dataLen), 0xAA);
  CObError err;
  SP<ZuDevice> dev = ZuDeviceTree::getDevice(name.c_str(), &err);
  if (!dev) {
    a.reason = err.AsString();
    return a;
  }
  a.gotDevice = true;
  ZuDeviceScsiIface* scsi = dev->getInterface("ZuDeviceScsiIface");
  // Leaves result at -1 and the reason empty, which sets a missing SCSI interface apart from a
  // command that failed.
  if (scsi == nullptr) return a;
  // Clears what the lookup may have left, so the reason reported below belongs to the command.
  err = CObError::Success();
  a.result = scsi->sendCommand(cdb, 6, a.data.data(), dataLen, 0, 1, 0, 0, 10, &err);
  if (a.result == -1) a.reason = err.AsString();
  return a;
}

// Byte 4 counts the bytes after itself, so 31 means 5 + 31 = 36 bytes of standard data; the result
// is still 255, the whole buffer. Vendor and product are padded with blanks to 8 and 16
// characters.
void expectScaleIOStandard(const Answer& a) {
  // A failed ASSERT leaves only this helper, not the calling test, but it does keep the checks
  // below from reading a buffer that was not filled.
  ASSERT_EQ(a.result, 255) << a.reason;
  EXPECT_EQ(a.data[0], 0x00);
  EXPECT_EQ(a.data[2], 0x05);
  EXPECT_EQ(a.data[4], 31);
  EXPECT_EQ(field(a.data, 8, 8), "EMC     ");
  EXPECT_EQ(field(a.data, 16, 16), "ScaleIO         ");
}

// A 4-byte header with the serial's length in byte 3 comes before the text, so the 37-character
// serial gives a result of 41.
void expectSerialPage(const Answer& a, const std::string& serial) {
  ASSERT_EQ(a.result, static_cast<int>(4 + serial.size())) << a.reason;
  EXPECT_EQ(a.data[1], 0x80);
  EXPECT_EQ(a.data[3], serial.size());
  EXPECT_EQ(field(a.data, 4, serial.size()), serial);
}

// Lists hidden names too, which is how leftover temporary files are noticed. A folder that cannot
// be opened gives an empty list, and sorting is needed because readdir promises no order.
std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        out.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The listing holds a descriptor of its own while it reads, which is counted as well. Only the
// difference between two calls has a meaning.
int openFdCount() { return static_cast<int>(folderEntries("/proc/self/fd").size()); }

// Takes two digits per byte and ignores an odd last digit; std::stoul throws if a pair does not
// start with a number, which fails the test.
std::vector<unsigned char> unhex(const std::string& text) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(SimDeviceRecordTest, WriteFindListRemove) {
  TempDir dir;
  ASSERT_TRUE(zuSimWriteDevice(dir.path(), scaleioRecord("/dev/scinib", "EMC-s-v2")));
  ASSERT_TRUE(zuSimWriteDevice(dir.path(), scaleioRecord("/dev/scinia", "EMC-s-old")));
  ASSERT_TRUE(zuSimWriteDevice(dir.path(), scaleioRecord("/dev/scinia", "EMC-s-v1")));  // replaces
  // Names that differ only where "/" and "_" stand must not share a record.
  ASSERT_TRUE(zuSimWriteDevice(dir.path(), scaleioRecord("/dev/a_b", "EMC-s-under")));
  ASSERT_TRUE(zuSimWriteDevice(dir.path(), scaleioRecord("/dev/a/b", "EMC-s-slash")));
  dir.write(".hidden.dev", "name=/dev/hidden\n");
  dir.write("notes.txt", "name=/dev/notes\n");

  // In file names "/" becomes "_" and a real "_" becomes "%5F", so /dev/a/b gives _dev_a_b.dev and
  // /dev/a_b gives _dev_a%5Fb.dev. The list also shows that rewriting scinia replaced its file.
  EXPECT_EQ(folderEntries(dir.path()),
            (std::vector<std::string>{".hidden.dev", "_dev_a%5Fb.dev", "_dev_a_b.dev",
                                      "_dev_scinia.dev", "_dev_scinib.dev", "notes.txt"}))
      << "a temporary file was left behind or the file names changed";
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("_dev_scinia.dev").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  std::vector<std::string> names, serials;
  for (const ZuSimDeviceRecord& r : zuSimListDevices(dir.path())) {
    names.push_back(r.name);
    serials.push_back(r.serial);
    EXPECT_EQ(r.vendor, "EMC");
    EXPECT_EQ(r.product, "ScaleIO");
  }
  // Sorted by device name, not by file name: "/" sorts before "_", so /dev/a/b comes first
  // although its file sorts after the one of /dev/a_b. The hidden file and the one without the
  // .dev ending are left out.
  EXPECT_EQ(names,
            (std::vector<std::string>{"/dev/a/b", "/dev/a_b", "/dev/scinia", "/dev/scinib"}));
  EXPECT_EQ(serials,
            (std::vector<std::string>{"EMC-s-slash", "EMC-s-under", "EMC-s-v1", "EMC-s-v2"}));

  ZuSimDeviceRecord found;
  ASSERT_TRUE(zuSimFindDevice(dir.path(), "/dev/a_b", found));
  EXPECT_EQ(found.serial, "EMC-s-under");
  EXPECT_FALSE(zuSimFindDevice(dir.path(), "/dev/scinic", found));

  EXPECT_TRUE(zuSimRemoveDevice(dir.path(), "/dev/scinia"));
  EXPECT_TRUE(zuSimRemoveDevice(dir.path(), "/dev/scinia"));  // already gone
  EXPECT_FALSE(zuSimFindDevice(dir.path(), "/dev/scinia", found));
  EXPECT_EQ(zuSimListDevices(dir.path()).size(), 3u);
  EXPECT_TRUE(zuSimListDevices(dir.file("absent")).empty());
}

TEST(SimDeviceRecordTest, RefusesRecordsThatCannotRoundTrip) {
  // A line break would let one field forge another (or a second record line).
  TempDir dir;
  struct Row {
    const char* label;
    // The NUL row gives the length 8 explicitly, because a string built from the bare literal
    // would stop after "Scale" and the record would be valid.
    ZuSimDeviceRecord record;
    std::string dir;
  } rows[] = {
      {"empty name", scaleioRecord(""), dir.path()},
      {"line break in serial", scaleioRecord("/dev/scinia", "EMC-s-v\nname=/dev/sda"), dir.path()},
      {"carriage return in name", scaleioRecord("/dev/scinia\r"), dir.path()},
      {"NUL in product", {"/dev/scinia", "EMC", std::string("Scale\0IO", 8), kSerial}, dir.path()},
      {"folder missing", scaleioRecord("/dev/scinia"), dir.file("absent")},
      {"no folder", scaleioRecord("/dev/scinia"), ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_FALSE(zuSimWriteDevice(r.dir, r.record));
  }
  // A refused write must leave nothing behind, not even a partial or temporary file.
  EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(SimDeviceRecordTest, OnlySmallRegularFilesInsideTheFolderAreRecords) {
  // A FIFO must not block a device scan, a huge file must not fill memory, and
  // a device name must not lead a record out of its folder.
  TempDir dir;
  ASSERT_TRUE(zuSimWriteDevice(dir.path(), scaleioRecord("/dev/scinia")));
  // Named as a lookup for /dev/scinif would expect it, so the file's type and not its name has to
  // rule it out. Opening a FIFO for reading waits for a writer, so a plain open would hang the
  // test.
  ASSERT_EQ(::mkfifo(dir.file(zuSimRecordFileName("/dev/scinif")).c_str(), 0600), 0);
  // The serial alone fills 64 KiB and the other text takes the file beyond that.
  dir.write(zuSimRecordFileName("/dev/scinih"),
            "name=/dev/scinih\nserial=" + std::string(64 * 1024, 'S') + "\n");
  ZuSimDeviceRecord found;
  EXPECT_FALSE(zuSimFindDevice(dir.path(), "/dev/scinif", found));
  EXPECT_FALSE(zuSimFindDevice(dir.path(), "/dev/scinih", found));
  std::vector<std::string> names;
  for (const ZuSimDeviceRecord& r : zuSimListDevices(dir.path())) names.push_back(r.name);
  EXPECT_EQ(names, std::vector<std::string>{"/dev/scinia"});

  const std::string escaping = "/dev/../../escape";
  // Without a slash the name is a single path component, so its dots cannot climb out of the
  // folder; the find below shows that the full device name is still kept.
  EXPECT_EQ(zuSimRecordFileName(escaping).find('/'), std::string::npos);
  ASSERT_TRUE(zuSimWriteDevice(dir.path(), scaleioRecord(escaping)));
  ASSERT_TRUE(zuSimFindDevice(dir.path(), escaping, found));
  EXPECT_EQ(found.name, escaping);
  const std::vector<std::string> entries = folderEntries(dir.path());
  EXPECT_NE(std::find(entries.begin(), entries.end(), zuSimRecordFileName(escaping)),
            entries.end());
  ASSERT_TRUE(zuSimRemoveDevice(dir.path(), escaping));
  // What remains is the scinia record, the FIFO and the oversized file; only the escaping record
  // was removed.
  EXPECT_EQ(folderEntries(dir.path()).size(), 3u);
}

TEST(SimDeviceRecordTest, InquiryDataOfARecord) {
  // A variable called std does not break the later uses of std::, because name lookup before "::"
  // skips variables.
  std::vector<unsigned char> std = zuSimStandardInquiry(scaleioRecord("/dev/scinia"));
  ASSERT_EQ(std.size(), 255u);
  EXPECT_EQ(field(std, 8, 8), "EMC     ");
  EXPECT_EQ(field(std, 16, 16), "ScaleIO         ");
  // Long texts are cut to their fields, never spilling into the next one.
  std = zuSimStandardInquiry({"/dev/x", "VENDORLONGER", "PRODUCT-LONGER-THAN-16", "s"});
  EXPECT_EQ(field(std, 8, 8), "VENDORLO");
  EXPECT_EQ(field(std, 16, 16), "PRODUCT-LONGER-T");

  std::vector<unsigned char> page = zuSimSerialPage(scaleioRecord("/dev/scinia"));
  EXPECT_EQ(page.size(), 4 + std::strlen(kSerial));
  EXPECT_EQ(page[1], 0x80);
  EXPECT_EQ(page[3], std::strlen(kSerial));
  // The page length byte never points past a 255-byte buffer.
  page = zuSimSerialPage(scaleioRecord("/dev/x", std::string(300, 'S')));
  // 300 characters do not fit: the 4 header bytes leave 255 - 4 = 251 for the serial, and byte 3
  // must give that cut length.
  EXPECT_EQ(page.size(), 255u);
  EXPECT_EQ(page[3], 251);
}

// Takes the text apart again and compares it with the inquiry data of the same record. The LUN
// UUID is 84 hex digits: a fixed start of 10 and then 74 for 37 serial bytes, so "EMC-1-2" with
// its 7 characters gets 30 blanks.
TEST(SimDeviceRecordTest, VmwareDeviceTextDecodesToInquiryAndSerial) {
  struct Row {
    const char* label;
    std::string serial;
    std::string expectedSerial;  // the 37 characters the LUN UUID carries
  } rows[] = {
      {"ScaleIO serial, 37 characters", kSerial, kSerial},
      {"short serial padded with blanks", "EMC-1-2", "EMC-1-2" + std::string(30, ' ')},
      {"long serial cut", std::string(kSerial) + "XYZ", kSerial},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ZuSimDeviceRecord rec = scaleioRecord("/dev/sdq", r.serial);
    const std::string text = zuSimVmwareDeviceText(rec);
    // The spelling is part of the text format and is compared letter by letter.
    const std::string stdKey = "orvtype:vmware,standardinqury:";
    ASSERT_EQ(text.compare(0, stdKey.size(), stdKey), 0) << text;
    const size_t uuidAt = text.find(",lunuuid:");
    ASSERT_NE(uuidAt, std::string::npos);
    const std::string stdHex = text.substr(stdKey.size(), uuidAt - stdKey.size());
    const std::string uuid = text.substr(uuidAt + std::strlen(",lunuuid:"));
    // The search starts one past uuidAt, which is itself a comma; finding no other shows that the
    // UUID is the last field.
    EXPECT_EQ(text.find(',', uuidAt + 1), std::string::npos);

    ASSERT_EQ(stdHex.size(), 72u);
    std::vector<unsigned char> inq = zuSimStandardInquiry(rec);
    // 72 hex digits are 36 bytes, so only the first 36 of the 255 inquiry bytes are carried.
    EXPECT_EQ(unhex(stdHex), std::vector<unsigned char>(inq.begin(), inq.begin() + 36));

    ASSERT_EQ(uuid.size(), 84u);
    EXPECT_EQ(uuid.substr(0, 10), "0200000000");
    std::vector<unsigned char> serial = unhex(uuid.substr(10, 74));
    EXPECT_EQ(std::string(serial.begin(), serial.end()), r.expectedSerial);
  }
}

class DeviceTreeTest : public ::testing::Test {
 protected:
  // Built anew for each test, so records, nodes and links of one test are not seen by another.
  TempDir dir_;
};

TEST_F(DeviceTreeTest, SimulatedBackendAnswersInquiryFromRecords) {
  const std::string simDir = dir_.file("devices");
  ASSERT_EQ(::mkdir(simDir.c_str(), 0700), 0);
  SettingsEnv env(
      dir_.write("platform.ini", "[Orvelix]\nszZUScaleIODeviceSimDir = " + simDir + "\n"));
  ASSERT_TRUE(zuSimWriteDevice(simDir, scaleioRecord("/dev/scinia")));

  CObError err;
  SP<ZuDevice> dev = ZuDeviceTree::getDevice("/dev/scinia", &err);
  ASSERT_TRUE(dev) << err.AsString();
  EXPECT_EQ(dev->getName(), "/dev/scinia");
  EXPECT_EQ(dev->getInterface("ZuDeviceBlockIface"), nullptr);

  expectScaleIOStandard(inquire("/dev/scinia", kStandardCdb));
  expectSerialPage(inquire("/dev/scinia", kSerialCdb), kSerial);

  // A short buffer gets only what fits; the bytes after it stay untouched.
  std::vector<unsigned char> small(16, 0xAA);
  err = CObError::Success();
  // The command asks for up to 255 bytes but the buffer length given is 10, and the smaller one
  // decides. Bytes 8 and 9 get "EM", the start of the vendor; the vector has 16 bytes, so byte 10
  // can show an overrun.
  ASSERT_EQ(dev->getInterface("ZuDeviceScsiIface")
                ->sendCommand(kStandardCdb, 6, small.data(), 10, 0, 1, 0, 0, 10, &err),
            10);
  EXPECT_EQ(field(small, 8, 2), "EM");
  EXPECT_EQ(small[10], 0xAA);

  struct Row {
    const char* label;
    const unsigned char* cdb;
    const char* reason;
  } rejected[] = {
      {"device identification page", kDeviceIdCdb, "page 0x83 not supported"},
      {"not an INQUIRY", kReadCdb, "command 0x08 not supported"},
  };
  for (const Row& r : rejected) {
    SCOPED_TRACE(r.label);
    Answer a = inquire("/dev/scinia", r.cdb);
    EXPECT_EQ(a.result, -1);
    EXPECT_NE(a.reason.find(r.reason), std::string::npos) << a.reason;
  }

  Answer unknown = inquire("/dev/scinib", kStandardCdb);
  EXPECT_FALSE(unknown.gotDevice);
  // rfind with position 0 tests for a prefix, so the reason must begin with this text and not
  // merely contain it.
  EXPECT_EQ(unknown.reason.rfind("no simulated device /dev/scinib", 0), 0u) << unknown.reason;

  // The record is read at lookup; an unmapped volume's device is gone.
  ASSERT_TRUE(zuSimRemoveDevice(simDir, "/dev/scinia"));
  EXPECT_FALSE(inquire("/dev/scinia", kStandardCdb).gotDevice);
  EXPECT_NE(dev->getInterface("ZuDeviceScsiIface"), nullptr);  // an open handle stays usable
}

TEST_F(DeviceTreeTest, SciniNodeAnswersFromItsByIdName) {
  // The scini driver refuses SG_IO; the udev name carries the volume identity.
  SettingsEnv env(dir_.file("absent.ini"));
  // A plain file stands in for the driver's node: SG_IO fails on it too, and its scini name lets
  // the by-id fallback be tried.
  const std::string node = dir_.write("scinia", "");
  const std::string other = dir_.write("scinib", "");
  const std::string byId = dir_.file("by-id");
  ASSERT_EQ(::mkdir(byId.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(node.c_str(), (byId + "/emc-vol-1a2b3c4d5e6f7a8b-00112233aabbccdd").c_str()),
            0);
  ASSERT_EQ(::symlink(other.c_str(), (byId + "/emc-vol-ffff-0000").c_str()), 0);
  // A second link to the same node with another prefix, which must not be taken for the volume
  // identity.
  ASSERT_EQ(::symlink(node.c_str(), (byId + "/wwn-0x1234").c_str()), 0);
  ZuDeviceTreeSetByIdDirForTesting(byId);

  // SG_IO fails, so the answer is built from the link that resolves to this node: "emc-vol-" is
  // replaced by "EMC-" and the two hex parts are kept, which gives kSerial.
  expectScaleIOStandard(inquire(node, kStandardCdb));
  expectSerialPage(inquire(node, kSerialCdb), kSerial);
  // The by-id name itself leads to the same node.
  expectSerialPage(inquire(byId + "/emc-vol-ffff-0000", kSerialCdb), "EMC-ffff-0000");

  Answer page83 = inquire(node, kDeviceIdCdb);
  EXPECT_EQ(page83.result, -1);
  EXPECT_NE(page83.reason.find("not supported"), std::string::npos) << page83.reason;

  const std::string lone = dir_.write("scinic", "");
  // The node opens, so the lookup succeeds and only the command fails. The reason has to name both
  // the SG_IO failure and the missing emc-vol- entry.
  Answer noEntry = inquire(lone, kStandardCdb);
  ASSERT_TRUE(noEntry.gotDevice);
  EXPECT_EQ(noEntry.result, -1);
  EXPECT_NE(noEntry.reason.find("SG_IO on " + lone), std::string::npos) << noEntry.reason;
  EXPECT_NE(noEntry.reason.find("emc-vol-"), std::string::npos) << noEntry.reason;

  // A partition's udev name is no volume identity: no serial "EMC-<s>-<v>-part1".
  const std::string partition = dir_.write("scinia1", "");
  ASSERT_EQ(::symlink(partition.c_str(),
                      (byId + "/emc-vol-1a2b3c4d5e6f7a8b-00112233aabbccdd-part1").c_str()),
            0);
  Answer part = inquire(partition, kSerialCdb);
  EXPECT_EQ(part.result, -1);
  EXPECT_NE(part.reason.find("emc-vol-"), std::string::npos) << part.reason;

  ZuDeviceTreeSetByIdDirForTesting("");
}

TEST_F(DeviceTreeTest, RealBackendFailuresCarryReasons) {
  SettingsEnv env(dir_.file("absent.ini"));
  // Points the by-id search at the temporary folder, so links on the machine running the test
  // cannot supply an answer.
  ZuDeviceTreeSetByIdDirForTesting(dir_.path());
  struct Row {
    const char* label;
    std::string name;
    bool gotDevice;
    std::string reason;
  } rows[] = {
      {"not a SCSI node", "/dev/null", true, "SG_IO on /dev/null: "},
      {"regular file not named scini", dir_.write("sdz", ""), true, "SG_IO on "},
      {"missing node", dir_.file("scinix"), false,
       "open " + dir_.file("scinix") + ": No such file"},
      {"empty name", "", false, "no device name"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Answer a = inquire(r.name, kStandardCdb);
    EXPECT_EQ(a.gotDevice, r.gotDevice);
    EXPECT_EQ(a.result, -1);
    // Looks for a part of the text only, as the system's own wording of the failure may follow it.
    EXPECT_NE(a.reason.find(r.reason), std::string::npos) << a.reason;
  }
  ZuDeviceTreeSetByIdDirForTesting("");
}

TEST_F(DeviceTreeTest, NodeClosesWithTheLastHandle) {
  SettingsEnv env(dir_.file("absent.ini"));
  const int before = openFdCount();
  CObError err;
  SP<ZuDevice> first = ZuDeviceTree::getDevice("/dev/null", &err);
  ASSERT_TRUE(first) << err.AsString();
  SP<ZuDevice> second = first;
  first.reset();
  // The second handle shares the device and its descriptor, so dropping the first closes nothing:
  // one more than before, not two and not zero.
  EXPECT_EQ(openFdCount(), before + 1);
  second.reset();
  EXPECT_EQ(openFdCount(), before);
}

// A device the seam hands out, with a fixed answer.
class FakeDevice : public ZuDevice, public ZuDeviceScsiIface {
 public:
  // Answers to any interface name, so inquire() always gets as far as sendCommand.
  ZuDeviceScsiIface* getInterface(const char*) override { return this; }
  std::string getName() const override { return "fake"; }
  int sendCommand(const unsigned char*, int, unsigned char* data, int, int, int, int, int, int,
                  CObError*) override {
    // Writes one byte without looking at the length, so callers must pass a buffer of at least 1.
    data[0] = 0x7f;
    return 1;
  }
};

TEST_F(DeviceTreeTest, BackendSeamOverridesSettingsUntilReset) {
  const std::string simDir = dir_.file("devices");
  ASSERT_EQ(::mkdir(simDir.c_str(), 0700), 0);
  SettingsEnv env(
      dir_.write("platform.ini", "[Orvelix]\nszZUScaleIODeviceSimDir=" + simDir + "\n"));
  std::vector<std::string> asked;
  // Settings name a valid simulated folder, yet the backend set here is asked first. It captures
  // the local list by reference and so must be removed before the test ends.
  ZuDeviceTree::SetBackendForTesting([&](const char* name, CObError*) {
    asked.push_back(name);
    return SP<ZuDevice>(new FakeDevice);
  });
  Answer a = inquire("/dev/anything", kStandardCdb);
  ZuDeviceTree::SetBackendForTesting(nullptr);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.data[0], 0x7f);
  EXPECT_EQ(asked, std::vector<std::string>{"/dev/anything"});
  EXPECT_FALSE(inquire("/dev/anything", kStandardCdb).gotDevice);  // simulated folder again
}

}  // namespace

namespace {

TEST(ScsiFailureTextTest, KeepsStatusAndSense) {
  // Fixed format, code 0x70: the sense key is in byte 2, ASC in byte 12 and ASCQ in byte 13. Bytes
  // not listed are zero.
  const unsigned char fixedSense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01};
  // Descriptor format, code 0x72, keeps the same three values in bytes 1 to 3, so 8 bytes are
  // enough.
  const unsigned char descSense[8] = {0x72, 0x02, 0x3a, 0x00};
  // Holds a sense key in byte 2 but ends before bytes 12 and 13, so the whole sense part is left
  // out of the text rather than printed in part.
  const unsigned char shortFixed[8] = {0x70, 0, 0x05, 0};
  // Byte 0 matches neither format, so the values behind it must not be printed as sense data.
  const unsigned char unknownFormat[18] = {0x00, 0x01, 0x02, 0x03};
  struct Row {
    const char* label;
    unsigned status, host, driver;
    const unsigned char* sense;
    unsigned len;
    const char* expected;
  } rows[] = {
      {"fixed sense, illegal request", 0x02, 0, 0x08, fixedSense, 18,
       "SCSI command failed on /dev/sdq: status 0x02, host status 0x00, driver status 0x08, "
       "sense key 0x05 ASC 0x24 ASCQ 0x01"},
      {"descriptor sense, not ready", 0x02, 0, 0x08, descSense, 8,
       "SCSI command failed on /dev/sdq: status 0x02, host status 0x00, driver status 0x08, "
       "sense key 0x02 ASC 0x3a ASCQ 0x00"},
      {"host status only, no sense", 0, 0x01, 0, nullptr, 0,
       "SCSI command failed on /dev/sdq: status 0x00, host status 0x01, driver status 0x00"},
      {"fixed sense cut short", 0x02, 0, 0x08, shortFixed, 8,
       "SCSI command failed on /dev/sdq: status 0x02, host status 0x00, driver status 0x08"},
      {"unknown sense format", 0x02, 0, 0x08, unknownFormat, 18,
       "SCSI command failed on /dev/sdq: status 0x02, host status 0x00, driver status 0x08"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(
        ZuDeviceTreeDescribeScsiFailure("/dev/sdq", r.status, r.host, r.driver, r.sense, r.len),
        r.expected);
  }
}

}  // namespace
