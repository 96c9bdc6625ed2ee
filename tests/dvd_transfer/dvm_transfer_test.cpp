// The .DVM load and export driven through the real handlers on emulated copier disks: round
// trips on every disk kind, the room rules, where the data lies, and every way a transfer
// can fail or be stopped.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>

#include "copier/copier_disk.h"
#include "dvd_transfer/dvm_format.h"
#include "manager/transfer_progress.h"
#include "support/cd_images.h"
#include "support/dvm_images.h"
#include "support/disk_cases.h"
#include "support/managed_copier.h"
#include "support/transfer_commands.h"
#include "transfer/transfer.h"

namespace imgmgr {
namespace {

namespace fs = std::filesystem;
using testing::CopierDiskAtZero;
using testing::CopierLayout;
using testing::DvdTracks;
using testing::DvmFile;
using testing::ManagedCopier;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

// The room rules below treat one partition of this many sectors as 1000 blocks of 4 sectors.
constexpr uint32_t kPart = testing::kDiskCasePartition;
// The number of 512-byte sectors in one GiB: 2,097,152 x 512 = 2^30.
constexpr uint32_t kGib = 2097152;
// These message texts are compared verbatim with the text of the boxes the handlers show.
const char* const kImported = "Import file successfully !";
const char* const kExported = "Export file successfully !";
const char* const kAborted = "Process has been aborted !";
const char* const kUnusable = "This file can not be used !\n\nPlease re-select file !";
const char* const kTooSmall = "This partition is too small to load !\n\nPlease select another partition !";
const char* const kNoRoom = "Not enough partition to write image file!";

using testing::DiskCase;
// These are the disk kinds the round trip runs over, each with its own sector count and partition
// count.
constexpr auto& kDisks = testing::kEveryDiskKind;

// Gives the first sector of partition row n. Automatic layouts count rows from 0 at 2048, SimpleFS
// asks the slot grid, and any other kind counts rows from 1, so row 2 of a fixed disk starts at
// 2048 + kPart.
uint32_t StartOf(DiskKind kind, int n) {
  switch (kind) {
    case DiskKind::AutoPartition: return 2048 + static_cast<uint32_t>(n) * kPart;
    case DiskKind::SimpleFs: return static_cast<uint32_t>(SlotGridStart(static_cast<uint64_t>(n)));
    default: return 2048 + static_cast<uint32_t>(n - 1) * kPart;
  }
}
// Gives the last sector of a span of `partitions` rows starting at row n. SimpleFS ignores the
// count and gives the slot's last sector.
int64_t EndOf(DiskKind kind, int n, int partitions = 1) {
  return kind == DiskKind::SimpleFs ? static_cast<int64_t>(SlotGridEnd(static_cast<uint64_t>(n)))
                                    : int64_t{StartOf(kind, n)} + int64_t{partitions} * kPart - 1;
}
// Gives the highest sector that table updates may write outside the image. The remaining kinds get
// -1, so every write of theirs must fall inside the image.
int64_t TablesEnd(DiskKind kind) {
  switch (kind) {
    case DiskKind::AutoPartition: return 15;  // RunCount changes store the layout block
    case DiskKind::SimpleFs: return 128;      // the slot table
    default: return -1;
  }
}

void ExpectWritesInside(const ManagedCopier& copier, DiskKind kind, int64_t first, int64_t last) {
  for (const auto& w : copier.Writes()) {
    // A write covers lba to lba + count - 1. It passes if it stays at or below the tables, or lies
    // wholly inside first..last.
    const int64_t end = int64_t{w.lba} + w.count - 1;
    EXPECT_TRUE(end <= TablesEnd(kind) || (w.lba >= first && end <= last))
        << "write of " << w.count << " at " << w.lba << " outside " << first << ".." << last;
  }
}

// The header as the copier keeps it: the complete DvdImageHeader and zeros to 2048 bytes.
void ExpectHeaderAt(const ManagedCopier& copier, uint32_t first, const DvdImageInfo& info) {
  // The expected bytes come from the same description through InfoToHeader and are compared with
  // the start of the 4 sectors read at `first`.
  DvdImageHeader expected;
  InfoToHeader(info, expected);
  const auto onDisk = copier.fixture.Read(first, 4);
  EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), onDisk.begin())) << "header at " << first;
  EXPECT_TRUE(std::all_of(onDisk.begin() + DvdImageHeader::kSize, onDisk.end(), [](uint8_t b) { return b == 0; }));
}

// Data sector commands: everything but the table, header and title-sector traffic.
std::vector<CopierDiskAtZero::SectorCommand> DataCommands(const std::vector<CopierDiskAtZero::SectorCommand>& all,
                                                          int64_t first) {
  std::vector<CopierDiskAtZero::SectorCommand> out;
  for (const auto& c : all) {
    // Single-sector commands count as title traffic. Data units never take one sector, since each
    // block is 4 sectors.
    if (c.lba <= 128 || c.lba == first || c.count == 1) continue;
    out.push_back(c);
  }
  return out;
}

bool SameCommands(const std::vector<CopierDiskAtZero::SectorCommand>& a,
                  const std::vector<CopierDiskAtZero::SectorCommand>& b) {
  // Only placement is compared, lba and count, so a load's writes and an export's reads can be
  // matched command by command.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.lba == y.lba && x.count == y.count;
         });
}

// Loads `file` into the selected row, confirming the description (and the replace question
// when asked for).
TransferOutcome Load(ManagedCopier& copier, const std::string& file, bool replace = false) {
  // The UI queues are consumed in order: the file dialog returns `file` and the description box
  // gets OK. Yes is queued only when a replace question is expected.
  copier.ui.boxes.clear();
  copier.ui.files = {file};
  copier.ui.answers = {kIdOk};
  if (replace) copier.ui.answers.push_back(kIdYes);
  return LoadDvm();
}

TransferOutcome Export(ManagedCopier& copier, const std::string& file) {
  copier.ui.boxes.clear();
  // Answers the caller has already queued are kept; the volume-set test relies on this to answer
  // the replace question.
  copier.ui.files = {file};
  return ExportDvm();
}

std::string LastBox(const ManagedCopier& copier) {
  return copier.ui.boxes.empty() ? std::string("<none>") : copier.ui.boxes.back().text;
}

// ---- Round trips ----

