// Backup and restore of a whole copier disk: what comes back, what unreadable sectors do to
// a backup, and what a resumed backup reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup.h"
#include "backup/backup_map.h"
#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "scsi/emulated_disk.h"
#include "support/cd_images.h"
#include "support/dvm_images.h"
#include "support/managed_copier.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "transfer/transfer.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;

// Sectors per partition in the auto-partition layouts; a disk for six of them is made 2048 + 7 *
// kPart sectors, which is 30,048.
constexpr uint32_t kPart = 4000;

// One image put on the copier: its partition, the format it is loaded as and later exported as,
// and the file whose bytes each export must match.
struct Loaded {
  int partition;
  ImageFormat format;
  std::string file;
};

// A RUR image of two tracks, an ISO image and a DVM image in partitions 1 to 3.
std::vector<Loaded> LoadAllKinds(ManagedCopier& copier) {
  std::vector<Loaded> loaded = {
      {1, ImageFormat::Rur, copier.File("one.rur")},
      {2, ImageFormat::Iso, copier.File("two.iso")},
      {3, ImageFormat::Dvm, copier.File("three.dvm")},
  };
  // The three files are written before any load, so each partition gets a file of its own kind.
  testing::WriteWholeFile(loaded[0].file, testing::RurFile(testing::RurInfo({{0, 300}, {1, 200}}, {2}), 7));
  testing::WriteWholeFile(loaded[1].file, testing::PatternedIso(600));
  testing::WriteWholeFile(loaded[2].file, testing::DvmFile(testing::DvdTracks(700, {700}), 9));
  for (const Loaded& l : loaded) {
    copier.Select(l.partition);
    // Queued before each load so that the box the load raises is answered OK.
    copier.ui.answers = {kIdOk};
    TransferRequest request;
    // The row index comes from the catalogue after Select, since row and partition numbers are not
    // the same thing.
    request.row = ThePartitionCatalogue().SelectedIndex();
    request.file = l.file;
    request.format = l.format;
    EXPECT_EQ(LoadImage(TheCopierDisk(), ThePartitionCatalogue(), request, Progress()), TransferOutcome::Success)
        << l.file;
  }
  // Re-reads the layout after the loads, so a following backup plans from the partitions as they
  // now stand.
  EXPECT_TRUE(ThePartitionCatalogue().ReadLayout(0));
  return loaded;
}

// The disk at 0:0:0, read afresh: every loaded image exports as the file it was loaded from.
void ExpectExportsEqual(const testing::TempDir& dir, const std::vector<Loaded>& loaded) {
  Catalogue& catalogue = ThePartitionCatalogue();
  // Resets the disk address and then re-recognises the disk and re-reads its layout, so a restored
  // disk is judged only by what is on it.
  TheCopierDisk().SetAddress({});
  ASSERT_TRUE(catalogue.RecogniseDisk(0, 0, 0));
  ASSERT_TRUE(catalogue.ReadLayout(0));
  for (const Loaded& l : loaded) {
    TransferRequest request;
    // Rows are found by partition number, because the catalogue is read afresh and its row order
    // is not assumed; the last matching row wins.
    for (size_t i = 0; i < catalogue.Rows().size(); ++i) {
      if (catalogue.Rows()[i].partition == l.partition) request.row = static_cast<int>(i);
    }
    ASSERT_GE(request.row, 0) << l.file;
    catalogue.Select(request.row);
    // Exports go into `dir` rather than beside the source files, which may belong to a copier that
    // no longer exists.
    request.file = dir.File("back-" + std::to_string(l.partition) + (l.format == ImageFormat::Dvm ? ".dvm" : ".img"));
    request.format = l.format;
    ASSERT_EQ(ExportImage(TheCopierDisk(), ThePartitionCatalogue(), request, Progress()), TransferOutcome::Success)
        << l.file;
    EXPECT_TRUE(testing::SameFileContents(request.file, l.file)) << l.file;
  }
}

