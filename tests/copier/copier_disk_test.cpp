/*
 * Tests how a copier disk is recognised from the layout block at LBA 0, and how images, runs of
 * partitions and chains of slots are placed on it and given back. Each test formats a simulated
 * disk through the fixture, then reads the layout with ReadLayoutBlocks before it calls the method
 * under test. The fixture records every sector command and can fail a chosen read or write. The
 * tests check the results, the message boxes the scripted UI collected, and the exact commands
 * sent.
 */
#include "copier/copier_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "scsi/bytes.h"
#include "support/copier_fixture.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::CdOfSize;
using testing::CopierDiskAtZero;
using testing::DvdOfSize;
using testing::ScriptedUi;

// Sectors per SimpleFS slot and per CD-sized partition. 2097152 sectors of 512 bytes are
// 1073741824 bytes, and that is the byte count AllocateChain fits into exactly one slot.
constexpr uint32_t kGib = 2097152;

// A formatted copier disk at 0:0:0 and the disk state that opens it.
struct OpenDisk {
  // Formatting comes before SetAddress, so the disk points at a device whose layout is already
  // written. The layout itself is not read here: each test calls Read, or deliberately skips it.
  OpenDisk(uint64_t sectors, const FormatOptions& options) : fixture(sectors) {
    fixture.Format(options);
    disk.SetAddress(fixture.Address());
  }
  // Fills the disk's cached layout. Tests that edit the fixture must do so before this call, or
  // the cache keeps the old contents.
  LayoutReading Read() { return disk.ReadLayoutBlocks(); }

  // Messages are checked through ui, although it is never handed to disk. Members are built in
  // declaration order, so ui exists before the fixture and the disk and outlives them both.
  ScriptedUi ui;
  CopierDiskAtZero fixture;
  CopierDisk disk;
};

// Only kind, count and size are set. Every other FormatOptions field keeps its default unless the
// test changes it afterwards.
FormatOptions Layout(DiskKind kind, uint32_t count, uint32_t size) {
  FormatOptions options;
  options.kind = kind;
  options.partitionCount = count;
  options.partitionSize = size;
  return options;
}

// ---- Recognition ----

TEST(Recognition, TellsTheFourKindsAndTheCdSizeBoundary) {
  struct Case {
    const char* name;
    FormatOptions options;
    uint64_t sectors;
    DiskKind kind;
  };
  // One sector over kGib with the DVD flag set. The case built from it must read as a plain fixed
  // disk even though its signature is the CD-sized one.
  FormatOptions dvdSized = Layout(DiskKind::Fixed, 3, kGib + 1);
  dvdSized.dvdSignature = true;
  // The second and third cases differ only in partition size. 2097152 reads as CD-sized, and
  // 2097153 (with the DVD flag) reads as Fixed.
  const Case cases[] = {
      {"MORVACOPIER", Layout(DiskKind::Fixed, 5, 1000), 10000, DiskKind::Fixed},
      {"MORVARUDEDEVUR at 2097152", Layout(DiskKind::FixedCdSize, 3, kGib), 3 * uint64_t{kGib}, DiskKind::FixedCdSize},
      {"MORVARUDEDEVUR at 2097153", dvdSized, 3 * uint64_t{kGib}, DiskKind::Fixed},
      {"AUTOPARTMORVACOPIER", Layout(DiskKind::AutoPartition, 5, 1000), 10000, DiskKind::AutoPartition},
      {"SimpleFS", Layout(DiskKind::SimpleFs, 3, 0), 3 * uint64_t{kGib} + 128, DiskKind::SimpleFs},
  };
  // Each case checks all of these: it is recognised, it shows no message, autoSpan is off, and
  // Capacity equals the sector count the fixture was built with.
  for (const Case& c : cases) {
    OpenDisk open(c.sectors, c.options);
    EXPECT_EQ(open.Read(), LayoutReading::Recognised) << c.name;
    EXPECT_EQ(open.disk.Kind(), c.kind) << c.name;
    EXPECT_FALSE(open.disk.AutoSpan()) << c.name;
    EXPECT_EQ(open.disk.Capacity(), c.sectors) << c.name;
    EXPECT_TRUE(open.ui.boxes.empty()) << c.name;
  }
}

TEST(Recognition, NeedsTheSimpleFsMarkAtLbaOne) {
  // 3 × 2097152 + 128 sectors hold three slots plus what appears to be a 128-sector area in front
  // of them.
  OpenDisk open(3 * uint64_t{kGib} + 128, Layout(DiskKind::SimpleFs, 3, 0));
  // Byte 13 of LBA 1 is changed so the SimpleFS mark no longer matches.
  open.fixture.WriteByte(512 + 13, 'X');  // "MORVA SimpleFX"
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  // Without the mark the 2097152-sector partition size makes it a CD-sized fixed disk.
  EXPECT_EQ(open.disk.Kind(), DiskKind::FixedCdSize);
}

TEST(Recognition, UnknownSignatureAndNoCapacity) {
  {
    OpenDisk open(10000, Layout(DiskKind::Fixed, 5, 1000));
    // Changing the first byte of LBA 0 is enough to break the signature.
    open.fixture.WriteByte(0, 'X');
    EXPECT_EQ(open.Read(), LayoutReading::Unrecognised);
  }
  {
    // Without a device the capacity is 0 and nothing else is read.
    ScriptedUi ui;
    CopierDisk disk;
    // No fixture is at this address, so nothing answers there and the capacity stays 0.
    disk.SetAddress({0, 5, 0});
    EXPECT_EQ(disk.ReadLayoutBlocks(), LayoutReading::NoCapacity);
    EXPECT_TRUE(ui.boxes.empty());
  }
}

TEST(Recognition, AutoSpanFollowsTheSizeOfEntryZeroOnFixedDisksOnly) {
  // Four partitions of 1000000 sectors, with the autoSpan option that this fixed-disk layout
  // records in entry 0.
  FormatOptions options = Layout(DiskKind::Fixed, 4, 1000000);
  options.autoSpan = true;
  OpenDisk open(24000000, options);
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  EXPECT_TRUE(open.disk.AutoSpan());
  // With autoSpan, entry 1 starts at 20971520. That is the same value the AutoPartition case below
  // writes as entry 0's size.
  EXPECT_EQ(open.disk.Entry(1)->start, 20971520u);

  OpenDisk autoPartition(10000, Layout(DiskKind::AutoPartition, 5, 1000));
  // Entry 0 of an AutoPartition disk is a partition; its size does not mean autoSpan.
  autoPartition.fixture.Write(1, std::vector<uint8_t>{0, 0x01, 0x40, 0x00, 0x00});
  ASSERT_EQ(autoPartition.Read(), LayoutReading::Recognised);
  EXPECT_EQ(autoPartition.disk.Entry(0)->size, 20971520u);
  EXPECT_FALSE(autoPartition.disk.AutoSpan());
}