TEST(DvmTransfer, RoundTripsOnEveryDiskKind) {
  // One image has a single track and one has three; the tracks of 33, 1 and 70 blocks exercise
  // partial units.
  const DvdImageInfo single = DvdTracks(300, {300});
  const DvdImageInfo multi = DvdTracks(104, {33, 1, 70});
  for (const DiskCase& d : kDisks) {
    SCOPED_TRACE(d.name);
    ManagedCopier copier(d.sectors, CopierLayout(d.kind, d.count, kPart));
    // Row 2 is used on every kind, so the second image replaces the first in the same partition.
    const int n = 2;
    int image = 0;
    for (const DvdImageInfo& info : {single, multi}) {
      SCOPED_TRACE(info.trackCount);
      const std::vector<uint8_t> dvm = DvmFile(info, static_cast<uint32_t>(7 + image));
      const std::string in = copier.File("in" + std::to_string(image) + ".dvm");
      const std::string out = copier.File("out" + std::to_string(image) + ".dvm");
      WriteWholeFile(in, dvm);
      copier.Select(n);
      copier.ClearCommands();
      const size_t busyBefore = copier.ui.busyStates.size();
      // The second load finds row 2 in use, hence the replace answer when image > 0.
      ASSERT_EQ(Load(copier, in, image > 0), TransferOutcome::Success) << LastBox(copier);
      ++image;
      EXPECT_EQ(LastBox(copier), kImported);
      EXPECT_EQ(copier.ui.boxes.back().flags, 0x40u);
      // The first box is the track description that the OK answer confirms.
      EXPECT_EQ(copier.ui.boxes.front().text.rfind("DVD\n[Track Information]", 0), 0u);
      EXPECT_EQ(copier.ui.boxes.front().flags, 0x41u);
      EXPECT_EQ(copier.ui.dialogs.back().filter, "dvm File (*.dvm)|*.dvm");
      EXPECT_EQ(copier.ui.dialogs.back().defaultExtension, "*.dvm");

      const uint32_t first = StartOf(d.kind, n);
      // Load writes must stay inside row n or the table area.
      ExpectWritesInside(copier, d.kind, first, EndOf(d.kind, n));
      // Blank header first, complete header last: in between the partition reads as empty.
      const auto writes = copier.Writes();
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.front().lba, first);
      EXPECT_EQ(writes.front().count, 4);
      EXPECT_EQ(writes.back().lba, first) << "the commit is the last write";
      EXPECT_EQ(writes.back().count, 4);
      ExpectHeaderAt(copier, first, info);
      // The file's data follows its header. On disk the header takes 4 sectors, so the data starts
      // at first + 4 and runs for dataBytes / 512 sectors.
      const uint64_t dataBytes = dvm.size() - kDvmHeaderBytes;
      const auto onDisk = copier.fixture.Read(first + 4, dataBytes / 512);
      EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), dvm.begin() + kDvmHeaderBytes)) << "data at first + 4";
      const auto loadWrites = DataCommands(copier.Writes(), first);
      if (info.trackCount == 3) {
        // A track of 33 blocks moves as 32 + 1; the next track starts with a unit of its own.
        const std::vector<uint16_t> counts = {128, 4, 4, 128, 128, 24};
        // The third track of 70 = 32 + 32 + 6 blocks gives the last three counts; 6 x 4 = 24
        // sectors.
        ASSERT_EQ(loadWrites.size(), counts.size());
        for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(loadWrites[i].count, counts[i]) << i;
        // The counter names the tracks done as each track starts; the track gauge also
        // counts the last one, the overall gauge the blocks of the track under way.
        const std::vector<std::string> counters = {"0/3 Tracks", "0/3 Tracks", "1/3 Tracks", "2/3 Tracks"};
        // Only the last four counter texts are compared, because the first load has already added
        // its own.
        ASSERT_GE(copier.ui.tracksTexts.size(), counters.size());
        EXPECT_TRUE(std::equal(counters.begin(), counters.end(), copier.ui.tracksTexts.end() - 4));
        EXPECT_EQ(copier.ui.trackGauge.max, 3);
        EXPECT_EQ(copier.ui.trackGauge.position, 3);
        // The overall gauge runs to 70, the block count of the third track.
        EXPECT_EQ(copier.ui.progressGauge.max, 70);
        EXPECT_EQ(copier.ui.progressGauge.position, 70);
        EXPECT_EQ(copier.ui.busyStates.at(busyBefore), std::make_pair(true, true)) << "the verify box is offered";
      }
      // An automatic layout records a run count of 1 for the row.
      if (d.kind == DiskKind::AutoPartition) {
        EXPECT_EQ(copier.fixture.RunCountOnDisk(n), 1);
      }
      if (d.kind == DiskKind::SimpleFs) {
        // SimpleFS gives the image a one-slot chain whose owner is its own slot.
        EXPECT_EQ(copier.fixture.Slot(n).owner, n);
        EXPECT_EQ(copier.fixture.Slot(n).chainLength, 1);
      }
      const PartitionRow* row = copier.RowOf(n);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->usedStatus, "Used (DVD)");

      copier.Select(n);
      copier.ClearCommands();
      const size_t busyBeforeExport = copier.ui.busyStates.size();
      ASSERT_EQ(Export(copier, out), TransferOutcome::Success) << LastBox(copier);
      EXPECT_EQ(LastBox(copier), kExported);
      EXPECT_TRUE(copier.Writes().empty()) << "an export only reads";
      EXPECT_EQ(copier.ui.busyStates.at(busyBeforeExport), std::make_pair(true, false)) << "exports do not verify";
      // The exported file equals the loaded one byte for byte, and at the usual limit no second
      // volume is made.
      EXPECT_EQ(ReadWholeFile(out), dvm);
      EXPECT_FALSE(fs::exists(out + ".001"));
      EXPECT_TRUE(SameCommands(DataCommands(copier.Reads(), first), loadWrites))
          << "the export reads exactly what the load wrote";
    }
  }
}

