// The loads' questions, refusals, failures and aborts: what each shows, and what it leaves
// on the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "support/transfer_commands.h"
#include "cd_transfer/rur_format.h"
#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "scsi/emulated_disk.h"
#include "support/cd_images.h"
#include "support/managed_copier.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

// Fixed partitions are 4000 sectors long; kGib is 2,097,152 sectors, which at 512 bytes per sector
// is 1 GiB.
constexpr uint32_t kPart = 4000;
constexpr uint32_t kGib = 2097152;
// Fixed partitions count from 1 and AutoPartition ones from 0, both starting at sector 2048; for
// example FixedStart(2) is 2048 + 4000 = 6048, and AutoStart(3, 1000) is 2048 + 3000 = 5048.
uint32_t FixedStart(int n) { return 2048 + static_cast<uint32_t>(n - 1) * kPart; }
uint32_t AutoStart(int n, uint32_t size = kPart) { return 2048 + static_cast<uint32_t>(n) * size; }

// A Fixed disk of six partitions with partition 2 selected.
struct FixedDisk : ManagedCopier {
  // The disk has 2048 + 6 × 4000 = 26,048 sectors, so it ends right after the sixth partition.
  FixedDisk() : ManagedCopier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart)) {}
};

// Three tracks of types 0, 1 and 2 (audio, data and CD-XA) with 37, 45 and 29 CD sectors, split
// into two sessions.
const CdImageInfo kThreeTracks = testing::RurInfo({{0, 37}, {1, 45}, {2, 29}}, {1, 2});

// Writes `rur` as a file, selects partition n and runs the load with the given answers;
// `onPending` runs at every pending-message call of the load (the list reading that
// selects the row has its own).
TransferOutcome LoadRur(ManagedCopier& copier, int n, const std::vector<uint8_t>& rur,
                        std::deque<int> answers = {kIdOk}, std::function<void()> onPending = {},
                        std::function<void()> afterSelect = {}) {
  const std::string file = copier.File("image.rur");
  WriteWholeFile(file, rur);
  // The hook is cleared before Select so that the pending-message call made while the row is
  // chosen does not run the test's hook or use up its answers.
  copier.ui.onPendingMessages = nullptr;
  copier.Select(n);
  // afterSelect runs before the command log is cleared, so a fault injected here counts only the
  // load's own reads and writes, not those made by Select.
  if (afterSelect) afterSelect();
  // Writes(), Reads() and box indices now begin at the load; for example, box 0 is always the
  // description or the first error.
  copier.ClearCommands();
  copier.ui.boxes.clear();
  // The file dialog returns this path, and each message box takes the next queued answer.
  copier.ui.files = {file};
  copier.ui.answers = std::move(answers);
  copier.ui.onPendingMessages = std::move(onPending);
  // With no arguments this call resolves to the load command and not to this helper.
  return imgmgr::LoadRur();
}

// The match is on the whole text, not a prefix.
bool SawText(const ManagedCopier& copier, const std::string& text) {
  return std::any_of(copier.ui.boxes.begin(), copier.ui.boxes.end(), [&](const auto& b) { return b.text == text; });
}

TEST(CdLoad, ImageWithoutTracksWritesTitleBlankHeaderAndCommitOnly) {
  FixedDisk copier;
  CdImageInfo empty = testing::RurInfo({});
  empty.sessionCount = 0;
  ASSERT_EQ(LoadRur(copier, 2, testing::RurFile(empty)), TransferOutcome::Success);
  const auto writes = copier.Writes();
  // Blank header first, then the title sector, and the commit last.
  ASSERT_EQ(writes.size(), 3u);
  // Partition 2 runs from 6048 to 10047: the blank header covers 6048..6051, the title sector is
  // 10047, and the commit rewrites 6048..6051.
  EXPECT_EQ(writes[0].lba, FixedStart(2));
  EXPECT_EQ(writes[0].count, 4);
  EXPECT_EQ(writes[1].lba, FixedStart(2) + kPart - 1);
  EXPECT_EQ(writes[1].count, 1);
  EXPECT_EQ(writes[2].lba, FixedStart(2));
  EXPECT_EQ(writes[2].count, 4);
  EXPECT_EQ(copier.KindOnDisk(FixedStart(2)), ImageKind::CdImage);
  EXPECT_TRUE(SawText(copier, "Import file successfully !"));
}

