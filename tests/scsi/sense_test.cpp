/*
 * Checks the sense-text table and the three ways sense data becomes words. SenseText looks up a
 * key/ASC/ASCQ triple. SenseMessage builds a message from a request block's sense area and a
 * command name. ShowSenseError shows that message in a box recorded by the scripted UI. The table
 * tests pin the table's size, its row order and chosen rows by number, and the lookup and message
 * tests then name rows by those numbers, so inserting or moving a table row shifts the expected
 * row numbers throughout this file.
 */
#include "scsi/sense.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

// Value a row holds in a field to match any code there, as the any-ASCQ and general rows below
// show; aliased to keep the case tables short.
constexpr uint32_t kAny = kSenseAny;

// Rows are numbered from 1, as in every expectation here, so Row(1) is element 0; a number of 0 or
// above the table size indexes outside it.
const SenseRow& Row(size_t number) { return SenseTable()[number - 1]; }

TEST(SenseTable, HasItsRowsInOrderAndEndsWithTheCatchAll) {
  const auto table = SenseTable();
  ASSERT_EQ(table.size(), 485u);

  // Rows 1..328 are tied to a key, 329..484 are general, 485 closes the table.
  for (size_t n = 1; n <= 328; ++n) EXPECT_NE(Row(n).key, kAny) << "row " << n;
  // General rows match any key but still name an ASC, which leaves row 485 as the only row
  // matching every triple.
  for (size_t n = 329; n <= 484; ++n) {
    EXPECT_EQ(Row(n).key, kAny) << "row " << n;
    EXPECT_NE(Row(n).asc, kAny) << "row " << n;
  }
  const SenseRow& last = Row(485);
  EXPECT_EQ(last.key, kAny);
  EXPECT_EQ(last.asc, kAny);
  EXPECT_EQ(last.ascq, kAny);
  EXPECT_STREQ(last.text, "Unknown error");

  // Keys ascend up to row 325; the three key-11 rows after it are the late additions.
  for (size_t n = 2; n <= 325; ++n) EXPECT_LE(Row(n - 1).key, Row(n).key) << "row " << n;
  // Rows 326..328 drop back to key 0x0B after key 0x0E, so key order is checked only up to 325.
  // Since lookup takes the first match, 0B/45/00 resolves to row 320, not its twin 326.
  for (size_t n = 326; n <= 328; ++n) EXPECT_EQ(Row(n).key, 0x0Bu) << "row " << n;

  // A mistyped escape or quote in a text would show up as a stray character here.
  for (size_t n = 1; n <= table.size(); ++n) {
    const char* text = Row(n).text;
    ASSERT_NE(text, nullptr) << "row " << n;
    EXPECT_GT(std::strlen(text), 0u) << "row " << n;
    for (const char* p = text; *p; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      // Newline is the only control character allowed: texts use it to split the headline from the
      // bracketed explanations, as the spot rows show.
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')) << "row " << n;
    }
  }
}

// One expected row: its 1-based number, the three codes as stored (kAny where the row matches
// anything) and its exact text.
struct RowCase {
  size_t number;
  uint32_t key, asc, ascq;
  const char* text;
};

