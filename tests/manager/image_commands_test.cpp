/*
 * Exercises the Image Manager's row commands on an emulated copier disk in its three layouts:
 * fixed partitions, auto-partition runs and SimpleFS slots. Each test builds a Manager, writes
 * images, titles, run counts or slot records straight into the fixture, and reads the layout into
 * the catalogue. It then calls SelectRow, DeleteImage or RefreshList. Answers to question boxes
 * are queued in the scripted UI before the call. The checks compare the boxes and cursor changes
 * the UI recorded, the fixture's sector commands, injected write faults, and a fresh reread of the
 * disk.
 */
#include "manager/image_commands.h"

#include <gtest/gtest.h>

#include "support/copier_fixture.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::CdOfSize;
using testing::CopierDiskAtZero;
using testing::DvdOfSize;
using testing::ScriptedUi;

// One GiB in 512-byte sectors; Read returns 512 bytes per sector in these tests.
constexpr uint32_t kGib = 2097152;

// Members are built in declaration order: the scripted UI comes first, and disk exists before
// catalogue is constructed over it.
struct Manager {
  // Format writes a fresh layout before any test adds images.
  Manager(uint64_t sectors, DiskKind kind, uint32_t count, uint32_t size) : fixture(sectors), catalogue(disk) {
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

// With 1000-sector partitions starting at 2048, images at 2048, 3048 and 4048 fill rows 0 to 2,
// and row 3 stays empty.
TEST(SelectRow, EnablesTheCommandsOfTheImageKind) {
  Manager m(10000, DiskKind::Fixed, 5, 1000);
  m.fixture.PutCdImage(2048, CdOfSize(10));
  m.fixture.PutCdImage(3048, CdOfSize(10), ImageKind::IsoImage);
  m.fixture.PutDvdImage(4048, DvdOfSize(10));
  ASSERT_TRUE(m.catalogue.ReadLayout(0));
  // The first three flags differ by kind, one each for CD, ISO and DVD. The other three are set
  // for every image, and an empty row leaves all of them false.
  const CommandStates cd{true, false, false, true, true, true};
  const CommandStates iso{false, true, false, true, true, true};
  const CommandStates dvd{false, false, true, true, true, true};
  const CommandStates none{};
  EXPECT_EQ(SelectRow(m.disk, *m.catalogue.Row(0)), cd);
  EXPECT_EQ(SelectRow(m.disk, *m.catalogue.Row(1)), iso);
  EXPECT_EQ(SelectRow(m.disk, *m.catalogue.Row(2)), dvd);
  EXPECT_EQ(SelectRow(m.disk, *m.catalogue.Row(3)), none);
  // Hourglass while the row is examined, Default restored at the end.
  EXPECT_EQ(m.ui.cursors.front(), Cursor::Hourglass);
  EXPECT_EQ(m.ui.cursors.back(), Cursor::Default);
}

TEST(SelectRow, DeleteFollowsTheRunCountOnAutoPartitionDisks) {
  Manager m(20000, DiskKind::AutoPartition, 6, 1000);
  m.fixture.PutCdImage(2048, CdOfSize(10));  // used, but no run recorded
  // Run counts are indexed from the partition at 2048, so index 2 is the partition at 4048: a run
  // is recorded there, but it holds no header.
  m.fixture.SetRunCount(2, 1);               // a run whose header is gone
  m.fixture.SetRunCount(3, 1);
  m.fixture.PutDvdImage(5048, DvdOfSize(10));
  ASSERT_TRUE(m.catalogue.ReadLayout(0));
  // An image without a recorded run can be exported but not deleted.
  const CommandStates usedNoRun = SelectRow(m.disk, *m.catalogue.Row(0));
  EXPECT_FALSE(usedNoRun.deleteImage);
  EXPECT_TRUE(usedNoRun.exportRur);
  // A run with no header can be deleted to free it, but offers no image info.
  const CommandStates emptyRun = SelectRow(m.disk, *m.catalogue.Row(2));
  EXPECT_TRUE(emptyRun.deleteImage);
  EXPECT_FALSE(emptyRun.imageInfo);
  EXPECT_TRUE(SelectRow(m.disk, *m.catalogue.Row(3)).deleteImage);
}

TEST(SelectRow, RemembersTheSimpleFsSlot) {
  Manager m(4 * uint64_t{kGib} + 128, DiskKind::SimpleFs, 4, 0);
  ASSERT_TRUE(m.catalogue.ReadLayout(0));
  // Rows count from 0 and slots from 1, so row 2 remembers slot 3.
  SelectRow(m.disk, *m.catalogue.Row(2));
  EXPECT_EQ(m.disk.selectedSlot, 3u);
  // A record whose start lies below the grid still names its own slot.
  m.fixture.SetSlot(1, SlotEntry{0, kGib, 5, 0, 0, 0, 0});
  ASSERT_TRUE(m.catalogue.ReadLayout(0));
  SelectRow(m.disk, *m.catalogue.Row(0));
  EXPECT_EQ(m.disk.selectedSlot, 1u);
}

TEST(DeleteImage, AnsweringNoWritesNothing) {
  Manager m(10000, DiskKind::Fixed, 3, 1000);
  m.fixture.PutCdImage(2048, CdOfSize(10));
  ASSERT_TRUE(m.catalogue.ReadLayout(0));
  m.fixture.ClearCommands();
  // Queued before the call, since DeleteImage asks its question synchronously.
  m.ui.answers.push_back(kIdNo);
  EXPECT_EQ(DeleteImage(m.catalogue), DeleteOutcome::NotStarted);
  ASSERT_EQ(m.ui.boxes.size(), 1u);
  EXPECT_EQ(m.ui.boxes[0].text, "Do you want to delete the image of this partition ?");
  EXPECT_EQ(m.ui.boxes[0].caption, "Question");
  EXPECT_EQ(m.ui.boxes[0].flags, 0x124u);
  // No sector command of any kind, read or write, followed the No answer.
  EXPECT_TRUE(m.fixture.SectorCommands().empty());

  // With no row selected, the command returns before asking anything.
  m.catalogue.Select(-1);
  EXPECT_EQ(DeleteImage(m.catalogue), DeleteOutcome::NotStarted);
  EXPECT_EQ(m.ui.boxes.size(), 1u);  // not even asked
}

// Row 1's partition spans 3048 to 4047, and its title lies in the last sector, 4047.
TEST(DeleteImage, OnAFixedDiskZeroesFourSectorsAndTheLastOneThenRelists) {
  Manager m(10000, DiskKind::Fixed, 4, 1000);
  m.fixture.PutDvdImage(3048, DvdOfSize(10));
  m.fixture.PutTitle(4047, {"Gone", "", "", ""});
  ASSERT_TRUE(m.catalogue.ReadLayout(0));
  m.catalogue.Select(1);
  ASSERT_EQ(m.catalogue.SelectedRow()->usedStatus, "Used (DVD)");
  m.fixture.ClearCommands();
  m.ui.answers.push_back(kIdYes);
  ASSERT_EQ(DeleteImage(m.catalogue), DeleteOutcome::Deleted);

  std::vector<std::pair<uint32_t, uint16_t>> writes;
  for (const auto& c : m.fixture.SectorCommands()) {
    if (c.write) writes.emplace_back(c.lba, c.count);
  }
  // Exactly two writes: four sectors from the partition's start, and one at the title sector.
  EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint16_t>>{{3048, 4}, {4047, 1}}));
  // Four 512-byte sectors, that is 2048 bytes.
  EXPECT_EQ(m.fixture.Read(3048, 4), std::vector<uint8_t>(2048, 0));
  // The selection stays on the same row after the relist.
  EXPECT_EQ(m.catalogue.SelectedIndex(), 1);
  EXPECT_EQ(m.catalogue.SelectedRow()->usedStatus, "");
  EXPECT_EQ(m.catalogue.SelectedRow()->title, "");
  EXPECT_EQ(m.ui.cursors.back(), Cursor::Default);
}

