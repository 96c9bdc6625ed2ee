/*
 * Tests the copier disk formatter at two levels. PlanCopierLayout turns FormatOptions into sector
 * writes without touching a disk. FormatCopierDisk runs the plan against a scripted fixture disk,
 * which Catalogue then reads back. The planner tests check the raw layout block, the partition
 * entries, the SimpleFS slot table and the count chosen when none is given. The refusal tests
 * check that impossible layouts fail with a message and, on a disk, before any sector is written.
 */
#include "copier/disk_format.h"

#include <gtest/gtest.h>

#include "copier/catalogue.h"
#include "scsi/bytes.h"
#include "support/copier_fixture.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::CopierDiskAtZero;
using testing::ScriptedUi;

// Sectors in one GiB at 512 bytes each; the labels below show it as 1.0GB, and 9437184 = 4.5 ×
// kGib as 4.5GB.
constexpr uint32_t kGib = 2097152;

// Capacity defaults to 0. The FormatCopierDisk cases format with it, while PlanCopierLayout on its
// own refuses it.
FormatOptions Layout(DiskKind kind, uint32_t count, uint32_t size, uint32_t capacity = 0) {
  FormatOptions options;
  options.kind = kind;
  options.partitionCount = count;
  options.partitionSize = size;
  options.capacity = capacity;
  return options;
}

TEST(FormatCopierDisk, EveryKindIsReadBackAsItself) {
  struct Case {
    const char* name;
    FormatOptions options;
    uint64_t sectors;
    DiskKind kind;
    // Catalogue rows expected after reading back, which need not equal the partition count: five
    // fixed partitions on 8000 sectors give four rows.
    int rows;
    const char* label;
  };
  FormatOptions autoSpan = Layout(DiskKind::FixedCdSize, 3, kGib);
  autoSpan.autoSpan = true;
  FormatOptions dvd = Layout(DiskKind::Fixed, 3, 4 * kGib);
  dvd.dvdSignature = true;
  const Case cases[] = {
      {"fixed", Layout(DiskKind::Fixed, 5, 1000), 8000, DiskKind::Fixed, 4, "CD Partition"},
      {"dvd-sized", dvd, 9 * uint64_t{kGib}, DiskKind::Fixed, 2, "DVD Partition"},
      {"cd-sized", Layout(DiskKind::FixedCdSize, 3, kGib), 3 * uint64_t{kGib}, DiskKind::FixedCdSize, 2, "CD Partition"},
      {"auto-span", autoSpan, 10 * uint64_t{kGib} + 2 * kGib, DiskKind::FixedCdSize, 2, "Auto Partition Size:1.0GB"},
      {"auto", Layout(DiskKind::AutoPartition, 4, 9437184), 4 * 9437184ull + 2048, DiskKind::AutoPartition, 4,
       "Partition Size:4.5GB"},
      {"simplefs", Layout(DiskKind::SimpleFs, 4, 0), 4 * uint64_t{kGib} + 128, DiskKind::SimpleFs, 3,
       "Simple FS Partition"},
  };
  for (const Case& c : cases) {
    ScriptedUi ui;
    CopierDiskAtZero fixture(c.sectors);
    std::string error;
    // The formatter reports failure through error, which is streamed with the case name.
    ASSERT_TRUE(FormatCopierDisk(fixture.Address(), c.options, error)) << c.name << ": " << error;
    CopierDisk disk;
    // A fresh CopierDisk read through Catalogue checks what reached the disk, including kind and
    // auto-span, rather than what the options asked for.
    Catalogue catalogue(disk);
    ASSERT_TRUE(catalogue.ReadLayout(0)) << c.name;
    EXPECT_EQ(disk.Kind(), c.kind) << c.name;
    EXPECT_EQ(disk.AutoSpan(), c.options.autoSpan) << c.name;
    EXPECT_EQ(static_cast<int>(catalogue.Rows().size()), c.rows) << c.name;
    EXPECT_EQ(catalogue.Label().text, c.label) << c.name;
    // A successful format must not raise any message box on the scripted UI.
    EXPECT_TRUE(ui.boxes.empty()) << c.name;
  }
}