// The emulated disk's command log, reduced to writes; a refusal must leave it empty, and the
// large-command test counts and sizes them.
std::vector<testing::CopierDiskAtZero::SectorCommand> Writes(const testing::CopierDiskAtZero& disk) {
  std::vector<testing::CopierDiskAtZero::SectorCommand> writes;
  for (const auto& c : disk.SectorCommands()) {
    if (c.write) writes.push_back(c);
  }
  return writes;
}

// One disk shape for the round-trip test: a trace name, the size in sectors, and the options it is
// formatted with.
struct Layout {
  const char* name;
  uint64_t sectors;
  FormatOptions format;
};

// Three disk kinds with the disk size fitted to each. Auto-partition uses six 4,000-sector
// partitions on 2048 + 7 * 4000 sectors, and simplefs uses five slots with size 0 passed for the
// partition.
std::vector<Layout> Layouts() {
  // DVD-sized partitions: just above 1 GiB.
  constexpr uint32_t kDvdPart = kSlotSectors + 8;
  FormatOptions dvdFixed = CopierLayout(DiskKind::Fixed, 4, kDvdPart);
  dvdFixed.dvdSignature = true;
  return {
      {"fixed", 2048 + 5 * uint64_t{kDvdPart}, dvdFixed},
      {"auto-partition", 2048 + 7 * kPart, CopierLayout(DiskKind::AutoPartition, 6, kPart)},
      {"simplefs", 5 * uint64_t{kSlotSectors} + 128, CopierLayout(DiskKind::SimpleFs, 5, 0)},
  };
}

// The full round trip for each layout: load all three kinds, back up, restore onto a blank disk of
// the same size, and export again.
TEST(Backup, RestoredOntoABlankDiskEveryImageExportsUnchanged) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    testing::TempDir dir;
    const std::string image = dir.File("copier-backup.img");
    std::vector<Loaded> loaded;
    BackupReport report;
    {
      // The source copier lives only inside this block, so the restore and the exports below
      // cannot read it by mistake.
      ManagedCopier source(layout.sectors, layout.format);
      loaded = LoadAllKinds(source);
      for (Loaded& l : loaded) {  // the loaded files outlive the source disk's folder
        const std::string kept = dir.File(std::filesystem::path(l.file).filename().string());
        std::filesystem::copy_file(l.file, kept);
        l.file = kept;
      }
      report = BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress());
    }
    // A clean backup copies and reads exactly the planned sectors, with nothing unreadable.
    ASSERT_EQ(report.outcome, TransferOutcome::Success) << report.error;
    EXPECT_EQ(report.copied, report.plannedSectors);
    EXPECT_EQ(report.unreadable, 0u);
    EXPECT_EQ(report.sectorsRead, report.plannedSectors);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The image covers the whole disk, so each sector's byte offset in the file equals its address
    // on the disk.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), layout.sectors * kDiskSectorSize);
    // Free space is holes.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, report.plannedSectors * kDiskSectorSize + 1024 * 1024);

    testing::CopierDiskAtZero target(layout.sectors);  // a blank disk of the same size
    testing::ScriptedUi ui;
    ui.answers = {kIdYes};
    const RestoreReport restored = RestoreDisk(target.Address(), image, Progress());
    ASSERT_EQ(restored.outcome, TransferOutcome::Success) << restored.error;
    // Every planned sector is checked after writing, not just the ones that were written.
    EXPECT_EQ(restored.sectorsVerified, report.plannedSectors);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_NE(ui.boxes.front().text.find("overwrites the copier layout"), std::string::npos);
    // The exports read the disk at 0:0:0, where the restored target is expected to be, and compare
    // them with the copies kept in `dir`.
    ExpectExportsEqual(dir, loaded);
  }
}