TEST(CdLoad, DeclinedDialogsAndQuestionsWriteNothing) {
  {
    FixedDisk copier;
    copier.Select(2);
    copier.ClearCommands();
    // No file is queued, so the file dialog returns nothing and the load stops before any box
    // appears.
    EXPECT_EQ(imgmgr::LoadRur(), TransferOutcome::Declined);  // the file dialog cancelled
    EXPECT_TRUE(copier.ui.boxes.empty());
    EXPECT_TRUE(copier.Writes().empty());
  }
  {
    FixedDisk copier;
    // Cancel on the description box ends the load.
    EXPECT_EQ(LoadRur(copier, 2, testing::RurFile(kThreeTracks), {kIdCancel}), TransferOutcome::Declined);
    EXPECT_EQ(copier.ui.boxes.size(), 1u);  // the description, nothing after it
    EXPECT_TRUE(copier.Writes().empty());
  }
  {
    FixedDisk copier;
    // An existing CD image at the start of partition 2 makes the load ask before replacing it.
    copier.fixture.PutCdImage(FixedStart(2), testing::CdOfSize(100));
    // OK answers the description box and No answers the replace question; the old image must stay
    // as it was.
    EXPECT_EQ(LoadRur(copier, 2, testing::RurFile(kThreeTracks), {kIdOk, kIdNo}), TransferOutcome::Declined);
    ASSERT_EQ(copier.ui.boxes.size(), 2u);
    EXPECT_EQ(copier.ui.boxes[1].text, "This partition has been used !\n\nDo you want to replace it ?");
    EXPECT_EQ(copier.ui.boxes[1].caption, "Question");
    EXPECT_EQ(copier.ui.boxes[1].flags, 0x124u);
    EXPECT_TRUE(copier.Writes().empty());
    EXPECT_EQ(copier.KindOnDisk(FixedStart(2)), ImageKind::CdImage);
  }
  {
    // Yes replaces the image.
    FixedDisk copier;
    copier.fixture.PutCdImage(FixedStart(2), testing::CdOfSize(100));
    EXPECT_EQ(LoadRur(copier, 2, testing::RurFile(kThreeTracks), {kIdOk, kIdYes}), TransferOutcome::Success);
  }
}

TEST(CdLoad, FilesThatAreNotUsableRefusedBeforeTheDiskIsTouched) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    DiskKind kind;
    const char* message;
    const char* reason;  // the message's second line begins with it
  };
  // The value is stored in native byte order at the given file offset; each case's name says which
  // field the offset changes.
  auto setInt = [](std::vector<uint8_t>& f, size_t offset, int32_t v) { std::memcpy(f.data() + offset, &v, 4); };
  // This is the message expected when a case gives no message prefix.
  const std::string unusable = "This file can not be used !\n\nPlease re-select file !";
  const Case cases[] = {
      {"not a RUR file", [](auto& f) { f[0] = 'X'; }, DiskKind::Fixed, nullptr,
       "not a RUR file: header does not begin with \"RUR Image\""},
      {"102 sessions", [&](auto& f) { setInt(f, 20, 102); }, DiskKind::Fixed, nullptr,
       "not a usable RUR file: session count 102 is outside 0..101"},
      {"102 tracks", [&](auto& f) { setInt(f, 24, 102); }, DiskKind::Fixed, nullptr,
       "not a usable RUR file: track count 102 is outside 0..101"},
      {"negative track count", [&](auto& f) { setInt(f, 24, -1); }, DiskKind::Fixed, nullptr,
       "not a usable RUR file: track count -1"},
      {"track mode 3", [&](auto& f) { setInt(f, 840 + 4, 3); }, DiskKind::Fixed, nullptr, "not a usable RUR file: "},
      {"session naming track 0", [&](auto& f) { setInt(f, 32 + 4, 0); }, DiskKind::Fixed, nullptr,
       "not a usable RUR file: "},
      {"session naming track 102", [&](auto& f) { setInt(f, 436, 102); }, DiskKind::Fixed, nullptr,
       "not a usable RUR file: "},
      {"negative sector count", [&](auto& f) { setInt(f, 2052, -5); }, DiskKind::Fixed, nullptr,
       "not a usable RUR file: "},
      {"no bytes on SimpleFS", [&](auto& f) { setInt(f, 24, 0); }, DiskKind::SimpleFs, nullptr,
       "not a usable RUR file: no track holds data"},
      {"header cut short", [](auto& f) { f.resize(2455); }, DiskKind::Fixed, "Can't read '",
       "file shorter than its header says: 2455 bytes, the header describes 2456"},
  };
  // Each case gets a fresh copier and a fresh file, so one spoil cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool simpleFs = c.kind == DiskKind::SimpleFs;
    // The SimpleFs disk is three 1 GiB slots plus 128 sectors of table, and it is given partition
    // size 0; the other disks hold three 4000-sector partitions after sector 2048.
    ManagedCopier copier(simpleFs ? 3 * uint64_t{kGib} + 128 : 2048 + 3 * kPart,
                         CopierLayout(c.kind, 3, simpleFs ? 0 : kPart));
    std::vector<uint8_t> file = testing::RurFile(kThreeTracks);
    c.spoil(file);
    EXPECT_EQ(LoadRur(copier, 1, file), TransferOutcome::Failed);
    ASSERT_EQ(copier.ui.boxes.size(), 1u);
    if (c.message) {
      // rfind(prefix, 0) == 0 checks that the text starts with the prefix, because the message
      // goes on with the file path.
      EXPECT_EQ(copier.ui.boxes[0].text.rfind(c.message, 0), 0u) << copier.ui.boxes[0].text;
    } else {
      EXPECT_EQ(copier.ui.boxes[0].text, unusable);
    }
    // Only the start of the reason is fixed; several cases end with details not checked here.
    EXPECT_EQ(copier.ui.boxes[0].notes.reason.rfind(c.reason, 0), 0u) << copier.ui.boxes[0].notes.reason;
    EXPECT_EQ(copier.ui.boxes[0].caption, "Error");
    EXPECT_EQ(copier.ui.boxes[0].flags, 0x10u);
    // Every refusal happens before the first write.
    EXPECT_TRUE(copier.Writes().empty());
  }
}