TEST(DvmTransfer, VolumeSetsRoundTripAtASmallerLimit) {
  // Four units and a bit per file: the set of 300 blocks needs volumes 1 and 2.
  SetDvmVolumeLimitForTesting(kDvmHeaderBytes + 4 * 65536 + 4096);
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  const DvdImageInfo info = DvdTracks(300, {100, 1, 199});
  const std::vector<uint8_t> dvm = DvmFile(info, 3);
  const std::string source = copier.File("source.dvm");
  WriteWholeFile(source, dvm);
  copier.Select(1);
  ASSERT_EQ(Load(copier, source), TransferOutcome::Success) << LastBox(copier);
  copier.Select(1);
  const std::string set = copier.File("set.dvm");
  ASSERT_EQ(Export(copier, set), TransferOutcome::Success) << LastBox(copier);
  // The limit is set back to 0 before the files are checked.
  SetDvmVolumeLimitForTesting(0);

  // Units: 100 blocks = 3 x 32 + 4, then 1, then 199 = 6 x 32 + 7. The first file takes the
  // header, three full units and the units of 4 and 1 blocks (which still fit), and so on.
  const uint64_t sizes[] = {kDvmHeaderBytes + 3 * 65536 + 4 * 2048 + 2048, 4 * 65536, 2 * 65536 + 7 * 2048};
  // The first file holds header + 96 x 2048 + 4 x 2048 + 2048 = header + 206,848 bytes. Another
  // full unit would bring it to header + 272,384, past the limit of header + 266,240, so that unit
  // starts the next file.
  std::vector<uint8_t> joined;
  // The second file takes four units, 262,144 bytes, within the limit. The third holds the last
  // two full units and the 7-block unit.
  for (int v = 0; v < 3; ++v) {
    // Volume 0 is the chosen name itself; later volumes carry the name DvmVolumeName gives them.
    const std::string name = v == 0 ? set : DvmVolumeName(set, v);
    ASSERT_TRUE(fs::exists(name)) << name;
    EXPECT_EQ(fs::file_size(name), sizes[v]) << name;
    const auto part = ReadWholeFile(name);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  // Only volumes 1 and 2 follow the first file.
  EXPECT_FALSE(fs::exists(DvmVolumeName(set, 3)));
  EXPECT_EQ(joined, dvm);

  // And the set loads back into another partition, read across both boundaries.
  copier.Select(3);
  ASSERT_EQ(Load(copier, set), TransferOutcome::Success) << LastBox(copier);
  // The data in row 3 of this fixed disk must match the joined set.
  const auto onDisk = copier.fixture.Read(StartOf(DiskKind::Fixed, 3) + 4, (dvm.size() - kDvmHeaderBytes) / 512);
  EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), dvm.begin() + kDvmHeaderBytes));
}

// ---- Room rules ----

TEST(DvmTransfer, DualLayerImageSpansTwoFixedPartitions) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  // Above the single-layer limit by its size; its tracks carry 1510 blocks, more than one
  // partition of 1000 blocks holds.
  const DvdImageInfo info = DvdTracks(kSingleLayerSectors + 1, {1500, 10});
  const std::vector<uint8_t> dvm = DvmFile(info, 11);
  const std::string in = copier.File("dl.dvm");
  WriteWholeFile(in, dvm);
  copier.fixture.PutTitle(EndOf(DiskKind::Fixed, 3), {"KEPT", "", "", ""});
  copier.Select(2);
  copier.ClearCommands();
  ASSERT_EQ(Load(copier, in), TransferOutcome::Success) << LastBox(copier);
  // The last sector of the two-row span, EndOf(2, 2), is left out of the allowed writes; that is
  // where the title sits.
  ExpectWritesInside(copier, DiskKind::Fixed, StartOf(DiskKind::Fixed, 2), EndOf(DiskKind::Fixed, 2, 2) - 1);
  const PartitionRow* row = copier.RowOf(2);
  ASSERT_NE(row, nullptr);
  // The row reports the image as dual-layer across two slots.
  EXPECT_EQ(row->usedStatus, "Used (DVD DL)");
  EXPECT_EQ(row->slotCount, 2);
  EXPECT_EQ(row->title, "KEPT") << "the title sector at the end of the second partition is left alone";
  copier.Select(2);
  const std::string out = copier.File("dl-out.dvm");
  ASSERT_EQ(Export(copier, out), TransferOutcome::Success) << LastBox(copier);
  EXPECT_EQ(ReadWholeFile(out), dvm);
}

TEST(DvmTransfer, RoomRulesOfFixedDisks) {
  // Each case gives the image, its row, whether the next row holds a CD image first, and whether
  // the load is taken.
  struct Case {
    const char* name;
    DvdImageInfo info;
    int n;
    bool cdInNext;
    bool accepted;
  };
  // Row 6 is the last row. A dual-layer image needs the row after its own to be free. The data
  // rules count 4 sectors a block plus 4 header sectors and 1 title sector: 998 x 4 + 4 + 1 = 3997
  // fits in 4000 sectors, while 999 x 4 + 4 = 4000 leaves none for the title.
  const Case cases[] = {
      {"dual-layer in the last row", DvdTracks(kSingleLayerSectors + 1, {10}), 6, false, false},
      {"dual-layer before a CD image", DvdTracks(kSingleLayerSectors + 1, {10}), 2, true, false},
      {"dual-layer before an empty partition", DvdTracks(kSingleLayerSectors + 1, {10}), 2, false, true},
      {"single-layer at the limit", DvdTracks(kSingleLayerSectors, {10}), 6, false, true},
      {"above the largest image", DvdTracks(4927489, {10}), 2, false, false},
      // The track table brings more data than the partition holds, though the size is small.
      {"data beyond the partition", DvdTracks(100, {1000}), 2, false, false},
      {"the most data a partition holds beside header and title", DvdTracks(100, {998}), 2, false, true},
      {"one block more leaves no room for the title", DvdTracks(100, {999}), 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
    // The CD image goes at the start of row n + 1, the row a dual-layer image would also use.
    if (c.cdInNext) copier.fixture.PutCdImage(StartOf(DiskKind::Fixed, c.n + 1), testing::CdOfSize(100));
    const std::string in = copier.File("in.dvm");
    WriteWholeFile(in, DvmFile(c.info));
    copier.Select(c.n);
    copier.ClearCommands();
    const TransferOutcome outcome = Load(copier, in);
    if (c.accepted) {
      EXPECT_EQ(outcome, TransferOutcome::Success) << LastBox(copier);
      // An accepted load may spread into the next row, so a span of two rows is allowed.
      ExpectWritesInside(copier, DiskKind::Fixed, StartOf(DiskKind::Fixed, c.n), EndOf(DiskKind::Fixed, c.n, 2));
    } else {
      EXPECT_EQ(outcome, TransferOutcome::Failed);
      EXPECT_EQ(LastBox(copier), kTooSmall);
      EXPECT_EQ(copier.ui.boxes.back().flags, 0x10u);
      EXPECT_TRUE(copier.Writes().empty()) << "refused before anything is written";
    }
  }
}

TEST(DvmTransfer, AutoSpanImagesTakeAsManyPartitionsAsTheyNeed) {
  FormatOptions layout = CopierLayout(DiskKind::Fixed, 8, kPart);
  // With autoSpan the rows start at kAutoSpanMarker rather than 2048, so row 2 starts at
  // kAutoSpanMarker + kPart.
  layout.autoSpan = true;
  // The disk has seven partitions after the marker.
  const uint64_t sectors = kAutoSpanMarker + 7 * kPart;
  {
    ManagedCopier copier(sectors, layout);
    const DvdImageInfo info = DvdTracks(2500, {2500});  // three partitions of 1000 blocks
    const std::vector<uint8_t> dvm = DvmFile(info, 5);
    const std::string in = copier.File("span.dvm");
    WriteWholeFile(in, dvm);
    copier.Select(2);
    copier.ClearCommands();
    ASSERT_EQ(Load(copier, in), TransferOutcome::Success) << LastBox(copier);
    const uint32_t first = kAutoSpanMarker + kPart;
    // 2500 blocks are 10,000 sectors, which with the header need three partitions. The last sector
    // of the three is excluded from the allowed writes.
    ExpectWritesInside(copier, DiskKind::Fixed, first, int64_t{first} + 3 * kPart - 2);
    // The row then reports three slots.
    EXPECT_EQ(copier.RowOf(2)->slotCount, 3);
    copier.Select(2);
    const std::string out = copier.File("span-out.dvm");
    ASSERT_EQ(Export(copier, out), TransferOutcome::Success) << LastBox(copier);
    EXPECT_EQ(ReadWholeFile(out), dvm);
  }
  struct Refusal {
    const char* name;
    DvdImageInfo info;
    int cdAt;  // partition given a CD image first, or 0
  };
  const Refusal refusals[] = {
      {"a CD image two partitions on", DvdTracks(2500, {2500}), 4},
      // 2000 blocks fill two partitions exactly: header and title no longer fit.
      {"blocks filling the partitions exactly", DvdTracks(2000, {2000}), 0},
      {"more than the partitions that follow", DvdTracks(6500, {10}), 0},
  };
  // The third refusal goes by size: 6500 blocks are 26,000 sectors, more than the six partitions
  // from row 2 to the end of the disk hold.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    ManagedCopier copier(sectors, layout);
    // Row cdAt starts at kAutoSpanMarker + (cdAt - 1) x kPart, so a cdAt of 4 lies in the third
    // partition the image would need.
    if (r.cdAt) copier.fixture.PutCdImage(kAutoSpanMarker + uint32_t(r.cdAt - 1) * kPart, testing::CdOfSize(10));
    const std::string in = copier.File("in.dvm");
    WriteWholeFile(in, DvmFile(r.info));
    copier.Select(2);
    copier.ClearCommands();
    EXPECT_EQ(Load(copier, in), TransferOutcome::Failed);
    EXPECT_EQ(LastBox(copier), kTooSmall);
    EXPECT_TRUE(copier.Writes().empty());
  }
}

