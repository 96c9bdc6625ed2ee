/*
 * Checks how a Catalogue lists the partitions of a disk formatted by CopierDiskAtZero: the rows
 * ReadLayout builds for Fixed, FixedCdSize, AutoPartition and SimpleFs layouts, their captions,
 * texts and spans, the row selected afterwards, the label, whether DVM commands show, and the
 * exact sector reads issued. Listed ties the parts together: the fixture formats a disk, a
 * CopierDisk is pointed at its address, and the Catalogue reads through that CopierDisk. Other
 * tests cover images or runs that reach over later partitions, corrupted tables, failed listings
 * that keep the earlier rows, and PartitionLetters and PresentLayout on their own.
 */
#include "copier/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/copier_fixture.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::CdOfSize;
using testing::CopierDiskAtZero;
using testing::DvdOfSize;
using testing::ScriptedUi;

constexpr uint32_t kGib = 2097152;

// Only kind, count and size are set; other options keep their defaults.
FormatOptions Layout(DiskKind kind, uint32_t count, uint32_t size) {
  FormatOptions options;
  options.kind = kind;
  options.partitionCount = count;
  options.partitionSize = size;
  return options;
}

// A formatted disk at 0:0:0 with its own disk state and catalogue.
struct Listed {
  // catalogue is declared after disk, so it is built from a CopierDisk that already exists.
  // SetAddress runs only after Format has laid out the fixture's disk.
  Listed(uint64_t sectors, const FormatOptions& options) : fixture(sectors), catalogue(disk) {
    fixture.Format(options);
    disk.SetAddress(fixture.Address());
  }
  ScriptedUi ui;
  CopierDiskAtZero fixture;
  CopierDisk disk;
  Catalogue catalogue;
};

// Partition k of a Fixed layout with 1000-sector partitions behind the 2048 reserved sectors.
uint32_t FixedStart(int k) { return 2048 + static_cast<uint32_t>(k - 1) * 1000; }

// Auto partitions get a tens letter and a units digit: 15 → B5, 223 → W3. Other layouts use
// bijective base 26 with no zero letter: 26 → Z, 27 → AA, 702 → ZZ, 703 → AAA. 0 gives an empty
// name, and the largest uint32_t must still convert.
TEST(PartitionLetters, NamesAutoPartitionsByTensAndOthersInBijectiveBase26) {
  const std::tuple<uint32_t, bool, const char*> cases[] = {
      {0, true, "A0"},   {15, true, "B5"},  {223, true, "W3"}, {0, false, ""},     {1, false, "A"},
      {26, false, "Z"},  {27, false, "AA"}, {28, false, "AB"}, {53, false, "BA"},  {702, false, "ZZ"},
      {703, false, "AAA"}, {4294967295u, false, "MWLQKWU"},
  };
  for (const auto& [n, autoPartition, expected] : cases) {
    EXPECT_EQ(PartitionLetters(n, autoPartition), expected) << n << (autoPartition ? " auto" : "");
  }
}

