// Exports: what is read, what the file holds, and that a failed or aborted export leaves
// no file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "cd_transfer/iso_image.h"
#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "scsi/emulated_disk.h"
#include "support/cd_images.h"
#include "support/managed_copier.h"
#include "support/transfer_commands.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;
using testing::ReadWholeFile;
using testing::WriteWholeFile;
namespace fs = std::filesystem;

// Each fixed partition is 4000 sectors. Partition n begins at 2048 + (n-1)×4000, so partition 1 is
// at 2048 and partition 3 at 10048.
constexpr uint32_t kPart = 4000;
uint32_t FixedStart(int n) { return 2048 + static_cast<uint32_t>(n - 1) * kPart; }

struct FixedDisk : ManagedCopier {
  FixedDisk() : ManagedCopier(2048 + 4 * kPart, CopierLayout(DiskKind::Fixed, 5, kPart)) {}
};

// Puts a CD image straight on the disk: header at `start`, `data` behind it.
void PutImage(ManagedCopier& copier, uint32_t start, const CdImageInfo& info, const std::vector<uint8_t>& data,
              ImageKind kind = ImageKind::CdImage) {
  // The data goes in from start + 4, which is also where the export's last read is expected to
  // begin.
  copier.fixture.PutCdImage(start, info, kind);
  std::vector<uint8_t> sectors = data;
  // Rounded up with zeros to whole 512-byte sectors, so 7056 bytes become 7168 (14 sectors). Empty
  // data writes nothing.
  sectors.resize((sectors.size() + 511) / 512 * 512, 0);
  if (!sectors.empty()) copier.fixture.Write(start + 4, sectors);
}

TransferOutcome Export(ManagedCopier& copier, int n, const std::string& file, bool iso = false,
                       std::function<void()> onPending = {}) {
  // The callback is cleared before Select and ClearCommands, so one left from an earlier run
  // cannot fire during set-up. It is installed again only for the export.
  copier.ui.onPendingMessages = nullptr;
  copier.Select(n);
  copier.ClearCommands();
  copier.ui.boxes.clear();
  copier.ui.files = {file};
  copier.ui.onPendingMessages = std::move(onPending);
  return iso ? ExportIso() : ExportRur();
}

// 3 audio sectors × 2352 = 7056 bytes, or 13.78 disk sectors. The last read must therefore cover
// 14 sectors from start + 4, and the file is the 2456-byte header followed by the 7056 bytes.
TEST(CdExport, ThreeAudioSectorsAreReadAsFourteenDiskSectors) {
  FixedDisk copier;
  const CdImageInfo info = testing::RurInfo({{0, 3}});
  const auto data = testing::Pattern(7056, 31);
  PutImage(copier, FixedStart(1), info, data);
  const std::string out = copier.File("a.rur");
  ASSERT_EQ(Export(copier, 1, out), TransferOutcome::Success);
  const auto reads = copier.Reads();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().lba, FixedStart(1) + 4);
  EXPECT_EQ(reads.back().count, 14);
  const auto file = ReadWholeFile(out);
  ASSERT_EQ(file.size(), 2456u + 7056u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 2456));
  CdImageInfo back;
  ASSERT_TRUE(CdImageInfo::FromBytes(file, back));
  EXPECT_EQ(back, info);
  ASSERT_EQ(copier.ui.dialogs.size(), 1u);
  EXPECT_EQ(copier.ui.dialogs[0].kind, FileDialogRequest::Kind::Save);
  EXPECT_EQ(copier.ui.dialogs[0].filter, "rur File (*.rur)|*.rur|cue File (*.cue)|*.cue|toc File (*.toc)|*.toc");
  EXPECT_EQ(copier.ui.busyStates.front(), std::make_pair(true, false)) << "exports never verify";
}

// With no tracks and no session, the export still succeeds and writes only the 2456-byte header.
TEST(CdExport, ImageWithoutTracksGivesTheHeaderAlone) {
  FixedDisk copier;
  CdImageInfo info = testing::RurInfo({});
  info.sessionCount = 0;
  PutImage(copier, FixedStart(1), info, {});
  const std::string out = copier.File("empty.rur");
  ASSERT_EQ(Export(copier, 1, out), TransferOutcome::Success);
  EXPECT_EQ(fs::file_size(out), 2456u);
  EXPECT_EQ(copier.ui.boxes.back().text, "Export file successfully !");
}

