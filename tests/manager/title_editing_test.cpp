/*
 * Checks the editing of an image's title sector: BeginTitleEdit, then CommitTitleEdit.
 * BeginTitleEdit reads the title sector of the selected row into an edit holding the texts, the
 * sector address and the image description. CommitTitleEdit writes that one 512-byte sector back
 * and updates the row in place. On fixed partitions the title sits in a partition's last sector.
 * On a SimpleFs disk the edit writes at the end of the slot chain, while the list may show an
 * older title 112 sectors before it.
 */
#include "manager/title_editing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/copier_fixture.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::CdOfSize;
using testing::CopierDiskAtZero;
using testing::DvdOfSize;
using testing::ScriptedUi;

// A GiB in 512-byte sectors: 2097152 × 512 = 1073741824.
constexpr uint32_t kGib = 2097152;

// Members are built in declaration order, so disk must stay above catalogue, which is built from
// it. Format runs in the constructor body, after every member exists, so each test calls
// ReadLayout itself.
struct Editor {
  Editor(uint64_t sectors, DiskKind kind, uint32_t count, uint32_t size) : fixture(sectors), catalogue(disk) {
    FormatOptions options;
    options.kind = kind;
    options.partitionCount = count;
    options.partitionSize = size;
    fixture.Format(options);
  }
  ScriptedUi ui;
  CopierDiskAtZero fixture;
  CopierDisk disk;
  Catalogue catalogue;
};

TEST(BeginTitleEdit, ReadsTheTextsAndDescriptionOfTheSelectedRow) {
  Editor e(10000, DiskKind::Fixed, 3, 1000);
  e.fixture.PutDvdImage(3048, DvdOfSize(64));
  // 4047 = 3048 + 1000 - 1, the last sector of the second partition.
  e.fixture.PutTitle(4047, {"Title", "One", "Two", "Comment"});
  ASSERT_TRUE(e.catalogue.ReadLayout(1));
  const auto edit = BeginTitleEdit(e.catalogue, true);
  ASSERT_TRUE(edit.has_value());
  EXPECT_EQ(edit->rowIndex, 1);
  EXPECT_EQ(edit->kind, ImageKind::DvdImage);
  EXPECT_EQ(edit->titleLba, 4047);
  EXPECT_EQ(edit->texts.title, "Title");
  EXPECT_EQ(edit->texts.comment, "Comment");
  EXPECT_EQ(edit->description, "DVD\n[Track Information]\n  Track 01 : Start = 000000  Length = 000064  (Data)");
  // The opened flag is set on the disk even before any text is shown.
  EXPECT_TRUE(e.disk.titleEditorOpened);
}

TEST(BeginTitleEdit, MarksTheEditorOpenedEvenWhenNothingFollows) {
  Editor e(10000, DiskKind::Fixed, 3, 1000);
  e.fixture.PutCdImage(2048, CdOfSize(10));
  ASSERT_TRUE(e.catalogue.ReadLayout(0));
  // The flag is set even when the command is disabled. Row 1 holds no image, and selection -1
  // means no row, so neither gives an edit.
  EXPECT_FALSE(BeginTitleEdit(e.catalogue, false).has_value());  // command disabled
  EXPECT_TRUE(e.disk.titleEditorOpened);
  e.catalogue.Select(1);
  EXPECT_FALSE(BeginTitleEdit(e.catalogue, true).has_value());  // no image
  e.catalogue.Select(-1);
  EXPECT_FALSE(BeginTitleEdit(e.catalogue, true).has_value());
}