// A disk that takes 1 MiB commands is backed up and restored in at most a tenth of the
// 64 KiB commands, none larger than it takes, and gives the same backup.
TEST(Backup, ADiskTakingLargeCommandsIsCopiedInAFewOfThem) {
  // 1 MiB per command is 2048 sectors of 512 bytes; it still fits the 16-bit counts in `Run`.
  constexpr uint32_t kLarge = 1048576;
  constexpr uint32_t kBigPart = 40000;
  // Two 40,000-sector partitions plus 2048 sectors, so 82,048 sectors in all.
  constexpr uint64_t kSectors = 2048 + 2 * uint64_t{kBigPart};
  // The backup and the restored disk are compared by hash, so the test keeps no full copies of
  // them.
  const auto digest = [](const std::vector<uint8_t>& bytes) {
    return std::hash<std::string_view>{}({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  };
  struct Run {
    size_t reads = 0, writes = 0;
    uint16_t largestRead = 0, largestWrite = 0;
    size_t backupSize = 0, backup = 0, restored = 0;
  };
  // Runs a complete backup and restore with one transfer limit and records the command counts, the
  // largest command, and the hashes.
  auto run = [&](uint32_t limit) {
    Run result;
    testing::TempDir dir;
    const std::string image = dir.File("large.img");
    {
      ManagedCopier copier(kSectors, CopierLayout(DiskKind::Fixed, 2, kBigPart));
      // The source disk takes at most `limit` bytes per command; with 0, the test expects reads of
      // 128 sectors, which is 64 KiB.
      copier.fixture.Disk().SetMaxTransferBytes(limit);
      const std::string file = copier.File("big.rur");
      testing::WriteWholeFile(file, testing::RurFile(testing::RurInfo({{1, 9000}}), 7));  // 18 MiB
      copier.Select(1);
      copier.ui.answers = {kIdOk};
      TransferRequest request;
      request.row = ThePartitionCatalogue().SelectedIndex();
      request.file = file;
      EXPECT_EQ(LoadImage(TheCopierDisk(), ThePartitionCatalogue(), request, Progress()), TransferOutcome::Success);
      EXPECT_TRUE(ThePartitionCatalogue().ReadLayout(0));
      // Clears the log so that only the backup's reads are counted, not those made by the load.
      copier.ClearCommands();
      const BackupReport report = BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress());
      EXPECT_EQ(report.outcome, TransferOutcome::Success) << report.error;
      for (const auto& c : copier.Reads()) {
        ++result.reads;
        result.largestRead = std::max(result.largestRead, c.count);
      }
    }
    // Read after the block closes, so the source copier is gone before the image is used.
    const std::vector<uint8_t> backup = testing::ReadWholeFile(image);
    result.backupSize = backup.size();
    result.backup = digest(backup);
    testing::CopierDiskAtZero target(kSectors);
    // The target gets the same limit, so restore writes are bounded the same way as backup reads.
    target.Disk().SetMaxTransferBytes(limit);
    testing::ScriptedUi ui;
    ui.answers = {kIdYes};
    EXPECT_EQ(RestoreDisk(target.Address(), image, Progress()).outcome, TransferOutcome::Success);
    for (const auto& c : Writes(target)) {
      ++result.writes;
      result.largestWrite = std::max(result.largestWrite, c.count);
    }
    result.restored = digest(target.Read(0, kSectors));
    return result;
  };
  const Run small = run(0);
  const Run large = run(kLarge);
  EXPECT_EQ(small.largestRead, 128);
  EXPECT_EQ(large.largestRead, kLarge / 512);
  EXPECT_EQ(large.largestWrite, kLarge / 512);
  // At least 280 reads of up to 128 sectors, so the 1 MiB run can be held to a tenth of that.
  EXPECT_GE(small.reads, 280u);
  EXPECT_LE(large.reads * 10, small.reads);
  EXPECT_LE(large.writes * 10, small.writes);
  EXPECT_EQ(large.backupSize, kSectors * kDiskSectorSize);
  // The command size must change the number of commands but not a byte of the backup.
  EXPECT_EQ(large.backup, small.backup);
  EXPECT_EQ(large.restored, large.backup);
}

TEST(Backup, UnreadableSectorsAreMappedPerPartitionAndARerunReadsOnlyThem) {
  ManagedCopier copier(2048 + 7 * kPart, CopierLayout(DiskKind::AutoPartition, 6, kPart));
  const std::vector<Loaded> loaded = LoadAllKinds(copier);
  copier.Select(2);
  // Three sectors, 40 in from partition 2's start, fail to read.
  const uint32_t bad = copier.SelectedRow().start + 40;
  copier.fixture.Disk().MarkUnreadable(bad, 3);
  const std::string image = copier.File("backup.img");

  BackupReport first = BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress());
  ASSERT_EQ(first.outcome, TransferOutcome::Success) << first.error;
  EXPECT_EQ(first.unreadable, 3u);
  // Unreadable sectors are counted apart from copied ones: planned minus 3.
  EXPECT_EQ(first.copied, first.plannedSectors - 3);
  ASSERT_EQ(first.damage.size(), 1u);
  EXPECT_EQ(first.damage[0].partition, 2);
  ASSERT_EQ(first.damage[0].stretches.size(), 1u);
  // The damage is reported by partition and given as a (start sector, count) stretch.
  EXPECT_EQ(first.damage[0].stretches[0], (std::pair<int64_t, uint64_t>{bad, 3}));
  std::string error;
  // The map file kept beside the image records the same three sectors as unreadable.
  const auto map = LoadMap(MapFileOf(image), error);
  ASSERT_TRUE(map) << error;
  EXPECT_EQ(map->Count(SectorStatus::Unreadable), 3u);

  // The spot heals (or the drive is moved to a better bridge): the rerun reads those three only.
  copier.fixture.Disk().ClearFaults();
  // Clears the log so that only the rerun's reads are counted.
  copier.ClearCommands();
  const BackupReport second = BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress());
  ASSERT_EQ(second.outcome, TransferOutcome::Success) << second.error;
  EXPECT_TRUE(second.resumed);
  EXPECT_EQ(second.unreadable, 0u);
  // A rerun over the same image and map reads only the sectors the map does not list as copied.
  EXPECT_EQ(second.sectorsRead, 3u);
  uint64_t dataReads = 0;
  for (const auto& read : copier.Reads()) {
    // The window bad-1 to bad+3 also catches reads that start next to the three sectors, so any
    // re-read of a neighbour would push the total above 3.
    if (read.lba >= bad - 1 && read.lba <= bad + 3) dataReads += read.count;
  }
  EXPECT_EQ(dataReads, 3u);

  testing::TempDir exports;
  testing::CopierDiskAtZero target(2048 + 7 * kPart);
  testing::ScriptedUi ui;
  ui.answers = {kIdYes};
  // A restore is refused while the map still holds sectors not yet copied, so this also shows that
  // the rerun left the map complete.
  ASSERT_EQ(RestoreDisk(target.Address(), image, Progress()).outcome, TransferOutcome::Success);
  ExpectExportsEqual(exports, loaded);
}

