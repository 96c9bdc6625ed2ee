// cdrdao TOC files read into the description and the bytes a .RUR of the same disc holds.
#include <gtest/gtest.h>

#include <fstream>

#include "cd_image/cd_sector.h"
#include "cd_image/cd_sheet.h"
#include "cd_image/sheet_export.h"
#include "cd_image/sheet_source.h"
#include "cd_transfer/rur_format.h"
#include "support/cd_images.h"
#include "support/temp_dir.h"
#include "cd_image/sheet_test_support.h"

namespace imgmgr {
namespace {

using testing::Pattern;
using testing::ReadSheetBytes;
using testing::TempDir;
using testing::WriteText;
using testing::WriteWholeFile;

// Swaps each pair of neighbouring bytes, which turns 16-bit big-endian samples into little-endian
// ones. A last odd byte stays where it is.
std::vector<uint8_t> Swapped(std::vector<uint8_t> bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

// Track 1 holds sectors 0-39 and track 2 holds 40-84. Sectors 85-234 are the 150-sector gap, and
// track 3 holds 235-259. The read-back must reproduce both the gap and these bounds exactly.
TEST(TocFile, ATocFileWrittenForAnImageReadsBackAsTheSameImage) {
  TempDir dir;
  CdImageInfo info;
  std::copy(CdImageInfo::kSignature.begin(), CdImageInfo::kSignature.end(), info.signature.begin());
  info.sessionCount = 1;
  info.trackCount = 3;
  info.sessionFirstTrack[0] = 1;
  info.sessionLastTrack[0] = 3;
  const int32_t mode[] = {1, 0, 0};
  const int32_t start[] = {0, 40, 235};  // a 150-sector gap before track 3
  const int32_t end[] = {39, 84, 259};
  for (int t = 0; t < 3; ++t) {
    info.trackType[t] = mode[t];
    info.trackStart[t] = start[t];
    info.trackEnd[t] = end[t];
  }
  // 260 is the sector after track 3's end. The lead-out is stored 150 above it, as the Info helper
  // of the export tests stores it.
  info.sessionLeadOut[0] = 260 + 150;
  // The .rur holds the tracks' bytes behind a zeroed header of kRurHeaderBytes. That same count is
  // passed to TocFileText as the offset, so the TOC file points past the header.
  const std::vector<uint8_t> data = Pattern(TotalTrackBytes(info), 21);
  std::vector<uint8_t> rur(kRurHeaderBytes, 0);
  rur.insert(rur.end(), data.begin(), data.end());
  WriteWholeFile(dir.File("disc.rur"), rur);
  const SheetText toc = TocFileText(info, "disc.rur", kRurHeaderBytes);
  ASSERT_TRUE(toc.problem.empty());
  WriteText(dir.File("disc.toc"), toc.text);

  // A single equality covers every field of the description, so the gap, the session table and the
  // lead-out must all survive the text round trip.
  const SheetReading reading = ReadCdSheet(dir.File("disc.toc"));
  ASSERT_TRUE(reading.image) << reading.problem.Text();
  EXPECT_TRUE(reading.image->info == info);
  EXPECT_EQ(ReadSheetBytes(*reading.image), data);
}

TEST(TocFile, RawAndWaveAudioPregapsSilenceAndRawData) {
  TempDir dir;
  const std::vector<uint8_t> user = Pattern(10 * 2048, 1);
  std::vector<uint8_t> raw;
  for (int s = 0; s < 10; ++s) {
    std::array<uint8_t, 2352> sector{};
    EncodeMode1Sector(sector, s, std::span<const uint8_t, 2048>(user.data() + s * 2048, 2048));
    raw.insert(raw.end(), sector.begin(), sector.end());
  }
  WriteWholeFile(dir.File("data.bin"), raw);
  const std::vector<uint8_t> bigEndian = Pattern(20 * 2352, 2);
  WriteWholeFile(dir.File("audio.raw"), bigEndian);
  const std::string wav = dir.File("tone.wav");
  // The first sox call writes 0.2 s of stereo 16-bit little-endian PCM, and the second wraps that
  // same PCM in tone.wav. 0.2 × 44100 = 8820 frames × 4 bytes = 35280 bytes, which is 15 sectors
  // of 2352.
  ASSERT_EQ(0, std::system(("sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw '" + dir.File("tone.pcm") +
                            "' synth 0.2 sine 440 && sox -r 44100 -c 2 -b 16 -e signed -L -t raw '" + dir.File("tone.pcm") +
                            "' '" + wav + "'").c_str()));
  const std::vector<uint8_t> tone = testing::ReadWholeFile(dir.File("tone.pcm"));  // 15 sectors
  // DATAFILE takes 10 frames (sectors) of raw Mode 1. #4704 skips 2 sectors of audio.raw, and 18
  // sectors are taken after 2 sectors of ZERO. START 00:00:04 puts index 1 four sectors into those
  // 20. CATALOG, CD_TEXT, NO COPY and ISRC must be accepted without failing the reading.
  WriteText(dir.File("disc.toc"),
            "CD_ROM\n"
            "CATALOG \"0123456789012\"\n"
            "CD_TEXT { LANGUAGE_MAP { 0 : EN } LANGUAGE 0 { TITLE \"x\" } }\n"
            "// data, raw sectors\n"
            "TRACK MODE1_RAW\nNO COPY\nDATAFILE \"data.bin\" 00:00:10\n"
            "TRACK AUDIO\nTWO_CHANNEL_AUDIO\nISRC \"ABCDE1234567\"\n"
            "ZERO 00:00:02\n"
            "AUDIOFILE \"audio.raw\" #" + std::to_string(2 * 2352) + " 0 00:00:18\nSTART 00:00:04\n"
            "TRACK AUDIO\nPREGAP 00:00:06\nFILE \"tone.wav\" 0\nINDEX 00:00:01\n");
  const SheetReading reading = ReadCdSheet(dir.File("disc.toc"));
  ASSERT_TRUE(reading.image) << reading.problem.Text();
  const CdImageInfo& info = reading.image->info;
  // Track 2's 4-sector pregap (2 silent, 2 from the file) is kept by track 1 as zeros (a
  // mode change); track 3's generated pregap stays a gap.
  EXPECT_EQ(info.trackCount, 3);
  // Worked through: 10 data sectors plus the 4 kept pregap sectors end track 1 at 13. Track 2's 20
  // sectors less 4 leave 16, ending at 29. Six generated sectors (30-35) start track 3 at 36, and
  // its 15 tone sectors end it at 50.
  EXPECT_EQ(info.trackStart[1], 14);
  EXPECT_EQ(info.trackEnd[0], 13);
  EXPECT_EQ(info.trackEnd[1], 29);
  EXPECT_EQ(info.trackStart[2], 36);
  EXPECT_EQ(info.trackEnd[2], 50);
  EXPECT_EQ(info.sessionLeadOut[0], 51 + 150);
  // Raw Mode 1 sectors come back as their 2048 user bytes. The 4 pregap sectors track 1 keeps
  // count as Mode 1 zeros too.
  std::vector<uint8_t> expected = user;
  expected.resize(expected.size() + 4 * 2048, 0);
  // Bytes 4×2352 to 20×2352 of audio.raw are what track 2 keeps. That is the 2 skipped sectors
  // plus the 2 file sectors that went to the pregap, up to the end of the 18.
  const std::vector<uint8_t> audio = Swapped(bigEndian);
  expected.insert(expected.end(), audio.begin() + 4 * 2352, audio.begin() + 20 * 2352);
  // The WAVE header is not part of the image. Track 3's generated pregap adds no bytes either.
  expected.insert(expected.end(), tone.begin(), tone.end());
  EXPECT_EQ(ReadSheetBytes(*reading.image), expected);
}

TEST(TocFile, TocFilesThatCannotBeCarriedOutAreRefusedWithTheirLine) {
  TempDir dir;
  WriteWholeFile(dir.File("a.bin"), Pattern(10 * 2352, 3));
  std::string many;
  for (int t = 1; t <= 100; ++t) many += "TRACK AUDIO\nFILE \"a.bin\" 0 00:00:01\n";
  struct Case {
    const char* what;
    std::string toc;
    int line;
    const char* reason;
  };
  // a.bin is 10 sectors (23520 bytes), so #30000 lies past its end. 00:00:05 plus 6 frames would
  // need sector 10. 1000 bytes is not a whole Mode 1 sector. The pregap case is reported at its
  // TRACK line, and "no track" has no line at all (0).
  const Case cases[] = {
      {"missing file", "CD_DA\nTRACK AUDIO\nFILE \"gone.bin\" 0\n", 3, "cannot be opened"},
      {"short file", "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" 00:00:05 00:00:06\n", 3, "too short"},
      {"offset past the end", "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" #30000 0\n", 3, "too short"},
      {"partial sector", "CD_ROM\nTRACK MODE1\nDATAFILE \"a.bin\" 1000\n", 3, "not whole"},
      {"unknown mode", "CD_ROM_XA\nTRACK MODE2_FORM1\nDATAFILE \"a.bin\"\n", 2, "MODE2_FORM1"},
      {"audio from DATAFILE", "CD_DA\nTRACK AUDIO\nDATAFILE \"a.bin\"\n", 3, "FILE or AUDIOFILE"},
      {"bad time", "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" 0 00:61:00\n", 3, "mm:ss:ff"},
      {"unknown word", "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" 0\nLOUDER\n", 4, "LOUDER"},
      {"stray character", "CD_DA\nTRACK AUDIO\n@\n", 3, "'@'"},
      {"open quote", "CD_DA\nTRACK AUDIO\nFILE \"a.bin 0\n", 3, "quote"},
      {"pregap longer than the data", "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" 0 00:00:02\nSTART 00:00:05\n", 2, "pregap"},
      {"more than 99 tracks", many, 199, "more than 99"},
      {"no track", "CD_DA\n", 0, "no track"},
  };
  for (const Case& c : cases) {
    WriteText(dir.File("bad.toc"), c.toc);
    const SheetReading reading = ReadCdSheet(dir.File("bad.toc"));
    EXPECT_FALSE(reading.image) << c.what;
    // Both the line and a fragment of the reason are checked, so a refusal for some other cause
    // still fails the case.
    EXPECT_EQ(reading.problem.line, c.line) << c.what << ": " << reading.problem.Text();
    EXPECT_NE(reading.problem.reason.find(c.reason), std::string::npos) << c.what << ": " << reading.problem.Text();
  }
}

}  // namespace
}  // namespace imgmgr