TEST(DeleteImage, OnAnAutoPartitionDiskFreesTheWholeRun) {
  Manager m(20000, DiskKind::AutoPartition, 6, 1000);
  // Counts 3, 2 and 1 at indexes 1 to 3 describe one run covering the partitions from 3048 to
  // 6047.
  for (int n = 1; n <= 3; ++n) m.fixture.SetRunCount(n, static_cast<int8_t>(4 - n));
  m.fixture.PutDvdImage(3048, DvdOfSize(600));
  ASSERT_TRUE(m.catalogue.ReadLayout(1));
  // Six partitions, three of them shown as one run row, give 4 rows.
  ASSERT_EQ(m.catalogue.Rows().size(), 4u);
  m.ui.answers.push_back(kIdYes);
  ASSERT_EQ(DeleteImage(m.catalogue), DeleteOutcome::Deleted);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(m.fixture.RunCountOnDisk(n), 0) << n;
  // 3048 + 2999 = 6047 is the run's last sector, which is cleared too.
  EXPECT_EQ(m.fixture.Read(3048 + 2999, 1), std::vector<uint8_t>(512, 0));
  // Once the run is freed, each of the six partitions gets its own row again.
  EXPECT_EQ(m.catalogue.Rows().size(), 6u);  // one row per partition again
}