TEST(Recognition, MoreThan224PartitionsTakeTheBlockAtTheEndOfEntryZero) {
  // 224 partitions: LBA 0 is used even when something lies where the other block would be.
  {
    // 224 entries of 16 bytes after a 512-byte header fill 4096 bytes, which is 8 sectors. So the
    // whole table fits in the block at LBA 0.
    OpenDisk open(300000, Layout(DiskKind::Fixed, 224, 1000));
    // 2048 - 152 = 1896: this zero block lies exactly where a 225-partition layout would be read
    // from.
    open.fixture.Write(2048 - 152, std::vector<uint8_t>(512, 0));
    ASSERT_EQ(open.Read(), LayoutReading::Recognised);
    EXPECT_EQ(open.disk.LayoutLba(), 0u);
    EXPECT_EQ(open.disk.Header().partitionCount, 224);
    EXPECT_EQ(open.disk.EntryLimit(), 224);
  }
  // 225: the block at start(0) + size(0) - 152 = 1896 is the one read.
  {
    // Partition 0 starts at 2048 with 1000 sectors, so the second block is at 2048 + 1000 - 152 =
    // 1896.
    OpenDisk open(300000, Layout(DiskKind::Fixed, 225, 1000));
    // Tell the two blocks apart: entry 1 of the one at LBA 0 gets another start.
    const uint8_t entry1Start[] = {0, 0, 0x12, 0x34};
    // Byte 512 + 16 is entry 1, and offset 5 within an entry holds its start. The write changes
    // only the LBA 0 copy, so the entry 1 start read back shows which block was used.
    ASSERT_TRUE(open.fixture.Disk().WriteRaw(512 + 16 + 5, entry1Start, sizeof entry1Start));
    ASSERT_EQ(open.Read(), LayoutReading::Recognised);
    EXPECT_EQ(open.disk.LayoutLba(), 1896u);
    EXPECT_EQ(open.disk.Entry(1)->start, 2048u);
    EXPECT_EQ(open.disk.Header().partitionCount, 225);
    // The rows stop at the end of the cached table.
    EXPECT_EQ(open.disk.EntryLimit(), 224);
  }
}

TEST(Recognition, TheBlockBeyond224PartitionsIsUsedOnlyInsidePartitionZeroAndClearOfTheRest) {
  struct Case {
    const char* name;
    uint32_t entry0Start;
    uint32_t entry0Size;
    std::optional<uint32_t> used;
  };
  const Case cases[] = {
      {"inside partition 0", 0, 2048, 1896},
      {"partition 0 smaller than the block's distance", 0, 151, std::nullopt},
      {"over LBA 0-15", 0, 160, std::nullopt},
      {"over partition 1", 0, 3200, std::nullopt},
      {"past the disk", 299000, 2048, std::nullopt},
  };
  for (const Case& c : cases) {
    // The same 225-partition layout each time. Only entry 0's start and size vary, and they move
    // the second block's position to start + size - 152.
    OpenDisk open(300000, Layout(DiskKind::AutoPartition, 225, 1000));
    // AutoPartition layouts put partition 0 at 2048; move it where the case says, in both
    // copies, and put a valid block at every place it might be read from.
    PartitionEntry entry0{0, c.entry0Size, c.entry0Start, 0};
    // LBA 0 holds two copies of the table, 4096 bytes apart. Entry 0 is patched in both so neither
    // copy disagrees.
    std::vector<uint8_t> zero = open.fixture.Read(0, 16);
    entry0.Encode(std::span(zero).subspan(512, 16));
    entry0.Encode(std::span(zero).subspan(4096 + 512, 16));
    open.fixture.Write(0, zero);
    // 1896, 8 and 3048 are where start + size - 152 lands for the first, third and fourth cases.
    // Putting a valid block at each means a refusal cannot come from an unreadable block. The
    // fifth case, 299000 + 2048 - 152, lies past the 300000-sector disk.
    for (int64_t lba : {int64_t{1896}, int64_t{8}, int64_t{3048}}) open.fixture.Write(static_cast<uint64_t>(lba), zero);
    ASSERT_EQ(open.Read(), LayoutReading::Recognised) << c.name;
    EXPECT_EQ(open.disk.BeyondBlockLba(), c.used) << c.name;
    EXPECT_EQ(open.disk.LayoutLba(), c.used.value_or(0)) << c.name;
    // LBA 0 to 15 are always protected. The second block's 16 sectors are added only when it was
    // used.
    std::vector<SectorRange> fenced{{0, 16}};
    if (c.used) fenced.push_back({*c.used, 16});
    EXPECT_EQ(open.disk.ProtectedRanges(), fenced) << c.name;
    // 1881 plus 16 sectors ends at 1896, the block's first sector. 1911 is its last sector, 1896 +
    // 15, and 1912 is just past it. Sector 15 is inside the LBA 0 block in every case.
    EXPECT_EQ(open.disk.ImageRangeWritable(1881, 16), !c.used) << c.name;  // last sector on the block
    EXPECT_EQ(open.disk.ImageRangeWritable(1911, 1), !c.used) << c.name;
    EXPECT_TRUE(open.disk.ImageRangeWritable(1912, 100)) << c.name;
    EXPECT_TRUE(open.disk.ImageRangeWritable(1880, 16)) << c.name;
    EXPECT_FALSE(open.disk.ImageRangeWritable(15, 1)) << c.name;

    // A run is stored back where the layout was read, never onto a block not in use.
    open.fixture.ClearCommands();
    // Arguments follow RunRoom's order: start partition, image size, partition size. Exactly one
    // write is expected, at the LBA the layout came from.
    ASSERT_TRUE(open.disk.MarkRun(5, 10, 1000)) << c.name;
    const auto commands = open.fixture.SectorCommands();
    ASSERT_EQ(commands.size(), 1u) << c.name;
    EXPECT_EQ(commands[0].lba, c.used.value_or(0)) << c.name;
  }
}

TEST(Recognition, RecogniseQuietlyNeedsAPartitionCountAndShowsNothing) {
  struct Case {
    const char* name;
    FormatOptions options;
    std::function<void(CopierDiskAtZero&)> edit;
    bool expected;
    DiskKind kind;
  };
  // "count 0" zeroes byte 26 of the header, which holds the low byte of the partition count.
  // "other" breaks the signature at byte 3. Neither case changes the kind, because a quiet failure
  // leaves Kind as it was after formatting.
  const Case cases[] = {
      {"fixed", Layout(DiskKind::Fixed, 5, 1000), nullptr, true, DiskKind::Fixed},
      {"auto", Layout(DiskKind::AutoPartition, 5, 1000), nullptr, true, DiskKind::AutoPartition},
      {"count 0", Layout(DiskKind::Fixed, 5, 1000), [](CopierDiskAtZero& f) { f.WriteByte(26, 0); }, false,
       DiskKind::Fixed},
      {"other", Layout(DiskKind::Fixed, 5, 1000), [](CopierDiskAtZero& f) { f.WriteByte(3, 'x'); }, false,
       DiskKind::Fixed},
  };
  for (const Case& c : cases) {
    OpenDisk open(10000, c.options);
    if (c.edit) c.edit(open.fixture);
    // Read number 1 fails. RecogniseQuietly must retry with its larger read and still show no
    // message.
    open.fixture.Disk().InjectFault({InjectedFault::On::Read, 1});
    // The first read fails silently; the 128-sector read still finds the header.
    EXPECT_EQ(open.disk.RecogniseQuietly({}), c.expected) << c.name;
    EXPECT_EQ(open.disk.Kind(), c.kind) << c.name;
    EXPECT_TRUE(open.ui.boxes.empty()) << c.name;
  }
}

