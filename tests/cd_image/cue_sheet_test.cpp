// Cue sheets read into the description and the bytes a .RUR of the same disc holds, and
// sheets that cannot be carried out refused with their line.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "cd_image/cd_sector.h"
#include "cd_image/cd_sheet.h"
#include "cd_image/sheet_source.h"
#include "support/cd_images.h"
#include "support/temp_dir.h"
#include "cd_image/sheet_test_support.h"

namespace imgmgr {
namespace {

using testing::Pattern;
using testing::ReadWholeFile;
using testing::ReadSheetBytes;
using testing::TempDir;
using testing::WriteText;
using testing::WriteWholeFile;

// Joins byte vectors in order, to build the bytes a sheet is expected to read.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Copies `count` bytes from `from`; the caller keeps the range inside `bytes`.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// A mixed-mode disc in four files: a raw Mode 1 data track and an audio track with an
// INDEX 00 pregap in one BIN, an audio track with a generated PREGAP in a second, a tone
// from sox in a WAVE file whose first frames are an INDEX 00 pregap, and a raw Mode 2 track
// in a second session.
struct MixedDisc {
  TempDir dir;
  // 30 sectors of user data, written into disc.bin as encoded Mode 1 sectors of 2352 bytes.
  std::vector<uint8_t> user1 = Pattern(30 * 2048, 1);
  std::vector<uint8_t> audio2 = Pattern(30 * 2352, 2);  // 10 pregap sectors, then 20
  std::vector<uint8_t> audio3 = Pattern(12 * 2352, 3);
  // 0.2 s at 44,100 Hz, two channels of 16 bits, is 8,820 frames of 4 bytes: 35,280 bytes, or 15
  // sectors of 2352.
  std::vector<uint8_t> tone;                           // 15 sectors of samples
  // Eight raw sectors made from 8 * 2048 plain bytes; the reading takes 2336 bytes from each,
  // starting at byte 16.
  std::vector<uint8_t> raw5;
  std::string cue;

