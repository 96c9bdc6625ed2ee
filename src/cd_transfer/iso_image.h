#pragma once
// Single-track disc images in .ISO files: plain images of 2048-byte sectors (ISO 9660 or
// UDF) and raw images of 2352-byte Mode 2 sectors, told apart by where the volume
// descriptor of the 17th sector lies. A raw image is kept on the copier disk as CD-ROM XA
// sectors of 2336 bytes: the 12-byte sync pattern and 4-byte header are dropped.
#include <cstdint>
#include <optional>
#include <span>

#include "cd_transfer/raw_sector.h"
#include "copier/image_records.h"

namespace imgmgr {

enum class IsoLayout { Plain, Raw };

inline constexpr uint32_t kPlainSectorBytes = 2048;
inline constexpr uint32_t kRawStoredBytes = 2336;
// The descriptor of sector 16 in a plain image, and the user data of sector 16 in a raw
// Mode 2 image (behind its sync, header and 8-byte subheader).
inline constexpr int64_t kPlainDescriptorOffset = 32768;
inline constexpr int64_t kRawDescriptorOffset = 16 * 2352 + 24;
inline constexpr size_t kDescriptorProbeBytes = 16;

struct IsoImage {
  IsoLayout layout = IsoLayout::Plain;
  int64_t sectors = 0;  // whole sectors in the file; a trailing partial sector is ignored

  uint32_t FileSectorBytes() const { return layout == IsoLayout::Plain ? kPlainSectorBytes : kRawCdSectorBytes; }
  uint32_t StoredSectorBytes() const { return layout == IsoLayout::Plain ? kPlainSectorBytes : kRawStoredBytes; }
  uint64_t StoredBytes() const { return static_cast<uint64_t>(sectors) * StoredSectorBytes(); }
};

// An ISO 9660 volume descriptor (type 1, "CD001") or the UDF extended area descriptor
// (type 0, "BEA01").
bool IsVolumeDescriptor(std::span<const uint8_t> probe);

// Recognises the image in an open file without moving its position. Nothing when neither
// probe matches, when the file is too short for them, or when the image has more sectors
// than the 32-bit addresses of a CD image description can hold.
std::optional<IsoImage> RecogniseIso(int handle);

// The description of a recognised image: one session, one track from 0 to N - 1, lead-out
// N + 150, and N also in the track-start entry after the track.
CdImageInfo IsoImageInfo(const IsoImage& image);

}  // namespace imgmgr