TEST(Recognition, AFailedLayoutReadShowsItsMessageAndLeavesTheDiskUnrecognised) {
  OpenDisk open(10000, Layout(DiskKind::Fixed, 5, 1000));
  // Unlike the quiet path, a failed read here puts the device's message in a box.
  open.fixture.Disk().InjectFault({InjectedFault::On::Read, 2});  // the 128-sector read
  EXPECT_EQ(open.Read(), LayoutReading::Unrecognised);
  ASSERT_EQ(open.ui.boxes.size(), 1u);
  // Only the operation name is matched, so the test does not depend on the exact error text.
  EXPECT_NE(open.ui.boxes[0].text.find("ReadDiskSector"), std::string::npos) << open.ui.boxes[0].text;
}

// ---- Image headers and titles ----

TEST(ImageHeaders, KindHeaderAndTitleReads) {
  OpenDisk open(10000, Layout(DiskKind::Fixed, 5, 1000));
  // Partition 0 holds a CD image at 2048 and partition 1 a DVD image at 3048. The title goes in
  // 3047, the last sector of partition 0.
  open.fixture.PutCdImage(2048, CdOfSize(700), ImageKind::IsoImage);
  open.fixture.PutDvdImage(3048, DvdOfSize(900));
  open.fixture.PutTitle(3047, {"T", "S1", "S2", "C"});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);

  EXPECT_EQ(open.disk.ImageKindAt(2048), ImageKind::IsoImage);
  EXPECT_EQ(open.disk.ImageKindAt(3048), ImageKind::DvdImage);
  EXPECT_EQ(open.disk.ImageKindAt(4048), ImageKind::NoImage);

  CdImageHeader cd;
  cd.bytes.fill(0x11);
  // The buffer is pre-filled with 0x11 so the check can tell the read overwrote it.
  EXPECT_TRUE(open.disk.ReadImageHeader(ImageKind::IsoImage, 2048, cd));
  EXPECT_EQ(cd.bytes[12], 'I');
  // A header read for another kind leaves the buffer alone.
  DvdImageHeader untouched;
  untouched.bytes.fill(0x22);
  // Asking for a CD header at a DVD image still returns true, but the DVD-sized buffer is not
  // touched.
  EXPECT_TRUE(open.disk.ReadImageHeader(ImageKind::CdImage, 3048, untouched));
  EXPECT_EQ(untouched.bytes[0], 0x22);
  // No image: cleared and false.
  EXPECT_FALSE(open.disk.ReadImageHeader(ImageKind::CdImage, 4048, cd));
  EXPECT_EQ(cd.bytes[0], 0);

  TitleSector title;
  open.disk.ReadTitleSector(3047, title);
  EXPECT_EQ(title.Texts().subtitle2, "S2");
  // Byte 3 of the title sector is altered. The record is then refused and its texts come back
  // empty.
  open.fixture.WriteByte(3047 * 512 + 3, 'x');
  open.disk.ReadTitleSector(3047, title);
  EXPECT_FALSE(title.Accepted());
  EXPECT_EQ(title.Texts().title, "");
  // An LBA beyond the disk is sent all the same: the device's own answer is what the
  // user sees, and the title reads as empty.
  open.fixture.ClearCommands();
  // The disk has 10000 sectors, so 10000 is one past the last.
  open.disk.ReadTitleSector(10000, title);
  EXPECT_EQ(open.fixture.SectorCommands().size(), 1u);
  ASSERT_EQ(open.ui.boxes.size(), 1u);
  EXPECT_EQ(open.ui.boxes[0].text.rfind("ReadDiskSector\n\nError Code = 05h / 21h / 00h", 0), 0u);
  EXPECT_FALSE(title.Accepted());
  // One that 32 bits cannot carry is never sent.
  open.fixture.ClearCommands();
  // 2^32 cannot be sent in a 32-bit LBA field. No command goes out and no second box appears.
  open.disk.ReadTitleSector(int64_t{1} << 32, title);
  EXPECT_TRUE(open.fixture.SectorCommands().empty());
  EXPECT_EQ(open.ui.boxes.size(), 1u);
}

// ---- Image space rules ----

struct SpaceCase {
  const char* name;
  int n;
  ImageKind kind;
  int64_t imageSize;
  int slots;
  // ExpectSpaces derives the expected end from this entry, as its start plus its size minus 1.
  int endPartition;  // the space ends with this partition
  bool dualLayer;
};

// Every space must begin at entry n's start and end on the last sector of entry endPartition. The
// slot count and the dual-layer flag are compared as well.
void ExpectSpaces(CopierDisk& disk, std::initializer_list<SpaceCase> cases) {
  for (const SpaceCase& c : cases) {
    const ImageSpace space = disk.SpaceOf(c.n, c.kind, c.imageSize);
    const PartitionEntry last = *disk.Entry(c.endPartition);
    EXPECT_EQ(space.start, disk.Entry(c.n)->start) << c.name;
    EXPECT_EQ(space.end, int64_t{last.start} + last.size - 1) << c.name;
    EXPECT_EQ(space.slots, c.slots) << c.name;
    EXPECT_EQ(space.dualLayer, c.dualLayer) << c.name;
  }
}

TEST(ImageSpace, DualLayerBoundariesOnFixedDisks) {
  const ImageKind dvd = ImageKind::DvdImage;
  const ImageKind iso = ImageKind::IsoImage;
  {
    // 2048 spare sectors follow four partitions of 19713231 sectors. 2298496 image sectors fit a
    // single layer and 2298497 need two. On these partitions a dual-layer DVD or ISO takes the
    // next partition too. A CD never does, and neither does no image at all.
    OpenDisk open(4 * 19713231ull + 2048, Layout(DiskKind::Fixed, 4, 19713231));
    ASSERT_EQ(open.Read(), LayoutReading::Recognised);
    ExpectSpaces(open.disk, {
                                {"single layer", 1, dvd, 2298496, 1, 1, false},
                                {"dual layer", 1, dvd, 2298497, 2, 2, true},
                                {"dual-layer ISO", 1, iso, 2298497, 2, 2, true},
                                {"CD never spans", 1, ImageKind::CdImage, 9000000, 1, 1, false},
                                {"no image", 1, ImageKind::NoImage, 0, 1, 1, false},
                                {"last partition has no next", 3, dvd, 2298497, 1, 3, true},
                            });
  }
  {
    OpenDisk open(3 * 19713232ull + 2048, Layout(DiskKind::Fixed, 3, 19713232));
    ASSERT_EQ(open.Read(), LayoutReading::Recognised);
    // A partition one sector larger holds the dual-layer image alone.
    ExpectSpaces(open.disk, {{"big partition", 1, dvd, 2298497, 1, 1, true}});
  }
}

