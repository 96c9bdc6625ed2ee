/*
 * Reads, checks and measures .DVM headers and the descriptions they decode to. ParseDvmHeader
 * checks size and signature, decodes the fields, gives a track-less description one whole-image
 * track and raises the image size to cover the last track. DvmInfoProblem then judges the result,
 * and the size helpers sum the track table. Volume files take the first name plus a three-digit
 * suffix.
 */
#include "dvd_transfer/dvm_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace imgmgr {

bool HasDvmSignature(std::span<const uint8_t> header) {
  return header.size() >= kDvmSignatureCompared &&
         std::memcmp(header.data(), DvdImageInfo::kSignature.data(), kDvmSignatureCompared) == 0;
}

// A description with no tracks becomes one DVD-ROM track over the whole image: imageSize 1000
// gives blocks 0 to 999.
void NormaliseDvmInfo(DvdImageInfo& info) {
  if (info.trackCount != 0) return;
  info.discType = static_cast<int32_t>(DiscTypeCode::DvdRom);
  info.trackCount = 1;
  info.trackStart[0] = 0;
  // An image size above 2^31 blocks wraps here as the 32-bit field does; such an image is
  // refused long before its data is touched.
  info.trackEnd[0] = static_cast<int32_t>(info.imageSize - 1);
}

void CorrectDvmImageSize(DvdImageInfo& info) {
  if (info.trackCount <= 1 || info.trackCount > kDvdMaxTracks) return;
  // Only multi-track descriptions are corrected: a last track ending at 4999 with imageSize 4000
  // gives 5000.
  const int64_t lastEndPlusOne = int64_t{info.trackEnd[static_cast<size_t>(info.trackCount - 1)]} + 1;
  // The size is compared as the signed number the header field was written as.
  if (lastEndPlusOne > int64_t{static_cast<int32_t>(info.imageSize)}) {
    info.imageSize = static_cast<uint32_t>(lastEndPlusOne);
  }
}

DvmHeaderReading ParseDvmHeader(std::span<const uint8_t> bytes, DvdImageInfo& info) {
  if (bytes.size() < kDvmHeaderBytes) return DvmHeaderReading::Short;
  if (!HasDvmSignature(bytes)) return DvmHeaderReading::NotDvm;
  // Decoding into a local leaves `info` untouched on every result but Ok.
  DvdImageInfo read;
  if (!DvdImageInfo::FromBytes(bytes, read)) return DvmHeaderReading::Short;
  NormaliseDvmInfo(read);
  CorrectDvmImageSize(read);
  info = read;
  return DvmHeaderReading::Ok;
}

std::string DvmInfoProblem(const DvdImageInfo& info) {
  if (info.trackCount < 1 || info.trackCount > kDvdMaxTracks) {
    return "the track count " + std::to_string(info.trackCount) + " is outside 1 to " + std::to_string(kDvdMaxTracks);
  }
  for (int t = 0; t < info.trackCount; ++t) {
    // A track ending one block before its start has 0 blocks and passes; only a negative count is
    // refused.
    const int64_t blocks = int64_t{info.trackEnd[static_cast<size_t>(t)]} - info.trackStart[static_cast<size_t>(t)] + 1;
    if (blocks < 0) return "track " + std::to_string(t + 1) + " ends before it starts";
  }
  return {};
}

int DvdHeaderTrackCount(const DvdImageHeader& header) { return header.bytes[DvdImageHeader::kTrackCountOffset]; }

int64_t DvdTrackBlocks(const DvdImageInfo& info, int t) {
  const auto i = static_cast<size_t>(t);
  // Negative lengths count as zero, so a broken track adds nothing to the sums.
  return std::max<int64_t>(0, int64_t{info.trackEnd[i]} - info.trackStart[i] + 1);
}

uint64_t DvmDataBytes(const DvdImageInfo& info) {
  return DvmDataSectors(info) * (kDvdBlockBytes / kSectorsPerDvdBlock);
}

uint64_t DvmDataSectors(const DvdImageInfo& info) {
  uint64_t blocks = 0;
  const int tracks = std::clamp(info.trackCount, 0, kDvdMaxTracks);
  for (int t = 0; t < tracks; ++t) blocks += static_cast<uint64_t>(DvdTrackBlocks(info, t));
  return blocks * kSectorsPerDvdBlock;
}

std::string DvmVolumeName(std::string_view firstName, int volume) {
  char suffix[16];
  // Volume 7 gives ".007"; a volume above 999 gets more digits.
  std::snprintf(suffix, sizeof suffix, ".%03d", volume);
  return std::string(firstName) + suffix;
}

}  // namespace imgmgr
