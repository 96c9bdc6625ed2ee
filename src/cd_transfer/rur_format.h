#pragma once
// The .RUR file: a 2456-byte CdImageInfo followed by every track's CD sectors, and the
// sizes that follow from its track table. Every byte count here is 64-bit: a track of
// 2^31 CD sectors of 2352 bytes is far beyond 4 GiB.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "copier/disk_layout.h"
#include "copier/image_records.h"

namespace imgmgr {

inline constexpr size_t kRurHeaderBytes = CdImageInfo::kSize;
// Only this much of the signature is compared; the version text after it is not.
inline constexpr std::string_view kRurName = "RUR Image";

enum class TrackMode : int32_t { Audio = 0, Data = 1, CdXa = 2 };

// 2352, 2048 or 2336 bytes by track mode; 0 for a mode that has no sector size.
uint32_t BytesPerCdSector(int32_t mode);

// True when the first 9 bytes are "RUR Image".
bool HasRurSignature(std::span<const uint8_t> header);

// Why a description cannot be transferred, or empty when it can: session and track counts
// within 0..101, every session's tracks within 1..101, every track's mode 0..2 and its
// sector count not negative. A description that passes never makes a reader index outside
// its 101-entry tables or use an undefined sector size.
std::string CdInfoProblem(const CdImageInfo& info);

// Track t counts from 0. Callers pass a description CdInfoProblem accepted.
int64_t TrackSectors(const CdImageInfo& info, int t);
uint64_t TrackBytes(const CdImageInfo& info, int t);
// Disk sectors a track takes on the copier disk: it starts on a fresh sector.
uint64_t TrackDiskSectors(const CdImageInfo& info, int t);
// Sum of the track byte counts: the data area of the .RUR file.
uint64_t TotalTrackBytes(const CdImageInfo& info);
// Disk sectors of all tracks, each rounded up to whole sectors.
uint64_t TotalTrackDiskSectors(const CdImageInfo& info);
// Length of the .RUR file the description stands for.
uint64_t RurFileBytes(const CdImageInfo& info);

}  // namespace imgmgr