TEST(DeleteImage, OnASimpleFsDiskFreesTheChain) {
  Manager m(4 * uint64_t{kGib} + 128, DiskKind::SimpleFs, 4, 0);
  const uint32_t start = static_cast<uint32_t>(SlotGridStart(1));
  // Slots 1 and 2 are recorded as one chain owned by slot 1; the image starts at slot 1's grid
  // start.
  m.fixture.SetSlot(1, SlotEntry{0, kGib, start, 1, 2, 1, 2});
  m.fixture.SetSlot(2, SlotEntry{0, kGib, static_cast<uint32_t>(SlotGridStart(2)), 1, 2, 2, 0});
  m.fixture.PutCdImage(start, CdOfSize(10));
  ASSERT_TRUE(m.catalogue.ReadLayout(0));
  // The chained slots appear as one row; after the delete they are listed apart, giving 3 rows.
  ASSERT_EQ(m.catalogue.Rows().size(), 2u);
  m.ui.answers.push_back(kIdYes);
  ASSERT_EQ(DeleteImage(m.catalogue), DeleteOutcome::Deleted);
  EXPECT_TRUE(m.fixture.Slot(1).Free());
  EXPECT_TRUE(m.fixture.Slot(2).Free());
  EXPECT_EQ(m.catalogue.Rows().size(), 3u);
  EXPECT_EQ(m.catalogue.Row(0)->usedStatus, "");
}

TEST(DeleteImage, AFailedWriteIsAFailureAndTheListIsRebuilt) {
  struct Case {
    const char* name;
    DiskKind kind;
    uint64_t sectors;
    uint32_t count;
    uint32_t size;
    int failingWrite;
  };
  // The nth write fails. On a fixed disk the header is write 1 and the title write 2, the order
  // OnAFixedDisk shows.
  const Case cases[] = {
      {"fixed: the header", DiskKind::Fixed, 10000, 3, 1000, 1},
      {"fixed: the title", DiskKind::Fixed, 10000, 3, 1000, 2},
      {"auto partition: the run", DiskKind::AutoPartition, 20000, 6, 1000, 3},
      {"SimpleFS: the slot table", DiskKind::SimpleFs, 4 * uint64_t{kGib} + 128, 4, 0, 3},
  };
  for (const Case& c : cases) {
    Manager m(c.sectors, c.kind, c.count, c.size);
    const bool simpleFs = c.kind == DiskKind::SimpleFs;
    const uint32_t start = simpleFs ? static_cast<uint32_t>(SlotGridStart(1)) : 3048;
    if (simpleFs) m.fixture.SetSlot(1, SlotEntry{0, kGib, start, 1, 1, 1, 0});
    if (c.kind == DiskKind::AutoPartition) m.fixture.SetRunCount(1, 1);
    m.fixture.PutCdImage(start, CdOfSize(10));
    ASSERT_TRUE(m.catalogue.ReadLayout(0)) << c.name;
    m.catalogue.Select(simpleFs ? 0 : 1);  // the row of the partition at 3048
    ASSERT_EQ(m.catalogue.SelectedRow()->start, start) << c.name;
    m.ui.answers.push_back(kIdYes);
    // Only writes fail, so the layout reads inside DeleteImage still succeed.
    m.fixture.Disk().InjectFault({InjectedFault::On::Write, c.failingWrite});
    EXPECT_EQ(DeleteImage(m.catalogue), DeleteOutcome::Failed) << c.name;
    // Box 0 is the question, and box 1 reports the error naming the failing write.
    ASSERT_GE(m.ui.boxes.size(), 2u) << c.name;
    EXPECT_NE(m.ui.boxes[1].text.find("WriteDiskSector"), std::string::npos) << c.name;
    EXPECT_FALSE(m.catalogue.Rows().empty()) << c.name;  // rebuilt from what the disk holds
  }
}

