// Raw sector encoding, checked against the code definitions rather than against the tables
// the encoder uses: the EDC as a bit-by-bit CRC, the P and Q parity through their
// Reed-Solomon syndromes computed with a plain GF(2^8) multiplication.
#include "cd_image/cd_sector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "support/cd_images.h"

namespace imgmgr {
namespace {

uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1D : 0));
    b >>= 1;
  }
  return product;
}

// Syndromes of a code word c[0..n-1] with check matrix rows (1, ..., 1) and
// (alpha^(n-1), ..., alpha^0), alpha = x: both zero for a valid word.
bool ValidCodeWord(const std::vector<uint8_t>& word) {
  uint8_t s0 = 0;
  uint8_t s1 = 0;
  for (uint8_t c : word) {
    s0 ^= c;
    s1 = static_cast<uint8_t>(Multiply(s1, 2) ^ c);  // Horner: sum of c_i * alpha^(n-1-i)
  }
  return s0 == 0 && s1 == 0;
}

uint32_t BitwiseEdc(const uint8_t* data, size_t size) {
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

void ExpectValidMode1(const std::array<uint8_t, 2352>& sector) {
  const uint32_t edc = BitwiseEdc(sector.data(), 0x810);
  EXPECT_EQ(sector[0x810] | sector[0x811] << 8 | sector[0x812] << 16 | static_cast<uint32_t>(sector[0x813]) << 24, edc);
  for (int i = 0x814; i < 0x81C; ++i) EXPECT_EQ(sector[i], 0) << i;
  const uint8_t* area = sector.data() + 12;  // header onward
  // P: 86 columns of 24 bytes, stride 86, their two parity bytes continuing the column.
  for (int column = 0; column < 86; ++column) {
    std::vector<uint8_t> word;
    for (int row = 0; row < 26; ++row) word.push_back(area[column + 86 * row]);
    EXPECT_TRUE(ValidCodeWord(word)) << "P column " << column;
  }
  // Q: 52 diagonals of 43 bytes over the 2236 bytes through the P parity, parity behind.
  for (int diagonal = 0; diagonal < 52; ++diagonal) {
    std::vector<uint8_t> word;
    for (int k = 0; k < 43; ++k) word.push_back(area[((diagonal >> 1) * 86 + (diagonal & 1) + 88 * k) % 2236]);
    word.push_back(area[2236 + diagonal]);
    word.push_back(area[2236 + 52 + diagonal]);
    EXPECT_TRUE(ValidCodeWord(word)) << "Q diagonal " << diagonal;
  }
}

TEST(CdSector, Mode1SectorsCarryAValidEdcAndBothParityLayers) {
  for (const auto& [lba, seed] : {std::pair{0, 0u}, {16, 3u}, {449'849, 9u}}) {
    std::vector<uint8_t> user = seed == 0 ? std::vector<uint8_t>(2048, 0) : testing::Pattern(2048, seed);
    std::array<uint8_t, 2352> sector{};
    EncodeMode1Sector(sector, lba, std::span<const uint8_t, 2048>(user.data(), 2048));
    EXPECT_EQ(0, std::memcmp(sector.data() + 16, user.data(), 2048));
    ExpectValidMode1(sector);
  }
}

TEST(CdSector, ACorruptedByteBreaksTheCheckThatValidatesTheEncoder) {
  std::vector<uint8_t> user = testing::Pattern(2048, 5);
  std::array<uint8_t, 2352> sector{};
  EncodeMode1Sector(sector, 100, std::span<const uint8_t, 2048>(user.data(), 2048));
  sector[0x8C8] ^= 1;  // first Q parity byte
  std::vector<uint8_t> word;
  for (int k = 0; k < 43; ++k) word.push_back(sector[12 + (88 * k) % 2236]);
  word.push_back(sector[12 + 2236]);
  word.push_back(sector[12 + 2236 + 52]);
  EXPECT_FALSE(ValidCodeWord(word));
}

TEST(CdSector, HeadersCarryTheBcdAddressOfLbaPlus150AndTheMode) {
  struct Case {
    int32_t lba;
    uint8_t m, s, f;
  };
  for (const Case& c : {Case{0, 0x00, 0x02, 0x00}, Case{74, 0x00, 0x02, 0x74}, Case{75, 0x00, 0x03, 0x00},
                        Case{4350, 0x01, 0x00, 0x00}, Case{359'849, 0x79, 0x59, 0x74}}) {
    std::vector<uint8_t> body = testing::Pattern(2336, 2);
    std::array<uint8_t, 2352> sector{};
    EncodeMode2Sector(sector, c.lba, std::span<const uint8_t, 2336>(body.data(), 2336));
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(0, std::memcmp(sector.data(), sync, 12));
    EXPECT_EQ(sector[12], c.m) << c.lba;
    EXPECT_EQ(sector[13], c.s) << c.lba;
    EXPECT_EQ(sector[14], c.f) << c.lba;
    EXPECT_EQ(sector[15], 2);
    EXPECT_EQ(0, std::memcmp(sector.data() + 16, body.data(), 2336));
  }
}

TEST(CdSector, FramesAsMinutesSecondsFrames) {
  EXPECT_STREQ(FramesToMsf(0).text, "00:00:00");
  EXPECT_STREQ(FramesToMsf(150).text, "00:02:00");
  EXPECT_STREQ(FramesToMsf(4499).text, "00:59:74");
  EXPECT_STREQ(FramesToMsf(333'000).text, "74:00:00");
  EXPECT_STREQ(FramesToMsf(100 * 4500 + 1).text, "100:00:01");
}

}  // namespace
}  // namespace imgmgr