TEST(SenseTable, SpotRowsHoldTheirCodesAndTexts) {
  const RowCase cases[] = {
      {1, 0x00, 0x00, 0x00, "No additional sense information"},
      {45, 0x02, 0x00, 0x00,
       "Invalid packet size\n(the packet size does not match the packet size of the fixed packet track being "
       "written.)"},
      {57, 0x02, 0x06, 0x01,
       "Power calibration area almost full\n(The power calibration passed but the Power Calibration Area(PCA) is "
       "95% full.)"},
      {80, 0x03, 0x00, 0x00,
       "End of medium reached, current session not fixated for append\n(During writing the end of the medium is "
       "detected.)\n(Cannot start session at once writing because the current session is still open.)"},
      {102, 0x03, 0x11, 0x00, "UNRECOVERED READ ERROR"},
      {161, 0x04, 0x00, 0x00,
       "Application code mismatch\n(The host application code sent to the writer does not match the application "
       "code encoded in ATIP.)"},
      {197, 0x05, 0x01, kAny,
       "Recovery needed\n(The writer detected that an error during writing that may be recoverable by issuing the "
       "recover command.)"},
      {210, 0x05, 0x24, 0x00, "Invalid field in command packet\n(Invalid field in CDB.)"},
      {262, 0x05, 0xC1, 0x01,
       "Invalid track number\n(The track number specified in the command descriptor block is invalid.)"},
      {320, 0x0B, 0x45, 0x00, "Select or reselect failurer"},
      {324, 0x0B, 0xBF, kAny, "Loss of streaming"},
      {325, 0x0E, 0x1D, 0x00, "MISCOMPARE DURING VERIFY OPERATION"},
      {326, 0x0B, 0x45, 0x00, "SELECT OR RESELECT FAILURE"},
      {329, kAny, 0x00, 0x01, "FileMark detected"},
      {338, kAny, 0x03, 0x00, "Peripheral device write fault"},
      {392, kAny, 0x22, 0x00, "Illegal function (should use 20 00, 24 00, or 26 00)"},
      {484, kAny, 0x71, 0x00, "DECOMPRESSION EXCEPTION LONG ALGORITHM ID"},
  };
  for (const RowCase& c : cases) {
    const SenseRow& row = Row(c.number);
    EXPECT_EQ(row.key, c.key) << "row " << c.number;
    EXPECT_EQ(row.asc, c.asc) << "row " << c.number;
    EXPECT_EQ(row.ascq, c.ascq) << "row " << c.number;
    EXPECT_STREQ(row.text, c.text) << "row " << c.number;
  }
}

// why names the rule a case pins and is printed when it fails.
struct LookupCase {
  uint32_t key, asc, ascq;
  size_t row;  // the row whose text the lookup must return
  const char* why;
};

// Each case expects the first row in table order whose three fields equal the asked codes or are
// kAny. Example: 05/01/07 skips row 196 (ASCQ 01) and stops at 197, whose ASCQ is kAny, while
// 09/03/00 finds no key-9 row and lands on general row 338.
TEST(SenseText, ReturnsTheFirstMatchingRow) {
  const LookupCase cases[] = {
      {0x05, 0x24, 0x00, 210, "key-specific row"},
      {0x02, 0x3A, 0x00, 71, "key-specific row"},
      {0x03, 0x03, 0x00, 82, "key row wins over the general row 338 for the same codes"},
      {0x09, 0x03, 0x00, 338, "key 9 has no rows of its own and falls through to the general rows"},
      {0x07, 0x00, 0x12, 334, "key without a row for 00 12 uses the general row"},
      {0x00, 0x00, 0x12, 8, "key 0 has its own 00 12 row"},
      {0x05, 0x01, 0x07, 197, "any-ASCQ row"},
      {0x05, 0x01, 0x01, 196, "exact row before the any-ASCQ row"},
      {0x05, 0x01, 0xFE, 197, "any-ASCQ row matches the high values too"},
      {0x0B, 0xBF, 0x42, 324, "any-ASCQ row for key 11"},
      {0x05, 0xC1, 0x01, 262, "full ASC byte"},
      {0x0B, 0x45, 0x00, 320, "first of two rows with the same codes"},
      {0x0B, 0x48, 0x00, 321, "first of two rows with the same codes"},
      {0x04, 0x00, 0x00, 161, "transport-made key 4"},
      {0x0E, 0x1D, 0x00, 325, "key 14"},
      {0x0A, 0x1D, 0x00, 317, "key 10"},
      {0x09, 0x3A, 0x00, 485, "no general row for 3A 00"},
      {0x05, 0x00, 0x00, 485, "transport-made key 5"},
      {0x05, 0x41, 0x01, 485, "ASC C1 with its top bit dropped must not match"},
      {0x01, 0x99, 0x99, 485, "unknown codes"},
      {0x0F, 0xFF, 0xFF, 485, "codes of 255 as reported only meet the catch-all"},
  };
  for (const LookupCase& c : cases) {
    // Compared with the row's own text pointer, so the test names the row that must win.
    EXPECT_EQ(SenseText(c.key, c.asc, c.ascq), Row(c.row).text)
        << std::hex << c.key << "/" << c.asc << "/" << c.ascq << ": " << c.why << " (got \""
        << SenseText(c.key, c.asc, c.ascq) << "\")";
  }
}