TEST(DvmTransfer, AutoPartitionRunsCoverTheImageAndItsData) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::AutoPartition, 6, kPart));
  // (4 x 2500 + 152) / 4000 + 1 = 3 partitions.
  const DvdImageInfo info = DvdTracks(2500, {1200, 1300});
  const std::vector<uint8_t> dvm = DvmFile(info, 9);
  const std::string in = copier.File("run.dvm");
  WriteWholeFile(in, dvm);
  copier.Select(1);
  copier.ClearCommands();
  ASSERT_EQ(Load(copier, in), TransferOutcome::Success) << LastBox(copier);
  // The writes stay inside partitions 1 to 3, less the run's last sector.
  ExpectWritesInside(copier, DiskKind::AutoPartition, StartOf(DiskKind::AutoPartition, 1),
                     EndOf(DiskKind::AutoPartition, 1, 3) - 1);
  // The three partitions of the run store 3, 2 and 1 in turn, and partition 4 stays at 0.
  EXPECT_EQ(copier.fixture.RunCountOnDisk(1), 3);
  EXPECT_EQ(copier.fixture.RunCountOnDisk(2), 2);
  EXPECT_EQ(copier.fixture.RunCountOnDisk(3), 1);
  EXPECT_EQ(copier.fixture.RunCountOnDisk(4), 0);
  copier.Select(1);
  const std::string out = copier.File("run-out.dvm");
  ASSERT_EQ(Export(copier, out), TransferOutcome::Success) << LastBox(copier);
  EXPECT_EQ(ReadWholeFile(out), dvm);

  // A one-track image whose track runs past its size: the run is sized for the data.
  const DvdImageInfo longTrack = DvdTracks(100, {1500});
  const std::vector<uint8_t> longDvm = DvmFile(longTrack, 10);
  // The same input path is reused with the new contents.
  WriteWholeFile(in, longDvm);
  // By the formula above, (4 x 1500 + 152) / 4000 + 1 = 2 partitions: the track's 1500 blocks
  // count, not the size of 100.
  copier.Select(4);
  copier.ClearCommands();
  ASSERT_EQ(Load(copier, in), TransferOutcome::Success) << LastBox(copier);
  EXPECT_EQ(copier.fixture.RunCountOnDisk(4), 2);
  ExpectWritesInside(copier, DiskKind::AutoPartition, StartOf(DiskKind::AutoPartition, 4),
                     EndOf(DiskKind::AutoPartition, 4, 2) - 1);
  copier.Select(4);
  ASSERT_EQ(Export(copier, out), TransferOutcome::Success) << LastBox(copier);
  EXPECT_EQ(ReadWholeFile(out), longDvm);

  // A run of two from partition 0 would reach into the first image's run.
  copier.Select(0);
  copier.ClearCommands();
  EXPECT_EQ(Load(copier, in), TransferOutcome::Failed);
  EXPECT_EQ(LastBox(copier), kTooSmall);
  EXPECT_TRUE(copier.Writes().empty());
}

// ---- SimpleFS chains ----

// Slot `j` made a one-slot chain of its own, so that allocations walk past it.
void OccupySlot(ManagedCopier& copier, int j) {
  // Owner j, chain length 1 and sequence 1 mark slot j as the head of a chain of its own.
  SlotEntry slot = copier.fixture.Slot(j);
  slot.owner = static_cast<uint16_t>(j);
  slot.chainLength = 1;
  slot.sequence = 1;
  copier.fixture.SetSlot(j, slot);
}

