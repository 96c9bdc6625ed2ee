// The export frame as the operation callers see it: explicit inputs, one outcome, the
// progress it is given, and reads that never leave the image's own space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "scsi/emulated_disk.h"
#include "support/cd_images.h"
#include "support/dvm_images.h"
#include "support/managed_copier.h"
#include "transfer/export_frame.h"
#include "transfer/transfer.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;

constexpr uint32_t kPart = 4000;
constexpr uint64_t kGib = kSlotSectors;
constexpr uint32_t kFirst = 2048;  // partition 1 of the fixed disk

TransferOutcome Export(ManagedCopier& copier, int n, const std::string& file, ImageFormat format,
                       TransferProgress& progress = Progress()) {
  return ExportImage(TheCopierDisk(), ThePartitionCatalogue(), copier.Request(n, file, format), progress);
}

// Every read but those of the layout's own tables (LBA 1 to 128).
void ExpectReadsWithin(const ManagedCopier& copier, int64_t first, int64_t last) {
  for (const auto& r : copier.Reads()) {
    const int64_t end = int64_t{r.lba} + r.count - 1;
    if (r.lba >= 1 && end <= 128) continue;
    EXPECT_TRUE(r.lba >= first && end <= last) << "read of " << r.count << " at " << r.lba;
  }
}

std::string CutShortText(uint64_t inside, uint64_t described) {
  return "The header of this image describes more data than its space on the disk holds: only the first " +
         std::to_string(inside) + " of its " + std::to_string(described) +
         " data sectors lie there.\n\nThe file gets what lies there; nothing outside the image's space is read.";
}