TEST(CdLoad, DataNeedingMoreThanTheSpaceIsRefused) {
  // Header, data and title: 4 + 3992 + 1 sectors fit a partition of 4000, 4 + 3996 + 1 do not.
  for (DiskKind kind : {DiskKind::Fixed, DiskKind::FixedCdSize}) {
    // The same disk serves both loads, so the second load, which only just fits, runs on the
    // partition the refused one left untouched.
    ManagedCopier disk(2048 + 6 * kPart, CopierLayout(kind, 7, kPart));
    // 999 data CD sectors × 4 disk sectors each = 3996 data sectors.
    EXPECT_EQ(LoadRur(disk, 3, testing::RurFile(testing::RurInfo({{1, 999}}))), TransferOutcome::Failed);
    EXPECT_EQ(disk.ui.boxes.back().text,
              "This partition is too small to load !\n\nPlease select another partition !");
    EXPECT_EQ(disk.ui.boxes.back().notes.reason,
              "the image needs 2.0 MB (4001 sectors with its header and title sector); partition 3 holds 2.0 MB "
              "(4000 sectors)");
    EXPECT_TRUE(disk.Writes().empty());
    EXPECT_EQ(LoadRur(disk, 3, testing::RurFile(testing::RurInfo({{1, 998}}))), TransferOutcome::Success);
    // Every write must fall within partition 3, that is 10048 up to but not including 14048.
    for (const auto& w : disk.Writes()) {
      EXPECT_GE(w.lba, FixedStart(3));
      EXPECT_LE(w.lba + w.count, FixedStart(3) + kPart);
    }
  }
}

