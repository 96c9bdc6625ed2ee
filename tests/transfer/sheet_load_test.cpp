// CD images loaded from cue sheets and TOC files through the window's CD load command: the
// dialog that offers them, the disk they leave, and the refusal of a bad sheet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "copier/copier_disk.h"
#include "shell/message_catalogue.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "support/cd_images.h"
#include "support/managed_copier.h"
#include "transfer/transfer.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;

// Sectors in each partition of the layouts below.
constexpr uint32_t kPart = 4000;
// 2048 sectors ahead of five partitions of kPart: 2048 + 5 * 4000 = 22048 sectors, the whole disk
// that LoadThroughDialog reads back.
constexpr uint64_t kDiskSectors = 2048 + 5 * kPart;

// Binary mode, so the sheet's \n line ends reach the file unchanged.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A data, a CD-XA and an audio track back to back, as a .RUR of this system holds them.
CdImageInfo MixedInfo() {
  // Track types 1, 2 and 0 with 40, 20 and 30 sectors; kMixedCue's INDEX 01 times (frames 0, 40
  // and 60) must stay in step with these lengths.
  CdImageInfo info = testing::RurInfo({{1, 40}, {2, 20}, {0, 30}});
  info.reserved = 0;
  return info;
}

// The same tracks as one BIN of raw sectors: Mode 1 and Mode 2 sectors get a sync pattern
// and a header in front of what the .RUR keeps (Mode 1 also 288 bytes of EDC/ECC behind).
std::vector<uint8_t> RawBinOf(const std::vector<uint8_t>& rur, const CdImageInfo& info) {
  std::vector<uint8_t> bin;
  // The .RUR's sector data starts after its CdImageInfo header, and at walks through it sector by
  // sector.
  size_t at = CdImageInfo::kSize;
  for (int t = 0; t < info.trackCount; ++t) {
    // trackStart and trackEnd are both inclusive, so a track from 0 to 39 yields 40 sectors.
    for (int32_t s = info.trackStart[t]; s <= info.trackEnd[t]; ++s) {
      const int32_t mode = info.trackType[t];
      // Every BIN sector comes to 2352 bytes: audio keeps all 2352, Mode 1 is 16 + 2048 + 288, and
      // Mode 2 is 16 + 2336.
      const size_t kept = mode == 0 ? 2352 : mode == 1 ? 2048 : 2336;
      if (mode != 0) {
        const uint8_t prefix[16] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    static_cast<uint8_t>(mode)};
        bin.insert(bin.end(), prefix, prefix + 16);
      }
      bin.insert(bin.end(), rur.begin() + static_cast<ptrdiff_t>(at), rur.begin() + static_cast<ptrdiff_t>(at + kept));
      // Filler only: the test expects the disk loaded from the BIN to equal the one loaded from
      // the .RUR, which holds no such bytes.
      if (mode == 1) bin.insert(bin.end(), 288, uint8_t{0xEE});
      at += kept;
    }
  }
  return bin;
}

// INDEX times are minutes:seconds:frames with one frame per sector, so track 2 begins at sector 40
// of mixed.bin and track 3 at 60 = 40 + 20.
constexpr const char* kMixedCue =
    "FILE \"mixed.bin\" BINARY\n"
    "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
    "  TRACK 02 MODE2/2352\n    INDEX 01 00:00:40\n"
    "  TRACK 03 AUDIO\n    INDEX 01 00:00:60\n";

// Loads `file` through the CD load command's dialog into partition 1 and gives the disk.
std::vector<uint8_t> LoadThroughDialog(ManagedCopier& copier, const std::string& file) {
  // The dialog returns the queued file and the question that follows is answered with OK; the Rur
  // load command is the one that also takes .cue and .toc.
  copier.Select(1);
  copier.ui.files = {file};
  copier.ui.answers = {kIdOk};
  EXPECT_EQ(LoadChosenFile(ImageFormat::Rur), TransferOutcome::Success);
  EXPECT_EQ(copier.ui.boxes.back().text, "Import file successfully !");
  // The whole disk, not just partition 1, so a write outside the partition also shows up in the
  // comparison.
  return copier.fixture.Read(0, static_cast<uint32_t>(kDiskSectors));
}