TEST(DeleteImage, AHeaderThatCannotBeZeroedKeepsTheWholeImage) {
  // The image stays listed, so it keeps its title, its run and its slots: a later load
  // must not be able to take them from under it.
  const DiskKind kinds[] = {DiskKind::Fixed, DiskKind::AutoPartition, DiskKind::SimpleFs};
  for (const DiskKind kind : kinds) {
    const bool simpleFs = kind == DiskKind::SimpleFs;
    SCOPED_TRACE(static_cast<int>(kind));
    Manager m(simpleFs ? 4 * uint64_t{kGib} + 128 : 20000, kind, simpleFs ? 4 : 6, simpleFs ? 0 : 1000);
    const uint32_t start = simpleFs ? static_cast<uint32_t>(SlotGridStart(1)) : 3048;
    // The title sits in the last sector of the image's space. That is 3048 + 999 for a fixed
    // partition, 3048 + 1999 for a two-partition run, and the end of slot 1's grid for SimpleFS.
    const int64_t title = simpleFs ? static_cast<int64_t>(SlotGridEnd(1)) : (kind == DiskKind::Fixed ? 4047 : 5047);
    if (simpleFs) m.fixture.SetSlot(1, SlotEntry{0, kGib, start, 1, 1, 1, 0});
    if (kind == DiskKind::AutoPartition) {
      m.fixture.SetRunCount(1, 2);
      m.fixture.SetRunCount(2, 1);
    }
    m.fixture.PutCdImage(start, CdOfSize(10));
    m.fixture.PutTitle(static_cast<uint64_t>(title), {"KEEP", "", "", ""});
    ASSERT_TRUE(m.catalogue.ReadLayout(0));
    m.catalogue.Select(simpleFs ? 0 : 1);
    ASSERT_EQ(m.catalogue.SelectedRow()->start, start);
    ASSERT_EQ(m.catalogue.SelectedRow()->title, "KEEP");
    m.ui.answers.push_back(kIdYes);
    // The first write, the header, fails, so nothing after it is written either.
    m.fixture.Disk().InjectFault({InjectedFault::On::Write, 1});
    EXPECT_EQ(DeleteImage(m.catalogue), DeleteOutcome::Failed);
    // Rereads the disk itself, so the checks below see what is actually stored rather than the
    // catalogue's memory.
    ASSERT_TRUE(m.catalogue.ReadLayout(0));
    const PartitionRow& row = *m.catalogue.Row(simpleFs ? 0 : 1);
    EXPECT_EQ(row.kind, ImageKind::CdImage);
    EXPECT_EQ(row.title, "KEEP");
    if (simpleFs) {
      EXPECT_EQ(m.fixture.Slot(1).owner, 1);
    }
    if (kind == DiskKind::AutoPartition) {
      EXPECT_EQ(m.fixture.RunCountOnDisk(1), 2);
      EXPECT_EQ(m.fixture.RunCountOnDisk(2), 1);
    }
  }
}

TEST(DeleteImage, AChainLeftWithoutItsImageCanStillBeDeleted) {
  Manager m(4 * uint64_t{kGib} + 128, DiskKind::SimpleFs, 4, 0);
  const uint32_t start = static_cast<uint32_t>(SlotGridStart(1));
  m.fixture.SetSlot(1, SlotEntry{0, kGib, start, 1, 2, 1, 2});
  m.fixture.SetSlot(2, SlotEntry{0, kGib, static_cast<uint32_t>(SlotGridStart(2)), 1, 2, 2, 0});
  m.fixture.PutCdImage(start, CdOfSize(10));
  ASSERT_TRUE(m.catalogue.ReadLayout(0));
  m.ui.answers.push_back(kIdYes);
  m.fixture.Disk().InjectFault({InjectedFault::On::Write, 3});  // header and title go, the table stays
  ASSERT_EQ(DeleteImage(m.catalogue), DeleteOutcome::Failed);
  // Slot 2 still belongs to the chain that starts at slot 1.
  ASSERT_EQ(m.fixture.Slot(2).owner, 1);
  ASSERT_TRUE(m.catalogue.ReadLayout(0));
  // A chain without a header shows no image info, but it can still be deleted.
  const CommandStates states = SelectRow(m.disk, *m.catalogue.Row(0));
  EXPECT_FALSE(states.imageInfo);
  ASSERT_TRUE(states.deleteImage);
  m.ui.answers.push_back(kIdYes);
  // The second attempt frees both slots of the orphaned chain.
  ASSERT_EQ(DeleteImage(m.catalogue), DeleteOutcome::Deleted);
  EXPECT_TRUE(m.fixture.Slot(1).Free());
  EXPECT_TRUE(m.fixture.Slot(2).Free());
}

TEST(RefreshList, RereadsAndSelectsTheFirstRow) {
  Manager m(10000, DiskKind::Fixed, 3, 1000);
  // The layout is read before the image is put at 3048, so the catalogue holds a stale view until
  // the refresh.
  ASSERT_TRUE(m.catalogue.ReadLayout(1));
  m.fixture.PutCdImage(3048, CdOfSize(10));
  ASSERT_TRUE(RefreshList(m.catalogue));
  EXPECT_EQ(m.catalogue.SelectedIndex(), 0);
  EXPECT_EQ(m.catalogue.Row(1)->usedStatus, "Used (CD)");
  // Exactly these two entries, so the earlier ReadLayout changed no cursor.
  EXPECT_EQ(m.ui.cursors, (std::vector<Cursor>{Cursor::Hourglass, Cursor::Default}));
}

}  // namespace
}  // namespace imgmgr