TEST(ImageSpace, AutoSpanTakesPartitionsUntilTheImageFits) {
  FormatOptions options = Layout(DiskKind::Fixed, 6, 1000000);  // 250000 image sectors each
  options.autoSpan = true;
  OpenDisk open(26000000, options);
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  // 250001 needs a second partition. Starting at partition 2, 600000 needs three partitions,
  // ending with partition 4. 2298497 would need ten but is cut at partition 5, the last, and the
  // dual-layer flag stays off on autoSpan disks.
  ExpectSpaces(open.disk, {
                              {"fits", 1, ImageKind::DvdImage, 250000, 1, 1, false},
                              {"one more sector", 1, ImageKind::DvdImage, 250001, 2, 2, false},
                              {"three", 2, ImageKind::IsoImage, 600000, 3, 4, false},
                              {"dual layer is not reported", 1, ImageKind::DvdImage, 2298497, 5, 5, false},
                              {"CD", 1, ImageKind::CdImage, 600000, 1, 1, false},
                          });
}

TEST(ImageSpace, AutoPartitionRunsFollowTheRunCount) {
  OpenDisk open(10000, Layout(DiskKind::AutoPartition, 6, 1000));
  // Entry 1 heads a run of 3. Entry 5 gets -3, which must not be read as a run length.
  open.fixture.SetRunCount(1, 3);
  open.fixture.SetRunCount(5, -3);
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  // Here only the stored run count decides the space. Entry 0 with no run keeps one slot whatever
  // the image size. The negative count also gives one slot.
  ExpectSpaces(open.disk, {
                              {"run of 3", 1, ImageKind::NoImage, 0, 3, 3, false},
                              {"free", 0, ImageKind::DvdImage, 9000000, 1, 0, false},
                              {"negative count", 5, ImageKind::CdImage, 10, 1, 5, false},
                          });
}

// ---- AutoPartition runs ----

TEST(RunRoom, CountsPartitionsAndRefusesWhatCannotBeRecorded) {
  OpenDisk open(20000, Layout(DiskKind::AutoPartition, 10, 1000));
  // Entries 5 and 6 are already a run of two, as MarkRun stores it: the head holds 2, the next
  // holds 1.
  open.fixture.SetRunCount(5, 2);
  open.fixture.SetRunCount(6, 1);
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  struct Case {
    const char* name;
    int n;
    uint32_t imageSize;
    uint32_t partitionSize;
    int expected;
  };
  // A return of 0 means refused. That happens when a needed partition is in use, when it lies past
  // the table's count, when it is beyond what a run may record, or when the partition size is 0.
  const Case cases[] = {
      {"empty image on 152-sector partitions", 0, 0, 152, 2},
      {"fits one", 0, 200, 1000, 1},
      {"three", 0, 500, 1000, 3},
      {"hits a used partition", 3, 500, 1000, 0},
      {"reuses a long enough run", 5, 100, 1000, 1},
      {"existing run of 2, next free", 5, 700, 1000, 3},
      {"existing run of 2, next used", 4, 500, 1000, 0},
      {"past the count", 8, 500, 1000, 0},
      {"more than 127 partitions", 0, 100000, 1000, 0},
      {"size beyond 2^30 image sectors does not wrap", 0, 0x40000001, 0xFFFFFFFF, 2},
      {"partition size 0", 0, 10, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(open.disk.RunRoom(c.n, c.imageSize, c.partitionSize), c.expected) << c.name;
}

TEST(RunRoom, AnExistingRunMeetingAnotherIsRefused) {
  OpenDisk open(20000, Layout(DiskKind::AutoPartition, 10, 1000));
  open.fixture.SetRunCount(2, 1);
  open.fixture.SetRunCount(3, 1);
  open.fixture.SetRunCount(6, 1);
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  // A run of one at 2 can only grow into entry 3, and entry 3 heads its own run.
  EXPECT_EQ(open.disk.RunRoom(2, 500, 1000), 0);  // entry 2 + 1 is taken
  // Three partitions from 4 reach 6, which is taken. Three from 7 reach 9, the last of the ten.
  EXPECT_EQ(open.disk.RunRoom(4, 500, 1000), 0);  // entry 6 within 4..6 is taken
  EXPECT_EQ(open.disk.RunRoom(7, 500, 1000), 3);
}

TEST(Runs, MarkThenFreeThroughTheSecondPartition) {
  OpenDisk open(20000, Layout(DiskKind::AutoPartition, 10, 1000));
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  open.fixture.ClearCommands();
  // A run of three from partition 2. It is stored in one 16-sector write at LBA 0, which updates
  // both table copies together.
  ASSERT_TRUE(open.disk.MarkRun(2, 500, 1000));
  const auto commands = open.fixture.SectorCommands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].write);
  EXPECT_EQ(commands[0].lba, 0u);
  EXPECT_EQ(commands[0].count, 16);
  for (int n = 0; n < 10; ++n) {
    // Each member holds how many partitions remain in the run, counting itself: entries 2, 3 and 4
    // hold 3, 2 and 1. Byte 15 of each 16-byte entry holds that count, and the second copy begins
    // at LBA 8 + 1.
    const int8_t expected = n >= 2 && n <= 4 ? static_cast<int8_t>(5 - n) : 0;
    EXPECT_EQ(open.fixture.RunCountOnDisk(n), expected) << n;
    EXPECT_EQ(open.fixture.Read(8 + 1, 1)[16 * n + 15], static_cast<uint8_t>(expected)) << "copy 2, " << n;
  }

  // Freeing from the second member clears the whole run, including its head at entry 2.
  ASSERT_TRUE(open.disk.FreeRun(3));
  for (int n = 0; n < 10; ++n) EXPECT_EQ(open.fixture.RunCountOnDisk(n), 0) << n;
  EXPECT_TRUE(open.ui.boxes.empty());
}

TEST(Runs, FreeingAFreePartitionLeavesTheRunBeforeItAlone) {
  OpenDisk open(20000, Layout(DiskKind::AutoPartition, 10, 1000));
  open.fixture.SetRunCount(2, 2);
  open.fixture.SetRunCount(3, 1);
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  open.fixture.ClearCommands();
  // Entry 4 is past the end of the run at 2 and 3, so nothing is written and the head keeps its
  // count.
  EXPECT_FALSE(open.disk.FreeRun(4));
  EXPECT_TRUE(open.fixture.SectorCommands().empty());
  EXPECT_EQ(open.fixture.RunCountOnDisk(2), 2);
}

