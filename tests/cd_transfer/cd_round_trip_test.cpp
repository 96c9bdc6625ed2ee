// Loads followed by exports on every disk kind: the file comes back byte for byte, the
// image lies exactly where the copier expects it, and nothing outside its space is written.
#include <gtest/gtest.h>

#include <cstring>

#include "support/transfer_commands.h"
#include "cd_transfer/rur_format.h"
#include "copier/copier_disk.h"
#include "support/cd_images.h"
#include "support/disk_cases.h"
#include "support/managed_copier.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

// The partition size is shared by every disk case.
constexpr uint32_t kPart = testing::kDiskCasePartition;

using testing::DiskCase;
constexpr auto& kDisks = testing::kEveryDiskKind;

// AutoPartition counts from 0 and SimpleFs uses the slot grid; the other kinds count from 1 at
// sector 2048.
uint32_t StartOf(DiskKind kind, int n) {
  switch (kind) {
    case DiskKind::AutoPartition: return 2048 + static_cast<uint32_t>(n) * kPart;
    case DiskKind::SimpleFs: return static_cast<uint32_t>(SlotGridStart(static_cast<uint64_t>(n)));
    default: return 2048 + static_cast<uint32_t>(n - 1) * kPart;
  }
}

// The last sector of partition n's own space, and the table sectors a load may rewrite.
int64_t EndOf(DiskKind kind, int n) {
  return kind == DiskKind::SimpleFs ? static_cast<int64_t>(SlotGridEnd(static_cast<uint64_t>(n)))
                                    : int64_t{StartOf(kind, n)} + kPart - 1;
}
// A load may also write the tables before the first partition; -1 means no write can end there.
int64_t TablesEnd(DiskKind kind) {
  switch (kind) {
    case DiskKind::AutoPartition: return 15;  // RunCount changes store the layout block
    case DiskKind::SimpleFs: return 128;      // the slot table
    default: return -1;                       // nothing
  }
}

// A write passes if it lies wholly in the tables or wholly in partition n's space; a write that
// straddles the two fails.
void ExpectWritesInside(const ManagedCopier& copier, DiskKind kind, int n, const char* what) {
  for (const auto& w : copier.Writes()) {
    const bool inTables = int64_t{w.lba} + w.count - 1 <= TablesEnd(kind);
    const bool inSpace = w.lba >= StartOf(kind, n) && int64_t{w.lba} + w.count - 1 <= EndOf(kind, n);
    EXPECT_TRUE(inTables || inSpace) << what << ": write of " << w.count << " at " << w.lba;
  }
}

bool AllZero(const std::vector<uint8_t>& bytes, size_t from = 0) {
  return std::all_of(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The header at `first`, then each track from a fresh sector with zeros behind its end.
void ExpectCdPlacement(const ManagedCopier& copier, uint32_t first, ImageKind kind, const CdImageInfo& info,
                       const std::vector<uint8_t>& trackData, uint32_t bytesPerSector, const char* what) {
  // The header takes 4 sectors: its bytes must match InfoToHeader's, and everything after
  // CdImageHeader::kSize must be zero.
  const auto header = copier.fixture.Read(first, 4);
  CdImageHeader expected;
  InfoToHeader(kind, info, expected);
  EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), header.begin())) << what;
  EXPECT_TRUE(AllZero(header, CdImageHeader::kSize)) << what;
  uint64_t lba = first + 4;
  size_t at = 0;
  for (int t = 0; t < info.trackCount; ++t) {
    // bytesPerSector 0 takes the size from TrackBytes; otherwise it is CD sectors ×
    // bytesPerSector.
    const uint64_t bytes = bytesPerSector ? uint64_t(info.trackEnd[t] - info.trackStart[t] + 1) * bytesPerSector
                                          : TrackBytes(info, t);
    // Bytes are rounded up to whole 512-byte sectors; for example, 87,024 bytes take 170 sectors,
    // and the last 16 bytes of that space must be zero.
    const uint64_t sectors = (bytes + 511) / 512;
    const auto onDisk = copier.fixture.Read(lba, sectors);
    EXPECT_TRUE(std::equal(trackData.begin() + static_cast<ptrdiff_t>(at),
                           trackData.begin() + static_cast<ptrdiff_t>(at + bytes), onDisk.begin()))
        << what << " track " << t + 1 << " at " << lba;
    EXPECT_TRUE(AllZero(onDisk, bytes)) << what << " track " << t + 1 << " padding";
    at += bytes;
    // The next track begins on the sector after this one's padding.
    lba += sectors;
  }
}