TEST(PlanCopierLayout, BothCopiesCarryHeaderAndEntries) {
  std::vector<SectorWrite> writes;
  std::string error;
  // Forty entries of 1000 sectors, the first at 2048, end at 2048 + 40 × 1000 = 42048, inside the
  // 50000-sector capacity.
  ASSERT_TRUE(PlanCopierLayout(Layout(DiskKind::AutoPartition, 40, 1000, 50000), writes, error)) << error;
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].lba, 0u);
  // One 8192-byte write at LBA 0 holds the layout block twice, 4096 bytes per copy.
  ASSERT_EQ(writes[0].bytes.size(), 8192u);
  const uint8_t* block = writes[0].bytes.data();
  // The first 31 bytes, the header's signature, count and size, match in both copies.
  EXPECT_EQ(std::vector<uint8_t>(block, block + 31), std::vector<uint8_t>(block + 4096, block + 4096 + 31));
  for (int n : {0, 39}) {
    // Entry n sits at byte 512 + 16n, after the header sector; entry 39 starts at 2048 + 39 × 1000
    // = 41048.
    const PartitionEntry entry = PartitionEntry::Decode(std::span(block + 512 + 16 * n, 16));
    EXPECT_EQ(entry.start, 2048u + 1000u * static_cast<uint32_t>(n)) << n;
    EXPECT_EQ(entry.size, 1000u) << n;
    EXPECT_EQ(entry.runCount, 0) << n;
    EXPECT_EQ(GetBe32(block + 4096 + 512 + 16 * n + 5), entry.start) << n;
  }
  // Entries past the count stay zero.
  EXPECT_EQ(PartitionEntry::Decode(std::span(block + 512 + 16 * 40, 16)).size, 0u);
}

TEST(PlanCopierLayout, MoreThan224PartitionsAlsoStoreTheBlockAtTheEndOfEntryZero) {
  std::vector<SectorWrite> writes;
  std::string error;
  // 300 entries exceed the 224 that fit in the block (7 sectors of 32 entries), yet the header
  // still records 300.
  ASSERT_TRUE(PlanCopierLayout(Layout(DiskKind::Fixed, 300, 1000, 400000), writes, error)) << error;
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].lba, 2048u - 152u);
  EXPECT_EQ(writes[1].bytes, writes[0].bytes);
  EXPECT_EQ(LayoutHeader::Decode(writes[0].bytes).partitionCount, 300);
}

TEST(PlanCopierLayout, ACountOfZeroFillsTheDiskWithinTheTable) {
  struct Case {
    const char* name;
    FormatOptions options;
    uint16_t count;
  };
  // Fixed with 2048 + 10 × 1000 + 999 sectors yields 11, so the trailing 999 sectors count, while
  // auto with exactly ten full partitions yields 10. Size 10 on a million sectors would give far
  // more than 224 and is capped there. For SimpleFS, a further slot starting at 4 × kGib + 128
  // would end one sector past 5 × kGib + 127.
  const Case cases[] = {
      {"fixed", Layout(DiskKind::Fixed, 0, 1000, 2048 + 10 * 1000 + 999), 11},
      {"auto", Layout(DiskKind::AutoPartition, 0, 1000, 2048 + 10 * 1000), 10},
      {"fixed, table full", Layout(DiskKind::Fixed, 0, 10, 1000000), 224},
      {"simplefs", Layout(DiskKind::SimpleFs, 0, 0, 5 * kGib + 127), 4},
  };
  for (const Case& c : cases) {
    std::vector<SectorWrite> writes;
    std::string error;
    ASSERT_TRUE(PlanCopierLayout(c.options, writes, error)) << c.name << ": " << error;
    EXPECT_EQ(LayoutHeader::Decode(writes[0].bytes).partitionCount, c.count) << c.name;
  }
}

