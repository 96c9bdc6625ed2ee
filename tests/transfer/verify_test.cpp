// Checksums and verify: the digests a load and an export report are those of the files,
// and a verify compares the image, read without writing, with a file or with digests,
// saying where a file first differs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cd_transfer/rur_format.h"
#include "copier/copier_disk.h"
#include "dvd_transfer/dvm_format.h"
#include "manager/file_digest.h"
#include "manager/transfer_progress.h"
#include "shell/system_helpers.h"
#include "support/cd_images.h"
#include "support/copier_fixture.h"
#include "support/disk_cases.h"
#include "support/dvm_images.h"
#include "support/managed_copier.h"
#include "transfer/transfer.h"
#include "transfer/verify.h"

namespace imgmgr {
namespace {

namespace fs = std::filesystem;
using testing::CopierLayout;
using testing::ManagedCopier;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

constexpr uint32_t kPart = testing::kDiskCasePartition;

using testing::DiskCase;
constexpr auto& kDisks = testing::kEveryDiskKind;

struct ImageCase {
  const char* name;
  ImageFormat format;
  std::vector<uint8_t> bytes;
  // A byte of the file in the data, and where a verify must place it.
  uint64_t changed;
  int track;
  int64_t trackSector;
  int64_t sector;
};

std::vector<ImageCase> Images() {
  // A .RUR of an audio, a data and a CD-XA track: the byte lies in sector 5 of track 2,
  // which starts at sector 37 of the image.
  const CdImageInfo rur = testing::RurInfo({{0, 37}, {1, 60}, {2, 29}});
  const uint64_t inTrack2 = kRurHeaderBytes + 37 * 2352 + 5 * 2048 + 100;
  const std::vector<uint8_t> plain = testing::PatternedIso(40);
  const std::vector<uint8_t> raw = testing::RawFromPlain(plain);
  // Track 3 of the DVD image starts at block 101: block 150 is its 49th.
  const DvdImageInfo dvd = testing::DvdTracks(300, {100, 1, 199});
  return {
      {"rur", ImageFormat::Rur, testing::RurFile(rur, 3), inTrack2, 2, 5, 42},
      {"plain iso", ImageFormat::Iso, plain, 7 * 2048 + 3, 1, 7, 7},
      {"raw iso", ImageFormat::Iso, raw, 7 * 2352 + 2000, 1, 7, 7},
      {"dvm", ImageFormat::Dvm, testing::DvmFile(dvd, 4), kDvmHeaderBytes + 150 * 2048 + 1, 3, 49, 150},
  };
}

// The window's request for partition n, whose checksums land in `checksums`.
TransferRequest RequestFor(ManagedCopier& copier, int n, const std::string& file, ImageFormat format,
                           std::vector<FileChecksum>& checksums) {
  TransferRequest request = copier.Request(n, file, format);
  request.options.replace = true;
  request.options.checksums = [&checksums](const std::vector<FileChecksum>& c) { checksums = c; };
  return request;
}

// Loads `file` into partition n as the window does, answering its question with OK; the
// load's digests land in `checksums`.
TransferOutcome Load(ManagedCopier& copier, int n, const std::string& file, ImageFormat format,
                     std::vector<FileChecksum>& checksums) {
  copier.ui.answers = {kIdOk};
  return LoadImage(TheCopierDisk(), ThePartitionCatalogue(), RequestFor(copier, n, file, format, checksums),
                   Progress());
}

TransferOutcome Export(ManagedCopier& copier, int n, const std::string& file, ImageFormat format,
                       std::vector<FileChecksum>& checksums) {
  return ExportImage(TheCopierDisk(), ThePartitionCatalogue(), RequestFor(copier, n, file, format, checksums),
                     Progress());
}

VerifyResult Verify(ManagedCopier& copier, int n, ImageFormat format, const std::string& file,
                    const std::vector<FileChecksum>& expected = {}) {
  copier.Select(n);
  copier.ClearCommands();
  VerifyRequest request;
  request.row = ThePartitionCatalogue().SelectedIndex();
  request.format = format;
  request.file = file;
  request.expected = expected;
  const VerifyResult result = VerifyImage(TheCopierDisk(), ThePartitionCatalogue(), request, Progress());
  EXPECT_TRUE(copier.Writes().empty()) << "a verify only reads";
  return result;
}

std::string LastText(const ManagedCopier& copier) {
  return copier.ui.boxes.empty() ? std::string() : copier.ui.boxes.back().text;
}

TEST(FileDigest, KnownDigestsAndAFileReadOutOfOrder) {
  FileDigest empty;
  EXPECT_EQ(empty.Finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  FileDigest abc;
  abc.Update("ab", 2);
  abc.Update("c", 1);
  EXPECT_EQ(abc.Finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(abc.Finish(), "") << "a digest is finished once";

  // A reader that skips a header, reads a piece twice and leaves the tail: the digest
  // reads what was passed over and is still the whole file's.
  ManagedCopier copier(2048 + 2 * kPart, CopierLayout(DiskKind::Fixed, 3, kPart));
  const std::string path = copier.File("data.bin");
  const std::vector<uint8_t> bytes = testing::Pattern(200000, 9);
  WriteWholeFile(path, bytes);
  const int handle = OpenImageFile(path, kOpenRead);
  ASSERT_GE(handle, 0);
  FileDigest digest;
  digest.Feed(handle, 2456, bytes.data() + 2456, 70000);
  digest.Feed(handle, 60000, bytes.data() + 60000, 20000);
  digest.Feed(handle, 80000, bytes.data() + 80000, 10);
  EXPECT_EQ(digest.Position(), 80010u);
  const std::string hex = digest.Finish(handle);
  CloseImageFile(handle);
  EXPECT_EQ(hex, Sha256OfFile(path));
  FileDigest whole;
  whole.Update(bytes.data(), bytes.size());
  EXPECT_EQ(hex, whole.Finish());
}

TEST(Checksums, LoadAndExportReportTheDigestsOfTheirFilesOnEveryDiskKind) {
  for (const DiskCase& d : kDisks) {
    for (const ImageCase& image : Images()) {
      SCOPED_TRACE(std::string(d.name) + " " + image.name);
      ManagedCopier copier(d.sectors, CopierLayout(d.kind, d.count, kPart));
      const std::string in = copier.File(std::string("in.") + (DefaultExtensionOf(image.format) + 2));
      WriteWholeFile(in, image.bytes);
      std::vector<FileChecksum> loaded;
      ASSERT_EQ(Load(copier, 2, in, image.format, loaded), TransferOutcome::Success) << LastText(copier);
      ASSERT_EQ(loaded.size(), 1u);
      EXPECT_EQ(loaded[0].file, in);
      EXPECT_EQ(loaded[0].sha256, Sha256OfFile(in));
      // The closing message carries the line as sha256sum prints it.
      EXPECT_EQ(copier.ui.boxes.back().notes.reason, loaded[0].sha256 + "  " + in);

      const std::string out = copier.File(std::string("out.") + (DefaultExtensionOf(image.format) + 2));
      std::vector<FileChecksum> exported;
      ASSERT_EQ(Export(copier, 2, out, image.format, exported), TransferOutcome::Success) << LastText(copier);
      ASSERT_EQ(exported.size(), 1u);
      EXPECT_EQ(exported[0].sha256, Sha256OfFile(out));
      EXPECT_EQ(exported[0].sha256, loaded[0].sha256) << "the export gives the file back";
    }
  }
}

TEST(Checksums, SheetsAndTheirFilesEachGetALineAndALoadHashesAFilesTail) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  // A .RUR with bytes behind its data: the load's digest is still the whole file's.
  std::vector<uint8_t> rur = testing::RurFile(testing::RurInfo({{1, 40}, {2, 20}, {0, 30}}), 3);
  const std::string source = copier.File("source.rur");
  std::vector<uint8_t> tailed = rur;
  tailed.insert(tailed.end(), 777, uint8_t{0x5A});
  testing::WriteWholeFile(source, tailed);
  std::vector<FileChecksum> loaded;
  ASSERT_EQ(Load(copier, 1, source, ImageFormat::Rur, loaded), TransferOutcome::Success);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].sha256, Sha256OfFile(source));