// The label follows signature, kind and size. A FixedCdSize of kGib is a CD partition, one sector
// more on Fixed is DVD, and 9856617 sectors is DL even with autoSpan. Auto sizes show in GB with
// one decimal cut off, not rounded: 2097151 / 2097152 gives 0.9. In these cases DVM commands are
// hidden only for CD partitions.
TEST(PresentLayout, LabelsAndDvmCommandsPerLayout) {
  struct Case {
    const char* signature;
    DiskKind kind;
    uint32_t size;
    bool autoSpan;
    const char* label;
    bool dvm;
  };
  const Case cases[] = {
      {"MORVACOPIER", DiskKind::Fixed, 1000000, false, "CD Partition", false},
      {"MORVARUDEDEVUR", DiskKind::FixedCdSize, kGib, false, "CD Partition", false},
      {"MORVARUDEDEVUR", DiskKind::Fixed, kGib + 1, false, "DVD Partition", true},
      {"MORVARUDEDEVUR", DiskKind::Fixed, 9856616, false, "DVD Partition", true},
      {"MORVARUDEDEVUR", DiskKind::Fixed, 9856617, false, "DL Partition", true},
      {"MORVARUDEDEVUR", DiskKind::SimpleFs, kGib, false, "Simple FS Partition", true},
      {"AUTOPARTMORVACOPIER", DiskKind::AutoPartition, 9437184, false, "Partition Size:4.5GB", true},
      {"AUTOPARTMORVACOPIER", DiskKind::AutoPartition, 2097151, false, "Partition Size:0.9GB", true},
      {"MORVACOPIER", DiskKind::Fixed, 10 * kGib, true, "Auto Partition Size:10.0GB", true},
      {"MORVARUDEDEVUR", DiskKind::FixedCdSize, 1048576, true, "Auto Partition Size:0.5GB", true},
      {"MORVARUDEDEVUR", DiskKind::Fixed, 9856617, true, "DL Partition", true},
  };
  for (const Case& c : cases) {
    const LayoutPresentation shown = PresentLayout({c.signature, 10, c.size}, c.kind, c.autoSpan);
    EXPECT_EQ(shown.label, c.label) << c.signature << " " << c.size;
    EXPECT_EQ(shown.dvmShown, c.dvm) << c.signature << " " << c.size;
  }
}

TEST(ReadLayout, ListsAFixedDiskFromPartitionOne) {
  // Five 1000-sector partitions are formatted and four rows expected. The title sits in partition
  // 1's last sector, FixedStart(1) + 999 = 3047.
  Listed listed(10000, Layout(DiskKind::Fixed, 5, 1000));
  listed.fixture.PutCdImage(FixedStart(1), CdOfSize(1024));
  listed.fixture.PutTitle(FixedStart(1) + 999, {"My title", "Sub A", "Sub B", "Note"});
  listed.fixture.PutDvdImage(FixedStart(3), DvdOfSize(300));
  listed.fixture.PutCdImage(FixedStart(4), CdOfSize(51), ImageKind::IsoImage);
  ASSERT_TRUE(listed.catalogue.ReadLayout(2));

  const auto& rows = listed.catalogue.Rows();
  ASSERT_EQ(rows.size(), 4u);
  // The last three texts are the hidden slot number, start and length in sectors.
  EXPECT_EQ(rows[0].SubItems(), (std::vector<std::string>{"Used (CD)", "2.0 MB", "My title", "Sub A", "Sub B", "Note",
                                                          "1", "2048", "1000"}));
  EXPECT_EQ(rows[0].caption, "1-A");
  EXPECT_EQ(rows[0].slotCount, 1);
  EXPECT_EQ(rows[0].kind, ImageKind::CdImage);
  // A free partition keeps its hidden values.
  EXPECT_EQ(rows[1].caption, "2-B");
  EXPECT_EQ(rows[1].SubItems(), (std::vector<std::string>{"", "", "", "", "", "", "2", "3048", "1000"}));
  EXPECT_EQ(rows[2].usedStatus, "Used (DVD)");
  EXPECT_EQ(rows[2].size, "0.6 MB");
  EXPECT_EQ(rows[3].usedStatus, "Used (ISO)");
  EXPECT_EQ(rows[3].size, "0.1 MB");

  // ReadLayout(2) selects the third row, and pending messages were processed once per listed row
  // (4).
  EXPECT_EQ(listed.catalogue.SelectedIndex(), 2);
  EXPECT_TRUE(listed.catalogue.Label().visible);
  EXPECT_EQ(listed.catalogue.Label().text, "CD Partition");
  EXPECT_FALSE(listed.catalogue.DvmCommandsShown());
  EXPECT_EQ(listed.ui.pendingMessageCalls, 4);
  EXPECT_TRUE(listed.ui.boxes.empty());

  // An index beyond the rows selects nothing.
  ASSERT_TRUE(listed.catalogue.ReadLayout(4));
  EXPECT_EQ(listed.catalogue.SelectedIndex(), -1);
}

