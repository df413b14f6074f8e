// SCSI identification of a source device: the INQUIRY commands sent, the
// fields read from the answers, and the VMware variant that sends none.
#include <gtest/gtest.h>

#include "CopyServerFakes.h"
#include "ZuSnapScaleIOCopyServer.h"

using cstest::FakeScsiDevice;
using cstest::hex;
using cstest::logTexts;
using cstest::serialPage;
using cstest::standardInquiry;

namespace {

// Checks how the copy server turns SCSI INQUIRY answers, or the text of a VMware device, into
// vendor, product, system id and volume id. The first tests cover the bare command. The later ones
// cover the identification built on it, which reads standard data first and the serial number page
// second. Outputs are compared together with the commands the fake device recorded and the lines
// the host logged. Host and server outlive a table row, so the loops reset the records they are
// about to compare.
class IdentifyTest : public ::testing::Test {
 protected:
  IdentifyTest() { server.setLogger(&host); }

  // Members are destroyed in reverse order, so the server goes before the host it logs to and
  // before the device tree.
  cstest::ScopedDeviceTree tree;
  hostkit::RecordingSnapInfo host;
  CMCopyServerScaleIO server{nullptr};
};

TEST_F(IdentifyTest, InquiryCommandBlocks) {
  FakeScsiDevice& dev = tree.add("/dev/scinia");
  struct Case {
    const char* label;
    bool vpd;
    uint32_t page;
    // Six-byte INQUIRY block: opcode 0x12, the bit that asks for a page instead of standard data,
    // the page code, a two-byte big-endian length and a control byte. Length 255 is therefore
    // 0x00, 0xff.
    std::vector<unsigned char> cdb;
  } cases[] = {
      {"standard data", false, 0, {0x12, 0x00, 0x00, 0x00, 0xff, 0x00}},
      {"unit serial number page", true, 0x80, {0x12, 0x01, 0x80, 0x00, 0xff, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dev.sent.clear();
    std::string name = "/dev/scinia";
    // The 0xaa fill makes a byte the server did not write show up in the comparison of the whole
    // buffer below.
    std::vector<unsigned char> buffer(255, 0xaa);
    ASSERT_EQ(COPY_SUCCESS, server.sendSCSIInquiry(name, c.vpd, c.page, buffer.data(), 255));
    // Must stop the test on failure, because the next lines index the first recorded command.
    ASSERT_EQ(1u, dev.sent.size());
    EXPECT_EQ(c.cdb, dev.sent[0].cdb);
    EXPECT_EQ(255, dev.sent[0].dataLen);
    EXPECT_EQ((std::array<int, 5>{0, 1, 0, 0, 10}), dev.sent[0].constants);
    EXPECT_EQ(c.vpd ? dev.page80 : dev.standard, buffer);
  }
  // A successful INQUIRY is silent; lines appear only when one fails or when the properties are
  // read.
  EXPECT_TRUE(host.logs().empty());
}

TEST_F(IdentifyTest, BadArgumentsSendNothing) {
  tree.add("/dev/scinia");
  std::vector<unsigned char> buffer(255, 0xaa);
  struct Case {
    const char* label;
    std::string device;
    unsigned char* buffer;
    uint32_t length;
  } cases[] = {
      {"empty device name", "", buffer.data(), 255},
      {"null buffer", "/dev/scinia", nullptr, 255},
      {"zero length", "/dev/scinia", buffer.data(), 0},
      {"254-byte buffer", "/dev/scinia", buffer.data(), 254},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Refilled for each row, so what the checks after the loop see comes from the last row alone.
    // The 254-byte row has to stay last.
    std::fill(buffer.begin(), buffer.end(), 0xaa);
    // All four bad arguments share this one status, also those with a usable device name.
    EXPECT_EQ(COPY_SOURCE_DEVICE_EMPTY,
              server.sendSCSIInquiry(c.device, false, 0, c.buffer, c.length));
  }
  // The arguments are checked before the device is looked up, so not even a lookup is recorded.
  EXPECT_TRUE(tree.lookups.empty());
  EXPECT_TRUE(tree.devices["/dev/scinia"]->sent.empty());
  // The short buffer is zeroed all the same, up to its length only.
  EXPECT_EQ(std::vector<unsigned char>(254, 0),
            std::vector<unsigned char>(buffer.begin(), buffer.begin() + 254));
  // First byte past the length of 254 that was passed in; clearing it would be a write beyond the
  // caller's buffer.
  EXPECT_EQ(0xaa, buffer[254]);
  EXPECT_TRUE(host.logs().empty());
}

TEST_F(IdentifyTest, InquiryFailuresNameTheReasonAndReleaseTheDevice) {
  // Each failure answers 1 with the library's reason in the log; the device
  // handle taken for the command must not be kept.
  const char* prefix = "SCALEIO CMCopyServerScaleIO::sendSCSIInquiry() -";
  struct Case {
    const char* label;
    // Breaks the fake just before the call. The unknown device row needs no change, since its name
    // is simply not in the tree.
    std::function<void(FakeScsiDevice&)> arrange;
    std::string device;
    std::string line;
  } cases[] = {
      {"unknown device", [](FakeScsiDevice&) {}, "/dev/sdz",
       "2 Failed to get ZuDevice for device[/dev/sdz]. Error:[no such device]"},
      {"no SCSI interface", [](FakeScsiDevice& d) { d.hasScsi = false; }, "/dev/scinia",
       "2 /dev/scinia is not SCSI device"},
      {"command failed", [](FakeScsiDevice& d) { d.failReason = "SG_IO: sense key 5"; },
       "/dev/scinia",
       "2 Failed to send SCSI Inquiry for device[/dev/scinia], caught exception:[SG_IO: sense "
       "key 5]"},
      {"library threw", [](FakeScsiDevice& d) { d.throwZu = true; }, "/dev/scinia",
       "2 Failed to send SCSI Inquiry for device[/dev/scinia], caught exception:[device went "
       "away]"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new tree for each row keeps a switch such as hasScsi = false from leaking into the next
    // one.
    cstest::ScopedDeviceTree localTree;
    FakeScsiDevice& dev = localTree.add("/dev/scinia");
    c.arrange(dev);
    host.clearRecords();
    unsigned char buffer[255];
    EXPECT_EQ(COPY_FAILED, server.sendSCSIInquiry(c.device, false, 0, buffer, sizeof buffer));
    // The comparison covers the whole log, so a second line for the same failure would fail the
    // test.
    EXPECT_EQ(std::vector<std::string>{c.line}, logTexts(host));
    EXPECT_EQ(prefix, host.logs().at(0).prefix);
    // The one reference left belongs to the test's tree. A handle still held by the server would
    // make the count 2.
    EXPECT_EQ(1, dev.spRefCount());
  }
}

// One page 0x80 answer with the expected result of splitting its serial. In the rows with status 1
// the ids are the values the caller passed in, as a refused serial must not change them.
struct SerialCase {
  const char* label;
  std::vector<unsigned char> page;
  int status;
  std::string systemId;
  std::string volumeId;
  std::string lastLine;
};

// The prefix ends at the first dash and the volume id starts after the last one; all between them
// is the system id. So "P-S1-S2-V" gives "S1-S2" and "V", and "P--" gives two empty ids. Fewer
// than two dashes are refused. The serial is first cut to the page length, so length 5 turns
// "P-S-V123" into "P-S-V", and it also ends at a NUL.
TEST_F(IdentifyTest, SerialNumberSplit) {
  // The 255-byte buffer holds a 4-byte page header and 251 bytes of serial. "P-S-" takes 4 of
  // these, which leaves 247 for the volume id, and the "XYZW" put behind it must be lost.
  const std::string longVolume(247, 'V');
  SerialCase cases[] = {
      {"prefix, system, volume", serialPage("EMC-S1-V1"), 0, "S1", "V1",
       "1 scsi inquiry page 0x80 data device  [/dev/scinia] serial number, [EMC-S1-V1] "},
      {"dash inside the system id", serialPage("P-S1-S2-V"), 0, "S1-S2", "V",
       "1 scsi inquiry page 0x80 data device  [/dev/scinia] serial number, [P-S1-S2-V] "},
      {"adjacent dashes, empty volume", serialPage("P--"), 0, "", "",
       "1 scsi inquiry page 0x80 data device  [/dev/scinia] serial number, [P--] "},
      {"trailing blanks stripped", serialPage("EMC-S1-V1 \t  "), 0, "S1", "V1",
       "1 scsi inquiry page 0x80 data device  [/dev/scinia] serial number, [EMC-S1-V1] "},
      {"page length shorter than the bytes", serialPage("P-S-V123", 5), 0, "S", "V",
       "1 scsi inquiry page 0x80 data device  [/dev/scinia] serial number, [P-S-V] "},
      {"NUL ends the serial", serialPage(std::string("P-S-V\0junk", 10)), 0, "S", "V",
       "1 scsi inquiry page 0x80 data device  [/dev/scinia] serial number, [P-S-V] "},
      {"page length 255 reads 251 bytes", serialPage("P-S-" + longVolume + "XYZW", 255), 0, "S",
       longVolume,
       "1 scsi inquiry page 0x80 data device  [/dev/scinia] serial number, [P-S-" + longVolume +
           "] "},
      {"one dash", serialPage("EMC-S1V1"), 1, "old-system", "old-volume",
       "2 serial number not valid [EMC-S1V1] - not a EMC ScaleIO device "},
      {"no dash", serialPage("EMCS1V1"), 1, "old-system", "old-volume",
       "2 serial number  not valid [EMCS1V1] - not a EMC ScaleIO device"},
  };
  FakeScsiDevice& dev = tree.add("/dev/scinia");
  for (SerialCase& c : cases) {
    SCOPED_TRACE(c.label);
    dev.page80 = c.page;
    host.clearRecords();
    std::string name = "/dev/scinia", vendor, product;
    std::string systemId = "old-system", volumeId = "old-volume";
    // The volume id comes before the system id in the argument list; both are strings, so the
    // compiler would not notice a swap. The last argument, false, asks for the serial page as well
    // as standard data.
    EXPECT_EQ(c.status,
              server.getSCSIDeviceProperties(name, vendor, product, volumeId, systemId, false));
    EXPECT_EQ(c.systemId, systemId);
    EXPECT_EQ(c.volumeId, volumeId);
    // Vendor and product are set in the refused rows too, because standard data is read before the
    // serial is looked at.
    EXPECT_EQ("EMC", vendor);
    EXPECT_EQ("ScaleIO", product);
    const std::vector<std::string> lines = logTexts(host);
    // One line each for the device, the page length and the outcome, whether the serial is
    // accepted or not.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("1 source storage Device [/dev/scinia]", lines[0]);
    // The length is logged as the device reported it, so the last long row shows 255 although only
    // 251 bytes are used.
    EXPECT_EQ("1 scsi inquiry page 0x80 data device  [/dev/scinia] page length ID [" +
                  std::to_string(c.page[3]) + "] ",
              lines[1]);
    EXPECT_EQ(c.lastLine, lines[2]);
    EXPECT_EQ("SCALEIO CMCopyServer::getSCSIDeviceProperties() -", host.logs()[2].prefix);
  }
}

// White space and NULs are dropped from the end of a field only; leading blanks and letter case
// stay. The full width row has no padding between the 8-byte vendor and the 16-byte product, so a
// reader that looked for a terminator would run the two together.
TEST_F(IdentifyTest, VendorAndProductFields) {
  struct Case {
    const char* label;
    std::string vendorBytes, productBytes, vendor, product;
  } cases[] = {
      {"blank padded", "EMC     ", "ScaleIO         ", "EMC", "ScaleIO"},
      {"every white space", "EMC\t\r\n\v\f", "ScaleIO \t", "EMC", "ScaleIO"},
      {"NUL padded", std::string("EMC\0\0\0\0\0", 8), std::string("ScaleIO\0", 8), "EMC",
       "ScaleIO"},
      {"full width, fields kept apart", "ABCDEFGH", "0123456789ABCDEF", "ABCDEFGH",
       "0123456789ABCDEF"},
      {"leading blanks kept", "  EMC", " ScaleIO", "  EMC", " ScaleIO"},
      {"lower case kept", "emc", "scaleio", "emc", "scaleio"},
  };
  FakeScsiDevice& dev = tree.add("/dev/scinia");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dev.standard = standardInquiry(c.vendorBytes, c.productBytes);
    dev.sent.clear();
    std::string name = "/dev/scinia", vendor, product;
    std::string systemId = "untouched", volumeId = "untouched";
    // With true as the last argument the call ends after standard data, which is why one command
    // is expected below.
    EXPECT_EQ(0, server.getSCSIDeviceProperties(name, vendor, product, volumeId, systemId, true));
    EXPECT_EQ(c.vendor, vendor);
    EXPECT_EQ(c.product, product);
    // Standard data only: no page 0x80 asked, ids untouched.
    EXPECT_EQ(1u, dev.sent.size());
    EXPECT_EQ("untouched", systemId);
  }
}

// Vendor shows how far each row got. When standard data fails it is still "old"; when only page
// 0x80 fails it is already "EMC", while both ids are still "old".
TEST_F(IdentifyTest, PropertiesFailWithTheInquiryStatus) {
  // A failing INQUIRY ends identification with its status; outputs of later
  // steps keep their old contents.
  struct Case {
    const char* label;
    std::string device;
    std::string pageFailure;
    int status;
    std::string line;
    std::string vendor;
  } cases[] = {
      {"standard data", "/dev/sdz", "", COPY_FAILED,
       "2 scsi inquiry standary data failed device name [/dev/sdz]", "old"},
      {"empty device name", "", "", COPY_SOURCE_DEVICE_EMPTY,
       "2 scsi inquiry standary data failed device name []", "old"},
      {"page 0x80", "/dev/scinia", "no such page", COPY_FAILED,
       "2 scsi inquiry page 0x80 failed device name [/dev/scinia]", "EMC"},
  };
  FakeScsiDevice& dev = tree.add("/dev/scinia");
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    host.clearRecords();
    // Set in every row, so that a page failure cannot carry over to another one.
    dev.failPageReason = c.pageFailure;
    std::string vendor = "old", product = "old", volumeId = "old", systemId = "old";
    EXPECT_EQ(c.status,
              server.getSCSIDeviceProperties(c.device, vendor, product, volumeId, systemId, false));
    // Only the last line is compared, since the failed INQUIRY may log its own reason before it.
    EXPECT_EQ(c.line, logTexts(host).back());
    EXPECT_EQ(c.vendor, vendor);
    EXPECT_EQ("old", volumeId);
    EXPECT_EQ("old", systemId);
  }
}

// "orvtype:vmware,standardinqury:<hex>,lunuuid:<10 chars><hex of the serial>"
std::string vmwareText(const std::string& inquiryHex, const std::string& lunUuid) {
  std::string text = "orvtype:vmware";
  // An empty argument leaves the whole key out, not just its value.
  if (!inquiryHex.empty()) text += ",standardinqury:" + inquiryHex;
  if (!lunUuid.empty()) text += ",lunuuid:" + lunUuid;
  return text;
}

// Ten leading characters and two hex digits for each character of the serial: 10 + 2 * 37 = 84,
// the shortest LUN UUID the server accepts.
std::string lunUuidOf(const std::string& serial37) { return "0200000000" + hex(serial37); }

// Vendor and product are decoded from the hex before the serial is checked, so they are set even
// when the LUN UUID is refused. Without the inquiry key they become empty instead of keeping
// "old", and the status is still 0. The vendor starts at byte 8, so in the odd length row 16 zeros
// are skipped, 45 and 4D give "EM" and the single 4 gives byte 0x04.
TEST_F(IdentifyTest, VMwareDeviceTexts) {
  // 37 characters: "EMC-" + 16-digit system id + "-" + 16-digit volume id.
  const std::string serial = "EMC-0123456789abcdef-fedcba9876543210";
  ASSERT_EQ(37u, serial.size());
  const std::string inquiry = hex(standardInquiry("EMC     ", "ScaleIO         "));
  const std::string uuid = lunUuidOf(serial);
  ASSERT_EQ(84u, uuid.size());
  struct Case {
    const char* label;
    std::string text;
    int status;
    std::string vendor, product, systemId, volumeId;
    // Lines expected after the first one; an empty list means that nothing more may be logged.
    std::vector<std::string> errors;
  } cases[] = {
      {"full text",
       vmwareText(inquiry, uuid),
       0,
       "EMC",
       "ScaleIO",
       "0123456789abcdef",
       "fedcba9876543210",
       {}},
      {"LUN UUID longer than 84",
       vmwareText(inquiry, uuid + "0000"),
       0,
       "EMC",
       "ScaleIO",
       "0123456789abcdef",
       "fedcba9876543210",
       {}},
      {"no standardinqury",
       vmwareText("", uuid),
       0,
       "",
       "",
       "0123456789abcdef",
       "fedcba9876543210",
       {}},
      {"odd length decodes the last digit alone",
       vmwareText("0000000000000000454D4", uuid),
       0,
       "EM\x04",
       "",
       "0123456789abcdef",
       "fedcba9876543210",
       {}},
      {"lower-case hex",
       vmwareText("0000000000000000656d63", uuid),
       0,
       "emc",
       "",
       "0123456789abcdef",
       "fedcba9876543210",
       {}},
      {"hex longer than the 4096-byte buffer",
       vmwareText(inquiry + std::string(9000, 'F'), uuid),
       0,
       "EMC",
       "ScaleIO",
       "0123456789abcdef",
       "fedcba9876543210",
       {}},
      {"serial with trailing blanks",
       vmwareText(inquiry, lunUuidOf("EMC-0123456789abcdef-fedcba98        ")),
       0,
       "EMC",
       "ScaleIO",
       "0123456789abcdef",
       "fedcba98",
       {}},
      {"LUN UUID of 83 characters",
       vmwareText(inquiry, uuid.substr(0, 83)),
       1,
       "EMC",
       "ScaleIO",
       "old",
       "old",
       {"2 serial number  not valid  [" + uuid.substr(0, 83) + "] "}},
      {"no LUN UUID",
       vmwareText(inquiry, ""),
       1,
       "EMC",
       "ScaleIO",
       "old",
       "old",
       {"2 serial number  not valid  [] "}},
      {"serial with one dash",
       vmwareText(inquiry, lunUuidOf("EMC-0123456789abcdeffedcba9876543210x")),
       1,
       "EMC",
       "ScaleIO",
       "old",
       "old",
       {"2 serial number not valid  [EMC-0123456789abcdeffedcba9876543210x] "}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    host.clearRecords();
    std::string vendor = "old", product = "old", volumeId = "old", systemId = "old";
    EXPECT_EQ(c.status,
              server.getSCSIDevicePropertiesVMware(c.text, vendor, product, volumeId, systemId));
    EXPECT_EQ(c.vendor, vendor);
    EXPECT_EQ(c.product, product);
    EXPECT_EQ(c.systemId, systemId);
    EXPECT_EQ(c.volumeId, volumeId);
    std::vector<std::string> lines = logTexts(host);
    // Guards both lines[0] and begin() + 1 below.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("1 source storage Device [" + c.text + "]", lines[0]);
    EXPECT_EQ(c.errors, std::vector<std::string>(lines.begin() + 1, lines.end()));
  }
  // The text alone is enough here: no row looks up a device.
  EXPECT_TRUE(tree.lookups.empty());
}

}  // namespace