TEST(ExportFrame, HeaderReachingPastItsSpaceIsExportedAsFarAsItLiesThere) {
  struct Case {
    const char* name;
    ImageFormat format;
    size_t fileHeader;
    uint64_t described;  // data sectors the header describes
    uint64_t fileData;   // bytes of data the file gets
  };
  // Each header describes data beyond partition 1's 4000 sectors: 3996 of them lie behind
  // the header, and partition 2 follows at once.
  const Case cases[] = {
      {"rur", ImageFormat::Rur, 2456, 4000, 3996 * 512},
      {"plain iso", ImageFormat::Iso, 0, 4000, 3996 * 512},
      {"raw iso", ImageFormat::Iso, 0, (1000 * 2336 + 511) / 512, 3996 * 512 / 2336 * 2352},
      {"dvm", ImageFormat::Dvm, 4124, 4000, 3996 * 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(2048 + 4 * kPart, CopierLayout(DiskKind::Fixed, 5, kPart));
    const std::string name = c.name;
    if (c.format == ImageFormat::Dvm) {
      copier.fixture.PutDvdImage(kFirst, testing::DvdTracks(100, {1000}));
    } else {
      CdImageInfo info = testing::CdOfSize(1000);
      if (name == "raw iso") info.trackType[0] = 2;
      copier.fixture.PutCdImage(kFirst, info, c.format == ImageFormat::Iso ? ImageKind::IsoImage : ImageKind::CdImage);
    }
    copier.fixture.Write(kFirst + 4, testing::Pattern(3996 * 512, 3));
    copier.fixture.Write(kFirst + kPart, testing::Pattern(64 * 512, 4));  // the neighbour's first sectors
    const std::string out = copier.File("out");

    ASSERT_EQ(Export(copier, 1, out, c.format), TransferOutcome::Success);
    ASSERT_EQ(copier.ui.boxes.size(), 2u);
    EXPECT_EQ(copier.ui.boxes[0].text, CutShortText(3996, c.described));
    EXPECT_EQ(copier.ui.boxes[0].flags, 0x30u);  // OK with the exclamation icon
    EXPECT_EQ(copier.ui.boxes[1].text, "Export file successfully !");
    ExpectReadsWithin(copier, kFirst, kFirst + kPart - 1);

    const std::vector<uint8_t> file = testing::ReadWholeFile(out);
    ASSERT_EQ(file.size(), c.fileHeader + c.fileData);
    const std::vector<uint8_t> disk = copier.fixture.Read(kFirst + 4, 3996);
    if (name == "raw iso") {
      // The last whole sector is the 875th: its 2336 stored bytes follow its rebuilt prefix.
      const size_t last = 874;
      EXPECT_TRUE(std::equal(disk.begin() + last * 2336, disk.begin() + (last + 1) * 2336,
                             file.begin() + static_cast<ptrdiff_t>(last * 2352 + 16)));
    } else {
      EXPECT_TRUE(std::equal(disk.begin(), disk.end(), file.begin() + static_cast<ptrdiff_t>(c.fileHeader)));
    }
  }
}

TEST(ExportFrame, SimpleFsExportReadsOnlyItsOwnSlot) {
  for (ImageFormat format : {ImageFormat::Rur, ImageFormat::Iso}) {
    SCOPED_TRACE(format == ImageFormat::Rur ? "rur" : "iso");
    ManagedCopier copier(3 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 3, 0));
    // Slot 1's record puts the image 51 sectors before the slot's end: 47 data sectors lie
    // behind its header, and the 400 its header describes would run into slot 2.
    SlotEntry slot = copier.fixture.Slot(1);
    slot.start = static_cast<uint32_t>(SlotGridEnd(1) - 50);
    slot.owner = 1;
    slot.chainLength = 1;
    slot.sequence = 1;
    copier.fixture.SetSlot(1, slot);
    copier.fixture.PutCdImage(slot.start, testing::CdOfSize(100),
                              format == ImageFormat::Iso ? ImageKind::IsoImage : ImageKind::CdImage);
    copier.fixture.Write(slot.start + 4, testing::Pattern(47 * 512, 8));
    copier.fixture.Write(SlotGridStart(2), testing::Pattern(512 * 512, 9));
    const std::string out = copier.File("slot.out");

    ASSERT_EQ(Export(copier, 1, out, format), TransferOutcome::Success);
    ExpectReadsWithin(copier, slot.start, SlotGridEnd(1));
    ASSERT_EQ(copier.ui.boxes.size(), 2u);
    EXPECT_EQ(copier.ui.boxes[0].text, CutShortText(47, 400));
    const size_t header = format == ImageFormat::Rur ? 2456 : 0;
    const std::vector<uint8_t> file = testing::ReadWholeFile(out);
    ASSERT_EQ(file.size(), header + 47 * 512);
    const std::vector<uint8_t> disk = copier.fixture.Read(slot.start + 4, 47);
    EXPECT_TRUE(std::equal(disk.begin(), disk.end(), file.begin() + static_cast<ptrdiff_t>(header)));
  }
}

TEST(ExportFrame, ProgressGivenToTheOperationIsTheOneUsed) {
  ManagedCopier copier(2048 + 4 * kPart, CopierLayout(DiskKind::Fixed, 5, kPart));
  copier.fixture.PutDvdImage(kFirst, testing::DvdTracks(100, {60, 40}));
  TransferProgress own;
  Progress().CountBytes(1);  // the process-wide display must stay as it was
  const uint64_t before = Progress().BytesMoved();
  ASSERT_EQ(Export(copier, 1, copier.File("own.dvm"), ImageFormat::Dvm, own), TransferOutcome::Success);
  EXPECT_EQ(own.BytesMoved(), 100u * 2048);
  EXPECT_EQ(own.UnitsDone(), 40);  // the last track's gauge
  EXPECT_EQ(Progress().BytesMoved(), before);
}

// A sink that keeps what it is given, to show the frame's side of the contract: every
// append announced before anything is created, the bytes in order, commit only at the end.
class RecordingSink final : public ExportSink {
 public:
  std::vector<uint64_t> expected;
  std::vector<uint8_t> bytes;
  bool created = false, committed = false, discarded = false;
  bool failAppend = false;

