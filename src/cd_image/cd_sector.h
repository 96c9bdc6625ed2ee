#pragma once
// Raw 2352-byte CD sectors rebuilt from what a CD image keeps of them: the sync pattern,
// the header with its address and mode, and for Mode 1 the error detection code (EDC) and
// the two Reed-Solomon parity layers (P and Q) that a burner or a raw reader expects. The
// copier keeps a Mode 1 sector's 2048 user bytes and a Mode 2 sector's 2336 bytes behind
// the header; everything in front of and around them is a function of the address and of
// those bytes.
#include <cstdint>
#include <span>

#include "cd_transfer/raw_sector.h"

namespace imgmgr {

// A full Mode 1 sector at lba from its 2048 user bytes.
void EncodeMode1Sector(std::span<uint8_t, kRawCdSectorBytes> sector, int32_t lba, std::span<const uint8_t, 2048> user);
// A full Mode 2 sector at lba from the 2336 bytes behind its header (subheader and data as
// kept; a form 1 or form 2 sector carries its own EDC/ECC inside them).
void EncodeMode2Sector(std::span<uint8_t, kRawCdSectorBytes> sector, int32_t lba, std::span<const uint8_t, 2336> body);

// The CD's EDC: CRC-32 over the given bytes with the polynomial
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), least significant bit first.
uint32_t CdEdc(std::span<const uint8_t> bytes);

// "mm:ss:ff" for a count of frames (75 a second), as cue sheets and TOC files write
// positions and lengths.
struct MsfText {
  char text[32];
};
MsfText FramesToMsf(int64_t frames);

}  // namespace imgmgr