TEST(Backup, AnInterruptedBackupResumesWhereItStopped) {
  ManagedCopier copier(2048 + 7 * kPart, CopierLayout(DiskKind::AutoPartition, 6, kPart));
  LoadAllKinds(copier);
  const std::string image = copier.File("backup.img");
  int pieces = 0;
  // Called while the backup runs; on the fifth call it requests an abort, part way through.
  copier.ui.onPendingMessages = [&] {
    if (++pieces == 5) AbortRequested = true;
  };
  BackupOptions options;
  options.mapInterval = 256;
  const BackupReport stopped = BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress(), options);
  // Removed before the second run so that run is not aborted too.
  copier.ui.onPendingMessages = nullptr;
  ASSERT_EQ(stopped.outcome, TransferOutcome::Aborted);
  ASSERT_GT(stopped.copied, 0u);
  ASSERT_LT(stopped.copied, stopped.plannedSectors);

  const BackupReport resumed = BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress(), options);
  ASSERT_EQ(resumed.outcome, TransferOutcome::Success) << resumed.error;
  EXPECT_TRUE(resumed.resumed);
  // A resumed run re-reads nothing the stopped run had copied: it reads planned minus copied
  // sectors.
  EXPECT_EQ(resumed.sectorsRead, resumed.plannedSectors - stopped.copied);
  EXPECT_EQ(resumed.copied, resumed.plannedSectors);
}