// Per partition there is one 4-sector header read. A used partition reads its header a second time
// and then its title at start + 999; a free one stops after the first read.
TEST(ReadLayout, CostsTwoHeaderReadsAndOneTitleReadPerUsedRow) {
  Listed listed(10000, Layout(DiskKind::Fixed, 4, 1000));
  listed.fixture.PutCdImage(FixedStart(1), CdOfSize(10));
  listed.fixture.PutDvdImage(FixedStart(3), DvdOfSize(10));
  listed.fixture.ClearCommands();
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));

  using Command = std::tuple<bool, uint32_t, uint16_t>;
  std::vector<Command> seen;
  for (const auto& c : listed.fixture.SectorCommands()) seen.emplace_back(c.write, c.lba, c.count);
  const std::vector<Command> expected = {
      {false, 0, 16},    {false, 0, 128},
      {false, 2048, 4},  {false, 2048, 4},  {false, 3047, 1},  // used
      {false, 3048, 4},                                        // free: no header, no texts to read
      {false, 4048, 4},  {false, 4048, 4},  {false, 5047, 1},  // used
  };
  EXPECT_EQ(seen, expected);
}

TEST(ReadLayout, AnAutoPartitionRunIsOneRowStartingAtA0) {
  Listed listed(20000, Layout(DiskKind::AutoPartition, 6, 1000));
  // Partition 1's run count of 3 merges partitions 1 to 3 into row 1-A1 of 3000 sectors, with the
  // title at 3048 + 2999. The counts set for partitions 2 and 3 produce no rows, and the listing
  // resumes at 4-A4.
  listed.fixture.SetRunCount(1, 3);
  listed.fixture.SetRunCount(2, 2);
  listed.fixture.SetRunCount(3, 1);
  listed.fixture.PutDvdImage(3048, DvdOfSize(600));
  listed.fixture.PutTitle(3048 + 3000 - 1, {"Run", "", "", ""});
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  const auto& rows = listed.catalogue.Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].caption, "0-A0");
  EXPECT_EQ(rows[1].caption, "1-A1");
  EXPECT_EQ(rows[1].slotCount, 3);
  EXPECT_EQ(rows[1].sectors, 3000u);
  EXPECT_EQ(rows[1].title, "Run");
  EXPECT_EQ(rows[2].caption, "4-A4");
  EXPECT_EQ(rows[3].caption, "5-A5");
  EXPECT_EQ(listed.catalogue.Label().text, "Partition Size:0.0GB");
  EXPECT_TRUE(listed.catalogue.DvmCommandsShown());
}

// The image takes 2 slots, 2 × 19713231 sectors, with its title in the second partition's last
// sector. Partition 2 gets no row, so the next caption is 3-C.
TEST(ReadLayout, ADualLayerImageTakesTheNextPartitionWithoutARowOfItsOwn) {
  const uint32_t size = 19713231;
  FormatOptions options = Layout(DiskKind::Fixed, 4, size);
  options.dvdSignature = true;
  Listed listed(3ull * size + 2048, options);
  listed.fixture.PutDvdImage(2048, DvdOfSize(2298497));
  listed.fixture.PutTitle(2048 + 2ull * size - 1, {"Dual", "", "", ""});
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  const auto& rows = listed.catalogue.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].usedStatus, "Used (DVD DL)");
  EXPECT_EQ(rows[0].slotCount, 2);
  EXPECT_EQ(rows[0].sectors, 2ull * size);
  EXPECT_EQ(rows[0].title, "Dual");
  EXPECT_EQ(rows[1].caption, "3-C");
  EXPECT_EQ(listed.catalogue.Label().text, "DL Partition");
}

