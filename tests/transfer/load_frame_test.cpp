// The load frame as the operation callers see it: explicit inputs, one outcome, and what
// every format's load leaves on the disk when it cannot finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "scsi/bytes.h"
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
// A partition that holds each format's file (FileOf) whole.
constexpr uint32_t kWholePart = 8000;

// Each format's file holding `sectors` image sectors of data (four disk sectors each).
std::vector<uint8_t> FileOf(ImageFormat format, int32_t sectors = 1250) {
  switch (format) {
    case ImageFormat::Iso: return testing::PatternedIso(static_cast<uint32_t>(sectors));
    case ImageFormat::Dvm: return testing::DvmFile(testing::DvdTracks(static_cast<uint32_t>(sectors), {sectors}));
    case ImageFormat::Rur:
    case ImageFormat::Cue:  // sheets name files of their own: tests/transfer/sheet_load_test.cpp
    case ImageFormat::Toc: break;
  }
  return testing::RurFile(testing::RurInfo({{1, sectors}}));
}

const char* NameOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return "iso";
    case ImageFormat::Dvm: return "dvm";
    case ImageFormat::Rur:
    case ImageFormat::Cue:
    case ImageFormat::Toc: break;
  }
  return "rur";
}

TransferOutcome Load(ManagedCopier& copier, int n, const std::string& file, ImageFormat format,
                     std::deque<int> answers = {kIdOk}, bool verify = false) {
  TransferRequest request = copier.Request(n, file, format);
  copier.ui.answers = std::move(answers);
  if (verify) request.options.verify = [] { return true; };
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
    EXPECT_EQ(copier.ui.boxes.back().text,
              "This partition is too small to load !\n\nPlease select another partition !");
    EXPECT_TRUE(copier.Writes().empty());
  }
}