TEST(PlanCopierLayout, SimpleFsSlotsLieOnTheGrid) {
  std::vector<SectorWrite> writes;
  std::string error;
  ASSERT_TRUE(PlanCopierLayout(Layout(DiskKind::SimpleFs, 4, 0, 4 * kGib + 128), writes, error)) << error;
  ASSERT_EQ(writes.size(), 2u);
  const LayoutHeader header = LayoutHeader::Decode(writes[0].bytes);
  EXPECT_EQ(header.signature, "MORVARUDEDEVUR");
  // The requested size of 0 is ignored and kGib is recorded.
  EXPECT_EQ(header.partitionSize, kGib);
  // The slot table follows at LBA 1 as 65536 bytes (128 sectors). It starts with a 14-byte tag,
  // which occupies record 0.
  EXPECT_EQ(writes[1].lba, 1u);
  ASSERT_EQ(writes[1].bytes.size(), 65536u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(writes[1].bytes.data()), 14), "MORVA SimpleFS");
  for (int k = 1; k <= 3; ++k) {
    const SlotEntry slot = SlotEntry::Decode(std::span(writes[1].bytes).subspan(16 * k, 16));
    // Slot k starts at k × kGib + 128, so slot 3 ends at 4 × kGib + 128, exactly the capacity.
    EXPECT_EQ(slot.start, static_cast<uint32_t>(k) * kGib + 128) << k;
    EXPECT_EQ(slot.size, kGib) << k;
    EXPECT_TRUE(slot.Free()) << k;
  }
}

TEST(PlanCopierLayout, RefusesLayoutsThatCannotBe) {
  FormatOptions autoSpanAuto = Layout(DiskKind::AutoPartition, 3, 1000, 100000);
  autoSpanAuto.autoSpan = true;
  FormatOptions smallDvd = Layout(DiskKind::Fixed, 3, kGib, 10 * kGib);
  smallDvd.dvdSignature = true;
  FormatOptions tinyReserve = Layout(DiskKind::Fixed, 3, 1000, 100000);
  tinyReserve.reservedSectors = 8;
  FormatOptions noRoomBeyond = Layout(DiskKind::Fixed, 300, 10, 100000);
  noRoomBeyond.reservedSectors = 160;
  // Each case breaks one rule. CD-sized partitions may not exceed kGib, and DVD-sized ones must
  // exceed it. 100 × 1000 sectors cannot fit in 50000. Eight reserved sectors are fewer than the
  // 16 that the 8192-byte block needs.
  const std::pair<const char*, FormatOptions> cases[] = {
      {"no capacity", Layout(DiskKind::Fixed, 3, 1000, 0)},
      {"size 0", Layout(DiskKind::Fixed, 3, 0, 100000)},
      {"cd-sized above 2097152", Layout(DiskKind::FixedCdSize, 3, kGib + 1, 10 * kGib)},
      {"dvd-sized at 2097152", smallDvd},
      {"too many partitions", Layout(DiskKind::Fixed, 100, 1000, 50000)},
      {"auto-span on auto-partition", autoSpanAuto},
      {"reserve below the layout block", tinyReserve},
      {"no room for the block beyond 224", noRoomBeyond},
      {"one simplefs record only", Layout(DiskKind::SimpleFs, 1, 0, 3 * kGib)},
      {"simplefs slots beyond the disk", Layout(DiskKind::SimpleFs, 4, 0, 4 * kGib + 127)},
  };
  for (const auto& [name, options] : cases) {
    std::vector<SectorWrite> writes;
    std::string error;
    // Every refusal must also explain itself in error.
    EXPECT_FALSE(PlanCopierLayout(options, writes, error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST(FormatCopierDisk, RefusesALayoutLargerThanTheDisk) {
  ScriptedUi ui;
  CopierDiskAtZero fixture(5000);
  std::string error;
  // The layout asks for 6000 sectors on a 5000-sector disk; it must fail before any sector command
  // reaches the fixture.
  EXPECT_FALSE(FormatCopierDisk(fixture.Address(), Layout(DiskKind::Fixed, 3, 1000, 6000), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fixture.SectorCommands().empty());
  EXPECT_FALSE(FormatCopierDisk({0, 9, 0}, Layout(DiskKind::Fixed, 3, 1000), error));
}

}  // namespace
}  // namespace imgmgr