TEST(Runs, RefusedWithoutTheAutoPartitionSignature) {
  OpenDisk open(20000, Layout(DiskKind::Fixed, 10, 1000));
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  open.fixture.ClearCommands();
  EXPECT_FALSE(open.disk.MarkRun(2, 500, 1000));
  EXPECT_FALSE(open.disk.FreeRun(2));
  ASSERT_EQ(open.ui.boxes.size(), 2u);
  // One box for each refused call. Both come from the missing signature, before any write is
  // attempted.
  EXPECT_EQ(open.ui.boxes[0].text, "Error");
  EXPECT_EQ(open.ui.boxes[0].caption, "Stop");
  EXPECT_EQ(open.ui.boxes[0].flags, 0x10u);
  for (const auto& command : open.fixture.SectorCommands()) EXPECT_FALSE(command.write);
}

TEST(Runs, AStaleCacheIsReplacedByLbaZero) {
  OpenDisk open(20000, Layout(DiskKind::AutoPartition, 10, 1000));
  // Never read: the cache is empty, so MarkRun reads LBA 0 before changing it.
  ASSERT_TRUE(open.disk.MarkRun(1, 100, 1000));
  EXPECT_EQ(open.fixture.RunCountOnDisk(1), 1);
  const auto header = LayoutHeader::Decode(open.fixture.Read(0, 1));
  EXPECT_EQ(header.signature, "AUTOPARTMORVACOPIER");
  EXPECT_EQ(header.partitionCount, 10);
}

TEST(Runs, AMarkRunBeyondTheTableOrTooLongWritesNothing) {
  OpenDisk open(20000, Layout(DiskKind::AutoPartition, 10, 1000));
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  open.fixture.ClearCommands();
  // 100000 on 1000-sector partitions needs more partitions than a run can record.
  EXPECT_FALSE(open.disk.MarkRun(0, 100000, 1000));  // 401 partitions
  EXPECT_FALSE(open.disk.MarkRun(223, 500, 1000));   // past entry 223
  EXPECT_TRUE(open.fixture.SectorCommands().empty());
}

TEST(Runs, ALayoutBeyond224PartitionsIsStoredWhereItWasRead) {
  // 300 partitions put the table in the second block, at 2048 + 1000 - 152 = 1896.
  OpenDisk open(400000, Layout(DiskKind::AutoPartition, 300, 1000));
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  const uint32_t beyond = 2048 + 1000 - 152;
  ASSERT_EQ(open.disk.LayoutLba(), beyond);
  // MarkRun writes to 1896. Re-reading finds the run there, while the entry at LBA 0 keeps 0.
  ASSERT_TRUE(open.disk.MarkRun(7, 100, 1000));
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  EXPECT_EQ(open.disk.RunCount(7), 1);
  EXPECT_EQ(open.fixture.RunCountOnDisk(7), 0);  // LBA 0 unchanged
}

// ---- Erasing on Fixed and AutoPartition disks ----

TEST(EraseImage, ZeroesHeaderAndTitleAndFreesTheRun) {
  OpenDisk open(20000, Layout(DiskKind::AutoPartition, 10, 1000));
  open.fixture.SetRunCount(1, 2);
  open.fixture.SetRunCount(2, 1);
  open.fixture.PutDvdImage(3048, DvdOfSize(100));
  open.fixture.PutTitle(5047, {"T", "", "", ""});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  open.fixture.ClearCommands();
  // The space is 3048 to 3048 + 2000 - 1 = 5047. That gives three writes: the 4-sector image
  // header, the title at 5047, and the layout at LBA 0 freeing the two-partition run at entries 1
  // and 2.
  ASSERT_TRUE(open.disk.EraseImage(1, 3048, 2000));
  const auto commands = open.fixture.SectorCommands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].lba, 3048u);
  EXPECT_EQ(commands[0].count, 4);
  EXPECT_EQ(commands[1].lba, 5047u);
  EXPECT_EQ(commands[1].count, 1);
  EXPECT_EQ(commands[2].lba, 0u);
  EXPECT_EQ(open.disk.ImageKindAt(3048), ImageKind::NoImage);
  EXPECT_EQ(open.fixture.Read(5047, 1), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(open.fixture.RunCountOnDisk(1), 0);
  EXPECT_EQ(open.fixture.RunCountOnDisk(2), 0);
}

TEST(EraseImage, AFailedRunStoreIsAFailure) {
  OpenDisk open(20000, Layout(DiskKind::AutoPartition, 10, 1000));
  open.fixture.SetRunCount(1, 1);
  open.fixture.PutCdImage(3048, CdOfSize(10));
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  // Write 3 is the layout store. Its failure makes EraseImage fail, and the run stays recorded on
  // disk.
  open.fixture.Disk().InjectFault({InjectedFault::On::Write, 3});  // header, title, then the layout
  EXPECT_FALSE(open.disk.EraseImage(1, 3048, 1000));
  EXPECT_EQ(open.fixture.RunCountOnDisk(1), 1);
  // A partition without a run erases without touching the layout.
  open.fixture.ClearCommands();
  // Entry 4 has no run, so only the header and the title are zeroed.
  EXPECT_TRUE(open.disk.EraseImage(4, 6048, 1000));
  EXPECT_EQ(open.fixture.SectorCommands().size(), 2u);
}

TEST(EraseImage, RefusesASpaceOutsideTheDiskOrOverTheTables) {
  OpenDisk open(20000, Layout(DiskKind::Fixed, 10, 1000));
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  open.fixture.ClearCommands();
  // 19000 + 1001 - 1 = 20000, one past the last sector of a 20000-sector disk. Each of these four
  // calls is refused before any command goes out, and each shows the same error box.
  EXPECT_FALSE(open.disk.EraseImage(9, 19000, 1001));        // title one past the end
  EXPECT_FALSE(open.disk.EraseImage(1, 4000, 0xFFFFF000ull));  // end beyond 32 bits
  EXPECT_FALSE(open.disk.EraseImage(1, 0, 1000));            // over the layout block
  EXPECT_FALSE(open.disk.EraseImage(1, 4000, 0));
  EXPECT_TRUE(open.fixture.SectorCommands().empty());
  ASSERT_EQ(open.ui.boxes.size(), 4u);
  EXPECT_EQ(open.ui.boxes[0].text, "Load disk localation is not correct!!");
  EXPECT_EQ(open.ui.boxes[0].caption, "Error");
  EXPECT_EQ(open.ui.boxes[0].flags, 0x10u);
}

// ---- SimpleFS chains ----

constexpr uint64_t kSimpleFsSectors = 7 * uint64_t{kGib} + 128;  // slots 1..6