TEST(Backup, AResumedBackupTakesATitleSectorClearedSince) {
  ManagedCopier copier(2048 + 7 * kPart, CopierLayout(DiskKind::AutoPartition, 6, kPart));
  LoadAllKinds(copier);
  copier.Select(1);
  // The last sector of partition 1: its start plus its size, minus one.
  const int64_t title = int64_t{copier.SelectedRow().start} + copier.SelectedRow().sectors - 1;
  const std::vector<uint8_t> titled = testing::Pattern(kDiskSectorSize, 3);
  ASSERT_TRUE(
      copier.fixture.Disk().WriteRaw(static_cast<uint64_t>(title) * kDiskSectorSize, titled.data(), titled.size()));
  const std::string image = copier.File("backup.img");
  ASSERT_EQ(BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress()).outcome, TransferOutcome::Success);
  // Picks that sector out of the image file, whose offsets equal disk offsets.
  const auto sectorOf = [&](const std::vector<uint8_t>& bytes) {
    return std::vector<uint8_t>(bytes.begin() + title * kDiskSectorSize, bytes.begin() + (title + 1) * kDiskSectorSize);
  };
  ASSERT_EQ(sectorOf(testing::ReadWholeFile(image)), titled);
  const std::vector<uint8_t> zeros(kDiskSectorSize, 0);

  // After the first backup the sector becomes zeros, a change the resume must pick up even though
  // the map already lists this sector as copied.
  ASSERT_TRUE(
      copier.fixture.Disk().WriteRaw(static_cast<uint64_t>(title) * kDiskSectorSize, zeros.data(), zeros.size()));
  const BackupReport resumed = BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress());
  ASSERT_EQ(resumed.outcome, TransferOutcome::Success) << resumed.error;
  EXPECT_TRUE(resumed.resumed);
  // Without re-reading, the image would still hold the old pattern at this sector.
  EXPECT_EQ(sectorOf(testing::ReadWholeFile(image)), zeros);
}

TEST(Backup, ADiskNotYetReadIsRefusedWithNoFileMade) {
  // No images are loaded and ReadLayout is never called, so the catalogue has not read this disk.
  ManagedCopier copier(2048 + 7 * kPart, CopierLayout(DiskKind::AutoPartition, 6, kPart));
  const std::string image = copier.File("unread.img");
  const BackupReport r = BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress());
  EXPECT_EQ(r.outcome, TransferOutcome::Failed);
  EXPECT_NE(r.error.find("not been read"), std::string::npos) << r.error;
  // Refused before anything is made, so no image or map file is created.
  EXPECT_FALSE(std::filesystem::exists(image));
  EXPECT_FALSE(std::filesystem::exists(MapFileOf(image)));
}

