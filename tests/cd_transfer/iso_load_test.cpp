// The ISO load's recognition, room checks and raw staging on each disk kind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>


#include "support/transfer_commands.h"
#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "support/cd_images.h"
#include "support/managed_copier.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

// 1 GiB counted in 512-byte sectors: 2097152 × 512 = 1073741824.
constexpr uint32_t kGib = 2097152;
// The box the load shows when the chosen partition, together with any it would borrow, cannot hold
// the image.
const char kTooSmall[] = "This partition is too small to load !\n\nPlease select another partition !";

// A plain image of `sectors` sectors that is all hole but its ISO 9660 descriptor.
void WriteSparseIso(const std::string& path, int64_t sectors) {
  // Only the descriptor at 32768 is written. ftruncate extends the file to sectors × 2048 bytes
  // without writing the rest.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "\x01" "CD001", 6, 32768), 6);
  ASSERT_EQ(::ftruncate(fd, sectors * 2048), 0);
  ::close(fd);
}

// Selects partition n and loads `file`, pressing Abort at the first piece when asked to.
TransferOutcome LoadIso(ManagedCopier& copier, int n, const std::string& file, bool abortAtOnce = false,
                        std::deque<int> answers = {kIdOk}) {
  // Removes a hook left by an earlier call, so an abort meant for that load cannot fire during
  // this one.
  copier.ui.onPendingMessages = nullptr;
  copier.Select(n);
  // Clearing the recorded commands here means Writes() afterwards holds only this load's writes.
  // Every check that nothing was written relies on this.
  copier.ClearCommands();
  copier.ui.boxes.clear();
  // The scripted file dialog returns this path. The answers go to the load's message boxes in
  // order, OK by default.
  copier.ui.files = {file};
  copier.ui.answers = std::move(answers);
  if (abortAtOnce) {
    // Runs the first time pending messages are processed during the load. It queues a Yes for the
    // next question, presses Abort, then removes itself, so Abort is pressed only once.
    copier.ui.onPendingMessages = [&copier] {
      copier.ui.answers.push_back(kIdYes);
      BTN_AbortClick();
      copier.ui.onPendingMessages = nullptr;
    };
  }
  return imgmgr::LoadIso();
}

// Requires every recorded write to lie within first..last, and stops at the first one outside,
// reporting it. Writes ending at or below tablesEnd are not checked. For example, 4 sectors at
// 2048 end at 2051.
bool WritesWithin(const ManagedCopier& copier, int64_t first, int64_t last, int64_t tablesEnd = -1) {
  for (const auto& w : copier.Writes()) {
    // lba is widened to 64 bits before the add, so lba + count cannot wrap.
    const int64_t end = int64_t{w.lba} + w.count - 1;
    if (end <= tablesEnd) continue;
    if (w.lba < first || end > last) {
      ADD_FAILURE() << "write of " << w.count << " at " << w.lba << " outside " << first << ".." << last;
      return false;
    }
  }
  return true;
}

TEST(IsoLoad, FileWithoutAVolumeDescriptorIsRefusedUntouched) {
  ManagedCopier copier(2048 + 3 * 4000, CopierLayout(DiskKind::Fixed, 4, 4000));
  const std::string file = copier.File("x.iso");
  // 100000 zero bytes carry no descriptor at 32768, so recognition fails before any disk write.
  // The file dialog was opened once, with the ISO filter.
  WriteWholeFile(file, std::vector<uint8_t>(100000, 0));
  EXPECT_EQ(LoadIso(copier, 1, file), TransferOutcome::Failed);
  ASSERT_EQ(copier.ui.boxes.size(), 1u);
  EXPECT_EQ(copier.ui.boxes[0].text, "This file can not be used !\n\nPlease re-select file !");
  EXPECT_EQ(copier.ui.boxes[0].flags, 0x10u);
  EXPECT_TRUE(copier.Writes().empty());
  ASSERT_EQ(copier.ui.dialogs.size(), 1u);
  EXPECT_EQ(copier.ui.dialogs[0].filter, "iso File (*.iso)|*.iso");
  EXPECT_EQ(copier.ui.dialogs[0].defaultExtension, "*.iso");
}