TEST(CdExport, NothingToExportLeavesAnExistingFileAlone) {
  struct Case {
    const char* what;
    std::function<void(ManagedCopier&)> setUp;
    bool iso;
    bool senseMessage;
  };
  const Case cases[] = {
      {"no signature", [](ManagedCopier&) {}, false, false},
      {"an ISO image for a RUR export",
       [](ManagedCopier& c) { c.fixture.PutCdImage(FixedStart(1), testing::CdOfSize(10), ImageKind::IsoImage); }, false,
       false},
      {"a CD image for an ISO export",
       [](ManagedCopier& c) { c.fixture.PutCdImage(FixedStart(1), testing::CdOfSize(10)); }, true, false},
      {"a track count beyond the tables",
       [](ManagedCopier& c) {
         c.fixture.PutCdImage(FixedStart(1), testing::CdOfSize(10));
         // This puts 120 at byte 18 of the header sector, which the case name gives as a track
         // count beyond the tables.
         c.fixture.WriteByte(uint64_t{FixedStart(1)} * 512 + 18, 120);
       },
       false, false},
      {"the header cannot be read",
       [](ManagedCopier& c) { c.fixture.PutCdImage(FixedStart(1), testing::CdOfSize(10)); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixedDisk copier;
    c.setUp(copier);
    const std::string out = copier.File("existing.rur");
    // Each case starts with a four-byte file of the same name. The refusal must leave its content
    // unchanged.
    WriteWholeFile(out, {'k', 'e', 'e', 'p'});
    copier.Select(1);
    // With the fault on the first read, the header's, the box must carry the read error rather
    // than the file message.
    if (c.senseMessage) copier.fixture.Disk().InjectFault({InjectedFault::On::Read, 1, 3, 0x11, 0});
    copier.ClearCommands();
    copier.ui.boxes.clear();
    copier.ui.files = {out};
    EXPECT_EQ(c.iso ? ExportIso() : ExportRur(), TransferOutcome::Failed);
    EXPECT_EQ(ReadWholeFile(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    ASSERT_EQ(copier.ui.boxes.size(), 1u);
    if (c.senseMessage) {
      EXPECT_NE(copier.ui.boxes[0].text.find("ReadDiskSector"), std::string::npos);
    } else {
      EXPECT_EQ(copier.ui.boxes[0].text, "This file can not be used !\n\nPlease re-select file !");
    }
    // No busy state means each case is refused before any transfer starts.
    EXPECT_TRUE(copier.ui.busyStates.empty());
  }
}

TEST(CdExport, FailedReadAbortAndShortWriteLeaveNoNewFile) {
  // 200 × 2048 = 409600 bytes, or 800 disk sectors. At no more than 120 sectors a read that makes
  // 7 pieces.
  const CdImageInfo info = testing::RurInfo({{1, 200}});  // seven pieces
  const auto data = testing::Pattern(200 * 2048, 32);
  {
    FixedDisk copier;
    PutImage(copier, FixedStart(1), info, data);
    copier.Select(1);
    const std::string out = copier.File("read-fails.rur");
    copier.ui.files = {out};
    copier.ui.boxes.clear();
    copier.fixture.Disk().InjectFault({InjectedFault::On::Read, 3, 3, 0x11, 0});  // header, piece 1, piece 2
    EXPECT_EQ(ExportRur(), TransferOutcome::Failed);
    // The name did not exist before, and a failed read must not leave a partial file under it.
    EXPECT_FALSE(fs::exists(out));
    ASSERT_EQ(copier.ui.boxes.size(), 1u);
    EXPECT_NE(copier.ui.boxes[0].text.find("ReadDiskSector"), std::string::npos);
  }
  {
    FixedDisk copier;
    PutImage(copier, FixedStart(1), info, data);
    const std::string out = copier.File("aborted.rur");
    WriteWholeFile(out, {'o', 'l', 'd'});
    int pieces = 0;
    // On the second progress callback this queues Yes for the abort question and clicks Abort. The
    // export then stops after the header and two piece reads.
    const auto abortAfterTwo = [&] {
      if (++pieces != 2) return;
      copier.ui.answers.push_back(kIdYes);
      BTN_AbortClick();
    };
    EXPECT_EQ(Export(copier, 1, out, false, abortAfterTwo), TransferOutcome::Aborted);
    EXPECT_EQ(ReadWholeFile(out), (std::vector<uint8_t>{'o', 'l', 'd'})) << "the file that had the name is kept";
    EXPECT_EQ(copier.ui.boxes.back().text, "Process has been aborted !");
    EXPECT_EQ(copier.Reads().size(), 3u) << "header and two pieces";
  }
  {
    FixedDisk copier;
    PutImage(copier, FixedStart(1), info, data);
    const std::string dir = copier.File("a-directory");
    // A directory cannot be opened as the output file. The export fails with the write error and
    // leaves the directory in place.
    fs::create_directory(dir);
    EXPECT_EQ(Export(copier, 1, dir), TransferOutcome::Failed);
    EXPECT_EQ(copier.ui.boxes.back().text, "Can't write '" + dir + "'\n\nProcess abort !");
    EXPECT_EQ(copier.ui.boxes.back().caption, "Error");
    EXPECT_TRUE(fs::is_directory(dir));
  }
  {
    // A file system that takes no more than 100000 bytes.
    FixedDisk copier;
    PutImage(copier, FixedStart(1), info, data);
    const std::string out = copier.File("full.rur");
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that writing past the limit fails the write call instead of ending the
    // test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The export needs 2456 + 409600 bytes, far past the 100000-byte limit. Both the limit and the
    // handler are restored before any check, so a failing expectation cannot leave them in force.
    const TransferOutcome outcome = Export(copier, 1, out);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(outcome, TransferOutcome::Failed);
    EXPECT_EQ(copier.ui.boxes.back().text, "Can't write '" + out + "'\n\nProcess abort !");
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(CdExport, RawIsoSectorsGetTheirSyncAndHeaderBack) {
  FixedDisk copier;
  const auto stored = testing::Pattern(10 * 2336, 33);
  // Raw ISO sectors are stored as 2336 bytes each. 10 × 2336 = 23360 bytes, or 46 disk sectors, so
  // one read covers them.
  PutImage(copier, FixedStart(1), IsoImageInfo({IsoLayout::Raw, 10}), stored, ImageKind::IsoImage);
  const std::string out = copier.File("raw.iso");
  ASSERT_EQ(Export(copier, 1, out, true), TransferOutcome::Success);
  const auto reads = copier.Reads();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().lba, FixedStart(1) + 4);
  EXPECT_EQ(reads.back().count, 46) << "one piece";
  const auto file = ReadWholeFile(out);
  ASSERT_EQ(file.size(), 10u * 2352u);
  for (size_t s = 0; s < 10; ++s) {
    // Sync pattern, then minute, second and frame of s + 150 in BCD, then mode 2.
    const std::vector<uint8_t> prefix = {
        0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, static_cast<uint8_t>(s),
        0x02};
    // For s below 10, s + 150 is 00:02:s, so the frame byte equals s; for example s = 9 gives
    // 00:02:09.
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), file.begin() + s * 2352)) << s;
    EXPECT_TRUE(std::equal(stored.begin() + s * 2336, stored.begin() + (s + 1) * 2336, file.begin() + s * 2352 + 16));
  }
  ASSERT_FALSE(copier.ui.tracksTexts.empty());
  EXPECT_EQ(copier.ui.tracksTexts.back(), "1 Tracks");
}

TEST(CdExport, RawIsoSectorsStraddlingPiecesAreCarried) {
  // 120 disk sectors a read: 61440 bytes, which end inside the 27th sector of 2336 bytes.
  FixedDisk copier;
  const auto stored = testing::Pattern(100 * 2336, 34);
  PutImage(copier, FixedStart(1), IsoImageInfo({IsoLayout::Raw, 100}), stored, ImageKind::IsoImage);
  const std::string out = copier.File("raw.iso");
  ASSERT_EQ(Export(copier, 1, out, true), TransferOutcome::Success);
  const auto file = ReadWholeFile(out);
  ASSERT_EQ(file.size(), 100u * 2352u);
  for (size_t s = 0; s < 100; ++s) {
    ASSERT_TRUE(std::equal(stored.begin() + s * 2336, stored.begin() + (s + 1) * 2336, file.begin() + s * 2352 + 16))
        << "sector " << s;
  }
  // 100 × 2336 = 233600 bytes, or 457 disk sectors. Every read must stay within 120 sectors.
  for (const auto& r : copier.Reads()) EXPECT_LE(r.count, 120);
}

TEST(CdExport, IsoTrackOfAnotherModeGivesAnEmptyFile) {
  FixedDisk copier;
  CdImageInfo info = IsoImageInfo({IsoLayout::Plain, 10});
  // Giving the track type 0 still counts as a successful ISO export, but the file it writes is
  // empty.
  info.trackType[0] = 0;
  PutImage(copier, FixedStart(1), info, testing::Pattern(10 * 2048, 35), ImageKind::IsoImage);
  const std::string out = copier.File("audio.iso");
  ASSERT_EQ(Export(copier, 1, out, true), TransferOutcome::Success);
  EXPECT_EQ(fs::file_size(out), 0u);
  EXPECT_EQ(copier.ui.boxes.back().text, "Export file successfully !");
}

}  // namespace
}  // namespace imgmgr
