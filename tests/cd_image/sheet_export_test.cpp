// Cue/BIN and TOC files written from a copier CD image: read back by this system into the
// same image, and read by the Linux burning tools (cdrdao, bchunk) as the same tracks.
#include "cd_image/sheet_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "cd_image/cd_sheet.h"
#include "cd_image/sheet_source.h"
#include "cd_transfer/rur_format.h"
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

struct Track {
  int32_t mode;
  int32_t start;
  int32_t end;
};

// sessions: the last track of each session and its lead-out LBA.
CdImageInfo Info(const std::vector<Track>& tracks, const std::vector<std::pair<int, int32_t>>& sessions) {
  CdImageInfo info;
  std::copy(CdImageInfo::kSignature.begin(), CdImageInfo::kSignature.end(), info.signature.begin());
  info.trackCount = static_cast<int32_t>(tracks.size());
  for (size_t t = 0; t < tracks.size(); ++t) {
    info.trackType[t] = tracks[t].mode;
    info.trackStart[t] = tracks[t].start;
    info.trackEnd[t] = tracks[t].end;
    if (tracks[t].mode == 2) info.discType = 0x20;
  }
  info.sessionCount = static_cast<int32_t>(sessions.size());
  int first = 1;
  for (size_t s = 0; s < sessions.size(); ++s) {
    info.sessionFirstTrack[s] = first;
    info.sessionLastTrack[s] = sessions[s].first;
    info.sessionLeadOut[s] = sessions[s].second + 150;
    first = sessions[s].first + 1;
  }
  return info;
}

// Data track, audio, a gap of 150 before another audio track, a 20-sector postgap before
// the first lead-out, and a CD-ROM XA track in a second session.
CdImageInfo MixedInfo() {
  return Info({{1, 0, 24}, {0, 25, 44}, {0, 195, 209}, {2, 230 + 11400, 230 + 11400 + 9}},
              {{3, 230}, {4, 230 + 11400 + 10}});
}

std::vector<uint8_t> Encode(const CdImageInfo& info, const std::vector<uint8_t>& data, size_t piece) {
  RawBinEncoder encoder(info);
  std::vector<uint8_t> bin;
  for (size_t at = 0; at < data.size(); at += piece) {
    encoder.Put(std::span<const uint8_t>(data).subspan(at, std::min(piece, data.size() - at)), bin);
  }
  EXPECT_TRUE(encoder.Finished());
  return bin;
}

std::string RunTool(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

TEST(SheetExport, ACueBinExportReadsBackAsTheSameImage) {
  TempDir dir;
  const CdImageInfo info = MixedInfo();
  const std::vector<uint8_t> data = Pattern(TotalTrackBytes(info), 11);
  const std::vector<uint8_t> bin = Encode(info, data, 65536);
  ASSERT_EQ(bin.size(), RawBinBytes(info));
  EXPECT_EQ(Encode(info, data, 1000), bin);  // pieces that split sectors

  const SheetText sheet = CueSheetText(info, "disc.bin");
  ASSERT_TRUE(sheet.problem.empty()) << sheet.problem;
  EXPECT_EQ(sheet.text,
            "FILE \"disc.bin\" BINARY\n"
            "  REM SESSION 01\n"
            "  TRACK 01 MODE1/2352\n"
            "    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n"
            "    INDEX 01 00:00:25\n"
            "  TRACK 03 AUDIO\n"
            "    PREGAP 00:02:00\n"
            "    INDEX 01 00:00:45\n"
            "    POSTGAP 00:00:20\n"
            "  REM SESSION 02\n"
            "  TRACK 04 MODE2/2352\n"
            "    INDEX 01 00:00:60\n");
  WriteWholeFile(dir.File("disc.bin"), bin);
  WriteText(dir.File("disc.cue"), sheet.text);

  const SheetReading reading = ReadCueSheet(dir.File("disc.cue"));
  ASSERT_TRUE(reading.image) << reading.problem.Text();
  EXPECT_TRUE(reading.image->info == info);
  EXPECT_EQ(ReadSheetBytes(*reading.image), data);
}

struct CdrdaoTrack {
  const char* cueMode;
  const char* tocMode;
  int end;  // as cdrdao counts: a track runs to the next one's start, its gap included
};

// The tracks `cdrdao show-toc` reports for a sheet in dir.
void ExpectCdrdaoTracks(const TempDir& dir, const std::string& sheet, bool isToc, const std::vector<CdrdaoTrack>& tracks) {
  const std::string shown = RunTool("cd '" + dir.path().string() + "' && cdrdao show-toc " + sheet);
  const std::regex trackLine(R"(TRACK +(\d+) +Mode (\S+):)");
  const std::regex endLine(R"(END +\d\d:\d\d:\d\d\( *(\d+)\))");
  std::vector<std::string> modes;
  std::vector<int> ends;
  std::smatch m;
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, trackLine)) modes.push_back(m[2]);
    if (std::regex_search(line, m, endLine)) ends.push_back(std::stoi(m[1]));
  }
  ASSERT_EQ(modes.size(), tracks.size()) << shown;
  ASSERT_EQ(ends.size(), tracks.size()) << shown;
  for (size_t t = 0; t < tracks.size(); ++t) {
    EXPECT_EQ(modes[t], isToc ? tracks[t].tocMode : tracks[t].cueMode) << t << shown;
    EXPECT_EQ(ends[t], tracks[t].end) << t << shown;
  }
}