TEST(IsoLoad, DualLayerImageNeedsTheNextPartitionFree) {
  constexpr uint32_t kPart = 4700000;  // two of them hold an image above single-layer size
  ManagedCopier copier(2048 + 3 * uint64_t{kPart}, CopierLayout(DiskKind::Fixed, 4, kPart));
  const std::string file = copier.File("dl.iso");
  // One sector above kSingleLayerSectors, so the image needs the selected partition and the one
  // after it.
  WriteSparseIso(file, kSingleLayerSectors + 1);

  EXPECT_EQ(LoadIso(copier, 3, file), TransferOutcome::Failed) << "the last row has no partition after it";
  EXPECT_EQ(copier.ui.boxes.back().text, kTooSmall);
  EXPECT_TRUE(copier.Writes().empty());

  // An image in partition 2, which starts at 2048 + kPart, blocks a load into partition 1.
  copier.fixture.PutCdImage(2048 + kPart, testing::CdOfSize(100));
  EXPECT_EQ(LoadIso(copier, 1, file), TransferOutcome::Failed) << "the next partition holds an image";
  EXPECT_EQ(copier.ui.boxes.back().text, kTooSmall);
  EXPECT_TRUE(copier.Writes().empty());

  // Zeroing the header frees partition 2 again. The load then starts and is aborted at its first
  // piece.
  copier.fixture.Write(2048 + kPart, std::vector<uint8_t>(2048, 0));
  EXPECT_EQ(LoadIso(copier, 1, file, true), TransferOutcome::Aborted);
  EXPECT_EQ(copier.ui.boxes.back().text, "Process has been aborted !");
  EXPECT_TRUE(WritesWithin(copier, 2048, 2048 + 2 * int64_t{kPart} - 1));
  // The title goes to the end of the space the image takes: the second partition's end.
  bool titleCleared = false;
  // The last sector of the two partitions: 2048 + 2 × 4700000 − 1 = 9402047.
  for (const auto& w : copier.Writes()) titleCleared |= w.lba == 2048 + 2 * kPart - 1 && w.count == 1;
  EXPECT_TRUE(titleCleared);
  EXPECT_EQ(copier.KindOnDisk(2048), ImageKind::NoImage);

  // 4927489 sectors × 4 = 19709956 disk sectors, more than twice the 9400000 that the two
  // partitions hold together.
  WriteSparseIso(file, 4927489);
  EXPECT_EQ(LoadIso(copier, 1, file), TransferOutcome::Failed) << "larger than any pair of partitions";
  EXPECT_EQ(copier.ui.boxes.back().text, kTooSmall);
  EXPECT_TRUE(copier.Writes().empty());
}

// 524272 × 4 = 2097088 disk sectors is accepted. 524273 (0x7FFF1) is refused even though its
// 2097092 disk sectors still fall short of the partition's 2097152.
TEST(IsoLoad, CdSizedPartitionsTakeAtMost524272Sectors) {
  ManagedCopier copier(2048 + 2 * uint64_t{kGib}, CopierLayout(DiskKind::FixedCdSize, 3, kGib));
  const std::string file = copier.File("big.iso");
  WriteSparseIso(file, 0x7FFF1);
  EXPECT_EQ(LoadIso(copier, 1, file), TransferOutcome::Failed);
  EXPECT_EQ(copier.ui.boxes.back().text, kTooSmall);
  EXPECT_TRUE(copier.Writes().empty());
  WriteSparseIso(file, 0x7FFF0);
  // The load is aborted instead of run to the end; reaching Aborted shows the room check passed.
  EXPECT_EQ(LoadIso(copier, 1, file, true), TransferOutcome::Aborted) << copier.ui.boxes.back().text;
  EXPECT_TRUE(WritesWithin(copier, 2048, 2048 + int64_t{kGib} - 1));
}

// With autoSpan a load may take adjacent partitions. A CD image in the second partition blocks the
// load; once that partition is freed, the load goes through.
TEST(IsoLoad, AutoSpanImageTakesAsManyPartitionsAsItNeeds) {
  constexpr uint32_t kPart = 4000;
  FormatOptions layout = CopierLayout(DiskKind::Fixed, 5, kPart);
  layout.autoSpan = true;
  const uint32_t first = kAutoSpanMarker;
  ManagedCopier copier(uint64_t{first} + 4 * kPart, layout);
  const std::string file = copier.File("span.iso");
  const std::vector<uint8_t> image = testing::PatternedIso(1500, 21);  // 6000 sectors: two partitions
  WriteWholeFile(file, image);

  copier.fixture.PutCdImage(first + kPart, testing::CdOfSize(100));
  EXPECT_EQ(LoadIso(copier, 1, file), TransferOutcome::Failed);
  EXPECT_EQ(copier.ui.boxes.back().text, kTooSmall);
  EXPECT_TRUE(copier.Writes().empty());

  copier.fixture.Write(first + kPart, std::vector<uint8_t>(2048, 0));
  ASSERT_EQ(LoadIso(copier, 1, file), TransferOutcome::Success);
  // Every write stays in partitions 1 and 2: from kAutoSpanMarker to kAutoSpanMarker + 8000 − 1.
  EXPECT_TRUE(WritesWithin(copier, first, first + 2 * int64_t{kPart} - 1));
  const PartitionRow* row = copier.RowOf(1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->slotCount, 2);
  // The row now spans both partitions: 2 slots of 4000 sectors.
  EXPECT_EQ(row->sectors, 2u * kPart);
  copier.Select(1);
  copier.ui.files = {copier.File("out.iso")};
  ASSERT_EQ(ExportIso(), TransferOutcome::Success);
  // Exporting the row must give back the loaded file byte for byte.
  EXPECT_EQ(ReadWholeFile(copier.File("out.iso")), image);
}