TEST(CommitTitleEdit, WritesTheSectorKeepingOtherBytesAndUpdatesTheRow) {
  Editor e(10000, DiskKind::Fixed, 3, 1000);
  e.fixture.PutCdImage(2048, CdOfSize(10));
  std::vector<uint8_t> old(512, 0);
  // The tag and its NUL take bytes 0 to 11, and the title starts at byte 12.
  std::memcpy(old.data(), "MORVACOPIER", 12);
  std::memcpy(old.data() + 12, "Old long name", 14);
  // Bytes outside the text fields must come back unchanged after the commit.
  old[100] = 0x5A;  // not interpreted: kept
  old[400] = 0xA5;
  e.fixture.Write(3047, old);
  ASSERT_TRUE(e.catalogue.ReadLayout(0));
  auto edit = BeginTitleEdit(e.catalogue, true);
  ASSERT_TRUE(edit.has_value());
  EXPECT_EQ(edit->texts.title, "Old long name");

  e.fixture.ClearCommands();
  // The commit issues a single one-sector write at 3047 and reads nothing first, because it
  // changes the sector it was given.
  ASSERT_TRUE(CommitTitleEdit(e.catalogue, *edit, {"New", std::string(20, 's'), "Two", "Remark"}));
  const auto commands = e.fixture.SectorCommands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].write);
  EXPECT_EQ(commands[0].lba, 3047u);
  EXPECT_EQ(commands[0].count, 1);

  const auto sector = e.fixture.Read(3047, 1);
  // The new title's NUL ends it; the rest of the old one stays behind it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector.data()), 26), std::string("MORVACOPIER\0New\0long name\0", 26));
  EXPECT_EQ(sector[100], 0x5A);
  EXPECT_EQ(sector[400], 0xA5);
  // 26 + 16 = 42: sixteen kept characters, then the NUL at byte 42.
  EXPECT_EQ(sector[42], 0);  // a 20-character subtitle is cut to 16 plus its NUL
  const PartitionRow& row = *e.catalogue.Row(0);
  EXPECT_EQ(row.title, "New");
  EXPECT_EQ(row.subtitle1, std::string(16, 's'));
  EXPECT_EQ(row.subtitle2, "Two");
  EXPECT_EQ(row.comment, "Remark");
  // The list is not reread: the row changed in place.
  for (const auto& c : e.fixture.SectorCommands()) EXPECT_TRUE(c.write);
}

// A sector without the tag gives empty texts. Committing them anyway writes the tag followed by
// zeros, with none of the old 'q' bytes kept.
TEST(CommitTitleEdit, UnchangedTextsOnAnUnacceptedSectorStillWriteAFreshOne) {
  Editor e(10000, DiskKind::Fixed, 3, 1000);
  e.fixture.PutCdImage(2048, CdOfSize(10));
  e.fixture.Write(3047, std::vector<uint8_t>(512, 'q'));
  ASSERT_TRUE(e.catalogue.ReadLayout(0));
  auto edit = BeginTitleEdit(e.catalogue, true);
  ASSERT_TRUE(edit.has_value());
  EXPECT_EQ(edit->texts.title, "");
  ASSERT_TRUE(CommitTitleEdit(e.catalogue, *edit, edit->texts));
  std::vector<uint8_t> expected(512, 0);
  std::memcpy(expected.data(), "MORVACOPIER", 12);
  EXPECT_EQ(e.fixture.Read(3047, 1), expected);
}

TEST(CommitTitleEdit, OnSimpleFsWritesAtTheChainEnd) {
  // Four slots over 4 GiB plus 128 sectors. The two slot entries form a chain whose end, in slot
  // 2, is where the title goes.
  Editor e(4 * uint64_t{kGib} + 128, DiskKind::SimpleFs, 4, 0);
  const uint32_t start = static_cast<uint32_t>(SlotGridStart(1));
  e.fixture.SetSlot(1, SlotEntry{0, kGib, start, 1, 2, 1, 2});
  e.fixture.SetSlot(2, SlotEntry{0, kGib, static_cast<uint32_t>(SlotGridStart(2)), 1, 2, 2, 0});
  e.fixture.PutCdImage(start, CdOfSize(10));
  // An older title 112 sectors before the end: the list shows it until the editor runs.
  std::vector<uint8_t> record(512, 0);
  std::memcpy(record.data(), "MORVACOPIER", 12);
  std::memcpy(record.data() + 12, "Older", 6);
  // The list reads this older record until the editor writes one at the chain end.
  e.fixture.Write(SlotGridEnd(2) - 112, record);
  ASSERT_TRUE(e.catalogue.ReadLayout(0));
  ASSERT_EQ(e.catalogue.Row(0)->title, "Older");

  auto edit = BeginTitleEdit(e.catalogue, true);
  ASSERT_TRUE(edit.has_value());
  // The edit targets the chain end, not the older record the list showed.
  EXPECT_EQ(edit->titleLba, static_cast<int64_t>(SlotGridEnd(2)));
  ASSERT_TRUE(CommitTitleEdit(e.catalogue, *edit, {"Chain", "", "", ""}));
  TitleSector written;
  const auto bytes = e.fixture.Read(SlotGridEnd(2), 1);
  std::memcpy(written.bytes.data(), bytes.data(), 512);
  EXPECT_EQ(written.Texts().title, "Chain");
  // Reread, the list now takes the title from the chain end.
  ASSERT_TRUE(e.catalogue.ReadLayout(0));
  EXPECT_EQ(e.catalogue.Row(0)->title, "Chain");
}