  // Exported as sheets and loaded back: the sheet, then its data file (a TOC file's .RUR
  // is read from behind its header, which the digest reads for itself).
  for (const ImageFormat format : {ImageFormat::Cue, ImageFormat::Toc}) {
    const bool toc = format == ImageFormat::Toc;
    SCOPED_TRACE(toc ? "toc" : "cue");
    const std::string sheet = copier.File(toc ? "sheet.toc" : "sheet.cue");
    const std::string data = copier.File(toc ? "sheet.rur" : "sheet.bin");
    std::vector<FileChecksum> exported;
    ASSERT_EQ(Export(copier, 1, sheet, format, exported), TransferOutcome::Success) << LastText(copier);
    ASSERT_EQ(exported.size(), 2u);
    EXPECT_EQ(exported[0].file, sheet);
    EXPECT_EQ(exported[0].sha256, Sha256OfFile(sheet));
    EXPECT_EQ(exported[1].file, data);
    EXPECT_EQ(exported[1].sha256, Sha256OfFile(data));
    std::vector<FileChecksum> reloaded;
    ASSERT_EQ(Load(copier, 2, sheet, format, reloaded), TransferOutcome::Success) << LastText(copier);
    ASSERT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(reloaded[0].sha256, exported[0].sha256);
    EXPECT_EQ(reloaded[1].sha256, exported[1].sha256);
  }
}

TEST(Verify, EqualAndOneByteDifferentOnEveryDiskKind) {
  for (const DiskCase& d : kDisks) {
    for (const ImageCase& image : Images()) {
      SCOPED_TRACE(std::string(d.name) + " " + image.name);
      ManagedCopier copier(d.sectors, CopierLayout(d.kind, d.count, kPart));
      const std::string in = copier.File(std::string("in.") + (DefaultExtensionOf(image.format) + 2));
      WriteWholeFile(in, image.bytes);
      std::vector<FileChecksum> loaded;
      ASSERT_EQ(Load(copier, 2, in, image.format, loaded), TransferOutcome::Success) << LastText(copier);

      VerifyResult same = Verify(copier, 2, image.format, in);
      EXPECT_EQ(same.outcome, TransferOutcome::Success) << LastText(copier);
      EXPECT_TRUE(same.equal);
      EXPECT_FALSE(same.difference);
      EXPECT_EQ(LastText(copier), "The image in partition 2 equals '" + in + "' byte for byte.");
      EXPECT_EQ(copier.ui.boxes.back().flags, kFlagsInformation);
      ASSERT_EQ(same.checksums.size(), 1u);
      EXPECT_EQ(same.checksums[0].sha256, loaded[0].sha256);

      std::vector<uint8_t> changed = image.bytes;
      changed[image.changed] ^= 0x01;
      const std::string other = copier.File(std::string("other.") + (DefaultExtensionOf(image.format) + 2));
      WriteWholeFile(other, changed);
      const VerifyResult differs = Verify(copier, 2, image.format, other);
      EXPECT_EQ(differs.outcome, TransferOutcome::Success) << LastText(copier);
      EXPECT_FALSE(differs.equal);
      ASSERT_TRUE(differs.difference);
      EXPECT_EQ(differs.difference->offset, image.changed);
      EXPECT_EQ(differs.difference->track, image.track);
      EXPECT_EQ(differs.difference->trackSector, image.trackSector);
      EXPECT_EQ(differs.difference->sector, image.sector);
      EXPECT_EQ(copier.ui.boxes.back().flags, kFlagsError);
      const std::string where =
          image.format == ImageFormat::Dvm
              ? "at sector " + std::to_string(image.sector) + " ("
              : "at track " + std::to_string(image.track) + ", sector " + std::to_string(image.sector) + " (";
      EXPECT_NE(LastText(copier).find(where), std::string::npos) << LastText(copier);

      // Against digests: the file's, and one that is not.
      EXPECT_TRUE(Verify(copier, 2, image.format, "", {{"", loaded[0].sha256}}).equal) << LastText(copier);
      const VerifyResult wrong = Verify(copier, 2, image.format, "", {{"", Sha256OfFile(other)}});
      EXPECT_EQ(wrong.outcome, TransferOutcome::Success);
      EXPECT_FALSE(wrong.equal);
      EXPECT_EQ(LastText(copier), "The image in partition 2 differs from the SHA-256 given.");
    }
  }
}

TEST(Verify, SaysWhereAFileDiffersAtItsEdges) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  const ImageCase image = Images().front();
  const std::string in = copier.File("in.rur");
  WriteWholeFile(in, image.bytes);
  std::vector<FileChecksum> loaded;
  ASSERT_EQ(Load(copier, 1, in, ImageFormat::Rur, loaded), TransferOutcome::Success);
  struct Edge {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t offset;
    bool header, ends, longer;
  };
  std::vector<uint8_t> header = image.bytes;
  header[20] ^= 0x80;
  const std::vector<uint8_t> shorter(image.bytes.begin(), image.bytes.end() - 3000);
  std::vector<uint8_t> longer = image.bytes;
  longer.push_back(0);
  const Edge edges[] = {
      {"header", header, 20, true, false, false},
      {"shorter", shorter, shorter.size(), false, true, false},
      {"longer", longer, image.bytes.size(), false, false, true},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    const std::string file = copier.File(std::string(e.name) + ".rur");
    WriteWholeFile(file, e.bytes);
    const VerifyResult result = Verify(copier, 1, ImageFormat::Rur, file);
    EXPECT_EQ(result.outcome, TransferOutcome::Success);
    EXPECT_FALSE(result.equal);
    ASSERT_TRUE(result.difference);
    EXPECT_EQ(result.difference->offset, e.offset);
    EXPECT_EQ(result.difference->header, e.header);
    EXPECT_EQ(result.difference->fileEnds, e.ends);
    EXPECT_EQ(result.difference->fileLonger, e.longer);
  }
  // The shorter file ends in track 3 (CD-XA, 2336 bytes a sector), 3000 bytes before its end.
  const VerifyResult ends = Verify(copier, 1, ImageFormat::Rur, copier.File("shorter.rur"));
  ASSERT_TRUE(ends.difference);
  EXPECT_EQ(ends.difference->track, 3);
  EXPECT_EQ(ends.difference->trackSector, (29 * 2336 - 3000) / 2336);