TEST(LoadFrame, FailedSimpleFsLoadsGiveEverySlotBack) {
  struct Case {
    const char* name;
    ImageFormat format;
    size_t cutBytes;  // taken off the file's end
    int failedWrite;  // the nth write fails (0: none)
  };
  const Case cases[] = {
      {"rur cut short", ImageFormat::Rur, 70000, 0},  {"dvm cut short", ImageFormat::Dvm, 70000, 0},
      {"rur sector failure", ImageFormat::Rur, 0, 5}, {"iso sector failure", ImageFormat::Iso, 0, 5},
      {"dvm sector failure", ImageFormat::Dvm, 0, 5}, {"slot table store fails", ImageFormat::Iso, 0, 2},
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

// A disk that takes 1 MiB commands gets the same bytes in at most a tenth of the 64 KiB
// commands, none larger than it takes, verified in the same large pieces.
TEST(LoadFrame, ADiskTakingLargeCommandsGetsTheSameBytesInAFewOfThem) {
  constexpr int32_t kSectors = 8192;  // 16 MiB of data
  constexpr uint32_t kLarge = 1048576;
  const int64_t dataStart = static_cast<int64_t>(SlotGridStart(1)) + kImageHeaderSectors;
  const auto inData = [&](const testing::CopierDiskAtZero::SectorCommand& c) {
    return c.lba >= dataStart && c.lba < dataStart + 4 * kSectors;
  };
  for (ImageFormat format : kFormats) {
    SCOPED_TRACE(NameOf(format));
    struct Run {
      size_t writes = 0, reads = 0;
      uint16_t largest = 0;
      std::vector<uint8_t> space;
    };
    auto run = [&](uint32_t limit) {
      Run result;
      ManagedCopier copier(3 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 3, 0));
      copier.fixture.Disk().SetMaxTransferBytes(limit);
      const std::string file = copier.File(std::string("large.") + NameOf(format));
      testing::WriteWholeFile(file, FileOf(format, kSectors));
      EXPECT_EQ(Load(copier, 1, file, format, {kIdOk}, true), TransferOutcome::Success);
      for (const auto& c : copier.Writes()) {
        result.largest = std::max(result.largest, c.count);
        result.writes += inData(c) ? 1 : 0;
      }
      for (const auto& c : copier.Reads()) result.reads += inData(c) ? 1 : 0;
      result.space = copier.fixture.Read(SlotGridStart(1), kImageHeaderSectors + 4 * kSectors + 1);
      EXPECT_EQ(copier.KindOnDisk(static_cast<uint32_t>(SlotGridStart(1))), KindOf(format));
      return result;
    };
    const Run small = run(0);
    const Run large = run(kLarge);
    EXPECT_EQ(small.largest, 128);
    EXPECT_EQ(large.largest, kLarge / 512);
    EXPECT_GE(small.writes, 256u);
    EXPECT_LE(large.writes * 10, small.writes);
    EXPECT_EQ(large.reads, large.writes);  // each command verified whole
    EXPECT_TRUE(large.space == small.space);
  }
}

// A data command that fails, a file that ends early, or an abort ends the load: nothing
// gathered or read ahead after the last command sent is written, and the chain is given back.
TEST(LoadFrame, AFailedLoadWritesNothingItGatheredAfterTheLastCommand) {
  struct Case {
    const char* name;
    int failedWrite;  // the nth write fails (0: none)
    size_t cutBytes;  // taken off the file's end
    int abortAt;      // the user aborts after this many pieces (0: never)
    int dataWrites;   // data commands sent, the failed one included
  };
  const Case cases[] = {
      // Blank header, slot table, title sector, then the data: the second data command fails.
      {"second command fails", 5, 0, 0, 2},
      // 254 whole pieces read: 15 full commands sent, 14 pieces gathered when the file ends.
      {"file ends early", 0, 70000, 0, 15},
      // 40 pieces handed over: two full commands sent, eight pieces gathered when the user aborts.
      {"aborted", 0, 0, 40, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(3 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 3, 0));
    copier.fixture.Disk().SetMaxTransferBytes(1048576);
    const std::string file = copier.File("failing.rur");
    std::vector<uint8_t> bytes = FileOf(ImageFormat::Rur, 8192);
    bytes.resize(bytes.size() - c.cutBytes);
    testing::WriteWholeFile(file, bytes);
    copier.Select(1);
    if (c.failedWrite > 0) copier.fixture.Disk().InjectFault({InjectedFault::On::Write, c.failedWrite, 3, 0x0C, 0});
    int abortAt = c.abortAt;
    copier.ui.onPendingMessages = [&abortAt] {
      if (abortAt > 0 && --abortAt == 0) AbortRequested = true;
    };
    EXPECT_EQ(Load(copier, 1, file, ImageFormat::Rur),
              c.abortAt > 0 ? TransferOutcome::Aborted : TransferOutcome::Failed);
    AbortRequested = false;
    copier.ui.onPendingMessages = nullptr;
    const int64_t dataStart = static_cast<int64_t>(SlotGridStart(1)) + kImageHeaderSectors;
    int dataWrites = 0;
    for (const auto& w : copier.Writes()) {
      if (w.lba < dataStart || w.lba >= dataStart + 4 * 8192) continue;
      ++dataWrites;
      EXPECT_EQ(w.count, 2048);
    }
    EXPECT_EQ(dataWrites, c.dataWrites);
    EXPECT_EQ(copier.fixture.Slot(1).chainLength, 0);
    EXPECT_EQ(copier.KindOnDisk(static_cast<uint32_t>(SlotGridStart(1))), ImageKind::NoImage);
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

// The commands a load sent that change or flush the disk, in order: 'W' for WRITE(10),
// 'S' for SYNCHRONIZE CACHE(10), with the first LBA of each write.
struct DiskStep {
  char op;
  uint32_t lba;
};

std::vector<DiskStep> WritesAndFlushes(ManagedCopier& copier) {
  std::vector<DiskStep> steps;
  for (const RecordedCommand& command : copier.fixture.Disk().Commands()) {
    if (command.cdb.size() < 10) continue;
    if (command.cdb[0] == 0x2A) steps.push_back({'W', GetBe32(command.cdb.data() + 2)});
    if (command.cdb[0] == 0x35) steps.push_back({'S', 0});
  }
  return steps;
}

// A power cut at any moment must leave the partition empty or holding the whole image:
// every data write is flushed before the header that commits the load, and that header
// is flushed after it.
TEST(LoadFrame, CacheIsFlushedBeforeAndAfterTheCommit) {
  struct Case {
    const char* name;
    DiskKind kind;
    ImageFormat format;
  };
  const Case cases[] = {
      {"fixed rur", DiskKind::Fixed, ImageFormat::Rur},
      {"autopartition iso", DiskKind::AutoPartition, ImageFormat::Iso},
      {"simplefs dvm", DiskKind::SimpleFs, ImageFormat::Dvm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool simpleFs = c.kind == DiskKind::SimpleFs;
    ManagedCopier copier(simpleFs ? 4 * kGib + 128 : 2048 + 7 * kWholePart,
                         CopierLayout(c.kind, simpleFs ? 4 : 6, simpleFs ? 0 : kWholePart));
    const std::string file = copier.File(std::string("flushed.") + NameOf(c.format));
    testing::WriteWholeFile(file, FileOf(c.format));
    ASSERT_EQ(Load(copier, 2, file, c.format), TransferOutcome::Success);

    const std::vector<DiskStep> steps = WritesAndFlushes(copier);
    ASSERT_GE(steps.size(), 4u);
    const size_t n = steps.size();
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const DiskStep& s) { return s.op == 'S'; }), 2);
    EXPECT_EQ(steps[n - 4].op, 'W') << "the data (or the run that records it) comes before the first flush";
    EXPECT_EQ(steps[n - 3].op, 'S');
    EXPECT_EQ(steps[n - 2].op, 'W') << "the commit lies between the two flushes";
    EXPECT_EQ(steps[n - 1].op, 'S');
    EXPECT_NE(copier.KindOnDisk(steps[n - 2].lba), ImageKind::NoImage) << "the write between the flushes is the commit";
  }
}

// A device that does not know SYNCHRONIZE CACHE has no cache: the load goes on and the log
// says so once. Any other failure of a flush fails the load, and the partition stays empty.
TEST(LoadFrame, FlushAnswersDecideTheLoad) {
  struct Case {
    const char* name;
    std::vector<InjectedFault> faults;
    TransferOutcome outcome;
    size_t notes;
  };
  const InjectedFault unknownFirst{InjectedFault::On::Flush, 1, 0x05, 0x20, 0};
  const InjectedFault unknownSecond{InjectedFault::On::Flush, 2, 0x05, 0x20, 0};
  const InjectedFault failsFirst{InjectedFault::On::Flush, 1, 0x03, 0x0C, 0};
  const InjectedFault failsSecond{InjectedFault::On::Flush, 2, 0x03, 0x0C, 0};
  const InjectedFault notReady{InjectedFault::On::Flush, 1, 0x02, 0x04, 0};
  const Case cases[] = {
      {"flushed", {}, TransferOutcome::Success, 0},
      {"no cache", {unknownFirst, unknownSecond}, TransferOutcome::Success, 1},
      {"medium error before the commit", {failsFirst}, TransferOutcome::Failed, 0},
      {"not ready before the commit", {notReady}, TransferOutcome::Failed, 0},
      {"medium error after the commit", {failsSecond}, TransferOutcome::Failed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(2048 + 7 * kWholePart, CopierLayout(DiskKind::Fixed, 6, kWholePart));
    const std::string file = copier.File("flush.iso");
    testing::WriteWholeFile(file, FileOf(ImageFormat::Iso));
    copier.Select(1);
    const uint32_t start = copier.SelectedRow().start;
    for (const InjectedFault& fault : c.faults) copier.fixture.Disk().InjectFault(fault);
    copier.ui.notes.clear();

    EXPECT_EQ(Load(copier, 1, file, ImageFormat::Iso), c.outcome);
    EXPECT_EQ(copier.ui.notes.size(), c.notes);
    if (c.outcome == TransferOutcome::Success) {
      EXPECT_EQ(copier.KindOnDisk(start), ImageKind::IsoImage);
      EXPECT_EQ(copier.ui.boxes.back().text, "Import file successfully !");
      continue;
    }
    EXPECT_EQ(copier.KindOnDisk(start), ImageKind::NoImage);
    ASSERT_FALSE(copier.ui.boxes.empty());
    EXPECT_EQ(copier.ui.boxes.back().text.rfind("SynchronizeCache", 0), 0u) << copier.ui.boxes.back().text;
    const std::vector<DiskStep> steps = WritesAndFlushes(copier);
    const auto flush = std::find_if(steps.begin(), steps.end(), [](const DiskStep& s) { return s.op == 'S'; });
    ASSERT_NE(flush, steps.end());
    const bool beforeCommit = c.faults.front().nth == 1;
    if (beforeCommit) {
      EXPECT_EQ(flush + 1, steps.end()) << "nothing is written after a failed flush";
    }
    const PartitionRow* row = copier.RowOf(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->usedStatus, "");
  }
}

// Abort is pressed (and confirmed) once the image at `first` is committed: the list is
// being read again. `pressed` says whether it was.
void PressAbortOnceCommitted(ManagedCopier& copier, uint32_t first, bool& pressed) {
  pressed = false;
  copier.ui.onPendingMessages = [&copier, first, &pressed] {
    if (!pressed && copier.KindOnDisk(first) != ImageKind::NoImage) {
      pressed = true;
      copier.ui.answers.push_back(kIdYes);
      BTN_AbortClick();
    }
  };
}

TEST(LoadFrame, AbortAskedWhileTheListIsReadAgainReachesTheCaller) {
  for (ImageFormat format : kFormats) {
    SCOPED_TRACE(NameOf(format));
    ManagedCopier copier(2048 + 7 * 2 * kPart, CopierLayout(DiskKind::Fixed, 6, 2 * kPart));
    const std::string file = copier.File(std::string("late.") + NameOf(format));
    testing::WriteWholeFile(file, FileOf(format));
    const uint32_t first = copier.RowOf(1)->start;
    bool pressed = false;
    PressAbortOnceCommitted(copier, first, pressed);
    TransferRequest request = copier.Request(1, file, format);
    copier.ui.answers = {kIdOk};
    bool heard = false;
    request.options.abortedAfterCommit = [&heard] { heard = true; };
    EXPECT_EQ(LoadImage(TheCopierDisk(), ThePartitionCatalogue(), request, Progress()), TransferOutcome::Success);
    copier.ui.onPendingMessages = nullptr;
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(heard);
    EXPECT_EQ(copier.KindOnDisk(first), KindOf(format));
    EXPECT_EQ(copier.ui.boxes.back().text, "Import file successfully !");
  }
}

TEST(LoadFrame, WindowSaysWhenItsAbortCameAfterTheImageWasComplete) {
  ManagedCopier copier(2048 + 7 * 2 * kPart, CopierLayout(DiskKind::Fixed, 6, 2 * kPart));
  const std::string file = copier.File("late.rur");
  testing::WriteWholeFile(file, FileOf(ImageFormat::Rur));
  bool pressed = false;
  PressAbortOnceCommitted(copier, copier.RowOf(1)->start, pressed);
  copier.Select(1);
  copier.ui.boxes.clear();
  copier.ui.answers = {kIdOk};
  copier.ui.files = {file};
  EXPECT_EQ(LoadChosenFile(ImageFormat::Rur), TransferOutcome::Success);
  copier.ui.onPendingMessages = nullptr;
  ASSERT_GE(copier.ui.boxes.size(), 2u);
  EXPECT_EQ(copier.ui.boxes[copier.ui.boxes.size() - 2].text, kAbortAfterCommitText);
  EXPECT_EQ(copier.ui.boxes.back().text, "Import file successfully !");
}

TEST(LoadFrame, SimpleFsLoadGoesWhereItsChainBeginsWhenTheRowsSlotCannotBeTaken) {
  for (ImageFormat format : kFormats) {
    SCOPED_TRACE(NameOf(format));
    // Slot 1 is flagged: the chain begins at slot 2, which owns it, and holds the image.
    ManagedCopier copier(4 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 4, 0));
    SlotEntry flagged = copier.fixture.Slot(1);
    flagged.flag = 1;
    copier.fixture.SetSlot(1, flagged);
    const std::vector<uint8_t> before = copier.fixture.Read(SlotGridStart(1), 8);
    const std::string file = copier.File(std::string("moved.") + NameOf(format));
    testing::WriteWholeFile(file, FileOf(format));

    EXPECT_EQ(Load(copier, 1, file, format), TransferOutcome::Success);
    EXPECT_EQ(copier.ui.boxes.back().text, "Import file successfully !");
    const uint32_t start = static_cast<uint32_t>(SlotGridStart(2));
    EXPECT_EQ(copier.KindOnDisk(start), KindOf(format));
    EXPECT_EQ(copier.fixture.Slot(2).owner, 2);
    EXPECT_EQ(copier.fixture.Slot(2).chainLength, 1);
    EXPECT_EQ(copier.fixture.Slot(1).chainLength, 0);
    for (const auto& w : copier.Writes()) {
      const int64_t end = int64_t{w.lba} + w.count - 1;
      EXPECT_FALSE(w.lba <= static_cast<int64_t>(SlotGridEnd(1)) && end >= static_cast<int64_t>(SlotGridStart(1)))
          << "write of " << w.count << " at " << w.lba << " in the flagged slot";
    }
    EXPECT_EQ(copier.fixture.Read(SlotGridStart(1), 8), before);
  }
}

TEST(LoadFrame, ACommitWhoseReadBackFailsLeavesNeitherImageNorRun) {
  const DiskKind kinds[] = {DiskKind::Fixed, DiskKind::AutoPartition};
  for (const DiskKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::vector<uint8_t> bytes = testing::RurFile(testing::RurInfo({{1, 500}}));
    // A load that goes through tells which read is the commit's read-back: the one after
    // the last write.
    int nth = 0;
    {
      ManagedCopier copier(2048 + 7 * kPart, CopierLayout(kind, 6, kPart));
      const std::string file = copier.File("count.rur");
      testing::WriteWholeFile(file, bytes);
      ASSERT_EQ(Load(copier, 2, file, ImageFormat::Rur, {kIdOk}, true), TransferOutcome::Success);
      const auto commands = copier.fixture.SectorCommands();
      size_t lastWrite = 0;
      for (size_t i = 0; i < commands.size(); ++i) lastWrite = commands[i].write ? i : lastWrite;
      for (size_t i = 0; i <= lastWrite + 1 && i < commands.size(); ++i) nth += commands[i].write ? 0 : 1;
    }
    ManagedCopier copier(2048 + 7 * kPart, CopierLayout(kind, 6, kPart));
    const std::string file = copier.File("commit.rur");
    testing::WriteWholeFile(file, bytes);
    TransferRequest request = copier.Request(2, file, ImageFormat::Rur);
    const uint32_t start = copier.SelectedRow().start;
    request.options.verify = [] { return true; };
    copier.ui.answers = {kIdOk};
    copier.fixture.Disk().InjectFault({InjectedFault::On::Read, nth, 3, 0x11, 0});
    EXPECT_EQ(LoadImage(TheCopierDisk(), ThePartitionCatalogue(), request, Progress()), TransferOutcome::Failed);
    EXPECT_EQ(copier.KindOnDisk(start), ImageKind::NoImage) << "a failed load leaves no image";
    if (kind == DiskKind::AutoPartition) {
      EXPECT_EQ(copier.fixture.RunCountOnDisk(2), 0) << "nor a run";
    }
    const PartitionRow* row = copier.RowOf(2);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind, ImageKind::NoImage);
  }
}