TEST(ReadLayout, ASimpleFsChainIsOneRowAndTheRememberedSlotIsReselected) {
  Listed listed(7 * uint64_t{kGib} + 128, Layout(DiskKind::SimpleFs, 7, 0));
  const auto member = [](int k, int length, int sequence, int next) {
    return SlotEntry{0, kGib, static_cast<uint32_t>(SlotGridStart(k)), 2, static_cast<int8_t>(length),
                     static_cast<uint8_t>(sequence), static_cast<uint16_t>(next)};
  };
  // The chain 2 → 4 → 5 is owned by slot 2 and has length 3. Sequence numbers 1 to 3 order it, and
  // a next of 0 ends it.
  listed.fixture.SetSlot(2, member(2, 3, 1, 4));
  listed.fixture.SetSlot(4, member(4, 3, 2, 5));
  listed.fixture.SetSlot(5, member(5, 3, 3, 0));
  const uint32_t start = static_cast<uint32_t>(SlotGridStart(2));
  listed.fixture.PutCdImage(start, CdOfSize(2000), ImageKind::IsoImage);
  listed.fixture.PutTitle(SlotGridEnd(5), {"Chain", "", "", ""});

  // The remembered slot 6 is reselected: it lands on row index 3 whatever index ReadLayout is
  // given.
  listed.disk.selectedSlot = 6;
  listed.fixture.ClearCommands();
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  const auto& rows = listed.catalogue.Rows();
  std::vector<std::string> captions;
  for (const auto& row : rows) captions.push_back(row.caption);
  // Slots 4 and 5 belong to slot 2's chain and get no rows. The last row listed for this 7-slot
  // layout is 6-F.
  EXPECT_EQ(captions, (std::vector<std::string>{"1-A", "2-B", "3-C", "6-F"}));
  EXPECT_EQ(rows[1].usedStatus, "Used (ISO)");
  EXPECT_EQ(rows[1].title, "Chain");
  EXPECT_EQ(rows[1].start, start);
  // The chain row runs from slot 2's grid start to slot 5's grid end, so its span covers slot 3,
  // which is still listed as a row of its own.
  EXPECT_EQ(static_cast<uint64_t>(rows[1].start) + rows[1].sectors - 1, SlotGridEnd(5));
  EXPECT_EQ(rows[3].slot, 6);
  EXPECT_EQ(listed.catalogue.SelectedIndex(), 3);
  EXPECT_EQ(listed.catalogue.Label().text, "Simple FS Partition");

  // The used row's share of the traffic: two header reads, ChainEnd's look 112 sectors
  // before the end, and the title; the slot table was read once, for the first row.
  using Command = std::tuple<uint32_t, uint16_t>;
  std::vector<Command> reads;
  for (const auto& c : listed.fixture.SectorCommands()) {
    EXPECT_FALSE(c.write);
    reads.emplace_back(c.lba, c.count);
  }
  const uint32_t end = static_cast<uint32_t>(SlotGridEnd(5));
  const std::vector<Command> chainRow = {{start, 4}, {start, 4}, {end - 112, 4}, {end, 1}};
  // 16 + 128 at LBA 0, the mark at LBA 1, then row 1 (free: its header and the slot table,
  // no texts), then row 2.
  ASSERT_GE(reads.size(), 3u + 2u + chainRow.size());
  EXPECT_EQ(reads[2], Command(1, 1));
  EXPECT_EQ(reads[4], Command(1, 128));
  // The used row's four reads follow directly after row 1's.
  EXPECT_EQ(std::vector<Command>(reads.begin() + 5, reads.begin() + 5 + chainRow.size()), chainRow);

  // A remembered slot of 0 selects the first row; an unknown one keeps selectIndex.
  listed.disk.selectedSlot = 0;
  ASSERT_TRUE(listed.catalogue.ReadLayout(2));
  EXPECT_EQ(listed.catalogue.SelectedIndex(), 0);
  listed.disk.selectedSlot = 4;
  ASSERT_TRUE(listed.catalogue.ReadLayout(2));
  // Slot 4 has no row of its own, so the requested index 2 stands.
  EXPECT_EQ(listed.catalogue.SelectedIndex(), 2);

  PartitionRow row;
  // FillRow on a chain member that is not the chain's first slot leaves the row empty: no caption
  // and no slots.
  listed.catalogue.FillRow(row, 4);
  EXPECT_EQ(row.slotCount, 0);
  EXPECT_EQ(row.caption, "");
}