  void Expect(uint64_t n) override { expected.push_back(n); }
  std::vector<std::string> Files() const override { return {}; }
  bool Create() override {
    created = true;
    return true;
  }
  bool Append(const uint8_t* data, size_t size) override {
    EXPECT_TRUE(created);
    if (failAppend) return false;
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool Commit() override {
    committed = true;
    return true;
  }
  void Discard() override { discarded = true; }
};

TEST(ExportFrame, SinkGetsTheAnnouncedBytesInOrderAndCommitsOnlyWhenComplete) {
  ManagedCopier copier(2048 + 4 * kPart, CopierLayout(DiskKind::Fixed, 5, kPart));
  const CdImageInfo info = testing::RurInfo({{1, 70}, {0, 3}});  // 140 KiB, then 7056 bytes
  copier.fixture.PutCdImage(kFirst, info);
  const std::vector<uint8_t> data = testing::Pattern(70 * 2048, 5);
  copier.fixture.Write(kFirst + 4, data);
  const TransferRequest request = copier.Request(1, copier.File("unused.rur"), ImageFormat::Rur);

  RecordingSink sink;
  std::unique_ptr<ExportFormat> format = MakeRurExport();
  ASSERT_EQ(RunExport(TheCopierDisk(), ThePartitionCatalogue(), request, Progress(), *format, sink),
            TransferOutcome::Success);
  EXPECT_EQ(sink.expected, (std::vector<uint64_t>{2456, 65536, 65536, 12288, 7056}));
  ASSERT_EQ(sink.bytes.size(), 2456u + 70 * 2048 + 7056);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), sink.bytes.begin() + 2456));
  EXPECT_TRUE(sink.committed);
  EXPECT_FALSE(std::filesystem::exists(request.file));

  RecordingSink failing;
  failing.failAppend = true;
  copier.ui.boxes.clear();
  EXPECT_EQ(RunExport(TheCopierDisk(), ThePartitionCatalogue(), request, Progress(), *MakeRurExport(), failing),
            TransferOutcome::Failed);
  EXPECT_FALSE(failing.committed);
  EXPECT_TRUE(failing.discarded);
  EXPECT_EQ(copier.ui.boxes.back().text, "Can't write '" + request.file + "'\n\nProcess abort !");
}

// Keeps only the size and a checksum of what it is given: exports of a gigabyte compared
// without holding them.
class ChecksumSink final : public ExportSink {
 public:
  uint64_t size = 0;
  uint64_t sum = 1469598103934665603ull;

  std::vector<std::string> Files() const override { return {}; }
  bool Create() override { return true; }
  bool Append(const uint8_t* data, size_t n) override {
    // The appends come in the walk's steps, the same for every command size.
    sum = sum * 1099511628211ull ^ std::hash<std::string_view>{}({reinterpret_cast<const char*>(data), n});
    size += n;
    return true;
  }
  bool Commit() override { return true; }
  void Discard() override {}
};

