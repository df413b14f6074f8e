// zuso_isSupported's body: EMC ScaleIO volumes only, from a SCSI INQUIRY or
// from the inquiry data of a VMware device text.
#include <gtest/gtest.h>

#include "BatchDriver.h"
#include "CopyServerFakes.h"
#include "EvDebug.h"

using cstest::hex;
using cstest::standardInquiry;

namespace {

// Checks that the support check answers 0 for EMC ScaleIO devices and 1 for others, with one
// logged line that gives the reason. A device name leads to an INQUIRY for standard data, while a
// VMware text carries that data as hex. Both ways end in the same comparison, vendor first and
// product second. The fixture collects the debug output through a sink that stores each level and
// line.
class SupportCheckTest : public ::testing::Test {
 protected:
  SupportCheckTest() {
    EvDebug::SetSinkForTesting([this](int level, const std::string& line) {
      levels.push_back(level);
      lines.push_back(line);
    });
  }
  // The sink writes to members of this object, so it has to be replaced before they are destroyed.
  ~SupportCheckTest() override { EvDebug::SetSinkForTesting(nullptr); }

  cstest::ScopedDeviceTree tree;
  hostkit::RecordingOSUtil os;
  std::vector<int> levels;
  std::vector<std::string> lines;
};

// Padding is ignored but letter case counts, so "emc" is refused. A wrong vendor or a failed
// INQUIRY ends the check, so no row logs more than one line.
TEST_F(SupportCheckTest, ScsiDevices) {
  struct Case {
    const char* label;
    std::string vendor, product;
    bool inquiryFails;
    int result;
    std::vector<std::string> lines;
  } cases[] = {
      {"padded EMC ScaleIO", "EMC     ", "ScaleIO         ", false, 0, {}},
      {"NUL padded EMC ScaleIO", "EMC", "ScaleIO", false, 0, {}},
      {"lower-case vendor",
       "emc     ",
       "ScaleIO         ",
       false,
       1,
       {"device [/dev/scinia] does not belong to [EMC] vendor"}},
      {"other product",
       "EMC     ",
       "Symmetrix       ",
       false,
       1,
       {"device [/dev/scinia] does not belong to [ScaleIO] family"}},
      {"failed INQUIRY",
       "EMC",
       "ScaleIO",
       true,
       1,
       {"scsi inquiry standary data failed device name [/dev/scinia]"}},
  };
  cstest::FakeScsiDevice& dev = tree.add("/dev/scinia");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lines.clear();
    levels.clear();
    dev.sent.clear();
    dev.standard = standardInquiry(c.vendor, c.product);
    dev.failReason = c.inquiryFails ? "SG_IO failed" : "";
    EXPECT_EQ(c.result, zuSupportCheck("/dev/scinia", &os));
    EXPECT_EQ(c.lines, lines);
    // One level for each line, and each of them is -1.
    EXPECT_EQ(std::vector<int>(c.lines.size(), -1), levels);
    // Standard data only; the device list is never asked for.
    ASSERT_EQ(1u, dev.sent.size());
    // Byte 1 is zero when standard data is asked for instead of a page.
    EXPECT_EQ(0x00, dev.sent[0].cdb[1]);
    EXPECT_EQ(0, os.scans());
  }
}

// A null text is handled like an empty one, down to the empty brackets in the line.
TEST_F(SupportCheckTest, UnusableDeviceNames) {
  struct Case {
    const char* label;
    const char* device;
    std::string line;
  } cases[] = {
      {"unknown device", "/dev/sdz", "scsi inquiry standary data failed device name [/dev/sdz]"},
      {"empty text", "", "scsi inquiry standary data failed device name []"},
      {"null text", nullptr, "scsi inquiry standary data failed device name []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lines.clear();
    EXPECT_EQ(1, zuSupportCheck(c.device, &os));
    EXPECT_EQ(std::vector<std::string>{c.line}, lines);
  }
}

// The row that is too short holds 22 hex digits, so 11 bytes. Bytes 8 to 10 give "EMC", but the
// product starts at byte 16, so the vendor passes and the product is refused. Five bytes more than
// needed do no harm.
TEST_F(SupportCheckTest, VMwareTextsSendNoCommand) {
  const std::string scaleio = hex(standardInquiry("EMC     ", "ScaleIO         "));
  struct Case {
    const char* label;
    std::string text;
    int result;
    std::vector<std::string> lines;
  } cases[] = {
      {"EMC ScaleIO", "orvtype:vmware,standardinqury:" + scaleio + ",lunuuid:00", 0, {}},
      {"hex longer than 255 bytes",
       "orvtype:vmware,standardinqury:" + scaleio + "4142434445",
       0,
       {}},
      {"other vendor",
       "orvtype:vmware,standardinqury:" + hex(standardInquiry("IBM", "ScaleIO")),
       1,
       {"device [orvtype:vmware,standardinqury:" + hex(standardInquiry("IBM", "ScaleIO")) +
        "] does not belong to [EMC] vendor"}},
      {"hex too short to reach the product",
       "orvtype:vmware,standardinqury:0000000000000000454D43",
       1,
       {"device [orvtype:vmware,standardinqury:0000000000000000454D43] does not belong to "
        "[ScaleIO] family"}},
      {"no standardinqury",
       "orvtype:vmware",
       1,
       {"device [orvtype:vmware] does not belong to [EMC] vendor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lines.clear();
    EXPECT_EQ(c.result, zuSupportCheck(c.text.c_str(), &os));
    EXPECT_EQ(c.lines, lines);
  }
  EXPECT_TRUE(tree.lookups.empty());
}

}  // namespace