TEST(DvmTransfer, NonAdjacentChainContinuesInTheSecondExtent) {
  // The disk has six GiB plus 128 sectors, laid out as six SimpleFS slots.
  ManagedCopier copier(6 * uint64_t{kGib} + 128, CopierLayout(DiskKind::SimpleFs, 6, 0));
  // With slot 3 taken, slot 2's chain cannot continue into slot 3; the load has to allocate a
  // later slot, and the test expects slot 4.
  OccupySlot(copier, 3);
  // One track a little over 1 GiB, so that the chain has two extents: the first takes the
  // units up to e + 2,096,899 (16,382 of them), the rest goes to the start of the second.
  const uint64_t firstExtentBlocks = 16382 * 32;
  // The 104 blocks beyond the first extent's 16,382 units go into the second extent.
  const uint64_t blocks = firstExtentBlocks + 104;
  const DvdImageInfo info = DvdTracks(static_cast<uint32_t>(blocks), {static_cast<int32_t>(blocks)});
  // Only these block indices are checked on disk through MarkedBlock: the first two, the last of
  // the first extent, the first of the second, and the very last.
  const std::vector<uint64_t> marks = {0, 1, firstExtentBlocks - 1, firstExtentBlocks, blocks - 1};
  const std::string in = copier.File("chain.dvm");
  testing::WriteSparseDvm(in, info, marks);
  copier.Select(2);
  copier.ClearCommands();
  ASSERT_EQ(Load(copier, in), TransferOutcome::Success) << LastBox(copier);

  // Slot 2 is the chain's head, and slot 4 holds its second extent.
  const int64_t e = SlotGridStart(2), second = SlotGridStart(4);
  ExpectHeaderAt(copier, static_cast<uint32_t>(e), info);
  EXPECT_EQ(copier.fixture.Read(e + 4, 4), testing::MarkedBlock(0));
  EXPECT_EQ(copier.fixture.Read(e + 4 + 4 * (firstExtentBlocks - 1), 4), testing::MarkedBlock(firstExtentBlocks - 1));
  // 4 + 16,382 x 32 x 4 = 2,096,900, the mark where the first extent stops.
  EXPECT_EQ(e + 4 + 4 * firstExtentBlocks, e + 2096900);
  EXPECT_EQ(copier.fixture.Read(second, 4), testing::MarkedBlock(firstExtentBlocks));
  EXPECT_EQ(copier.fixture.Read(second + 4 * 103, 4), testing::MarkedBlock(blocks - 1));
  for (const auto& w : copier.Writes()) {
    const int64_t end = int64_t{w.lba} + w.count - 1;
    // Each write must lie in the first extent below the mark, inside slot 4, or in the table area.
    const bool inFirst = w.lba >= e && end <= e + 2096899;
    const bool inSecond = w.lba >= second && end <= static_cast<int64_t>(SlotGridEnd(4));
    EXPECT_TRUE(end <= 128 || inFirst || inSecond) << w.count << " at " << w.lba;
  }
  EXPECT_EQ(copier.fixture.Slot(2).next, 4);
  EXPECT_EQ(copier.fixture.Slot(4).owner, 2);
  EXPECT_EQ(copier.fixture.Slot(3).owner, 3) << "the other chain keeps its slot";
  const auto loadWrites = DataCommands(copier.Writes(), e);

  copier.Select(2);
  copier.ClearCommands();
  const std::string out = copier.File("chain-out.dvm");
  ASSERT_EQ(Export(copier, out), TransferOutcome::Success) << LastBox(copier);
  EXPECT_TRUE(testing::SameFileContents(in, out));
  // The export reads the same pieces the load wrote, including the jump to slot 4.
  EXPECT_TRUE(SameCommands(DataCommands(copier.Reads(), e), loadWrites));
}

TEST(DvmTransfer, ChainsHoldHeaderAndTitleBesideTheData) {
  // 1 GiB of data fills one slot by its byte count; header and title need a second.
  const DvdImageInfo info = DvdTracks(524288, {524288});
  {
    ManagedCopier copier(6 * uint64_t{kGib} + 128, CopierLayout(DiskKind::SimpleFs, 6, 0));
    const std::string in = copier.File("big.dvm");
    testing::WriteSparseDvm(in, info, {0, 524287});
    copier.Select(2);
    copier.ClearCommands();
    ASSERT_EQ(Load(copier, in), TransferOutcome::Success) << LastBox(copier);
    // 524,288 blocks x 4 = 2,097,152 sectors, one whole slot, so the 4 header sectors and the
    // title push the chain to two slots.
    EXPECT_EQ(copier.fixture.Slot(2).chainLength, 2);
    // The last block starts 4 + 4 x 524,287 = 2,097,152 sectors after the slot start, one GiB of
    // sectors in.
    EXPECT_EQ(copier.fixture.Read(SlotGridStart(2) + 4 + 4 * uint64_t{524287}, 4), testing::MarkedBlock(524287));
  }
  {
    // Only slot 2 is free: refused before anything is written.
    ManagedCopier copier(6 * uint64_t{kGib} + 128, CopierLayout(DiskKind::SimpleFs, 6, 0));
    for (int j : {1, 3, 4, 5}) OccupySlot(copier, j);
    const std::string in = copier.File("big.dvm");
    // No marks are needed because nothing should be written.
    testing::WriteSparseDvm(in, info, {});
    copier.Select(2);
    copier.ClearCommands();
    EXPECT_EQ(Load(copier, in), TransferOutcome::Failed);
    EXPECT_EQ(LastBox(copier), kNoRoom);
    EXPECT_TRUE(copier.Writes().empty());
    // The refused allocation leaves slot 2 without a chain.
    EXPECT_EQ(copier.fixture.Slot(2).chainLength, 0);
    EXPECT_EQ(copier.fixture.Slot(3).owner, 3) << "the other image keeps its slot";
  }
}

// ---- Stopping and failing loads ----

TEST(DvmTransfer, LoadRefusesFilesItCannotUse) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool notDvm;  // message 136; otherwise the read-error message
    const char* reason;  // the message's second line begins with it
  };
  std::vector<uint8_t> wrongSignature = DvmFile(DvdTracks(10, {10}));
  // Changing the first byte breaks the signature.
  wrongSignature[0] = 'X';
  const auto headerOnly = DvdTracks(10, {10}).ToBytes();
  std::vector<uint8_t> tooManyTracks(headerOnly.begin(), headerOnly.end());
  // This header-only file has a track count of 100 written at byte 32. It is refused as unusable,
  // not as data ending early.
  tooManyTracks[32] = 100;
  const std::vector<uint8_t> whole = DvmFile(DvdTracks(10, {10}));
  DvdImageInfo backwards = DvdTracks(10, {10, 5});
  // The end lies two below the start, because start - 1 would be an allowed empty track.
  backwards.trackEnd[1] = backwards.trackStart[1] - 2;
  // 4123 bytes is one short of the 4124-byte header, so this file fails as a read and the message
  // names both byte counts.
  const Case cases[] = {
      {"wrong signature", wrongSignature, true, "not a DVM file: header does not begin with \"RUDEDEVUR IMAGE 1.00\""},
      {"100 tracks", tooManyTracks, true, "not a usable DVM file: "},
      {"a track ending before it starts", DvmFile(backwards), true, "not a usable DVM file: "},
      {"a header of 4123 bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + 4123), false,
       "file shorter than its header: 4123 of 4124 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
    const std::string in = copier.File("bad.dvm");
    WriteWholeFile(in, c.file);
    copier.Select(1);
    copier.ClearCommands();
    EXPECT_EQ(Load(copier, in), TransferOutcome::Failed);
    ASSERT_EQ(copier.ui.boxes.size(), 1u) << "no description is shown";
    // Unusable files get the re-select message; the short file gets the read-error text naming its
    // path.
    EXPECT_EQ(LastBox(copier), c.notDvm ? kUnusable : "Can't read '" + in + "'\n\nProcess abort !");
    // Only the start of the second line is compared.
    EXPECT_EQ(copier.ui.boxes.back().notes.reason.rfind(c.reason, 0), 0u) << copier.ui.boxes.back().notes.reason;
    EXPECT_EQ(copier.ui.boxes.back().flags, 0x10u);
    EXPECT_TRUE(copier.Writes().empty());
  }
}

