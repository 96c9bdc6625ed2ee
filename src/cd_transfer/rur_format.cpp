/*
 * Checks a .RUR file's CD image description and derives sector sizes, byte counts and disk-sector
 * counts from it. CdInfoProblem should accept the description first, since the size functions
 * index its tables by track and look up sizes by each track's mode.
 */
#include "cd_transfer/rur_format.h"

#include <cstring>

namespace imgmgr {

uint32_t BytesPerCdSector(int32_t mode) {
  switch (mode) {
    case static_cast<int32_t>(TrackMode::Audio): return 2352;
    case static_cast<int32_t>(TrackMode::Data): return 2048;
    case static_cast<int32_t>(TrackMode::CdXa): return 2336;
    default: return 0;
  }
}

bool HasRurSignature(std::span<const uint8_t> header) {
  return header.size() >= kRurName.size() && std::memcmp(header.data(), kRurName.data(), kRurName.size()) == 0;
}

std::string CdInfoProblem(const CdImageInfo& info) {
  if (info.sessionCount < 0 || info.sessionCount > kCdTableEntries) {
    return "session count " + std::to_string(info.sessionCount) + " is outside 0..101";
  }
  if (info.trackCount < 0 || info.trackCount > kCdTableEntries) {
    return "track count " + std::to_string(info.trackCount) + " is outside 0..101";
  }
  // The count check above keeps s below kCdTableEntries, so only the used session entries are
  // read.
  for (int s = 0; s < info.sessionCount; ++s) {
    const int32_t first = info.sessionFirstTrack[s];
    const int32_t last = info.sessionLastTrack[s];
    if (first < 1 || first > kCdTableEntries || last < 1 || last > kCdTableEntries) {
      return "session " + std::to_string(s + 1) + " names tracks " + std::to_string(first) + " to " +
             std::to_string(last) + ", outside 1..101";
    }
  }
  for (int t = 0; t < info.trackCount; ++t) {
    if (BytesPerCdSector(info.trackType[t]) == 0) {
      return "track " + std::to_string(t + 1) + " has mode " + std::to_string(info.trackType[t]) +
             ", outside 0..2";
    }
    // TrackSectors is end - start + 1, so a track whose end is one below its start has 0 sectors
    // and passes. Only an end two or more below the start fails.
    if (TrackSectors(info, t) < 0) {
      return "track " + std::to_string(t + 1) + " ends before it starts";
    }
  }
  return {};
}

int64_t TrackSectors(const CdImageInfo& info, int t) {
  return static_cast<int64_t>(info.trackEnd[t]) - info.trackStart[t] + 1;
}

uint64_t TrackBytes(const CdImageInfo& info, int t) {
  const int64_t sectors = TrackSectors(info, t);
  return sectors <= 0 ? 0 : static_cast<uint64_t>(sectors) * BytesPerCdSector(info.trackType[t]);
}

uint64_t TrackDiskSectors(const CdImageInfo& info, int t) {
  // Rounds up to whole disk sectors: a track whose bytes end partway into a disk sector takes that
  // sector whole, so the next track starts on a fresh one.
  return (TrackBytes(info, t) + kDiskSectorSize - 1) / kDiskSectorSize;
}

uint64_t TotalTrackBytes(const CdImageInfo& info) {
  uint64_t total = 0;
  // The bound on t keeps an unchecked trackCount from reading past the tables.
  for (int t = 0; t < info.trackCount && t < kCdTableEntries; ++t) total += TrackBytes(info, t);
  return total;
}

uint64_t TotalTrackDiskSectors(const CdImageInfo& info) {
  uint64_t total = 0;
  for (int t = 0; t < info.trackCount && t < kCdTableEntries; ++t) total += TrackDiskSectors(info, t);
  return total;
}

uint64_t RurFileBytes(const CdImageInfo& info) { return kRurHeaderBytes + TotalTrackBytes(info); }

}  // namespace imgmgr