TEST(LoadFrame, AnAutoSpanSpaceCutShortByANeighbourIsRefused) {
  // 900 sectors fit a partition of 1000 image sectors, but the list spans by the image's
  // lead-out (1050): the image's space reaches into the next partition. With an image
  // there it is refused, or deleting the neighbour would move the new image's title.
  FormatOptions layout = CopierLayout(DiskKind::Fixed, 8, kPart);
  layout.autoSpan = true;
  for (const bool neighbour : {true, false}) {
    SCOPED_TRACE(neighbour ? "an image next door" : "a free partition next door");
    ManagedCopier copier(kAutoSpanMarker + 7 * kPart, layout);
    if (neighbour) copier.fixture.PutCdImage(kAutoSpanMarker + 2 * kPart, testing::CdOfSize(10));
    const std::string file = copier.File("cut.iso");
    testing::WriteWholeFile(file, testing::PatternedIso(900));
    const TransferOutcome outcome = Load(copier, 2, file, ImageFormat::Iso);
    if (neighbour) {
      EXPECT_EQ(outcome, TransferOutcome::Failed);
      EXPECT_EQ(copier.ui.boxes.back().text,
                "This partition is too small to load !\n\nPlease select another partition !");
      EXPECT_TRUE(copier.Writes().empty());
    } else {
      EXPECT_EQ(outcome, TransferOutcome::Success);
      ASSERT_NE(copier.RowOf(2), nullptr);
      EXPECT_EQ(copier.RowOf(2)->slotCount, 2);
    }
  }
}

}  // namespace
}  // namespace imgmgr