int SlotTableReads(const CopierDiskAtZero& fixture) {
  int reads = 0;
  for (const auto& c : fixture.SectorCommands()) {
    // Only reads matching the table's LBA and length exactly are counted.
    if (!c.write && c.lba == SlotTable::kFirstLba && c.count == SlotTable::kSectors) ++reads;
  }
  return reads;
}

// A listing of 2047 slots reads the slot table once, not once per row, and the next
// listing reads it again: a chain recorded in between is listed.
TEST(ReadLayout, AManySlotListingReadsTheSlotTableOnceAndTheNextListingAfresh) {
  constexpr int kSlots = 2047;
  Listed listed(kSlots * uint64_t{kGib} + 128, Layout(DiskKind::SimpleFs, kSlots, 0));
  const auto single = [](int k) {
    return SlotEntry{0, kGib, static_cast<uint32_t>(SlotGridStart(k)), static_cast<uint16_t>(k), 1, 1, 0};
  };
  listed.fixture.SetSlot(3, single(3));
  listed.fixture.PutCdImage(static_cast<uint32_t>(SlotGridStart(3)), CdOfSize(2000), ImageKind::IsoImage);
  listed.fixture.PutTitle(SlotGridEnd(3), {"Three", "", "", ""});

  listed.fixture.ClearCommands();
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  // 2047 slots give 2046 rows, and one table read serves them all.
  ASSERT_EQ(listed.catalogue.Rows().size(), static_cast<size_t>(kSlots - 1));
  EXPECT_EQ(listed.catalogue.Rows()[2].title, "Three");
  EXPECT_EQ(SlotTableReads(listed.fixture), 1);

  // Slot 2000 gets an image behind the listing's back; its title lies at the end of the
  // chain the table now records, which only a fresh reading of the table finds.
  const auto two = [](int k, int sequence, int next) {
    return SlotEntry{0,
                     kGib,
                     static_cast<uint32_t>(SlotGridStart(k)),
                     2000,
                     2,
                     static_cast<uint8_t>(sequence),
                     static_cast<uint16_t>(next)};
  };
  listed.fixture.SetSlot(2000, two(2000, 1, 2001));
  listed.fixture.SetSlot(2001, two(2001, 2, 0));
  listed.fixture.PutCdImage(static_cast<uint32_t>(SlotGridStart(2000)), CdOfSize(2000), ImageKind::IsoImage);
  listed.fixture.PutTitle(SlotGridEnd(2001), {"Later", "", "", ""});
  listed.fixture.ClearCommands();
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  const auto& rows = listed.catalogue.Rows();
  // The row is found by slot, not by index; only a row for slot 2000 with the new title shows the
  // fresh table was used.
  const auto later = std::find_if(rows.begin(), rows.end(), [](const PartitionRow& r) { return r.slot == 2000; });
  ASSERT_NE(later, rows.end());
  EXPECT_EQ(later->title, "Later");
  EXPECT_EQ(static_cast<uint64_t>(later->start) + later->sectors - 1, SlotGridEnd(2001));
  EXPECT_EQ(SlotTableReads(listed.fixture), 1);
}

TEST(ReadLayout, AnUnrecognisedDiskShowsMessage115AndKeepsTheRows) {
  Listed listed(10000, Layout(DiskKind::Fixed, 3, 1000));
  ASSERT_TRUE(listed.catalogue.ReadLayout(1));
  ASSERT_EQ(listed.catalogue.Rows().size(), 2u);
  // Overwriting byte 0 breaks the disk's recognition. ReadLayout returns false and shows the error
  // once. The rows and selection from the previous listing stay, and the label is hidden.
  listed.fixture.WriteByte(0, 'X');
  EXPECT_FALSE(listed.catalogue.ReadLayout(0));
  ASSERT_EQ(listed.ui.boxes.size(), 1u);
  EXPECT_EQ(listed.ui.boxes[0].text, "The image hard disk in copier is not initialized !");
  EXPECT_EQ(listed.ui.boxes[0].caption, "Error");
  EXPECT_EQ(listed.ui.boxes[0].flags, 0x10u);
  EXPECT_EQ(listed.catalogue.Rows().size(), 2u);
  EXPECT_EQ(listed.catalogue.SelectedIndex(), 1);
  EXPECT_FALSE(listed.catalogue.Label().visible);
}

