#pragma once
// The front of a raw 2352-byte CD sector: the sync pattern and the header with the sector's
// address (minute, second, frame in BCD) and its mode. A CD image keeps what lies behind it;
// a raw export or a sheet export writes it back from the address alone.
#include <cstdint>
#include <span>

namespace imgmgr {

inline constexpr uint32_t kRawCdSectorBytes = 2352;
inline constexpr uint32_t kCdSyncBytes = 12;
inline constexpr uint32_t kCdHeaderBytes = 4;
// Sync and header: where a raw sector's Mode 1 user data or Mode 2 subheader begins.
inline constexpr uint32_t kRawSectorPrefixBytes = kCdSyncBytes + kCdHeaderBytes;
// Frames before LBA 0 (the two-second pregap of the first track): MSF = LBA + 150.
inline constexpr int32_t kMsfLbaOffset = 150;
inline constexpr int32_t kFramesPerSecond = 75;

// The sync pattern, the BCD address of lba + 150 and the mode byte.
void WriteSectorPrefix(std::span<uint8_t, kRawCdSectorBytes> sector, int32_t lba, uint8_t mode);

}  // namespace imgmgr