TEST(IsoLoad, RawImagesAskForTheRoomTheirSectorsReallyTake) {
  // 900 raw sectors pass a count of 2048-byte sectors (3600 + header and title fit 4000)
  // but take 4107 disk sectors as 2336-byte sectors.
  constexpr uint32_t kPart = 4000;
  const std::vector<uint8_t> raw = testing::RawFromPlain(testing::PatternedIso(900, 22));
  {
    ManagedCopier copier(2048 + 4 * kPart, CopierLayout(DiskKind::Fixed, 5, kPart));
    const std::string file = copier.File("raw.iso");
    WriteWholeFile(file, raw);
    // On a Fixed disk the load may use only the one partition, so it is refused with nothing
    // written.
    EXPECT_EQ(LoadIso(copier, 1, file), TransferOutcome::Failed);
    EXPECT_EQ(copier.ui.boxes.back().text, kTooSmall);
    EXPECT_TRUE(copier.Writes().empty());
  }
  {
    // In the AutoPartition layout, row 1 starts at 2048 + kPart. After the load, the run counts
    // read back as 2 for partition 1 and 1 for partition 2.
    ManagedCopier copier(2048 + 4 * kPart, CopierLayout(DiskKind::AutoPartition, 4, kPart));
    const std::string file = copier.File("raw.iso");
    WriteWholeFile(file, raw);
    ASSERT_EQ(LoadIso(copier, 1, file), TransferOutcome::Success);
    EXPECT_EQ(copier.fixture.RunCountOnDisk(1), 2);
    EXPECT_EQ(copier.fixture.RunCountOnDisk(2), 1);
    // Writes ending at LBA 15 or below are not checked. All others must lie in partitions 1 and 2.
    EXPECT_TRUE(WritesWithin(copier, 2048 + kPart, 2048 + 3 * int64_t{kPart} - 1, 15));
    copier.Select(1);
    copier.ui.files = {copier.File("out.iso")};
    ASSERT_EQ(ExportIso(), TransferOutcome::Success);
    EXPECT_EQ(ReadWholeFile(copier.File("out.iso")), raw);
  }
}

TEST(IsoLoad, NoRoomOnSimpleFsKeepsTheImageItWasToReplace) {
  ManagedCopier copier(3 * uint64_t{kGib} + 128, CopierLayout(DiskKind::SimpleFs, 3, 0));
  // Slot 2 belongs to another image; slot 1 holds an ISO image that the load replaces.
  SlotEntry other = copier.fixture.Slot(2);
  other.owner = 2;
  other.chainLength = 1;
  other.sequence = 1;
  copier.fixture.SetSlot(2, other);
  SlotEntry mine = copier.fixture.Slot(1);
  mine.owner = 1;
  mine.chainLength = 1;
  mine.sequence = 1;
  copier.fixture.SetSlot(1, mine);
  const uint32_t start = static_cast<uint32_t>(SlotGridStart(1));
  copier.fixture.PutCdImage(start, testing::CdOfSize(100), ImageKind::IsoImage);
  const std::string file = copier.File("big.iso");
  WriteSparseIso(file, 600000);  // 1.2 GB: two slots

  // OK and then Yes are consumed by the load's message boxes in order. The load still fails when
  // it counts too few slots.
  EXPECT_EQ(LoadIso(copier, 1, file, false, {kIdOk, kIdYes}), TransferOutcome::Failed);
  EXPECT_EQ(copier.ui.boxes.back().text, "Not enough partition to write image file!");
  EXPECT_EQ(copier.ui.boxes.back().flags, 0x10u);
  // Counted before anything is given up: the image it was to replace stays.
  EXPECT_EQ(copier.KindOnDisk(start), ImageKind::IsoImage);
  EXPECT_EQ(copier.fixture.Slot(1).owner, 1);
  EXPECT_EQ(copier.fixture.Slot(2).owner, 2) << "the other image keeps its slot";
  EXPECT_TRUE(copier.Writes().empty());
}

}  // namespace
}  // namespace imgmgr