TEST(ReadLayout, NoCapacityIsSilentAndKeepsTheRows) {
  Listed listed(10000, Layout(DiskKind::Fixed, 3, 1000));
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  // The fixture has no disk at 0:3:0, so there is no capacity, and the failure shows no box.
  listed.disk.SetAddress({0, 3, 0});  // nothing there
  EXPECT_FALSE(listed.catalogue.ReadLayout(0));
  EXPECT_TRUE(listed.ui.boxes.empty());
  EXPECT_EQ(listed.catalogue.Rows().size(), 2u);
}

TEST(ReadLayout, CountsBeyondTheTableAndCorruptedEntriesStayInside) {
  // 300 partitions are formatted, but only 223 rows come out. The last caption, 223-HO, is 8 × 26
  // + 15 in bijective base 26.
  Listed listed(400000, Layout(DiskKind::Fixed, 300, 1000));
  // Entries 5 and 6 point beyond the disk and past 32 bits once their sizes are added.
  const uint8_t corrupt[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const uint64_t beyond = 2048 - 152;
  // These writes land 16 × 5 and 16 × 6 bytes into the sector after LBA 2048 − 152, changing rows
  // 5 and 6.
  ASSERT_TRUE(listed.fixture.Disk().WriteRaw(beyond * 512 + 512 + 16 * 5, corrupt, sizeof corrupt));
  ASSERT_TRUE(listed.fixture.Disk().WriteRaw(beyond * 512 + 512 + 16 * 6, corrupt, sizeof corrupt));
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  const auto& rows = listed.catalogue.Rows();
  ASSERT_EQ(rows.size(), 223u);  // partitions 1..223: the table ends there
  EXPECT_EQ(rows.back().caption, "223-HO");
  EXPECT_EQ(rows[4].usedStatus, "");
  // The corrupted starts are shown as stored, but those partitions are not read, so their rows
  // have no status.
  EXPECT_EQ(rows[4].start, 0xFFFFFF00u);
  EXPECT_EQ(rows[5].start, 0xFFFFFF00u);
  // Nothing is read past the disk; the listing says once that its table points there.
  ASSERT_EQ(listed.ui.boxes.size(), 1u);
  EXPECT_EQ(listed.ui.boxes[0].text, "Load disk localation is not correct!!");
  // No command reaches LBA 400000, the disk's size, or beyond.
  for (const auto& c : listed.fixture.SectorCommands()) EXPECT_LT(c.lba, 400000u);
  // The next listing reports it again, once.
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  EXPECT_EQ(listed.ui.boxes.size(), 2u);
}

TEST(ReadLayout, AFreePartitionShowsNoTextsWhateverItsTitleSectorHolds) {
  Listed listed(10000, Layout(DiskKind::Fixed, 3, 1000));
  // A free partition shows no texts even when its last sector holds a title, since titles are read
  // only for used rows.
  listed.fixture.PutTitle(FixedStart(1) + 999, {"Stale", "Old", "Older", "Gone"});
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  const PartitionRow& row = listed.catalogue.Rows().at(0);
  EXPECT_EQ(row.usedStatus, "");
  EXPECT_EQ(row.title + row.subtitle1 + row.subtitle2 + row.comment, "");
  EXPECT_EQ(row.start, FixedStart(1));
  EXPECT_EQ(row.sectors, 1000u);
}

// Each case: a space that would reach over a following partition holding an image of its
// own stops before it, and that image keeps its row; a header that does not decode is no
// image of its own.
TEST(ReadLayout, AnOversizedRunOrImageDoesNotSwallowTheImagesAfterIt) {
  struct Case {
    const char* name;
    FormatOptions options;
    uint64_t sectors;
    std::function<void(CopierDiskAtZero&)> lay;
    std::vector<std::string> captions;
    int firstSlots;
  };
  // cdAt writes a CD image header that decodes. signatureOnly writes only the signature in an
  // otherwise zero sector, which does not decode as an image.
  auto cdAt = [](CopierDiskAtZero& f, uint32_t start) { f.PutCdImage(start, CdOfSize(10)); };
  auto signatureOnly = [](CopierDiskAtZero& f, uint32_t start) {
    std::vector<uint8_t> header(512, 0);
    std::memcpy(header.data(), "MORVACOPIER", 12);
    f.Write(start, header);
  };
  const FormatOptions dvdDisk = Layout(DiskKind::FixedCdSize, 5, 1000);
  // Case 1: a run count of 100 would reach partition 7. The undecodable header in partition 2 is
  // taken in, and the image in partition 4 stops the run at 3 slots. Case 2: the CD image in
  // partition 2 keeps the DVD to 1 slot. Case 3: partition 2's header does not decode, so the DVD
  // takes 2 slots and 2-B vanishes.
  const Case cases[] = {
      {"RunCount 100 before an image", Layout(DiskKind::AutoPartition, 8, 1000), 20000,
       [&](CopierDiskAtZero& f) {
         f.SetRunCount(1, 100);
         cdAt(f, 3048);
         signatureOnly(f, 4048);
         cdAt(f, 6048);
       },
       {"0-A0", "1-A1", "4-A4", "5-A5", "6-A6", "7-A7"}, 3},
      {"dual-layer size before an image", dvdDisk, 20000,
       [&](CopierDiskAtZero& f) {
         f.PutDvdImage(FixedStart(1), DvdOfSize(2298497));
         cdAt(f, FixedStart(2));
       },
       {"1-A", "2-B", "3-C", "4-D"}, 1},
      {"dual-layer size before a header that does not decode", dvdDisk, 20000,
       [&](CopierDiskAtZero& f) {
         f.PutDvdImage(FixedStart(1), DvdOfSize(2298497));
         signatureOnly(f, FixedStart(2));
       },
       {"1-A", "3-C", "4-D"}, 2},
  };
  for (const Case& c : cases) {
    Listed listed(c.sectors, c.options);
    c.lay(listed.fixture);
    ASSERT_TRUE(listed.catalogue.ReadLayout(0)) << c.name;
    std::vector<std::string> captions;
    for (const auto& row : listed.catalogue.Rows()) captions.push_back(row.caption);
    EXPECT_EQ(captions, c.captions) << c.name;
    // An AutoPartition listing starts with 0-A0, so the first image's row is index 1.
    const PartitionRow* first = listed.catalogue.Row(c.options.kind == DiskKind::AutoPartition ? 1 : 0);
    ASSERT_NE(first, nullptr) << c.name;
    EXPECT_EQ(first->slotCount, c.firstSlots) << c.name;
    EXPECT_EQ(first->sectors, uint64_t{1000} * static_cast<uint64_t>(c.firstSlots)) << c.name;
  }
}

// RecogniseDisk checks the disk at the given address, sets its kind and empties the rows. An
// address with no disk returns false without a box.
TEST(RecogniseDisk, AnswersForTheAddressAndForgetsTheRows) {
  Listed listed(10000, Layout(DiskKind::AutoPartition, 3, 1000));
  ASSERT_TRUE(listed.catalogue.ReadLayout(0));
  ASSERT_FALSE(listed.catalogue.Rows().empty());
  EXPECT_TRUE(listed.catalogue.RecogniseDisk(0, 0, 0));
  EXPECT_EQ(listed.disk.Kind(), DiskKind::AutoPartition);
  EXPECT_TRUE(listed.catalogue.Rows().empty());
  EXPECT_FALSE(listed.catalogue.RecogniseDisk(0, 1, 0));
  EXPECT_TRUE(listed.ui.boxes.empty());
}

}  // namespace
}  // namespace imgmgr