// A disk that takes 1 MiB commands gives the same file in at most a tenth of the 64 KiB
// reads, none larger than it takes. No read reaches from one slot's cell into the next
// further than a piece of the walk does itself (a unit of an adjacent chain's data), as the
// 64 KiB reads show: the reads crossing a cell's end end where those do.
TEST(ExportFrame, ADiskTakingLargeCommandsGivesTheSameFileInAFewOfThem) {
  struct Case {
    const char* name;
    ImageFormat format;
    bool chain;  // a SimpleFS chain of two slots, else partition 1 of a fixed disk
  };
  const Case cases[] = {
      {"dvm across two slots", ImageFormat::Dvm, true},
      {"rur", ImageFormat::Rur, false},
      {"raw iso", ImageFormat::Iso, false},
  };
  constexpr uint32_t kLarge = 1048576;
  constexpr uint32_t kBigPart = 170000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Run {
      size_t reads = 0;
      uint16_t largest = 0;
      std::vector<int64_t> crossingEnds;
      uint64_t size = 0, sum = 0;
    };
    auto run = [&](uint32_t limit) {
      Run result;
      std::optional<ManagedCopier> copier;
      uint32_t start = kFirst;
      std::unique_ptr<ExportFormat> format;
      if (c.chain) {
        copier.emplace(3 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 3, 0));
        for (int j = 1; j <= 2; ++j) {
          SlotEntry slot = copier->fixture.Slot(j);
          slot.start = static_cast<uint32_t>(SlotGridStart(static_cast<uint64_t>(j)));
          slot.owner = 1;
          slot.chainLength = 2;
          slot.sequence = static_cast<uint8_t>(j);
          slot.next = static_cast<uint16_t>(j == 1 ? 2 : 0);
          copier->fixture.SetSlot(j, slot);
        }
        start = static_cast<uint32_t>(SlotGridStart(1));
        // 1.1 GiB of data: the walk leaves slot 1's cell for slot 2's.
        copier->fixture.PutDvdImage(start, testing::DvdTracks(580000, {580000}));
        copier->fixture.Write(SlotGridEnd(1) - 300, testing::Pattern(600 * 512, 3));
        copier->fixture.Write(SlotGridStart(2), testing::Pattern(900 * 512, 4));
        format = MakeDvmExport();
      } else {
        copier.emplace(2048 + 2 * kBigPart, CopierLayout(DiskKind::Fixed, 2, kBigPart));
        CdImageInfo info = testing::CdOfSize(36000);
        if (c.format == ImageFormat::Iso) info.trackType[0] = 2;
        copier->fixture.PutCdImage(start, info,
                                   c.format == ImageFormat::Iso ? ImageKind::IsoImage : ImageKind::CdImage);
        format = c.format == ImageFormat::Iso ? MakeIsoExport() : MakeRurExport();
      }
      copier->fixture.Write(start + 4, testing::Pattern(5000 * 512, 5));
      copier->fixture.Write(start + 70000, testing::Pattern(3000 * 512, 6));
      copier->fixture.Disk().SetMaxTransferBytes(limit);
      copier->Select(1);
      copier->ClearCommands();
      TransferRequest request;
      request.row = ThePartitionCatalogue().SelectedIndex();
      request.file = copier->File("unused");
      ChecksumSink sink;
      EXPECT_EQ(RunExport(TheCopierDisk(), ThePartitionCatalogue(), request, Progress(), *format, sink),
                TransferOutcome::Success);
      for (const auto& r : copier->Reads()) {
        if (r.lba < start + 4) continue;  // the tables and the image's header
        ++result.reads;
        result.largest = std::max(result.largest, r.count);
        if (c.chain && SlotCellOf(r.lba) != SlotCellOf(int64_t{r.lba} + r.count - 1)) {
          result.crossingEnds.push_back(int64_t{r.lba} + r.count);
        }
      }
      result.size = sink.size;
      result.sum = sink.sum;
      return result;
    };
    const Run small = run(0);
    const Run large = run(kLarge);
    EXPECT_LE(small.largest, 128);
    // Whole pieces only: 17 raw reads of 120 sectors fill 2040 of the 2048.
    EXPECT_LE(large.largest, kLarge / 512);
    EXPECT_GE(large.largest, kLarge / 512 - 120);
    EXPECT_GE(small.reads, 500u);
    EXPECT_LE(large.reads * 10, small.reads);
    EXPECT_EQ(large.crossingEnds, small.crossingEnds);
    EXPECT_EQ(small.crossingEnds.size(), c.chain ? 1u : 0u);
    EXPECT_GT(large.size, 0u);
    EXPECT_EQ(large.size, small.size);
    EXPECT_EQ(large.sum, small.sum);
  }
}

}  // namespace
}  // namespace imgmgr