TEST(BeginTitleEdit, OnSimpleFsStartsFromTheOlderTitleTheListShowsAndLeavesIt) {
  Editor e(4 * uint64_t{kGib} + 128, DiskKind::SimpleFs, 4, 0);
  const uint32_t start = static_cast<uint32_t>(SlotGridStart(1));
  e.fixture.SetSlot(1, SlotEntry{0, kGib, start, 1, 1, 1, 0});
  e.fixture.PutCdImage(start, CdOfSize(10));
  const uint64_t end = SlotGridEnd(1);
  // The chain-end sector holds no title, so BeginTitleEdit takes all four texts from this older
  // one.
  e.fixture.PutTitle(end - 112, {"Older", "Sub one", "Sub two", "Said before"});
  const std::vector<uint8_t> older = e.fixture.Read(end - 112, 1);
  ASSERT_TRUE(e.catalogue.ReadLayout(0));
  ASSERT_EQ(e.catalogue.Row(0)->title, "Older");

  auto edit = BeginTitleEdit(e.catalogue, true);
  ASSERT_TRUE(edit.has_value());
  EXPECT_EQ(edit->titleLba, static_cast<int64_t>(end));
  EXPECT_EQ(edit->texts.title, "Older");
  EXPECT_EQ(edit->texts.subtitle1, "Sub one");
  EXPECT_EQ(edit->texts.subtitle2, "Sub two");
  EXPECT_EQ(edit->texts.comment, "Said before");

  // Only the comment changes, as `imgmgr title N --comment` does.
  TitleTexts texts = edit->texts;
  texts.comment = "New";
  ASSERT_TRUE(CommitTitleEdit(e.catalogue, *edit, texts));
  TitleSector written;
  const auto bytes = e.fixture.Read(end, 1);
  std::memcpy(written.bytes.data(), bytes.data(), 512);
  EXPECT_EQ(written.Texts().title, "Older");
  EXPECT_EQ(written.Texts().subtitle1, "Sub one");
  EXPECT_EQ(written.Texts().comment, "New");
  // The older sector is left byte for byte; the new texts go only to the chain end.
  EXPECT_EQ(e.fixture.Read(end - 112, 1), older);
  ASSERT_TRUE(e.catalogue.ReadLayout(0));
  EXPECT_EQ(e.catalogue.Row(0)->title, "Older");
  EXPECT_EQ(e.catalogue.Row(0)->comment, "New");
}

TEST(CommitTitleEdit, ATitleLbaOutsideTheDiskIsRefused) {
  Editor e(10000, DiskKind::Fixed, 3, 1000);
  e.fixture.PutCdImage(2048, CdOfSize(10));
  ASSERT_TRUE(e.catalogue.ReadLayout(0));
  auto edit = BeginTitleEdit(e.catalogue, true);
  ASSERT_TRUE(edit.has_value());
  // 10000 is the disk's size in sectors, one past its last sector.
  edit->titleLba = 10000;
  e.fixture.ClearCommands();
  EXPECT_FALSE(CommitTitleEdit(e.catalogue, *edit, {"X", "", "", ""}));
  // The refusal happens before any sector command and shows exactly one box with this text.
  EXPECT_TRUE(e.fixture.SectorCommands().empty());
  ASSERT_EQ(e.ui.boxes.size(), 1u);
  EXPECT_EQ(e.ui.boxes[0].text, "Load disk localation is not correct!!");
}

}  // namespace
}  // namespace imgmgr
