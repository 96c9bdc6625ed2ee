// The load frame as the operation callers see it: explicit inputs, one outcome, and what
// every format's load leaves on the disk when it cannot finish.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "scsi/emulated_disk.h"
#include "support/cd_images.h"
#include "support/dvm_images.h"
#include "support/managed_copier.h"
#include "transfer/transfer.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;

constexpr uint32_t kPart = 4000;
constexpr uint64_t kGib = kSlotSectors;

// A plain ISO 9660 image of `sectors` 2048-byte sectors, patterned.
std::vector<uint8_t> PlainIso(uint32_t sectors) {
  std::vector<uint8_t> iso = testing::Pattern(size_t{sectors} * 2048, 5);
  std::memcpy(iso.data() + 32768, "\x01" "CD001", 6);
  return iso;
}

// Each format's file holding 1250 image sectors of data (5000 disk sectors).
std::vector<uint8_t> FileOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return PlainIso(1250);
    case ImageFormat::Dvm: return testing::DvmFile(testing::DvdTracks(1250, {1250}));
    case ImageFormat::Rur: break;
  }
  return testing::RurFile(testing::RurInfo({{1, 1250}}));
}

const char* NameOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return "iso";
    case ImageFormat::Dvm: return "dvm";
    case ImageFormat::Rur: break;
  }
  return "rur";
}

TransferOutcome Load(ManagedCopier& copier, int n, const std::string& file, ImageFormat format,
                     std::deque<int> answers = {kIdOk}) {
  copier.Select(n);
  copier.ClearCommands();
  copier.ui.boxes.clear();
  copier.ui.answers = std::move(answers);
  TransferRequest request;
  request.row = ThePartitionCatalogue().SelectedIndex();
  request.file = file;
  request.format = format;
  return LoadImage(TheCopierDisk(), ThePartitionCatalogue(), request, Progress());
}

constexpr ImageFormat kFormats[] = {ImageFormat::Rur, ImageFormat::Iso, ImageFormat::Dvm};

TEST(LoadFrame, SpaceOfPartitionsWithAGapBetweenThemIsRefused) {
  for (ImageFormat format : kFormats) {
    SCOPED_TRACE(NameOf(format));
    // Partition 2 begins 100 sectors after partition 1 ends: a run of the two would write
    // into sectors that belong to neither.
    ManagedCopier copier(2048 + 7 * kPart, CopierLayout(DiskKind::AutoPartition, 6, kPart));
    LayoutBlock layout;
    const std::vector<uint8_t> block = copier.fixture.Read(0, LayoutBlock::kSectors);
    std::memcpy(layout.bytes.data(), block.data(), layout.bytes.size());
    PartitionEntry second = *layout.Entry(2);
    second.start += 100;
    ASSERT_TRUE(layout.SetEntry(2, second));
    copier.fixture.Write(0, layout.bytes);
    const std::string file = copier.File(std::string("gap.") + NameOf(format));
    testing::WriteWholeFile(file, FileOf(format));

    EXPECT_EQ(Load(copier, 1, file, format), TransferOutcome::Failed);
    EXPECT_EQ(copier.ui.boxes.back().text, "This partition is too small to load !\n\nPlease select another partition !");
    EXPECT_TRUE(copier.Writes().empty());
  }
}

TEST(LoadFrame, FailedSimpleFsLoadsGiveEverySlotBack) {
  struct Case {
    const char* name;
    ImageFormat format;
    size_t cutBytes;   // taken off the file's end
    int failedWrite;   // the nth write fails (0: none)
  };
  const Case cases[] = {
      {"rur cut short", ImageFormat::Rur, 70000, 0},
      {"dvm cut short", ImageFormat::Dvm, 70000, 0},
      {"rur sector failure", ImageFormat::Rur, 0, 5},
      {"iso sector failure", ImageFormat::Iso, 0, 5},
      {"dvm sector failure", ImageFormat::Dvm, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(4 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 4, 0));
    std::vector<uint8_t> bytes = FileOf(c.format);
    bytes.resize(bytes.size() - c.cutBytes);
    const std::string file = copier.File(std::string("failing.") + NameOf(c.format));
    testing::WriteWholeFile(file, bytes);
    copier.Select(2);
    if (c.failedWrite > 0) {
      // Blank header, slot table, title sector, then data.
      copier.fixture.Disk().InjectFault({InjectedFault::On::Write, c.failedWrite, 3, 0x0C, 0});
    }
    EXPECT_EQ(Load(copier, 2, file, c.format), TransferOutcome::Failed);
    for (int j = 1; j < 4; ++j) {
      EXPECT_EQ(copier.fixture.Slot(j).chainLength, 0) << "slot " << j;
      EXPECT_EQ(copier.fixture.Slot(j).owner, 0) << "slot " << j;
    }
    EXPECT_EQ(copier.KindOnDisk(static_cast<uint32_t>(SlotGridStart(2))), ImageKind::NoImage);
    const PartitionRow* row = copier.RowOf(2);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->usedStatus, "");
  }
}

TEST(LoadFrame, ReplaceThatCannotFitKeepsTheOldImage) {
  // Slot 1 holds a DVD image; slots 2 and 3 belong to another image. A file needing two
  // slots cannot fit even with slot 1 given up: it is refused and slot 1 keeps its image.
  ManagedCopier copier(4 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 4, 0));
  for (int j = 1; j <= 3; ++j) {
    SlotEntry slot = copier.fixture.Slot(j);
    slot.owner = static_cast<uint16_t>(j == 1 ? 1 : 2);
    slot.chainLength = static_cast<int8_t>(j == 1 ? 1 : 2);
    slot.sequence = static_cast<uint8_t>(j == 1 ? 1 : j - 1);
    slot.next = static_cast<uint16_t>(j == 2 ? 3 : 0);
    copier.fixture.SetSlot(j, slot);
  }
  const uint32_t start = static_cast<uint32_t>(SlotGridStart(1));
  copier.fixture.PutDvdImage(start, testing::DvdTracks(100, {100}));
  const std::string file = copier.File("big.dvm");
  testing::WriteSparseDvm(file, testing::DvdTracks(600000, {600000}), {});

  EXPECT_EQ(Load(copier, 1, file, ImageFormat::Dvm, {kIdOk, kIdYes}), TransferOutcome::Failed);
  EXPECT_EQ(copier.ui.boxes.back().text, "Not enough partition to write image file!");
  EXPECT_TRUE(copier.Writes().empty());
  EXPECT_EQ(copier.KindOnDisk(start), ImageKind::DvdImage);
  EXPECT_EQ(copier.fixture.Slot(1).owner, 1);
}

}  // namespace
}  // namespace imgmgr