// A slot record on its own grid cell, one kGib long. owner is the head's slot number, sequence
// counts from 1, and next 0 ends the chain.
SlotEntry Member(int k, int owner, int length, int sequence, int next) {
  return SlotEntry{0, kGib, static_cast<uint32_t>(SlotGridStart(k)), static_cast<uint16_t>(owner),
                   static_cast<int8_t>(length), static_cast<uint8_t>(sequence), static_cast<uint16_t>(next)};
}

struct SimpleFsDisk : OpenDisk {
  // Seven slots are claimed, but kSimpleFsSectors leaves room for slots 1 to 6 only.
  SimpleFsDisk() : OpenDisk(kSimpleFsSectors, Layout(DiskKind::SimpleFs, 7, 0)) {}
  // Links the listed slots in the given order. The first becomes the head and owner of them all,
  // and every member records the chain's length.
  void Chain(std::initializer_list<int> slots) {
    const std::vector<int> members(slots);
    for (size_t i = 0; i < members.size(); ++i) {
      fixture.SetSlot(members[i], Member(members[i], members[0], static_cast<int>(members.size()),
                                         static_cast<int>(i + 1), i + 1 < members.size() ? members[i + 1] : 0));
    }
  }
};

TEST(ChainEnd, IsTheLastSectorOfTheLastMember) {
  SimpleFsDisk open;
  open.Chain({2, 5});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  // 12583039 = 6 × 2097152 + 127, the end of slot 5's cell, where the chain's last member lies.
  EXPECT_EQ(open.disk.ChainEnd(2), 12583039);
  // A free slot: the end of its own grid cell.
  EXPECT_EQ(open.disk.ChainEnd(3), static_cast<int64_t>(SlotGridEnd(3)));
}

TEST(ChainEnd, PrefersTheOlderTitlePositionUntilTheEditorHasRun) {
  const int64_t e = 12583039;
  struct Case {
    const char* name;
    bool headerBefore;
    bool headerAtEnd;
    bool editorOpened;
    int64_t expected;
  };
  // The title moves 112 sectors back only if a record is found there and not at the end, and only
  // while titleEditorOpened is false.
  const Case cases[] = {
      {"nothing 112 sectors earlier", false, false, false, e},
      {"a record 112 earlier, none at the end", true, false, false, e - 112},
      {"a record at both", true, true, false, e},
      {"editor already opened", true, false, true, e},
  };
  for (const Case& c : cases) {
    SimpleFsDisk open;
    open.Chain({2, 5});
    std::vector<uint8_t> record(512, 0);
    std::memcpy(record.data(), "MORVACOPIER", 12);
    if (c.headerBefore) open.fixture.Write(static_cast<uint64_t>(e - 112), record);
    if (c.headerAtEnd) open.fixture.Write(static_cast<uint64_t>(e), record);
    ASSERT_EQ(open.Read(), LayoutReading::Recognised);
    // Set after Read, so the re-read does not reset it.
    open.disk.titleEditorOpened = c.editorOpened;
    EXPECT_EQ(open.disk.ChainEnd(2), c.expected) << c.name;
  }
}

TEST(ChainEnd, CorruptedTablesEndTheWalk) {
  SimpleFsDisk open;
  // Slot 3 claims a chain of 100 members that owns only itself and slot 6; the next
  // fields loop. The count in the header claims far more slots than the table holds.
  open.fixture.SetSlot(3, Member(3, 3, 100, 1, 6));
  // Slot 6 points back to 3, so following next alone would never stop. The walk has to end once it
  // revisits a slot or exceeds the member count.
  open.fixture.SetSlot(6, Member(6, 3, 100, 100, 3));
  // Replaces LBA 0 with a header whose bytes 25 and 26 are 0xFF. That count is far beyond the
  // table, and SlotLimit below still reports 4096.
  open.fixture.Write(0, std::vector<uint8_t>{'M', 'O', 'R', 'V', 'A', 'R', 'U', 'D', 'E', 'D', 'E', 'V', 'U', 'R', 0,
                                             0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0xFF, 0xFF, 0x00, 0x20,
                                             0x00, 0x00});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  EXPECT_EQ(open.disk.SlotLimit(), 4096);
  // 4064 records of 16 bytes are 65024 bytes, 127 of the 128 cached sectors.
  EXPECT_EQ(open.disk.EntryLimit(), 4064);  // the slot records the 128-sector cache holds
  EXPECT_EQ(open.disk.ChainEnd(3), static_cast<int64_t>(SlotGridEnd(6)));
  const auto starts = open.disk.ChainStarts(3);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1], SlotGridStart(6));
  // Slot 4095 is within the limit but free, so its end is its own cell. Slot 5000 is past the
  // limit and yields no starts.
  EXPECT_EQ(open.disk.ChainEnd(4095), static_cast<int64_t>(SlotGridEnd(4095)));
  EXPECT_TRUE(open.disk.ChainStarts(5000).empty());
}

TEST(ChainWalks, MembersBeyondTheSlotsOnTheDiskAreIgnored) {
  SimpleFsDisk open;
  // The header claims 10 slots; the disk holds 1..6. Slot 8's cell lies past the disk and
  // slot 2050's past 32 bits, where a narrowed LBA would land on slot 2's own cell.
  std::vector<uint8_t> zero = open.fixture.Read(0, 1);
  // Bytes 25 and 26 hold the slot count big-endian: 0x1000 is 4096.
  zero[25] = 0x10;  // 4096 slots
  zero[26] = 0x00;
  open.fixture.Write(0, zero);
  open.fixture.SetSlot(2, Member(2, 2, 3, 1, 8));
  // 2050 × 2097152 + 128 exceeds 2^32 by exactly 2 × 2097152 + 128, slot 2's start.
  open.fixture.SetSlot(8, Member(8, 2, 3, 2, 2050));
  open.fixture.SetSlot(2050, Member(2050, 2, 3, 3, 0));
  open.fixture.PutCdImage(static_cast<uint32_t>(SlotGridStart(2)), CdOfSize(10));
  open.fixture.PutTitle(SlotGridEnd(2), {"Two", "", "", ""});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  EXPECT_EQ(open.disk.ChainEnd(2), static_cast<int64_t>(SlotGridEnd(2)));
  EXPECT_EQ(open.disk.ChainStarts(2), std::vector<uint32_t>{static_cast<uint32_t>(SlotGridStart(2))});

  open.fixture.ClearCommands();
  // Only slot 2's header and the 128-sector table at LBA 1 are written. Slots 8 and 2050 lie past
  // the disk, so no title is zeroed.
  ASSERT_TRUE(open.disk.FreeChain(2));
  EXPECT_TRUE(open.ui.boxes.empty());
  std::vector<std::pair<uint32_t, uint16_t>> writes;
  for (const auto& c : open.fixture.SectorCommands()) {
    if (c.write) writes.emplace_back(c.lba, c.count);
  }
  // No title member on the disk: only the header and the table are written.
  EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint16_t>>{{static_cast<uint32_t>(SlotGridStart(2)), 4}, {1, 128}}));
  EXPECT_TRUE(open.fixture.Slot(2).Free());
  EXPECT_EQ(open.fixture.Read(SlotGridEnd(2), 1)[0], 'M');  // slot 2's last sector is not the title's
}

