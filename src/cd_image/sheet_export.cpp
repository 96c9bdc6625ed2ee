/*
 * Turns a copier CD image description into text for other burning tools and into raw sector bytes.
 * CueSheetText and TocFileText both run LayoutProblem first. It accepts only images where each
 * track lies in one session, sessions follow track order and neighbouring tracks do not overlap.
 * When a check fails, SheetText.problem holds the reason and no text is written. The cue sheet
 * places tracks back to back in one BIN file whose size RawBinBytes gives. RawBinEncoder builds
 * that file's contents from stored bytes streamed into Put, keeping its track and sector across
 * calls.
 */
#include "cd_image/sheet_export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cd_image/cd_sector.h"
#include "cd_transfer/rur_format.h"

namespace imgmgr {
namespace {

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// Returns the index of the session holding zero-based track t, while the session tables hold
// one-based track numbers. With first tracks {1, 5} and last tracks {4, 6}, t = 4 (track 5) gives
// 1. Returns -1 when no session covers the track.
int SessionOf(const CdImageInfo& info, int t) {
  for (int s = 0; s < info.sessionCount; ++s) {
    if (t + 1 >= info.sessionFirstTrack[s] && t + 1 <= info.sessionLastTrack[s]) return s;
  }
  return -1;
}

// Why the image's tracks cannot be written one after the other in a sheet: every track in
// exactly one session, in order, none starting before the previous one ended.
std::string LayoutProblem(const CdImageInfo& info) {
  const std::string problem = CdInfoProblem(info);
  if (!problem.empty()) return problem;
  if (info.trackCount == 0) return "the image has no track";
  if (info.trackCount > 99) return "the image has more than 99 tracks";
  for (int t = 0; t < info.trackCount; ++t) {
    const int s = SessionOf(info, t);
    if (s < 0) return "track " + std::to_string(t + 1) + " is in no session";
    // Overlap is only checked between neighbours in the same session; the first track of a session
    // is not compared with the track before it.
    if (t > 0 && SessionOf(info, t - 1) > s) return "the sessions are not in track order";
    if (t > 0 && s == SessionOf(info, t - 1) && info.trackStart[t] <= info.trackEnd[t - 1]) {
      return "track " + std::to_string(t + 1) + " starts before track " + std::to_string(t) + " ends";
    }
  }
  return {};
}

std::string NameProblem(const std::string& name) {
  if (name.empty()) return "the data file has no name";
  if (name.find_first_of("\"\n\r") != std::string::npos) return "the name \"" + name + "\" cannot be written into a sheet";
  return {};
}

}  // namespace

// Counts 2352 bytes per sector for every track whatever its mode, since the BIN holds raw sectors.
// Tracks with no sectors, or a negative count, add nothing.
uint64_t RawBinBytes(const CdImageInfo& info) {
  uint64_t total = 0;
  for (int t = 0; t < info.trackCount && t < kCdTableEntries; ++t) {
    const int64_t sectors = TrackSectors(info, t);
    if (sectors > 0) total += static_cast<uint64_t>(sectors) * kRawCdSectorBytes;
  }
  return total;
}

SheetText CueSheetText(const CdImageInfo& info, const std::string& binName) {
  SheetText sheet;
  sheet.problem = LayoutProblem(info);
  if (sheet.problem.empty()) sheet.problem = NameProblem(binName);
  if (!sheet.problem.empty()) return sheet;

  std::string& out = sheet.text;
  out += "FILE \"" + binName + "\" BINARY\n";
  int64_t frame = 0;  // position in the BIN file
  for (int t = 0; t < info.trackCount; ++t) {
    const int s = SessionOf(info, t);
    // A REM SESSION line opens each session's first track, and only on images with more than one
    // session.
    if (info.sessionCount > 1 && info.sessionFirstTrack[s] == t + 1) out += "  REM SESSION " + TwoDigits(s + 1) + "\n";
    static constexpr const char* kModes[] = {"AUDIO", "MODE1/2352", "MODE2/2352"};
    out += "  TRACK " + TwoDigits(t + 1) + " " + kModes[info.trackType[t]] + "\n";
    if (info.sessionFirstTrack[s] != t + 1) {
      // Sectors between the previous track's end and this start are not in the BIN, so the burner
      // is told to generate them: an end of 849 and a start of 1000 give a PREGAP of 150 frames.
      const int64_t gap = static_cast<int64_t>(info.trackStart[t]) - info.trackEnd[t - 1] - 1;
      if (gap > 0) out += std::string("    PREGAP ") + FramesToMsf(gap).text + "\n";
    }
    // frame counts only sectors written to the BIN, so INDEX 01 is the track's position in the
    // file, not its disc address.
    out += std::string("    INDEX 01 ") + FramesToMsf(frame).text + "\n";
    if (info.sessionLastTrack[s] == t + 1) {
      // Sectors between the last track's end and the session's lead-out become a POSTGAP;
      // kMsfLbaOffset is taken off the lead-out first.
      const int64_t gap = static_cast<int64_t>(info.sessionLeadOut[s]) - kMsfLbaOffset - info.trackEnd[t] - 1;
      if (gap > 0) out += std::string("    POSTGAP ") + FramesToMsf(gap).text + "\n";
    }
    frame += TrackSectors(info, t);
  }
  return sheet;
}

SheetText TocFileText(const CdImageInfo& info, const std::string& dataName, uint64_t dataOffset) {
  SheetText toc;
  toc.problem = LayoutProblem(info);
  if (toc.problem.empty() && info.sessionCount != 1) toc.problem = "a TOC file describes one session; the image has " + std::to_string(info.sessionCount);
  if (toc.problem.empty()) toc.problem = NameProblem(dataName);
  if (!toc.problem.empty()) return toc;

  bool anyXa = false;
  bool anyData = false;
  for (int t = 0; t < info.trackCount; ++t) {
    anyXa |= info.trackType[t] == static_cast<int32_t>(TrackMode::CdXa);
    anyData |= info.trackType[t] == static_cast<int32_t>(TrackMode::Data);
  }
  std::string& out = toc.text;
  // The disc type follows the tracks: any Mode 2 track makes it CD_ROM_XA, otherwise any Mode 1
  // track makes it CD_ROM, otherwise CD_DA.
  out += anyXa ? "CD_ROM_XA\n" : anyData ? "CD_ROM\n" : "CD_DA\n";
  // offset walks the data file in the copier's stored sizes from dataOffset, so each # position
  // points at a track's first stored byte.
  uint64_t offset = dataOffset;
  for (int t = 0; t < info.trackCount; ++t) {
    const int32_t mode = info.trackType[t];
    const int64_t sectors = TrackSectors(info, t);
    out += "\n// Track " + std::to_string(t + 1) + "\n";
    out += mode == 0 ? "TRACK AUDIO\n" : mode == 1 ? "TRACK MODE1\n" : "TRACK MODE2\n";
    if (t > 0) {
      const int64_t gap = static_cast<int64_t>(info.trackStart[t]) - info.trackEnd[t - 1] - 1;
      if (gap > 0) out += std::string("PREGAP ") + FramesToMsf(gap).text + "\n";
    }
    const std::string length = FramesToMsf(sectors).text;
    if (mode == static_cast<int32_t>(TrackMode::Audio)) {
      out += "FILE \"" + dataName + "\" SWAP #" + std::to_string(offset) + " 0 " + length + "\n";
    } else {
      out += "DATAFILE \"" + dataName + "\" #" + std::to_string(offset) + " " + length + "\n";
    }
    offset += TrackBytes(info, t);
  }
  return toc;
}

RawBinEncoder::RawBinEncoder(const CdImageInfo& info) : info_(info) {
  // Tables that fail CdInfoProblem give zero tracks, so the encoder is finished from the start and
  // Put drops every byte.
  trackCount_ = CdInfoProblem(info_).empty() ? info_.trackCount : 0;
  partial_.reserve(kRawCdSectorBytes);
  SkipEmptyTracks();
}

void RawBinEncoder::SkipEmptyTracks() {
  while (track_ < trackCount_ && sector_ >= TrackSectors(info_, track_)) {
    ++track_;
    sector_ = 0;
  }
}

void RawBinEncoder::Emit(const uint8_t* stored, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + kRawCdSectorBytes);
  std::span<uint8_t, kRawCdSectorBytes> sector(out.data() + at, kRawCdSectorBytes);
  const int32_t lba = static_cast<int32_t>(info_.trackStart[track_] + sector_);
  switch (info_.trackType[track_]) {
    case static_cast<int32_t>(TrackMode::Data):
      EncodeMode1Sector(sector, lba, std::span<const uint8_t, 2048>(stored, 2048));
      break;
    case static_cast<int32_t>(TrackMode::CdXa):
      EncodeMode2Sector(sector, lba, std::span<const uint8_t, 2336>(stored, 2336));
      break;
    default:
      std::memcpy(sector.data(), stored, kRawCdSectorBytes);
      break;
  }
  ++sector_;
  SkipEmptyTracks();
}

void RawBinEncoder::Put(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < bytes.size() && !Finished()) {
    // Read on each pass because an Emit can move on to a track of another mode, for example from
    // 2048 stored bytes to 2336.
    const size_t stored = BytesPerCdSector(info_.trackType[track_]);
    // Whole sectors are encoded straight from the caller's bytes; only a sector split between
    // calls is gathered in partial_. On a Mode 1 track, a Put of 3000 bytes emits one sector and
    // keeps 952; a following Put of 1096 completes the second sector.
    if (partial_.empty() && bytes.size() - i >= stored) {
      Emit(bytes.data() + i, out);
      i += stored;
      continue;
    }
    const size_t n = std::min(stored - partial_.size(), bytes.size() - i);
    partial_.insert(partial_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
    if (partial_.size() == stored) {
      Emit(partial_.data(), out);
      partial_.clear();
    }
  }
}

}  // namespace imgmgr