  // A file that cannot be opened is a failure, not a verdict.
  const VerifyResult missing = Verify(copier, 1, ImageFormat::Rur, copier.File("missing.rur"));
  EXPECT_EQ(missing.outcome, TransferOutcome::Failed);
  EXPECT_EQ(LastText(copier).rfind("Can't read", 0), 0u) << LastText(copier);
}

TEST(Verify, DvmSetsAreComparedAcrossTheirVolumesAndDigestedOneFileEach) {
  // Four units and a bit per file: an export of 300 blocks is a set of three files.
  SetDvmVolumeLimitForTesting(kDvmHeaderBytes + 4 * 65536 + 4096);
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  const std::vector<uint8_t> dvm = testing::DvmFile(testing::DvdTracks(300, {100, 1, 199}), 3);
  const std::string source = copier.File("source.dvm");
  WriteWholeFile(source, dvm);
  std::vector<FileChecksum> loaded;
  ASSERT_EQ(Load(copier, 1, source, ImageFormat::Dvm, loaded), TransferOutcome::Success);
  const std::string set = copier.File("set.dvm");
  std::vector<FileChecksum> exported;
  ASSERT_EQ(Export(copier, 1, set, ImageFormat::Dvm, exported), TransferOutcome::Success);
  ASSERT_EQ(exported.size(), 3u);
  for (int v = 0; v < 3; ++v) {
    const std::string name = v == 0 ? set : DvmVolumeName(set, v);
    EXPECT_EQ(exported[static_cast<size_t>(v)].file, name);
    EXPECT_EQ(exported[static_cast<size_t>(v)].sha256, Sha256OfFile(name));
  }

  // A load of the set reads each file once and names each.
  std::vector<FileChecksum> reloaded;
  ASSERT_EQ(Load(copier, 2, set, ImageFormat::Dvm, reloaded), TransferOutcome::Success);
  ASSERT_EQ(reloaded.size(), 3u);
  for (size_t v = 0; v < 3; ++v) EXPECT_EQ(reloaded[v].sha256, exported[v].sha256);

  EXPECT_TRUE(Verify(copier, 1, ImageFormat::Dvm, set).equal) << LastText(copier);
  EXPECT_TRUE(Verify(copier, 1, ImageFormat::Dvm, source).equal) << "the single file holds the same bytes";
  EXPECT_TRUE(Verify(copier, 1, ImageFormat::Dvm, "", exported).equal) << LastText(copier);
  // One digest cannot stand for a set of three: refused, not judged.
  const VerifyResult one = Verify(copier, 1, ImageFormat::Dvm, "", {{"", Sha256OfFile(source)}});
  EXPECT_EQ(one.outcome, TransferOutcome::Failed);
  // A byte changed in the last volume is placed in the image, across the volumes.
  std::vector<uint8_t> last = ReadWholeFile(DvmVolumeName(set, 2));
  last[10] ^= 1;
  WriteWholeFile(DvmVolumeName(set, 2), last);
  const VerifyResult differs = Verify(copier, 1, ImageFormat::Dvm, set);
  EXPECT_FALSE(differs.equal);
  ASSERT_TRUE(differs.difference);
  const uint64_t offset = fs::file_size(set) + fs::file_size(DvmVolumeName(set, 1)) + 10;
  EXPECT_EQ(differs.difference->offset, offset);
  EXPECT_EQ(differs.difference->sector, static_cast<int64_t>((offset - kDvmHeaderBytes) / 2048));
  SetDvmVolumeLimitForTesting(0);
}