TEST(ChainStarts, FollowsTheNextFieldsInChainOrder) {
  SimpleFsDisk open;
  open.Chain({4, 1, 6});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  const std::vector<uint32_t> expected = {static_cast<uint32_t>(SlotGridStart(4)),
                                          static_cast<uint32_t>(SlotGridStart(1)),
                                          static_cast<uint32_t>(SlotGridStart(6))};
  EXPECT_EQ(open.disk.ChainStarts(4), expected);
  // Asking from a member that is not the head gives nothing.
  EXPECT_TRUE(open.disk.ChainStarts(1).empty());  // not the head
}

TEST(FreeChain, ZeroesHeaderAndTitleAndReleasesEveryMember) {
  SimpleFsDisk open;
  open.Chain({2, 5});
  // Slot 3 is a separate one-slot chain, and it must keep its owner when 2 is freed.
  open.Chain({3});
  open.fixture.PutDvdImage(static_cast<uint32_t>(SlotGridStart(2)), DvdOfSize(600000));
  open.fixture.PutTitle(12583039, {"T", "", "", ""});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  open.fixture.ClearCommands();
  ASSERT_TRUE(open.disk.FreeChain(2));

  std::vector<std::pair<uint32_t, uint16_t>> writes;
  for (const auto& c : open.fixture.SectorCommands()) {
    if (c.write) writes.emplace_back(c.lba, c.count);
  }
  const std::vector<std::pair<uint32_t, uint16_t>> expected = {
      {static_cast<uint32_t>(SlotGridStart(2)), 4}, {12583039, 1}, {1, 128}};
  EXPECT_EQ(writes, expected);
  for (int k : {2, 5}) {
    const SlotEntry slot = open.fixture.Slot(k);
    EXPECT_TRUE(slot.Free()) << k;
    EXPECT_EQ(slot.owner, 0) << k;
    // A freed slot is reset to its own grid cell with owner 0.
    EXPECT_EQ(slot.start, SlotGridStart(k)) << k;
  }
  EXPECT_EQ(open.fixture.Slot(3).owner, 3);
  EXPECT_EQ(open.disk.ImageKindAt(static_cast<uint32_t>(SlotGridStart(2))), ImageKind::NoImage);
}

TEST(FreeChain, WritesNothingForAFreeSlotOrAHeaderOutsideItsSlot) {
  SimpleFsDisk open;
  SlotEntry corrupt = Member(2, 2, 1, 1, 0);
  // A header at LBA 0 would land on the layout, so FreeChain must refuse it.
  corrupt.start = 0;  // would zero the layout
  open.fixture.SetSlot(2, corrupt);
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  open.fixture.ClearCommands();
  // Slot 4 is free. That is refused without a box, unlike the misplaced header below.
  EXPECT_FALSE(open.disk.FreeChain(4));
  EXPECT_TRUE(open.ui.boxes.empty());
  corrupt.start = 5;
  open.fixture.SetSlot(2, corrupt);
  EXPECT_FALSE(open.disk.FreeChain(2));
  ASSERT_EQ(open.ui.boxes.size(), 1u);
  EXPECT_EQ(open.ui.boxes[0].text, "Load disk localation is not correct!!");
  for (const auto& c : open.fixture.SectorCommands()) EXPECT_FALSE(c.write);
}

TEST(AllocateChain, OneSlotExactlyAndOneSectorMore) {
  {
    SimpleFsDisk open;
    ASSERT_EQ(open.Read(), LayoutReading::Recognised);
    uint32_t end = 777;
    std::vector<uint32_t> starts;
    int count = 0;
    // Exactly one slot's worth of bytes. The head slot is enough, and end keeps the caller's 777.
    EXPECT_TRUE(open.disk.AllocateChain(1, end, starts, count, 1073741824ull));
    EXPECT_FALSE(open.disk.NoRoom());
    EXPECT_EQ(count, 1);
    EXPECT_EQ(end, 777u);
    EXPECT_EQ(starts, std::vector<uint32_t>{static_cast<uint32_t>(SlotGridStart(1))});
    const SlotEntry slot = open.fixture.Slot(1);
    EXPECT_EQ(slot.owner, 1);
    EXPECT_EQ(slot.chainLength, 1);
    EXPECT_EQ(slot.sequence, 1);
    EXPECT_EQ(slot.next, 0);
  }
  {
    SimpleFsDisk open;
    open.Chain({2});  // taken by another image
    ASSERT_EQ(open.Read(), LayoutReading::Recognised);
    uint32_t end = 777;
    std::vector<uint32_t> starts;
    int count = 0;
    // One sector more needs a second member. Slot 2 is taken, so the walk skips to 3.
    open.disk.AllocateChain(1, end, starts, count, 1073742336ull);
    EXPECT_FALSE(open.disk.NoRoom());
    EXPECT_EQ(count, 2);
    EXPECT_EQ(starts, (std::vector<uint32_t>{static_cast<uint32_t>(SlotGridStart(1)),
                                             static_cast<uint32_t>(SlotGridStart(3))}));
    // The free slot after the members ends the walk; the end lies just before it.
    EXPECT_EQ(end, static_cast<uint32_t>(SlotGridStart(4) - 1));
    EXPECT_EQ(open.fixture.Slot(1).next, 3);
    EXPECT_EQ(open.fixture.Slot(3).owner, 1);
    EXPECT_EQ(open.fixture.Slot(3).sequence, 2);
    EXPECT_EQ(open.fixture.Slot(3).chainLength, 2);
    EXPECT_EQ(open.fixture.Slot(2).owner, 2);
  }
}

TEST(AllocateChain, WrapsToTheFirstSlotsAndReplacesTheOldChain) {
  SimpleFsDisk open;
  // Allocating for head 5 first releases its old chain, which frees slot 2. The new chain then
  // takes 5, 6 and wraps to 1.
  open.Chain({5, 2});  // the chain slot 5 heads now is released first
  open.Chain({3});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  uint32_t end = 0;
  std::vector<uint32_t> starts;
  int count = 0;
  open.disk.AllocateChain(5, end, starts, count, 3ull * 1073741824ull);
  ASSERT_FALSE(open.disk.NoRoom());
  EXPECT_EQ(count, 3);
  EXPECT_EQ(starts, (std::vector<uint32_t>{static_cast<uint32_t>(SlotGridStart(5)),
                                           static_cast<uint32_t>(SlotGridStart(6)),
                                           static_cast<uint32_t>(SlotGridStart(1))}));
  EXPECT_EQ(open.fixture.Slot(6).next, 1);
  EXPECT_EQ(open.fixture.Slot(1).owner, 5);
  EXPECT_EQ(open.fixture.Slot(1).sequence, 3);
  EXPECT_TRUE(open.fixture.Slot(2).Free());
  EXPECT_EQ(open.fixture.Slot(3).owner, 3);
}