TEST(DvmTransfer, DataEndingEarlyLeavesThePartitionEmpty) {
  // 200 blocks in one track make seven units: six full and one of 8 blocks.
  const DvdImageInfo info = DvdTracks(200, {200});
  const std::vector<uint8_t> dvm = DvmFile(info);
  struct Case {
    const char* name;
    bool split;  // data continued in disc.dvm.001, which is then missing
  };
  for (const Case c : {Case{"short data", false}, Case{"missing volume", true}}) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
    // Row 1 already holds a DVD image, so each load answers the replace question.
    copier.fixture.PutDvdImage(StartOf(DiskKind::Fixed, 1), DvdTracks(5, {5}));
    const std::string in = copier.File("disc.dvm");
    // kept is the header plus 104 blocks. Units 1 to 3 make 96 blocks, and the fourth unit ends
    // after 8 of its 32 blocks.
    const size_t kept = kDvmHeaderBytes + 100 * 2048 + 8192;  // a unit breaks off inside
    WriteWholeFile(in, std::vector<uint8_t>(dvm.begin(), dvm.begin() + static_cast<ptrdiff_t>(kept)));
    if (c.split) {
      WriteWholeFile(DvmVolumeName(in, 1), std::vector<uint8_t>(dvm.begin() + static_cast<ptrdiff_t>(kept), dvm.end()));
    }
    copier.Select(1);
    copier.ClearCommands();
    if (c.split) {
      // The set loads while volume 1 exists. Removing it afterwards makes the next load run out at
      // the same byte.
      ASSERT_EQ(Load(copier, in, true), TransferOutcome::Success) << "the complete set loads";
      copier.Select(1);
      fs::remove(DvmVolumeName(in, 1));
    }
    EXPECT_EQ(Load(copier, in, true), TransferOutcome::Failed);
    EXPECT_EQ(LastBox(copier), "Can't read '" + in + "'\n\nProcess abort !") << "the first file is named";
    EXPECT_EQ(copier.ui.boxes.back().notes.reason.rfind("file set shorter than its header says: it ends in track 1", 0),
              0u)
        << copier.ui.boxes.back().notes.reason;
    // The blank header written first stays, so the row reads as empty rather than as the old
    // image.
    EXPECT_EQ(copier.KindOnDisk(StartOf(DiskKind::Fixed, 1)), ImageKind::NoImage);
    // Everything up to the break was written.
    const auto onDisk = copier.fixture.Read(StartOf(DiskKind::Fixed, 1) + 4, 96 * 4);
    // 96 blocks x 4 sectors are compared: the three units completed before the break.
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), dvm.begin() + kDvmHeaderBytes));
  }
}

TEST(DvmTransfer, DecliningChangesNothing) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  // Row 1 starts with a DVD image so that the replace question appears in the third case.
  copier.fixture.PutDvdImage(StartOf(DiskKind::Fixed, 1), DvdTracks(5, {5}));
  const std::string in = copier.File("in.dvm");
  WriteWholeFile(in, DvmFile(DvdTracks(10, {10})));
  struct Case {
    const char* name;
    std::deque<std::optional<std::string>> files;
    std::deque<int> answers;
    size_t boxes;
  };
  // A nullopt file is a cancelled dialog. Answers are used in order, so {kIdOk, kIdNo} confirms
  // the description and refuses the replace question.
  const Case cases[] = {
      {"file dialog cancelled", {std::nullopt}, {}, 0},
      {"Cancel to the description", {in}, {kIdCancel}, 1},
      {"No to the replace question", {in}, {kIdOk, kIdNo}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    copier.Select(1);
    copier.ClearCommands();
    copier.ui.boxes.clear();
    copier.ui.files = c.files;
    copier.ui.answers = c.answers;
    EXPECT_EQ(LoadDvm(), TransferOutcome::Declined);
    EXPECT_EQ(copier.ui.boxes.size(), c.boxes) << "no message follows";
    EXPECT_TRUE(copier.Writes().empty());
    // The old image survives every way of declining.
    EXPECT_EQ(copier.KindOnDisk(StartOf(DiskKind::Fixed, 1)), ImageKind::DvdImage);
  }
  // The last box of the last case is the replace question.
  EXPECT_EQ(copier.ui.boxes.back().text, "This partition has been used !\n\nDo you want to replace it ?");
  EXPECT_EQ(copier.ui.boxes.back().flags, 0x124u);
}

