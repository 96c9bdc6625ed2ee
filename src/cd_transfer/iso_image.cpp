/*
 * Recognises a single-track disc image in an open file and builds its CD image description.
 * RecogniseIso probes the plain descriptor offset first, then the raw one. The layout found fixes
 * the sector size used to count whole sectors, and IsoImageInfo turns that count into a
 * one-session, one-track table.
 */
#include "cd_transfer/iso_image.h"

#include <array>
#include <cstring>
#include <limits>

#include "manager/transfer_io.h"
#include "shell/system_helpers.h"

namespace imgmgr {

namespace {
// The lead-out, N + 150, must fit the description's signed 32-bit fields.
constexpr int64_t kLeadOutOffset = 150;
constexpr int64_t kMostSectors = std::numeric_limits<int32_t>::max() - kLeadOutOffset;
// The descriptor that recognises an image lies in this sector.
constexpr int64_t kDescriptorSector = 16;

bool ProbeAt(int handle, int64_t offset) {
  std::array<uint8_t, kDescriptorProbeBytes> probe{};
  // A short read, as from a file that ends inside the 16 probe bytes, counts as no match.
  return ReadImageFileAt(handle, offset, probe.data(), probe.size()) == probe.size() && IsVolumeDescriptor(probe);
}
}  // namespace

bool IsVolumeDescriptor(std::span<const uint8_t> probe) {
  if (probe.size() < 6) return false;
  return (probe[0] == 1 && std::memcmp(probe.data() + 1, "CD001", 5) == 0) ||
         (probe[0] == 0 && std::memcmp(probe.data() + 1, "BEA01", 5) == 0);
}

std::optional<IsoImage> RecogniseIso(int handle) {
  const int64_t length = FileSize64(handle);
  if (length < 0) return std::nullopt;
  IsoImage image;
  if (ProbeAt(handle, kPlainDescriptorOffset)) {
    image.layout = IsoLayout::Plain;
  } else if (ProbeAt(handle, kRawDescriptorOffset)) {
    image.layout = IsoLayout::Raw;
  } else {
    return std::nullopt;
  }
  // E.g. a plain file of 40000 bytes gives 19 sectors; the trailing 1088 bytes are dropped.
  image.sectors = length / image.FileSectorBytes();
  // The sector whose descriptor recognised the image must be there whole.
  if (image.sectors <= kDescriptorSector || image.sectors > kMostSectors) return std::nullopt;
  return image;
}

CdImageInfo IsoImageInfo(const IsoImage& image) {
  CdImageInfo info;
  std::memcpy(info.signature.data(), CdImageInfo::kSignature.data(), info.signature.size());
  const bool raw = image.layout == IsoLayout::Raw;
  // For an image RecogniseIso returned, sectors is at most kMostSectors, so this cast and the
  // lead-out sum below stay within int32_t.
  const auto n = static_cast<int32_t>(image.sectors);
  info.discType = raw ? 0x20 : 0;
  info.sessionCount = 1;
  info.trackCount = 1;
  info.reserved = 0;
  info.sessionFirstTrack[0] = 1;
  info.sessionLastTrack[0] = 1;
  info.trackType[0] = raw ? 2 : 1;
  info.sessionLeadOut[0] = n + static_cast<int32_t>(kLeadOutOffset);
  info.trackStart[0] = 0;
  info.trackStart[1] = n;
  info.trackEnd[0] = n - 1;
  return info;
}

}  // namespace imgmgr