TEST(CdRoundTrip, RurFilesOnEveryDiskKind) {
  using testing::TrackSpec;
  // Audio, data and CD-XA tracks in two sessions; audio and CD-XA end inside a disk sector.
  const CdImageInfo info = testing::RurInfo({{0, 37}, {1, 45}, {2, 29}}, {1, 2});
  const std::vector<uint8_t> rur = testing::RurFile(info, 7);
  // Both tracks must end inside a disk sector so that the padding check has bytes to test.
  ASSERT_NE(TrackBytes(info, 0) % 512, 0u);
  ASSERT_NE(TrackBytes(info, 2) % 512, 0u);
  // The track bytes begin at offset 2456, right after the file's header.
  const std::vector<uint8_t> trackData(rur.begin() + 2456, rur.end());

  for (const DiskCase& d : kDisks) {
    SCOPED_TRACE(d.name);
    ManagedCopier copier(d.sectors, CopierLayout(d.kind, d.count, kPart));
    const std::string in = copier.File("in.rur");
    const std::string out = copier.File("out.rur");
    WriteWholeFile(in, rur);
    const int n = 2;
    copier.Select(n);
    // Something the load must erase: a title sector at the end of the space.
    copier.fixture.PutTitle(EndOf(d.kind, n), {"OLD", "", "", ""});
    copier.ClearCommands();
    copier.ui.files = {in};
    copier.ui.answers = {kIdOk};
    // Load with the file queued for the dialog and OK queued for the description box.
    ASSERT_EQ(LoadRur(), TransferOutcome::Success);
    ASSERT_FALSE(copier.ui.boxes.empty());
    EXPECT_EQ(copier.ui.boxes.back().text, "Import file successfully !");
    EXPECT_EQ(copier.ui.boxes.back().flags, 0x40u);
    // The description was shown for confirmation first.
    EXPECT_EQ(copier.ui.boxes.front().text.rfind("CD\n[Sessions Information]", 0), 0u);
    EXPECT_EQ(copier.ui.boxes.front().flags, 0x41u);
    // Exactly one file dialog is opened, with the filter and default extension below.
    ASSERT_EQ(copier.ui.dialogs.size(), 1u);
    EXPECT_EQ(copier.ui.dialogs[0].filter, "rur File (*.rur *.cue *.toc)|*.rur;*.cue;*.toc");
    EXPECT_EQ(copier.ui.dialogs[0].defaultExtension, "*.rur");

    ExpectWritesInside(copier, d.kind, n, "load");
    ExpectCdPlacement(copier, StartOf(d.kind, n), ImageKind::CdImage, info, trackData, 0, "load");
    // The title sector at the end of the space is zero after the load.
    EXPECT_TRUE(AllZero(copier.fixture.Read(EndOf(d.kind, n), 1))) << "the old title goes with the old image";
    if (d.kind == DiskKind::AutoPartition) {
      // The data fits one partition, so the run count stays 1.
      EXPECT_EQ(copier.fixture.RunCountOnDisk(n), 1);
    }
    if (d.kind == DiskKind::SimpleFs) {
      // The SimpleFs slot is a chain of length 1 owned by partition n.
      EXPECT_EQ(copier.fixture.Slot(n).chainLength, 1);
      EXPECT_EQ(copier.fixture.Slot(n).owner, n);
    }
    const PartitionRow* row = copier.RowOf(n);
    ASSERT_NE(row, nullptr);
    // The row now shows the CD image.
    EXPECT_EQ(row->usedStatus, "Used (CD)");

    copier.Select(n);
    copier.ClearCommands();
    copier.ui.files = {out};
    ASSERT_EQ(ExportRur(), TransferOutcome::Success);
    EXPECT_EQ(copier.ui.boxes.back().text, "Export file successfully !");
    EXPECT_TRUE(copier.Writes().empty()) << "an export only reads";
    EXPECT_EQ(ReadWholeFile(out), rur);
  }
}