TEST(DvmTransfer, AbortDuringTheFirstTrackLeavesNoImage) {
  for (const DiskCase& d : {kDisks[0], kDisks[3]}) {
    SCOPED_TRACE(d.name);
    ManagedCopier copier(d.sectors, CopierLayout(d.kind, d.count, kPart));
    const std::string in = copier.File("in.dvm");
    WriteWholeFile(in, DvmFile(DvdTracks(300, {200, 100})));
    const int n = 2;
    const uint32_t first = StartOf(d.kind, n);
    copier.Select(n);
    copier.ClearCommands();
    int served = 0;
    // Yes is queued before the click so that the abort's confirmation is answered.
    copier.ui.onPendingMessages = [&] {
      if (++served == 2) {
        copier.ui.answers.push_back(kIdYes);
        BTN_AbortClick();
      }
    };
    EXPECT_EQ(Load(copier, in), TransferOutcome::Aborted);
    // Cleared because the callback captures locals by reference that are gone after this
    // iteration.
    copier.ui.onPendingMessages = nullptr;
    EXPECT_EQ(LastBox(copier), kAborted);
    EXPECT_EQ(DataCommands(copier.Writes(), first).size(), 2u) << "the loop stops at the next unit boundary";
    EXPECT_EQ(copier.KindOnDisk(first), ImageKind::NoImage);
    if (d.kind == DiskKind::SimpleFs) {
      EXPECT_EQ(copier.fixture.Slot(n).chainLength, 0) << "the chain is released";
      // The header and title sectors of the slot are zeroed when the chain is released.
      const auto header = copier.fixture.Read(first, 4);
      EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; }));
      const auto title = copier.fixture.Read(SlotGridEnd(n), 1);
      EXPECT_TRUE(std::all_of(title.begin(), title.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

TEST(DvmTransfer, FailingWriteShowsOnlyTheCommandsMessage) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  const std::string in = copier.File("in.dvm");
  WriteWholeFile(in, DvmFile(DvdTracks(300, {300})));
  copier.Select(1);
  // The blank header is the first write, the first unit the second; fail the third.
  copier.fixture.Disk().InjectFault({InjectedFault::On::Write, 3, 3, 0x0C, 0});
  EXPECT_EQ(Load(copier, in), TransferOutcome::Failed);
  const std::string last = LastBox(copier);
  EXPECT_NE(last, kImported);
  EXPECT_NE(last, kAborted);
  // No box starting with "Import" appears, whether for success or anything else.
  EXPECT_EQ(testing::BoxesStartingWith(copier.ui, "Import"), 0);
  // The blank header written first leaves the row empty.
  EXPECT_EQ(copier.KindOnDisk(StartOf(DiskKind::Fixed, 1)), ImageKind::NoImage);
}

TEST(DvmTransfer, VerifyTickedHalfwayChecksTheRemainingUnits) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  const std::string in = copier.File("in.dvm");
  WriteWholeFile(in, DvmFile(DvdTracks(160, {160})));  // five units
  const uint32_t first = StartOf(DiskKind::Fixed, 1);
  copier.Select(1);
  copier.ClearCommands();
  int served = 0;
  // Verify is ticked from the second pump onward, so only later units are read back.
  copier.ui.onPendingMessages = [&] { copier.ui.verify = ++served >= 2; };
  ASSERT_EQ(Load(copier, in), TransferOutcome::Success) << LastBox(copier);
  copier.ui.onPendingMessages = nullptr;
  copier.ui.verify = false;
  // Units 3, 4 and 5 are read back; units 1 and 2 are not.
  std::vector<uint32_t> readBack;
  for (const auto& r : copier.Reads()) {
    // Reads inside the data area are the verify read-backs; the header and table reads lie outside
    // it.
    if (r.lba >= first + 4 && r.lba < first + 4 + 160 * 4) readBack.push_back(r.lba);
  }
  // Units 3 to 5 start at first + 4 + 2 x 128, 3 x 128 and 4 x 128.
  EXPECT_EQ(readBack, (std::vector<uint32_t>{first + 4 + 2 * 128, first + 4 + 3 * 128, first + 4 + 4 * 128}));
}

TEST(DvmTransfer, VerifyDifferenceStopsTheLoad) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  const std::string in = copier.File("in.dvm");
  WriteWholeFile(in, DvmFile(DvdTracks(160, {160})));
  const uint32_t first = StartOf(DiskKind::Fixed, 1);
  // Sector first + 4 + 133 lies in the second unit, which spans first + 4 + 128 to first + 4 +
  // 255.
  copier.CorruptReadsOf(first + 4 + 128 + 5);
  copier.Select(1);
  copier.ClearCommands();
  copier.ui.verify = true;
  EXPECT_EQ(Load(copier, in), TransferOutcome::Failed);
  copier.ui.verify = false;
  EXPECT_EQ(LastBox(copier).rfind("Verify data error !", 0), 0u) << LastBox(copier);
  EXPECT_EQ(DataCommands(copier.Writes(), first).size(), 2u) << "stopped at the unit that differed";
  // The stopped load leaves the row empty.
  EXPECT_EQ(copier.KindOnDisk(first), ImageKind::NoImage);
}

// ---- Exports ----

TEST(DvmTransfer, ExportOfATrackCountZeroHeaderWritesOneTrack) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  // The track count of 0 is stored as it is; the export has to fill in the one track.
  DvdImageInfo stored = DvdTracks(50, {});
  stored.discType = static_cast<int32_t>(DiscTypeCode::DvdPlusR);
  const uint32_t first = StartOf(DiskKind::Fixed, 1);
  copier.fixture.PutDvdImage(first, stored);
  // 50 blocks of patterned data follow the 4 header sectors.
  const std::vector<uint8_t> data = testing::Pattern(50 * 2048, 4);
  copier.fixture.Write(first + 4, data);
  copier.Select(1);
  const std::string out = copier.File("zero.dvm");
  ASSERT_EQ(Export(copier, out), TransferOutcome::Success) << LastBox(copier);
  const auto file = ReadWholeFile(out);
  ASSERT_EQ(file.size(), kDvmHeaderBytes + data.size());
  DvdImageInfo header;
  ASSERT_TRUE(DvdImageInfo::FromBytes(file, header));
  EXPECT_EQ(header.trackCount, 1);
  EXPECT_EQ(header.trackStart[0], 0);
  EXPECT_EQ(header.trackEnd[0], 49);
  // Disc type 100 is written for the track-count-zero header, the same value ParseDvmHeader
  // reports for it.
  EXPECT_EQ(header.discType, 100);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + kDvmHeaderBytes));
}