TEST(CdLoad, AutoPartitionRunCoversTheDataAndIsMarked) {
  constexpr uint32_t kSmall = 1000;
  ManagedCopier copier(2048 + 6 * kSmall, CopierLayout(DiskKind::AutoPartition, 6, kSmall));
  // 1500 sectors of data need a run of two partitions.
  const auto rur = testing::RurFile(testing::RurInfo({{1, 375}}));
  ASSERT_EQ(LoadRur(copier, 1, rur), TransferOutcome::Success);
  EXPECT_EQ(copier.fixture.RunCountOnDisk(1), 2);
  EXPECT_EQ(copier.fixture.RunCountOnDisk(2), 1);
  // The run is stored before the commit, which is the load's last write.
  const auto writes = copier.Writes();
  ASSERT_GE(writes.size(), 2u);
  // The 16 sectors at 0..15 are the layout block holding the run counts.
  EXPECT_EQ(writes[writes.size() - 2].lba, 0u);
  EXPECT_EQ(writes[writes.size() - 2].count, 16);
  EXPECT_EQ(writes.back().lba, AutoStart(1, kSmall));
  EXPECT_EQ(writes.front().lba, AutoStart(1, kSmall)) << "the blank header is the first write";
  for (const auto& w : writes) {
    // Each write lies either in the layout block or in partitions 1 and 2 (3048 up to 5048).
    const bool layout = w.lba + w.count <= 16u;
    EXPECT_TRUE(layout || (w.lba >= AutoStart(1, kSmall) && w.lba + w.count <= AutoStart(3, kSmall))) << w.lba;
  }
  const PartitionRow* row = copier.RowOf(1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->slotCount, 2);
  // Exporting the run gives back the identical file, which shows the data was placed across both
  // partitions in order.
  copier.Select(1);
  copier.ui.files = {copier.File("out.rur")};
  ASSERT_EQ(ExportRur(), TransferOutcome::Success);
  EXPECT_EQ(ReadWholeFile(copier.File("out.rur")), rur);

  // A run that would reach a partition in use, or past the table, is refused.
  EXPECT_EQ(LoadRur(copier, 0, rur, {kIdOk}), TransferOutcome::Failed);
  EXPECT_EQ(copier.ui.boxes.back().text,
            "This partition is too small to load !\n\nPlease select another partition !");
  // Partition 5 is the last of six, so a run of two would pass the end of the table.
  EXPECT_EQ(LoadRur(copier, 5, rur, {kIdOk}), TransferOutcome::Failed);
  // Only the writes of the last load are checked, because the helper clears the log before each
  // load.
  EXPECT_TRUE(copier.Writes().empty());
}

TEST(CdLoad, FailedWriteShowsOnlyTheCommandsMessageAndLeavesThePartitionEmpty) {
  FixedDisk copier;
  copier.fixture.PutCdImage(FixedStart(2), testing::CdOfSize(100));
  // Title sector, blank header, then the first piece of data fails.
  copier.fixture.Disk().InjectFault({InjectedFault::On::Write, 3, 3, 0x0C, 0});
  // OK on the description and Yes to replacing the old image.
  EXPECT_EQ(LoadRur(copier, 2, testing::RurFile(kThreeTracks), {kIdOk, kIdYes}), TransferOutcome::Failed);
  ASSERT_EQ(copier.ui.boxes.size(), 3u);  // description, replace question, the sense message
  EXPECT_NE(copier.ui.boxes[2].text.find("WriteDiskSector"), std::string::npos) << copier.ui.boxes[2].text;
  // After the failure the partition holds no image at all: the old CD image is not put back.
  EXPECT_EQ(copier.KindOnDisk(FixedStart(2)), ImageKind::NoImage);
  // The row's used status is empty as well.
  EXPECT_EQ(copier.RowOf(2)->usedStatus, "");
}

TEST(CdLoad, FailedOrDifferingReadBackEndsTheLoadWithThePartitionEmpty) {
  {
    FixedDisk copier;
    copier.ui.verify = true;
    // The replace check reads the header, the blank header is read back, then the first piece.
    const auto failThirdRead = [&] { copier.fixture.Disk().InjectFault({InjectedFault::On::Read, 3, 3, 0x11, 0}); };
    EXPECT_EQ(LoadRur(copier, 2, testing::RurFile(kThreeTracks), {kIdOk}, {}, failThirdRead), TransferOutcome::Failed);
    // The partition starts empty, so there is no replace question: the boxes are the description
    // and the read error.
    ASSERT_EQ(copier.ui.boxes.size(), 2u);
    EXPECT_NE(copier.ui.boxes[1].text.find("ReadDiskSector"), std::string::npos) << copier.ui.boxes[1].text;
    EXPECT_EQ(copier.KindOnDisk(FixedStart(2)), ImageKind::NoImage);
  }
  {
    FixedDisk copier;
    copier.ui.verify = true;
    // Sector 6048 + 4 + 130 = 6182; with 128-sector pieces, data sector 130 falls in the second
    // piece (128..255).
    copier.CorruptReadsOf(FixedStart(2) + 4 + 130);  // inside the second piece
    EXPECT_EQ(LoadRur(copier, 2, testing::RurFile(kThreeTracks)), TransferOutcome::Failed);
    ASSERT_EQ(copier.ui.boxes.size(), 2u);
    EXPECT_EQ(copier.ui.boxes[1].text.rfind("Verify data error !", 0), 0u) << copier.ui.boxes[1].text;
    EXPECT_EQ(copier.KindOnDisk(FixedStart(2)), ImageKind::NoImage);
    // The load stopped at the piece that differed.
    int dataWrites = 0;
    // Only writes between the header and the title sector are counted, so pieces 1 and 2 are
    // written and piece 3 is never started.
    for (const auto& w : copier.Writes()) dataWrites += w.lba >= FixedStart(2) + 4 && w.lba < FixedStart(2) + kPart - 1;
    EXPECT_EQ(dataWrites, 2);
  }
}

