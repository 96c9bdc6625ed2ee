#pragma once
// The .DVM file: a 4124-byte DvdImageInfo followed by the 2048-byte blocks of every track,
// continued in volume files "<name>.001", "<name>.002", ... none larger than 2 GiB. The
// track table alone sizes the data; the start and end values locate nothing, only their
// difference counts. Every byte count here is 64-bit: a DVD image passes 4 GiB.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "copier/image_records.h"

namespace imgmgr {

inline constexpr size_t kDvmHeaderBytes = DvdImageInfo::kSize;  // 4124
// Only the signature's text is compared, not the four bytes after it.
inline constexpr size_t kDvmSignatureCompared = 20;

inline constexpr uint32_t kDvdBlockBytes = 2048;
inline constexpr uint32_t kSectorsPerDvdBlock = 4;
// Data moves in units of at most 32 blocks (128 disk sectors, 65536 bytes), counted from
// each track's first block; a unit never holds blocks of two tracks.
inline constexpr uint32_t kDvdUnitBlocks = 32;
inline constexpr uint32_t kDvdUnitSectors = kDvdUnitBlocks * kSectorsPerDvdBlock;
inline constexpr uint32_t kDvdUnitBytes = kDvdUnitBlocks * kDvdBlockBytes;

// No file of a set is larger than this; a file of exactly this size is allowed.
inline constexpr uint64_t kDvmVolumeLimit = 0x80000000;

// True when the first 20 bytes are "RUDEDEVUR IMAGE 1.00".
bool HasDvmSignature(std::span<const uint8_t> header);

// Track count 0 stands for one track over the whole image: it becomes track 1 from block
// 0 to image size - 1 with disc type code 100. Anything else stays as it is.
void NormaliseDvmInfo(DvdImageInfo& info);

// A multi-track image whose last track ends beyond the image size grows to hold it.
void CorrectDvmImageSize(DvdImageInfo& info);

enum class DvmHeaderReading { Ok, Short, NotDvm };
// Decodes a header as a reader takes it: 4124 bytes, the signature, normalising and the
// size correction. `info` is written only when the result is Ok.
DvmHeaderReading ParseDvmHeader(std::span<const uint8_t> bytes, DvdImageInfo& info);

// Why a description cannot be transferred, or empty when it can: a track count outside
// 1..99 (after normalising), or a track whose end lies more than one block before its
// start. A track ending one block before its start is empty.
std::string DvmInfoProblem(const DvdImageInfo& info);

// The track count as the copier's own header holds it (0..255; only 99 fit a description).
int DvdHeaderTrackCount(const DvdImageHeader& header);

// Blocks of track t (counted from 0): end - start + 1, never below 0. Callers pass a t
// inside the table.
int64_t DvdTrackBlocks(const DvdImageInfo& info, int t);
// Sum over the tracks of their blocks times 2048: the length of the data area.
uint64_t DvmDataBytes(const DvdImageInfo& info);
uint64_t DvmDataSectors(const DvdImageInfo& info);

// "%s.%03d" of the first file's name and the volume number (1, 2, ...).
std::string DvmVolumeName(std::string_view firstName, int volume);

}  // namespace imgmgr