TEST(DvmTransfer, ExportRefusesPartitionsWithoutAUsableImage) {
  struct Case {
    const char* name;
    std::function<void(ManagedCopier&, uint32_t)> prepare;
  };
  const Case cases[] = {
      {"no image", [](ManagedCopier&, uint32_t) {}},
      {"a CD image", [](ManagedCopier& c, uint32_t first) { c.fixture.PutCdImage(first, testing::CdOfSize(10)); }},
      {"100 tracks",
       [](ManagedCopier& c, uint32_t first) {
         c.fixture.PutDvdImage(first, DvdTracks(10, {10}));
         // 100 is written straight into the stored header's track-count byte, kTrackCountOffset
         // bytes into the first sector.
         c.fixture.WriteByte(uint64_t{first} * 512 + DvdImageHeader::kTrackCountOffset, 100);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
    c.prepare(copier, StartOf(DiskKind::Fixed, 1));
    copier.Select(1);
    const std::string out = copier.File("out.dvm");
    // A file already sits at the output path, and a refused export must leave it unchanged.
    WriteWholeFile(out, {1, 2, 3});
    EXPECT_EQ(Export(copier, out), TransferOutcome::Failed);
    EXPECT_EQ(LastBox(copier), kUnusable);
    EXPECT_EQ(ReadWholeFile(out), (std::vector<uint8_t>{1, 2, 3})) << "the file of that name is left alone";
  }
}

// A partition holding a patterned image of `blocks` blocks in one track.
void PutImage(ManagedCopier& copier, uint32_t first, int32_t blocks) {
  // The image has one track of `blocks` blocks, and the pattern fills the data area from first +
  // 4.
  copier.fixture.PutDvdImage(first, DvdTracks(static_cast<uint32_t>(blocks), {blocks}));
  copier.fixture.Write(first + 4, testing::Pattern(size_t(blocks) * 2048, 6));
}

TEST(DvmTransfer, FailedOrAbortedExportsLeaveNoFiles) {
  struct Case {
    const char* name;
    TransferOutcome outcome;
    bool writeError;  // message 123 naming the first file; otherwise no message or 121
  };
  const Case cases[] = {
      {"abort in the second volume", TransferOutcome::Aborted, false},
      {"volume 2 cannot be created", TransferOutcome::Failed, true},
      {"a disk read fails", TransferOutcome::Failed, false},
      {"the file system refuses a write", TransferOutcome::Failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
    PutImage(copier, StartOf(DiskKind::Fixed, 1), 300);
    copier.Select(1);
    const std::string out = copier.File("disc.dvm");
    // With three units per file, 300 blocks make ten units, in files of 3, 3, 3 and 1 units.
    SetDvmVolumeLimitForTesting(kDvmHeaderBytes + 3 * 65536);  // three units per file
    int served = 0;
    rlimit saved{};
    const std::string name = c.name;
    if (name == "abort in the second volume") {
      copier.ui.onPendingMessages = [&] {
        if (++served == 5) {
          copier.ui.answers.push_back(kIdYes);
          BTN_AbortClick();
        }
      };
    } else if (name == "volume 2 cannot be created") {
      // A directory named like volume 2 makes creating that file fail.
      fs::create_directory(DvmVolumeName(out, 2));
    } else if (name == "a disk read fails") {
      copier.fixture.Disk().InjectFault({InjectedFault::On::Read, 6, 3, 0x11, 0});
    } else {
      // Past 100,000 bytes the file system refuses to grow the file.
      std::signal(SIGXFSZ, SIG_IGN);
      // SIGXFSZ is ignored first, so going past the limit makes the write fail instead of ending
      // the process. The old limit is saved for restoring.
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
      rlimit small = saved;
      // 100,000 bytes is less than the first file's header plus three units, so the refusal comes
      // inside the first file.
      small.rlim_cur = 100000;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const TransferOutcome outcome = Export(copier, out);
    if (name == "the file system refuses a write") {
      // The limit is restored right after the export so the rest of the run is not limited.
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    }
    copier.ui.onPendingMessages = nullptr;
    SetDvmVolumeLimitForTesting(0);

    EXPECT_EQ(outcome, c.outcome);
    if (c.writeError) {
      EXPECT_EQ(LastBox(copier), "Can't write '" + out + "'\n\nProcess abort !");
    } else if (c.outcome == TransferOutcome::Aborted) {
      EXPECT_EQ(LastBox(copier), kAborted);
      // Exactly five pumps ran: no further pump came after the abort.
      EXPECT_EQ(served, 5);
    } else {
      // A failed disk read shows neither an Export box nor a Can't message.
      EXPECT_EQ(testing::BoxesStartingWith(copier.ui, "Export"), 0);
      EXPECT_EQ(testing::BoxesStartingWith(copier.ui, "Can't"), 0);
    }
    // Volume 2 is not checked, because one case leaves a directory of that name.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(DvmVolumeName(out, 1)));
    EXPECT_FALSE(fs::exists(DvmVolumeName(out, 3)));
  }
}

TEST(DvmTransfer, ExportOverAnExistingSetAsksAboutItsVolumesAndKeepsThemUntilDone) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  PutImage(copier, StartOf(DiskKind::Fixed, 1), 300);  // ten units: files of 3, 3, 3 and 1
  copier.Select(1);
  const std::string out = copier.File("disc.dvm");
  // Old files exist at volumes 0, 1, 2 and 5, while the new set needs volumes 0 to 3.
  const std::vector<std::string> names = {out, DvmVolumeName(out, 1), DvmVolumeName(out, 2), DvmVolumeName(out, 5)};
  for (const std::string& name : names) WriteWholeFile(name, std::vector<uint8_t>(10, 7));
  // This holds while all four old files keep their ten bytes and no volume 3 has appeared.
  const auto untouched = [&] {
    for (const std::string& name : names) {
      if (ReadWholeFile(name) != std::vector<uint8_t>(10, 7)) return false;
    }
    return !fs::exists(DvmVolumeName(out, 3));
  };
  SetDvmVolumeLimitForTesting(kDvmHeaderBytes + 3 * 65536);

  // No: nothing is written.
  copier.ui.answers = {kIdNo};
  EXPECT_EQ(Export(copier, out), TransferOutcome::Declined);
  ASSERT_EQ(copier.ui.boxes.size(), 1u);
  // The question names only the volumes that exist and that the new set would write, 1 and 2;
  // neither the base name nor volume 5 is listed.
  EXPECT_EQ(copier.ui.boxes[0].text, "These volume files of the set already exist:\n" + names[1] + "\n" + names[2] +
                                         "\n\nDo you want to replace them?");
  EXPECT_TRUE(untouched());

  // Yes, then Abort in the second volume: the old set is still there as it was.
  int served = 0;
  // Yes answers the volume question, and the callback pushes a second Yes for the abort question.
  copier.ui.answers = {kIdYes};
  copier.ui.onPendingMessages = [&] {
    if (++served == 5) {
      copier.ui.answers.push_back(kIdYes);
      BTN_AbortClick();
    }
  };
  EXPECT_EQ(Export(copier, out), TransferOutcome::Aborted);
  copier.ui.onPendingMessages = nullptr;
  // The aborted export leaves the old set exactly as it was.
  EXPECT_TRUE(untouched());

  // Yes, to the end: the new set replaces the old one; a volume it does not need stays.
  copier.ui.answers = {kIdYes};
  EXPECT_EQ(Export(copier, out), TransferOutcome::Success);
  SetDvmVolumeLimitForTesting(0);
  // The new sizes are the header plus 3 units, three units in volume 2, and the last 12 blocks
  // (300 - 9 x 32) in volume 3.
  EXPECT_EQ(fs::file_size(out), kDvmHeaderBytes + 3 * 65536);
  EXPECT_EQ(fs::file_size(DvmVolumeName(out, 2)), 3 * 65536u);
  EXPECT_EQ(fs::file_size(DvmVolumeName(out, 3)), 12 * 2048u);
  EXPECT_EQ(ReadWholeFile(DvmVolumeName(out, 5)), std::vector<uint8_t>(10, 7));
}

}  // namespace
}  // namespace imgmgr