// The first copier lives only inside its block, so each load starts from a fresh disk of the same
// layout; the .RUR load is the reference the cue-sheet load must reproduce byte for byte.
TEST(SheetLoad, ACueSheetLeavesTheDiskTheRurOfTheSameTracksLeaves) {
  const CdImageInfo info = MixedInfo();
  const std::vector<uint8_t> rur = testing::RurFile(info, 3);
  std::vector<uint8_t> fromRur;
  {
    ManagedCopier copier(kDiskSectors, CopierLayout(DiskKind::Fixed, 5, kPart));
    testing::WriteWholeFile(copier.File("mixed.rur"), rur);
    fromRur = LoadThroughDialog(copier, copier.File("mixed.rur"));
  }
  ManagedCopier copier(kDiskSectors, CopierLayout(DiskKind::Fixed, 5, kPart));
  testing::WriteWholeFile(copier.File("mixed.bin"), RawBinOf(rur, info));
  WriteText(copier.File("mixed.cue"), kMixedCue);
  const std::vector<uint8_t> fromCue = LoadThroughDialog(copier, copier.File("mixed.cue"));
  // Only the second copier's dialogs are counted: one Open dialog whose filter offers .rur, .cue
  // and .toc together.
  ASSERT_EQ(copier.ui.dialogs.size(), 1u);
  EXPECT_EQ(copier.ui.dialogs[0].filter, "rur File (*.rur *.cue *.toc)|*.rur;*.cue;*.toc");
  EXPECT_EQ(copier.ui.dialogs[0].defaultExtension, "*.rur");
  // Compared through EXPECT_TRUE so that a failure prints a short note instead of both disks.
  EXPECT_TRUE(fromCue == fromRur) << "the disks differ";
}

