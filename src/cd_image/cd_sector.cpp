#include "cd_image/cd_sector.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace imgmgr {
namespace {

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D) of the CD's
// cross-interleaved parity, and the EDC's CRC table.
struct Tables {
  std::array<uint8_t, 256> times2{};      // a * x
  std::array<uint8_t, 256> divideBy3{};   // b such that b * (x + 1) = a
  std::array<uint32_t, 256> edc{};

  constexpr Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t doubled = (i << 1) ^ ((i & 0x80) != 0 ? 0x11D : 0);
      times2[i] = static_cast<uint8_t>(doubled);
      divideBy3[i ^ doubled] = static_cast<uint8_t>(i);
      uint32_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xD8018001u : 0u);
      edc[i] = crc;
    }
  }
};
constexpr Tables kTables;

// One parity layer over the 2336 bytes that follow the sync (header included, as Mode 1
// requires). Each of majorCount code words takes minorCount bytes, stepping minorStep
// through the area and wrapping; its two parity bytes go to parity[word] and
// parity[word + majorCount]. P: 86 words of 24 bytes down the columns; Q: 52 words of 43
// bytes along the diagonals.
void ComputeParity(const uint8_t* area, uint32_t majorCount, uint32_t minorCount, uint32_t majorStep,
                   uint32_t minorStep, uint8_t* parity) {
  const uint32_t size = majorCount * minorCount;
  for (uint32_t major = 0; major < majorCount; ++major) {
    uint32_t index = (major >> 1) * majorStep + (major & 1);
    uint8_t a = 0;
    uint8_t b = 0;
    for (uint32_t minor = 0; minor < minorCount; ++minor) {
      const uint8_t value = area[index];
      index += minorStep;
      if (index >= size) index -= size;
      a ^= value;
      b ^= value;
      a = kTables.times2[a];
    }
    a = kTables.divideBy3[kTables.times2[a] ^ b];
    parity[major] = a;
    parity[major + majorCount] = static_cast<uint8_t>(a ^ b);
  }
}

}  // namespace

uint32_t CdEdc(std::span<const uint8_t> bytes) {
  uint32_t crc = 0;
  for (const uint8_t byte : bytes) crc = (crc >> 8) ^ kTables.edc[(crc ^ byte) & 0xFF];
  return crc;
}

void EncodeMode1Sector(std::span<uint8_t, kRawCdSectorBytes> sector, int32_t lba,
                       std::span<const uint8_t, 2048> user) {
  WriteSectorPrefix(sector, lba, 1);
  std::memcpy(sector.data() + kRawSectorPrefixBytes, user.data(), user.size());
  const uint32_t edc = CdEdc(sector.first(0x810));
  sector[0x810] = static_cast<uint8_t>(edc);
  sector[0x811] = static_cast<uint8_t>(edc >> 8);
  sector[0x812] = static_cast<uint8_t>(edc >> 16);
  sector[0x813] = static_cast<uint8_t>(edc >> 24);
  std::memset(sector.data() + 0x814, 0, 8);
  ComputeParity(sector.data() + kCdSyncBytes, 86, 24, 2, 86, sector.data() + 0x81C);
  ComputeParity(sector.data() + kCdSyncBytes, 52, 43, 86, 88, sector.data() + 0x8C8);
}

void EncodeMode2Sector(std::span<uint8_t, kRawCdSectorBytes> sector, int32_t lba,
                       std::span<const uint8_t, 2336> body) {
  WriteSectorPrefix(sector, lba, 2);
  std::memcpy(sector.data() + kRawSectorPrefixBytes, body.data(), body.size());
}

MsfText FramesToMsf(int64_t frames) {
  MsfText msf{};
  if (frames < 0) frames = 0;
  std::snprintf(msf.text, sizeof msf.text, "%02lld:%02lld:%02lld", static_cast<long long>(frames / (60 * kFramesPerSecond)),
                static_cast<long long>(frames / kFramesPerSecond % 60), static_cast<long long>(frames % kFramesPerSecond));
  return msf;
}

}  // namespace imgmgr