TEST(Verify, AbortStopsItLikeAnExport) {
  ManagedCopier copier(2048 + 6 * kPart, CopierLayout(DiskKind::Fixed, 7, kPart));
  const std::vector<uint8_t> dvm = testing::DvmFile(testing::DvdTracks(300, {300}), 2);
  const std::string file = copier.File("a.dvm");
  WriteWholeFile(file, dvm);
  std::vector<FileChecksum> loaded;
  ASSERT_EQ(Load(copier, 1, file, ImageFormat::Dvm, loaded), TransferOutcome::Success);
  // Pressed (and confirmed) at the third piece of the comparison.
  int pieces = 0;
  copier.ui.onPendingMessages = [&] {
    const bool busy = !copier.ui.busyStates.empty() && copier.ui.busyStates.back().first;
    if (busy && ++pieces == 3) {
      copier.ui.answers.push_back(kIdYes);
      BTN_AbortClick();
    }
  };
  const VerifyResult result = Verify(copier, 1, ImageFormat::Dvm, file);
  copier.ui.onPendingMessages = nullptr;
  EXPECT_EQ(result.outcome, TransferOutcome::Aborted);
  EXPECT_EQ(pieces, 3) << "nothing was compared after the abort";
  EXPECT_EQ(LastText(copier), "Process has been aborted !");
  EXPECT_FALSE(result.equal);
  EXPECT_FALSE(result.difference);
}

}  // namespace
}  // namespace imgmgr