TEST(CdRoundTrip, IsoImagesMadeByRealToolsAndRawImagesOnEveryDiskKind) {
  testing::TempDir tools;
  using testing::IsoTool;
  const auto iso9660 = testing::MakePlainIso(tools.path().string(), 150000, IsoTool::Genisoimage);
  const auto xorriso = testing::MakePlainIso(tools.path().string(), 120000, IsoTool::Xorriso);
  const auto udf = testing::MakePlainIso(tools.path().string(), 200000, IsoTool::Mkudffs);
  // The raw image is built from the genisoimage one.
  const auto raw = testing::RawFromPlain(iso9660);
  struct Image {
    const char* name;
    const std::vector<uint8_t>* bytes;
    bool raw;
  };
  const Image images[] = {{"genisoimage", &iso9660, false},
                          {"xorriso", &xorriso, false},
                          {"mkudffs", &udf, false},
                          {"raw", &raw, true}};

  for (const DiskCase& d : kDisks) {
    SCOPED_TRACE(d.name);
    ManagedCopier copier(d.sectors, CopierLayout(d.kind, d.count, kPart));
    // Each image goes to its own partition, starting at the first number the kind uses and moving
    // up one per image.
    int n = d.kind == DiskKind::AutoPartition ? 0 : 1;
    for (const Image& image : images) {
      SCOPED_TRACE(image.name);
      const std::string in = copier.File(std::string(image.name) + ".iso");
      const std::string out = copier.File(std::string(image.name) + "-out.iso");
      WriteWholeFile(in, *image.bytes);
      copier.Select(n);
      copier.ClearCommands();
      copier.ui.boxes.clear();
      copier.ui.files = {in};
      copier.ui.answers = {kIdOk};
      ASSERT_EQ(LoadIso(), TransferOutcome::Success);
      EXPECT_EQ(copier.ui.boxes.front().text.rfind("ISO\n[Sessions Information]", 0), 0u);
      EXPECT_EQ(copier.ui.boxes.back().text, "Import file successfully !");
      ExpectWritesInside(copier, d.kind, n, "load");

      // A raw sector is 2352 bytes in the file and a plain one 2048.
      const auto sectors = static_cast<int32_t>(image.bytes->size() / (image.raw ? 2352 : 2048));
      std::vector<uint8_t> stored;
      for (int32_t s = 0; s < sectors; ++s) {
        // For raw images the first 16 bytes of each sector are skipped and the next 2336 kept;
        // plain sectors are kept whole.
        const size_t from = size_t(s) * (image.raw ? 2352 : 2048) + (image.raw ? 16 : 0);
        stored.insert(stored.end(), image.bytes->begin() + static_cast<ptrdiff_t>(from),
                      image.bytes->begin() + static_cast<ptrdiff_t>(from + (image.raw ? 2336 : 2048)));
      }
      CdImageInfo expected;
      std::memcpy(expected.signature.data(), "RUR Image V1.00 ", 16);
      expected.discType = image.raw ? 0x20 : 0;
      // The expected header is one session with one track running from sector 0 to sectors - 1.
      expected.sessionCount = expected.trackCount = 1;
      expected.sessionFirstTrack[0] = expected.sessionLastTrack[0] = 1;
      expected.trackType[0] = image.raw ? 2 : 1;
      // The lead-out is sectors + 150, and trackStart[1] marks where a next track would begin.
      expected.sessionLeadOut[0] = sectors + 150;
      expected.trackStart[1] = sectors;
      expected.trackEnd[0] = sectors - 1;
      // With bytesPerSector 0, the track size comes from TrackBytes of this header.
      ExpectCdPlacement(copier, StartOf(d.kind, n), ImageKind::IsoImage, expected, stored, 0, "load");
      const PartitionRow* row = copier.RowOf(n);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->usedStatus, "Used (ISO)");

      copier.Select(n);
      copier.ClearCommands();
      copier.ui.files = {out};
      ASSERT_EQ(ExportIso(), TransferOutcome::Success);
      EXPECT_EQ(copier.ui.boxes.back().text, "Export file successfully !");
      EXPECT_TRUE(copier.Writes().empty());
      const auto exported = ReadWholeFile(out);
      // Sync and header of raw sectors are rebuilt: a standard raw image comes back byte for byte.
      EXPECT_EQ(exported, *image.bytes);

      if (image.raw) {
        // The exported raw file is itself a raw image, and goes round unchanged.
        copier.Select(n + 1);
        copier.ui.files = {out};
        copier.ui.answers = {kIdOk};
        ASSERT_EQ(LoadIso(), TransferOutcome::Success);
        copier.Select(n + 1);
        const std::string again = copier.File("again.iso");
        copier.ui.files = {again};
        ASSERT_EQ(ExportIso(), TransferOutcome::Success);
        // The second export must equal the first byte for byte.
        EXPECT_EQ(ReadWholeFile(again), exported);
      }
      ++n;
    }
  }
}

}  // namespace
}  // namespace imgmgr