TEST(Backup, RestoreRefusals) {
  testing::TempDir dir;
  const std::string image = dir.File("backup.img");
  {
    ManagedCopier source(2048 + 7 * kPart, CopierLayout(DiskKind::AutoPartition, 6, kPart));
    // A backup of the formatted but empty disk, taken once and shared by the three refusals below.
    ASSERT_TRUE(ThePartitionCatalogue().ReadLayout(0));
    ASSERT_EQ(BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress()).outcome,
              TransferOutcome::Success);
  }
  {
    SCOPED_TRACE("a smaller disk");
    // One sector short of the backed-up disk.
    testing::CopierDiskAtZero smaller(2048 + 7 * kPart - 1);
    testing::ScriptedUi ui;
    ui.answers = {kIdYes};
    const RestoreReport r = RestoreDisk(smaller.Address(), image, Progress());
    EXPECT_EQ(r.outcome, TransferOutcome::Failed);
    EXPECT_NE(r.error.find("fewer than"), std::string::npos) << r.error;
    EXPECT_TRUE(Writes(smaller).empty());
  }
  {
    SCOPED_TRACE("the user says No");
    testing::CopierDiskAtZero target(2048 + 7 * kPart);
    testing::ScriptedUi ui;
    // No at the warning box gives Declined, not Failed, and nothing is written.
    ui.answers = {kIdNo};
    EXPECT_EQ(RestoreDisk(target.Address(), image, Progress()).outcome, TransferOutcome::Declined);
    EXPECT_TRUE(Writes(target).empty());
  }
  {
    // Kept last: it rewrites the shared map with sector 0 marked Pending, which would turn the
    // earlier cases into this one.
    SCOPED_TRACE("an interrupted backup");
    std::string error;
    auto map = LoadMap(MapFileOf(image), error);
    ASSERT_TRUE(map) << error;
    map->Mark(0, 1, SectorStatus::Pending);
    ASSERT_TRUE(StoreMap(MapFileOf(image), *map, error)) << error;
    testing::CopierDiskAtZero target(2048 + 7 * kPart);
    testing::ScriptedUi ui;
    ui.answers = {kIdYes};
    const RestoreReport r = RestoreDisk(target.Address(), image, Progress());
    EXPECT_EQ(r.outcome, TransferOutcome::Failed);
    EXPECT_NE(r.error.find("incomplete"), std::string::npos) << r.error;
    EXPECT_TRUE(Writes(target).empty());
  }
}

// Traced: the three Mark calls split 100–149 into 100–109, 110–114 and 115–149, and the cover over
// 90–289 turns all of 100–149 to Copied. The last Mark then splits it into 100–109, 110 and
// 111–149. The 39-sector piece proves the Copied pieces were merged, and each piece keeps its
// range's fourth field.
TEST(BackupMap, MarkSplitsAndMergesAndTheTextRoundTrips) {
  BackupMap map;
  map.capacity = 1000;
  map.ranges = {{0, 16, SectorStatus::Pending, -1}, {100, 50, SectorStatus::Pending, 1}};
  map.Mark(0, 16, SectorStatus::Copied);
  map.Mark(110, 5, SectorStatus::Unreadable);
  map.Mark(90, 200, SectorStatus::Copied);  // sectors the map does not list stay unlisted
  map.Mark(110, 1, SectorStatus::Unreadable);
  const std::vector<MapRange> expected = {{0, 16, SectorStatus::Copied, -1},
                                          {100, 10, SectorStatus::Copied, 1},
                                          {110, 1, SectorStatus::Unreadable, 1},
                                          {111, 39, SectorStatus::Copied, 1}};
  EXPECT_EQ(map.ranges, expected);
  std::string error;
  // Formatting and parsing back gives the same ranges and capacity.
  const auto parsed = ParseMap(FormatMap(map), error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->ranges, expected);
  EXPECT_EQ(parsed->capacity, 1000u);

  // Every entry has four fields: start, count, status, and a number; the second case runs from 95
  // to 105 on a 100-sector disk.
  const char* broken[] = {
      "# imgmgr backup map\n# capacity 100\n50 10 + 1\n40 20 + 1\n",  // overlap
      "# imgmgr backup map\n# capacity 100\n95 10 + 1\n",             // beyond the disk
      "# imgmgr backup map\n# capacity 100\n5 10 x 1\n",              // unknown status
      "# imgmgr backup map\n5 10 + 1\n",                              // no capacity
      "# imgmgr backup map\n# capacity 4294967297\n5 10 + 1\n",       // beyond 32-bit LBAs
      "5 10 + 1\n",                                                   // not a map
  };
  // Each text is rejected.
  for (const char* text : broken) EXPECT_FALSE(ParseMap(text, error)) << text;
}

}  // namespace
}  // namespace imgmgr