  MixedDisc() {
    // disc.bin holds 30 data sectors, then audio2's 30 sectors, 60 in all. So track 2's INDEX 00
    // at frame 30 and INDEX 01 at frame 40 fall inside audio2.
    std::vector<uint8_t> disc;
    for (int s = 0; s < 30; ++s) {
      std::array<uint8_t, 2352> sector{};
      EncodeMode1Sector(sector, s, std::span<const uint8_t, 2048>(user1.data() + s * 2048, 2048));
      disc.insert(disc.end(), sector.begin(), sector.end());
    }
    disc.insert(disc.end(), audio2.begin(), audio2.end());
    WriteWholeFile(dir.File("disc.bin"), disc);
    WriteWholeFile(dir.File("third.bin"), audio3);
    const std::string raw = dir.File("tone.raw");
    const std::string wav = dir.File("tone.wav");
    // The raw tone and the WAVE made from it hold the same samples, so `tone` is what tone.wav
    // must read as.
    EXPECT_EQ(0, std::system(("sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw '" + raw + "' synth 0.2 sine 440 && sox -r 44100 -c 2 -b 16 -e signed -L -t raw '" +
                              raw + "' '" + wav + "'").c_str()))
        << "sox is needed";
    tone = ReadWholeFile(raw);
    EXPECT_EQ(tone.size(), 15u * 2352);
    raw5 = testing::RawFromPlain(Pattern(8 * 2048, 5));
    WriteWholeFile(dir.File("fifth.bin"), raw5);
    cue = dir.File("disc.cue");
    // CRLF line ends and a REM line test that these are accepted; REM SESSION 02 starts the second
    // session.
    WriteText(cue,
              "REM made for a test\r\n"
              "FILE \"disc.bin\" BINARY\r\n"
              "  TRACK 01 MODE1/2352\r\n"
              "    INDEX 01 00:00:00\r\n"
              "  TRACK 02 AUDIO\r\n"
              "    INDEX 00 00:00:30\r\n"
              "    INDEX 01 00:00:40\r\n"
              "FILE \"third.bin\" BINARY\r\n"
              "  TRACK 03 AUDIO\r\n"
              "    PREGAP 00:00:05\r\n"
              "    INDEX 01 00:00:00\r\n"
              "FILE \"tone.wav\" WAVE\r\n"
              "  TRACK 04 AUDIO\r\n"
              "    INDEX 00 00:00:00\r\n"
              "    INDEX 01 00:00:03\r\n"
              "REM SESSION 02\r\n"
              "FILE \"fifth.bin\" BINARY\r\n"
              "  TRACK 05 MODE2/2352\r\n"
              "    INDEX 01 00:00:00\r\n");
  }
};

TEST(CueSheet, AMixedModeDiscBecomesTheRurOfTheSameDisc) {
  MixedDisc disc;
  const SheetReading reading = ReadCueSheet(disc.cue);
  ASSERT_TRUE(reading.image) << reading.problem.Text();
  const CdImageInfo& info = reading.image->info;

  EXPECT_EQ(std::string(info.signature.begin(), info.signature.end()), CdImageInfo::kSignature);
  EXPECT_EQ(info.discType, 0x20);
  EXPECT_EQ(info.sessionCount, 2);
  EXPECT_EQ(info.trackCount, 5);
  const int32_t mode[] = {1, 0, 0, 0, 2};
  // Track 1 keeps the data-mode stretch before track 2 (its pregap) as zeros; track 3 starts
  // after its generated 5-sector pregap and keeps track 4's 3 pregap frames; session 2
  // starts 11,400 sectors after session 1's lead-out.
  const int32_t start[] = {0, 40, 65, 80, 11492};
  const int32_t end[] = {39, 59, 79, 91, 11499};
  for (int t = 0; t < 5; ++t) {
    EXPECT_EQ(info.trackType[t], mode[t]) << t;
    EXPECT_EQ(info.trackStart[t], start[t]) << t;
    EXPECT_EQ(info.trackEnd[t], end[t]) << t;
  }
  EXPECT_EQ(info.sessionFirstTrack[0], 1);
  EXPECT_EQ(info.sessionLastTrack[0], 4);
  EXPECT_EQ(info.sessionFirstTrack[1], 5);
  EXPECT_EQ(info.sessionLastTrack[1], 5);
  // Lead-outs are stored with the 150-sector offset, so 92 becomes 242.
  EXPECT_EQ(info.sessionLeadOut[0], 92 + 150);
  EXPECT_EQ(info.sessionLeadOut[1], 11500 + 150);

  std::vector<uint8_t> xa;
  for (size_t s = 0; s < 8; ++s) {
    const auto sector = Slice(disc.raw5, s * 2352 + 16, 2336);
    xa.insert(xa.end(), sector.begin(), sector.end());
  }
  const std::vector<uint8_t> expected =
      Concat({disc.user1, std::vector<uint8_t>(10 * 2048, 0), Slice(disc.audio2, 10 * 2352, 20 * 2352), disc.audio3, disc.tone, xa});
  // Pieces that split sectors and a buffer larger than the image read the same bytes.
  EXPECT_EQ(ReadSheetBytes(*reading.image, 65536), expected);
  // 1000 divides neither 2048, 2336 nor 2352, so reads end inside sectors.
  EXPECT_EQ(ReadSheetBytes(*reading.image, 1000), expected);
  EXPECT_EQ(ReadSheetBytes(*reading.image, 1 << 20), expected);
}

TEST(CueSheet, CookedSectorsAndBigEndianAudioFiles) {
  TempDir dir;
  const std::vector<uint8_t> data = Pattern(4 * 2048, 7);
  const std::vector<uint8_t> xa = Pattern(3 * 2336, 8);
  const std::vector<uint8_t> motorola = Pattern(2 * 2352, 9);
  WriteWholeFile(dir.File("d.iso"), data);
  WriteWholeFile(dir.File("x.bin"), xa);
  WriteWholeFile(dir.File("m.raw"), motorola);
  WriteText(dir.File("s.cue"),
            "FILE \"d.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
            "FILE \"x.bin\" BINARY\nTRACK 02 MODE2/2336\nINDEX 01 00:00:00\n"
            "FILE \"m.raw\" MOTOROLA\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
  const SheetReading reading = ReadCueSheet(dir.File("s.cue"));
  ASSERT_TRUE(reading.image) << reading.problem.Text();
  std::vector<uint8_t> swapped = motorola;
  // MOTOROLA audio is big-endian, so it reads back with each pair of bytes swapped.
  for (size_t i = 0; i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  EXPECT_EQ(ReadSheetBytes(*reading.image, 4096), Concat({data, xa, swapped}));
  // Four, three and two sectors make tracks ending at sector 8; the lead-out is at 9, stored as 9
  // + 150.
  EXPECT_EQ(reading.image->info.trackEnd[2], 8);
  EXPECT_EQ(reading.image->info.sessionLeadOut[0], 9 + 150);
}

TEST(CueSheet, ASourceFileThatShrankAfterReadingIsAReadFailure) {
  MixedDisc disc;
  const SheetReading reading = ReadCueSheet(disc.cue);
  ASSERT_TRUE(reading.image);
  // Cut to one sector after the sheet was read; Open still succeeds, and the shortfall shows only
  // when the bytes are read.
  std::filesystem::resize_file(disc.dir.File("third.bin"), 2352);
  SheetDataSource source(*reading.image);
  std::string reason;
  ASSERT_TRUE(source.Open(reason));
  // 1 MiB covers the whole image, so a single Read reaches third.bin.
  std::vector<uint8_t> buffer(1 << 20);
  EXPECT_EQ(source.Read(buffer), -1);
  EXPECT_NE(source.reason().find("third.bin"), std::string::npos) << source.reason();
}

// One refused sheet: a label, its text, the line the problem must report (0 when no line applies),
// and a part of the reason.
struct BadSheet {
  const char* what;
  std::string sheet;
  int line;
  const char* reason;
};

TEST(CueSheet, SheetsThatCannotBeCarriedOutAreRefusedWithTheirLine) {
  MixedDisc disc;
  std::vector<uint8_t> odd(3 * 2352 + 5, 1);
  WriteWholeFile(disc.dir.File("odd.bin"), odd);
  std::string many = "FILE \"disc.bin\" BINARY\n";
  for (int t = 1; t <= 100; ++t) many += "TRACK " + std::to_string(t) + " AUDIO\nINDEX 01 00:00:" + (t < 10 ? "0" : "") + "0\n";
  const std::string head = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  const BadSheet cases[] = {
      {"missing file", "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 1, "cannot be opened"},
      {"track beyond the file", head + "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n", 4, "too short"},
      {"file ends inside a sector", "FILE \"odd.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 1, "ends inside a sector"},
      {"unknown mode", head + "  TRACK 02 MODE2/2048\n    INDEX 01 00:00:40\n", 4, "MODE2/2048"},
      {"overlapping tracks", head + "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n", 4, "overlapping"},
      {"index 00 before the previous track", head + "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:40\n", 4, "overlapping"},
      {"tracks out of order", "FILE \"disc.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n", 2, "where 1 was expected"},
      {"more than 99 tracks", many, 2 + 99 * 2, "more than 99 tracks"},
      {"syntax", head + "  TRACK 02 AUDIO\n    INDEX 01 00:xx:00\n", 5, "not understood"},
      {"data from a WAVE file", "FILE \"tone.wav\" WAVE\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", 2, "WAVE"},
      {"not a WAVE file", "FILE \"disc.bin\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 1, "WAVE"},
      {"unread file type", "FILE \"disc.bin\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 1, "MP3"},
      {"session skipped", head + "REM SESSION 03\n  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n", 5, "session 3"},
      {"unknown statement", head + "    CATALOGUE 12\n", 4, "not understood"},
      {"no index 01", head + "  TRACK 02 AUDIO\n    INDEX 00 00:00:40\n", 4, "no INDEX 01"},
      {"no track", "FILE \"disc.bin\" BINARY\n", 0, "no track"},
  };
  // bad.cue is overwritten for each case; the files it names come from `disc`.
  for (const BadSheet& c : cases) {
    WriteText(disc.dir.File("bad.cue"), c.sheet);
    const SheetReading reading = ReadCueSheet(disc.dir.File("bad.cue"));
    EXPECT_FALSE(reading.image) << c.what;
    EXPECT_EQ(reading.problem.line, c.line) << c.what << ": " << reading.problem.Text();
    EXPECT_NE(reading.problem.reason.find(c.reason), std::string::npos) << c.what << ": " << reading.problem.Text();
  }
}

}  // namespace
}  // namespace imgmgr