TEST(AllocateChain, AFailedStoreIsReportedAndTakesNothing) {
  struct Case {
    const char* name;
    bool oldChain;
    // For the old-chain cases, write 1 is the old header's erase and write 3 stores the released
    // table.
    int failingWrite;  // counted from the first write AllocateChain sends
  };
  const Case cases[] = {
      {"storing the new chain", false, 1},
      {"erasing the old chain's header", true, 1},
      {"storing the released old chain", true, 3},
  };
  for (const Case& c : cases) {
    SimpleFsDisk open;
    if (c.oldChain) {
      open.Chain({1, 2});
      open.fixture.PutCdImage(static_cast<uint32_t>(SlotGridStart(1)), CdOfSize(10));
    }
    ASSERT_EQ(open.Read(), LayoutReading::Recognised);
    open.fixture.Disk().InjectFault({InjectedFault::On::Write, c.failingWrite});
    uint32_t end = 5;
    std::vector<uint32_t> starts;
    int count = 0;
    // 1024 bytes fit in a single slot.
    EXPECT_FALSE(open.disk.AllocateChain(1, end, starts, count, 1024)) << c.name;
    EXPECT_FALSE(open.disk.NoRoom()) << c.name;
    // On failure starts is left empty, and NoRoom stays false because the problem was the device,
    // not the space.
    EXPECT_TRUE(starts.empty()) << c.name;
    ASSERT_FALSE(open.ui.boxes.empty()) << c.name;  // the device's own message
    EXPECT_NE(open.ui.boxes[0].text.find("WriteDiskSector"), std::string::npos) << c.name;
    // Whatever the disk holds now, nothing of it was given out twice: slots 3.. stay free.
    for (int k = 3; k <= 6; ++k) EXPECT_TRUE(open.fixture.Slot(k).Free()) << c.name << " " << k;
  }
}

TEST(AllocateChain, NoRoomLeavesTheTableAsFreeChainLeftIt) {
  SimpleFsDisk open;
  open.Chain({1, 2});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  // 7 GiB needs seven slots and only six exist. The old chain at 1 and 2 is still released first,
  // and the free table is what remains.
  for (uint64_t bytes : {7ull * 1073741824ull, 200ull * 1073741824ull}) {
    uint32_t end = 5;
    std::vector<uint32_t> starts;
    int count = 0;
    EXPECT_FALSE(open.disk.AllocateChain(1, end, starts, count, bytes)) << bytes;
    EXPECT_TRUE(open.disk.NoRoom()) << bytes;
    EXPECT_TRUE(starts.empty()) << bytes;
    for (int k = 1; k <= 6; ++k) EXPECT_TRUE(open.fixture.Slot(k).Free()) << k;
    // NoRoom stays set until cleared, so each pass has to clear it before the next.
    open.disk.ClearNoRoom();
    EXPECT_FALSE(open.disk.NoRoom());
  }
}

TEST(ReleaseChain, ClearsUpToTheLimitAndZeroesHeaderAndTitle) {
  SimpleFsDisk open;
  open.Chain({2, 3, 4});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  const uint32_t header = static_cast<uint32_t>(SlotGridStart(2));
  open.fixture.PutCdImage(header, CdOfSize(10));
  // A limit of 2 frees the first two members only. Slot 4 keeps owner 2, and the header at slot
  // 2's start is zeroed.
  ASSERT_TRUE(open.disk.ReleaseChain(2, 2, header, 12345678));
  EXPECT_TRUE(open.fixture.Slot(2).Free());
  EXPECT_TRUE(open.fixture.Slot(3).Free());
  EXPECT_EQ(open.fixture.Slot(4).owner, 2);
  EXPECT_EQ(open.disk.ImageKindAt(header), ImageKind::NoImage);

  open.fixture.ClearCommands();
  // A header at 0 would overwrite the tables, so nothing is written.
  EXPECT_FALSE(open.disk.ReleaseChain(2, 1, 0, 12345678));  // over the tables
  for (const auto& c : open.fixture.SectorCommands()) EXPECT_FALSE(c.write);
}

TEST(SlotTable, AnUnreadableTableIsNeverStoredBack) {
  SimpleFsDisk open;
  open.Chain({2, 3});
  open.Chain({4});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  const auto table = open.fixture.Read(1, 128);
  const uint32_t header = static_cast<uint32_t>(SlotGridStart(2));
  uint32_t end = 0;
  std::vector<uint32_t> starts;
  int count = 0;
  // Each operation has to read the slot table first. With that read failed, none of them may write
  // anything back.
  const std::function<bool()> operations[] = {
      [&] { return open.disk.ReleaseChain(2, 2, header, static_cast<uint32_t>(SlotGridEnd(3))); },
      [&] { return open.disk.FreeChain(2); },
      [&] { return open.disk.AllocateChain(5, end, starts, count, 1024); },
  };
  for (const auto& operation : operations) {
    // Faults are cleared after each call, so each operation meets a fresh failure on its first
    // read.
    open.fixture.Disk().InjectFault({InjectedFault::On::Read, 1});
    open.fixture.ClearCommands();
    EXPECT_FALSE(operation());
    EXPECT_FALSE(open.disk.NoRoom());
    for (const auto& c : open.fixture.SectorCommands()) EXPECT_FALSE(c.write) << c.lba;
    EXPECT_EQ(open.fixture.Read(1, 128), table);
    open.fixture.Disk().ClearFaults();
  }
  open.fixture.Disk().InjectFault({InjectedFault::On::Read, 1});
  // A walk over an unreadable table finds no members.
  EXPECT_TRUE(open.disk.ChainStarts(2).empty());
}

TEST(ReleaseChain, GivesBackAChainThatWrapped) {
  SimpleFsDisk open;
  open.Chain({3});
  ASSERT_EQ(open.Read(), LayoutReading::Recognised);
  uint32_t end = 0;
  std::vector<uint32_t> starts;
  int count = 0;
  // Slot 3 is taken, so three slots from head 5 run to 5, 6 and then wrap to 1.
  ASSERT_TRUE(open.disk.AllocateChain(5, end, starts, count, 3ull * 1073741824ull));
  ASSERT_EQ(open.fixture.Slot(1).owner, 5);  // the walk wrapped to slot 1
  // The walk follows next from slot 5 through 6 to 1, so the wrapped member is freed too. Slot 3
  // keeps its separate chain.
  ASSERT_TRUE(open.disk.ReleaseChain(5, count, starts.front(), static_cast<uint32_t>(SlotGridEnd(1))));
  for (int k : {1, 2, 4, 5, 6}) EXPECT_TRUE(open.fixture.Slot(k).Free()) << k;
  EXPECT_EQ(open.fixture.Slot(3).owner, 3);
}

}  // namespace
}  // namespace imgmgr