TEST(CdLoad, FileShorterThanItsTracksIsAReadError) {
  FixedDisk copier;
  std::vector<uint8_t> rur = testing::RurFile(kThreeTracks);
  // Dropping 1000 bytes leaves the header intact but cuts the tracks short.
  rur.resize(rur.size() - 1000);
  EXPECT_EQ(LoadRur(copier, 2, rur), TransferOutcome::Failed);
  EXPECT_EQ(copier.ui.boxes.back().text, "Can't read '" + copier.File("image.rur") + "'\n\nProcess abort !");
  // The reason gives both sizes: the bytes present, and the size the header implies, which is
  // exactly 1000 more.
  EXPECT_EQ(copier.ui.boxes.back().notes.reason, "file shorter than its header says: " + std::to_string(rur.size()) +
                                                     " bytes, the header describes " +
                                                     std::to_string(rur.size() + 1000));
  EXPECT_EQ(copier.ui.boxes.back().caption, "Error");
  EXPECT_EQ(copier.ui.boxes.back().flags, 0x10u);
  EXPECT_EQ(copier.KindOnDisk(FixedStart(2)), ImageKind::NoImage);
}

TEST(CdLoad, AbortInTheFirstTrackStopsAtThePieceBoundaryAndLeavesThePartitionEmpty) {
  for (DiskKind kind : {DiskKind::Fixed, DiskKind::SimpleFs}) {
    SCOPED_TRACE(kind == DiskKind::Fixed ? "Fixed" : "SimpleFs");
    const bool simpleFs = kind == DiskKind::SimpleFs;
    ManagedCopier copier(simpleFs ? 4 * uint64_t{kGib} + 128 : 2048 + 3 * kPart,
                         CopierLayout(kind, 4, simpleFs ? 0 : kPart));
    // SimpleFs places the image on the slot grid and puts its title sector at the slot's end;
    // Fixed uses the partition's own start and last sector.
    const uint32_t start = simpleFs ? static_cast<uint32_t>(SlotGridStart(2)) : FixedStart(2);
    const int64_t title = simpleFs ? static_cast<int64_t>(SlotGridEnd(2)) : start + kPart - 1;
    int pending = 0;
    // Only the first pending-message call presses Abort; the queued Yes confirms the abort
    // question it raises.
    const auto pressAbort = [&] {
      if (++pending != 1) return;
      copier.ui.answers.push_back(kIdYes);
      BTN_AbortClick();
    };
    EXPECT_EQ(LoadRur(copier, 2, testing::RurFile(kThreeTracks), {kIdOk}, pressAbort), TransferOutcome::Aborted);
    const auto& boxes = copier.ui.boxes;
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].text, "Do you really want to abort this job ?");
    EXPECT_EQ(boxes[1].flags, 0x124u);
    EXPECT_EQ(boxes.back().text, "Process has been aborted !");
    EXPECT_EQ(boxes.back().flags, 0x10u);
    int dataWrites = 0;
    // Writes between the end of the header and the title sector are data pieces.
    for (const auto& w : copier.Writes()) dataWrites += w.lba >= start + 4 && w.lba < title;
    EXPECT_EQ(dataWrites, 1) << "the piece in progress is finished, no other is started";
    EXPECT_EQ(copier.KindOnDisk(start), ImageKind::NoImage);
    EXPECT_EQ(copier.RowOf(2)->usedStatus, "");
    // On SimpleFs an abort also frees the slot and zeroes its header and title sector.
    if (simpleFs) {
      const SlotEntry slot = copier.fixture.Slot(2);
      EXPECT_EQ(slot.chainLength, 0);
      EXPECT_EQ(slot.owner, 0);
      const auto header = copier.fixture.Read(start, 4);
      EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; }));
      const auto titleSector = copier.fixture.Read(static_cast<uint64_t>(title), 1);
      EXPECT_TRUE(std::all_of(titleSector.begin(), titleSector.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

TEST(CdLoad, AbortAnsweredNoChangesNothing) {
  FixedDisk copier;
  // Answered No each time.
  EXPECT_EQ(LoadRur(copier, 2, testing::RurFile(kThreeTracks), {kIdOk}, [] { BTN_AbortClick(); }),
            TransferOutcome::Success);
  // Two pending calls per track over three tracks give at least six abort questions.
  EXPECT_GE(testing::BoxesStartingWith(copier.ui, "Do you really want to abort this job ?"), 6);
  // The load still commits, so the CD image is on the disk.
  EXPECT_EQ(copier.KindOnDisk(FixedStart(2)), ImageKind::CdImage);
}

TEST(CdLoad, VerifyTurnedOnHalfwayChecksTheRemainingPiecesOnly) {
  FixedDisk copier;
  // One data track of five 64 KiB pieces.
  const auto rur = testing::RurFile(testing::RurInfo({{1, 160}}));
  int pending = 0;
  // Pending messages run after each piece: call 1 (after piece 1) sets verify to false, and call 2
  // (after piece 2) turns it on for the rest.
  ASSERT_EQ(LoadRur(copier, 2, rur, {kIdOk}, [&] { copier.ui.verify = ++pending >= 2; }), TransferOutcome::Success);
  std::vector<uint32_t> readBack;
  for (const auto& r : copier.Reads()) {
    // Reads of the header sectors, which come before the data, are left out.
    if (r.lba >= FixedStart(2) + 4) readBack.push_back(r.lba);
  }
  // Pieces 3 to 5 were read back; the commit, written while the box was ticked, too.
  const uint32_t data = FixedStart(2) + 4;
  // Pieces 3, 4 and 5 begin 256, 384 and 512 sectors into the data.
  const std::vector<uint32_t> expected = {data + 256, data + 384, data + 512};
  ASSERT_GE(readBack.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(readBack.begin(), readBack.begin() + 3), expected);
}

TEST(CdLoad, ProgressFollowsTheTransferContract) {
  FixedDisk copier;
  std::vector<int64_t> unitsAtPending;
  ASSERT_EQ(LoadRur(copier, 2, testing::RurFile(kThreeTracks), {kIdOk},
                    [&] { unitsAtPending.push_back(copier.ui.progressGauge.position); }),
            TransferOutcome::Success);
  // Exactly one switch on and one switch off; each pair is compared whole.
  ASSERT_EQ(copier.ui.busyStates.size(), 2u);
  EXPECT_EQ(copier.ui.busyStates[0], std::make_pair(true, true));
  EXPECT_EQ(copier.ui.busyStates[1], std::make_pair(false, false));  // back to hidden, as before the load
  EXPECT_EQ(copier.ui.fileNames.back(), copier.File("image.rur"));
  // Each track restarts the counter with the tracks finished so far.
  const std::vector<std::string> shown(copier.ui.tracksTexts.begin(), copier.ui.tracksTexts.end());
  // The counter is set as each track starts (0/3, 1/3, 2/3), so 3/3 never appears.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "2/3 Tracks"), shown.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "3/3 Tracks"), shown.end());
  // The track gauge still reaches 3 of 3 once the last track is done.
  EXPECT_EQ(copier.ui.trackGauge.position, 3);
  EXPECT_EQ(copier.ui.trackGauge.max, 3);
  // The overall gauge counts the last track's CD sectors.
  EXPECT_EQ(copier.ui.progressGauge.max, 29);
  EXPECT_EQ(copier.ui.progressGauge.position, 29);
  ASSERT_FALSE(copier.ui.remainTimer.empty());
  // The remaining-time timer is started first and stopped last.
  EXPECT_TRUE(copier.ui.remainTimer.front());
  EXPECT_FALSE(copier.ui.remainTimer.back());
  // Pending messages ran after every piece, two for each track, with the CD sectors done:
  // 65536 bytes hold 27 audio, 32 data and 28 CD-XA sectors.
  ASSERT_GE(unitsAtPending.size(), 6u);
  // Per track, the first piece gives 65536 / 2352 → 27 audio sectors, then the track's end at 37;
  // data gives 32, then 45; CD-XA gives 65536 / 2336 → 28, then 29.
  EXPECT_EQ(std::vector<int64_t>(unitsAtPending.begin(), unitsAtPending.begin() + 6),
            (std::vector<int64_t>{27, 37, 32, 45, 28, 29}));
}

}  // namespace
}  // namespace imgmgr