TEST(SheetExport, CdrdaoReadsTheCueSheetAndTheTocFileAsTheSameTracks) {
  // A disc holds Mode 1 or Mode 2 data, not both; a TOC file describes one session.
  struct Disc {
    CdImageInfo info;
    std::vector<CdrdaoTrack> tracks;
  };
  const Disc discs[] = {
      {Info({{1, 0, 299}, {0, 300, 449}, {0, 600, 899}}, {{3, 900}}),
       {{"MODE1_RAW", "MODE1", 300}, {"AUDIO", "AUDIO", 450}, {"AUDIO", "AUDIO", 900}}},
      {Info({{2, 0, 399}, {0, 400, 699}}, {{2, 700}}), {{"MODE2_RAW", "MODE2", 400}, {"AUDIO", "AUDIO", 700}}},
  };
  for (const Disc& disc : discs) {
    TempDir dir;
    const std::vector<uint8_t> data = Pattern(TotalTrackBytes(disc.info), 12);
    WriteWholeFile(dir.File("disc.bin"), Encode(disc.info, data, 65536));
    WriteText(dir.File("disc.cue"), CueSheetText(disc.info, "disc.bin").text);
    // The TOC file points into a .RUR behind its header, at the copier's own sector sizes.
    std::vector<uint8_t> rur(kRurHeaderBytes, 0);
    rur.insert(rur.end(), data.begin(), data.end());
    WriteWholeFile(dir.File("disc.rur"), rur);
    const SheetText toc = TocFileText(disc.info, "disc.rur", kRurHeaderBytes);
    ASSERT_TRUE(toc.problem.empty()) << toc.problem;
    WriteText(dir.File("disc.toc"), toc.text);
    ExpectCdrdaoTracks(dir, "disc.cue", false, disc.tracks);
    ExpectCdrdaoTracks(dir, "disc.toc", true, disc.tracks);
  }
}

TEST(SheetExport, CdrdaoReadsTheAudioSamplesInTheirOrder) {
  TempDir dir;
  const CdImageInfo info = Info({{0, 0, 299}}, {{1, 300}});
  // Little-endian samples: left i, right -i.
  std::vector<uint8_t> data;
  for (int i = 0; i < 300 * 588; ++i) {
    for (const int16_t sample : {static_cast<int16_t>(i + 1), static_cast<int16_t>(-(i + 1))}) {
      data.push_back(static_cast<uint8_t>(sample));
      data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
    }
  }
  WriteWholeFile(dir.File("disc.bin"), Encode(info, data, 65536));
  WriteText(dir.File("disc.cue"), CueSheetText(info, "disc.bin").text);
  WriteWholeFile(dir.File("disc.data"), data);
  WriteText(dir.File("disc.toc"), TocFileText(info, "disc.data", 0).text);
  // cdrdao takes the audio of any raw file, a cue sheet's BIN file too, as big-endian unless
  // told --swap; a BIN file holds little-endian samples (as every other tool writes and
  // reads them), while the TOC file says SWAP itself.
  for (const char* command : {"show-data --swap disc.cue", "show-data disc.toc"}) {
    const std::string shown = RunTool("cd '" + dir.path().string() + "' && cdrdao " + command + " 2>/dev/null | head -5");
    EXPECT_NE(shown.find("0:     1     -1"), std::string::npos) << command << shown;
    EXPECT_NE(shown.find("2:     3     -3"), std::string::npos) << command << shown;
  }
}

TEST(SheetExport, BchunkSplitsTheBinIntoTheSourceTracks) {
  TempDir dir;
  const CdImageInfo info = Info({{1, 0, 49}, {0, 50, 79}, {0, 80, 99}}, {{3, 100}});
  const std::vector<uint8_t> data = Pattern(TotalTrackBytes(info), 13);
  WriteWholeFile(dir.File("disc.bin"), Encode(info, data, 65536));
  WriteText(dir.File("disc.cue"), CueSheetText(info, "disc.bin").text);
  const std::string out = RunTool("cd '" + dir.path().string() + "' && bchunk -w disc.bin disc.cue part");
  const std::vector<uint8_t> iso = ReadWholeFile(dir.File("part01.iso"));
  ASSERT_EQ(iso.size(), 50u * 2048) << out;
  EXPECT_TRUE(std::equal(iso.begin(), iso.end(), data.begin()));
  size_t at = iso.size();
  for (const char* name : {"part02.wav", "part03.wav"}) {
    const std::vector<uint8_t> wav = ReadWholeFile(dir.File(name));
    const int t = name[5] - '1';
    const size_t bytes = TrackBytes(info, t);
    ASSERT_GE(wav.size(), bytes) << out;
    // The samples are the WAVE file's last bytes, behind its header.
    EXPECT_TRUE(std::equal(wav.end() - static_cast<std::ptrdiff_t>(bytes), wav.end(), data.begin() + static_cast<std::ptrdiff_t>(at))) << name;
    at += bytes;
  }
}

TEST(SheetExport, ImagesASheetCannotDescribeAreRefused) {
  const CdImageInfo mixed = MixedInfo();
  EXPECT_NE(TocFileText(mixed, "x.rur", 2456).problem.find("one session"), std::string::npos);
  const CdImageInfo single = Info({{1, 0, 9}}, {{1, 10}});
  EXPECT_NE(CueSheetText(single, "a\"b.bin").problem, "");
  EXPECT_NE(TocFileText(single, "a\nb.rur", 0).problem, "");
  const CdImageInfo overlapping = Info({{0, 0, 9}, {0, 5, 20}}, {{2, 21}});
  EXPECT_NE(CueSheetText(overlapping, "x.bin").problem.find("starts before"), std::string::npos);
  CdImageInfo badMode = single;
  badMode.trackType[0] = 7;
  EXPECT_NE(CueSheetText(badMode, "x.bin").problem, "");
  EXPECT_NE(CueSheetText(Info({}, {}), "x.bin").problem, "");
}

}  // namespace
}  // namespace imgmgr
