#include "cd_transfer/raw_sector.h"

#include <cstring>

namespace imgmgr {

namespace {
uint8_t Bcd(int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }
}  // namespace

void WriteSectorPrefix(std::span<uint8_t, kRawCdSectorBytes> sector, int32_t lba, uint8_t mode) {
  sector[0] = 0x00;
  std::memset(sector.data() + 1, 0xFF, 10);
  sector[11] = 0x00;
  // Addresses of a CD stay below 100 minutes; wrapping keeps the BCD digits valid for any
  // input rather than writing nonsense nibbles.
  const int64_t frames = (static_cast<int64_t>(lba) + kMsfLbaOffset) % (100LL * 60 * kFramesPerSecond);
  const int64_t positive = frames < 0 ? frames + 100LL * 60 * kFramesPerSecond : frames;
  sector[12] = Bcd(static_cast<int>(positive / (60 * kFramesPerSecond)));
  sector[13] = Bcd(static_cast<int>(positive / kFramesPerSecond % 60));
  sector[14] = Bcd(static_cast<int>(positive % kFramesPerSecond));
  sector[15] = mode;
}

}  // namespace imgmgr