// Builds fixed-format sense: response code 0x70, byte 2 as given, additional length 6 at byte 7 so
// that ASC and ASCQ at bytes 12 and 13 lie inside it. Byte 2 is taken whole, so a case can set
// flag bits above the key.
RequestBlock BlockWithSense(uint8_t byte2, uint8_t asc, uint8_t ascq) {
  RequestBlock block;
  uint8_t* sense = block.Sense();
  sense[0] = 0x70;
  sense[2] = byte2;
  sense[7] = 6;
  sense[12] = asc;
  sense[13] = ascq;
  return block;
}

struct MessageCase {
  uint8_t byte2, asc, ascq;
  const char* command;
  std::string expected;
};

// Expected layout: command name, blank line, the three codes as two-digit lowercase hex each
// followed by h, blank line, the row text. With byte 2 = 0xE3 the key still reads 03h, because
// only the low four bits count.
TEST(SenseMessage, NamesTheCommandTheCodesAndTheText) {
  const MessageCase cases[] = {
      {0x03, 0x11, 0x00, "ReadDiskSector", "ReadDiskSector\n\nError Code = 03h / 11h / 00h\n\nUNRECOVERED READ ERROR"},
      // Filemark, end-of-medium and length bits share byte 2 with the key.
      {0xE3, 0x11, 0x00, "ReadDiskSector", "ReadDiskSector\n\nError Code = 03h / 11h / 00h\n\nUNRECOVERED READ ERROR"},
      {0x05, 0xC1, 0x01, "WriteDiskSector",
       std::string("WriteDiskSector\n\nError Code = 05h / c1h / 01h\n\n") + Row(262).text},
      // A '%' in the text must come through untouched.
      {0x02, 0x06, 0x01, "WriteDiskSector", std::string("WriteDiskSector\n\nError Code = 02h / 06h / 01h\n\n") + Row(57).text},
      {0x04, 0x00, 0x00, "WriteDiskSector", std::string("WriteDiskSector\n\nError Code = 04h / 00h / 00h\n\n") + Row(161).text},
      {0x05, 0x00, 0x00, "ReadDiskSector", "ReadDiskSector\n\nError Code = 05h / 00h / 00h\n\nUnknown error"},
      {0x01, 0xFF, 0xFF, "ReadDiskSector", "ReadDiskSector\n\nError Code = 01h / ffh / ffh\n\nUnknown error"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(SenseMessage(BlockWithSense(c.byte2, c.asc, c.ascq), c.command), c.expected);
  }
}

// The caption Error and flags value 16 are what ScriptedUi records for the box; bringToFrontCalls
// counts requests to raise the window.
TEST(ShowSenseError, ShowsOneStopBoxCaptionedErrorInFront) {
  testing::ScriptedUi ui;
  ShowSenseError(BlockWithSense(0x03, 0x11, 0x00), "ReadDiskSector");

  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "ReadDiskSector\n\nError Code = 03h / 11h / 00h\n\nUNRECOVERED READ ERROR");
  EXPECT_EQ(ui.boxes[0].caption, "Error");
  EXPECT_EQ(ui.boxes[0].flags, 16u);
  EXPECT_GE(ui.bringToFrontCalls, 1);
}

// Keys 4 and 5 with ASC/ASCQ 00/00 are the sense a transport makes when the system fails or
// refuses a request (see the pass-through tests): key 4 has its own row 161, key 5 reaches only
// the catch-all.
TEST(ShowSenseError, ReportsTransportMadeSense) {
  testing::ScriptedUi ui;
  ShowSenseError(BlockWithSense(0x04, 0x00, 0x00), "WriteDiskSector");
  ShowSenseError(BlockWithSense(0x05, 0x00, 0x00), "ReadDiskSector");

  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, std::string("WriteDiskSector\n\nError Code = 04h / 00h / 00h\n\n") + Row(161).text);
  EXPECT_EQ(ui.boxes[1].text, "ReadDiskSector\n\nError Code = 05h / 00h / 00h\n\nUnknown error");
  for (const auto& box : ui.boxes) {
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.flags, 16u);
  }
}

}  // namespace
}  // namespace imgmgr