TEST(SheetLoad, ARefusedSheetWritesNothingAndLogsItsLine) {
  struct Case {
    const char* name;
    const char* sheet;
    const char* text;
    const char* note;
  };
  const Case cases[] = {
      {"mode", "bad.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE2/2048\n    INDEX 01 00:00:00\n",
       "bad.cue: line 2: "},
      {"missing file", "bad.cue",
       "REM COMMENT \"x\"\nFILE \"elsewhere.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
       "bad.cue: line 2: "},
      {"toc track mode", "bad.toc", "CD_DA\n\nTRACK VIDEO\nFILE \"mixed.bin\" 0\n", "bad.toc: line 3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedCopier copier(kDiskSectors, CopierLayout(DiskKind::Fixed, 5, kPart));
    // A real mixed.bin of ten raw sectors, so the first and third cases fail on their sheet lines
    // rather than on a missing data file.
    testing::WriteWholeFile(copier.File("mixed.bin"), std::vector<uint8_t>(2352 * 10, 1));
    WriteText(copier.File(c.sheet), c.text);
    copier.Select(1);
    // Forgets the setup's commands, so Writes() below holds only what the refused load sent.
    copier.ClearCommands();
    copier.ui.files = {copier.File(c.sheet)};
    copier.ui.answers = {kIdOk};
    EXPECT_EQ(LoadChosenFile(ImageFormat::Rur), TransferOutcome::Failed);
    ASSERT_FALSE(copier.ui.boxes.empty());
    EXPECT_EQ(copier.ui.boxes.back().text, MessageText(msg::kUnusableFile));
    // Exactly one logged note, carrying the sheet's name and the line that was refused.
    ASSERT_EQ(copier.ui.notes.size(), 1u);
    EXPECT_NE(copier.ui.notes[0].find(c.note), std::string::npos) << copier.ui.notes[0];
    EXPECT_TRUE(copier.Writes().empty());
  }
}

TEST(SheetLoad, TheFormatOfAChosenCdFileIsItsExtension) {
  // The extension is read case-insensitively and from the file name only: a '.cue' directory or a
  // bare 'cue' has no extension and falls back to Rur, as .bin does.
  const std::pair<const char*, ImageFormat> cases[] = {
      {"/a/disc.cue", ImageFormat::Cue}, {"/a/DISC.CUE", ImageFormat::Cue}, {"disc.toc", ImageFormat::Toc},
      {"/a/disc.rur", ImageFormat::Rur}, {"/a/disc.bin", ImageFormat::Rur}, {"/a.cue/disc", ImageFormat::Rur},
      {"cue", ImageFormat::Rur},
  };
  for (const auto& [file, format] : cases) EXPECT_EQ(CdFormatOfFile(file), format) << file;
}

// The one reading of extensions the window's drops and imgmgr's format choice share.
TEST(SheetLoad, EveryFormatIsNamedByItsExtensionOnly) {
  // Only the last extension counts, and it must name a known format: .bin, a name without an
  // extension and x.rur.gz give no format.
  const std::pair<const char*, std::optional<ImageFormat>> cases[] = {
      {"/a/x.rur", ImageFormat::Rur}, {"/a/X.ISO", ImageFormat::Iso},   {"x.dvm", ImageFormat::Dvm},
      {"x.Cue", ImageFormat::Cue},    {"/a/x.toc", ImageFormat::Toc},   {"/a/x.bin", std::nullopt},
      {"/a.iso/x", std::nullopt},     {"/a/x.rur.gz", std::nullopt},    {"rur", std::nullopt},
  };
  for (const auto& [file, format] : cases) EXPECT_EQ(FormatOfFile(file), format) << file;
}

// The value is copied because a later setenv may invalidate the pointer getenv returned; nullopt
// marks a variable that was not set, so it is unset again when restored.
std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(SheetLoad, TheCdDialogsOfferSheetsInEveryLanguage) {
  // LC_ALL and LC_MESSAGES take precedence over LANG, so with both unset each case's LANG alone
  // picks the language.
  const std::optional<std::string> saved[] = {GetEnv("LC_ALL"), GetEnv("LC_MESSAGES"), GetEnv("LANG")};
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  struct Case {
    const char* lang;
    const char* open;
    const char* save;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "rur File (*.rur *.cue *.toc)|*.rur;*.cue;*.toc",
       "rur File (*.rur)|*.rur|cue File (*.cue)|*.cue|toc File (*.toc)|*.toc"},
      {"zh_TW.UTF-8", "rur 檔案 (*.rur *.cue *.toc)|*.rur;*.cue;*.toc",
       "rur 檔案 (*.rur)|*.rur|cue 檔案 (*.cue)|*.cue|toc 檔案 (*.toc)|*.toc"},
      {"ja_JP.UTF-8", "rur ファイル(*.rur *.cue *.toc)|*.rur;*.cue;*.toc",
       "rur ファイル(*.rur)|*.rur|cue ファイル(*.cue)|*.cue|toc ファイル(*.toc)|*.toc"},
  };
  for (const auto& [lang, open, save] : cases) {
    ::setenv("LANG", lang, 1);
    // The locale is reread and the catalogue reset for every language, so the filters below come
    // from that language's messages.
    ReadLocale();
    ResetMessageCatalogueForTests();
    EXPECT_EQ(FileFilterOf(ImageFormat::Rur, FileDialogRequest::Kind::Open), open) << lang;
    EXPECT_EQ(FileFilterOf(ImageFormat::Rur, FileDialogRequest::Kind::Save), save) << lang;
    // The other formats' dialogs keep their own filter.
    EXPECT_EQ(FileFilterOf(ImageFormat::Iso, FileDialogRequest::Kind::Open), MessageText(msg::kIsoFilter));
  }
  // Restores the three variables as they were, unsetting those that were absent, then rereads so
  // that later tests run in the starting language.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  ReadLocale();
  ResetMessageCatalogueForTests();
}

}  // namespace
}  // namespace imgmgr
