// Feeds arbitrary .DVM files to the DVM load: the header decodes as the reader takes it,
// a description the format takes has its tracks in the copier's record as they are, and the
// walk writes the file's blocks behind the header in order.
//
// Input: the file (a set of one volume: the next volume's name does not exist).
#include <cstdint>
#include <cstring>

#include "dvd_transfer/dvm_format.h"
#include "load_format_check.h"

using namespace imgmgr;
using imgmgr::fuzzing::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DvdImageInfo info;
  const DvmHeaderReading reading = ParseDvmHeader(std::span<const uint8_t>(data, size), info);
  Require((reading == DvmHeaderReading::Short) == (size < kDvmHeaderBytes));
  const bool takeable = reading == DvmHeaderReading::Ok && DvmInfoProblem(info).empty();

  const std::unique_ptr<LoadFormat> format = MakeDvmLoad();
  const fuzzing::LoadRecord record = fuzzing::CheckLoad(*format, data, size, false);
  Require((record.opened == LoadState::Success) == takeable);
  if (!takeable) return 0;

  Require(info.trackCount >= 1 && info.trackCount <= kDvdMaxTracks);
  uint64_t blocks = 0;
  for (int t = 0; t < info.trackCount; ++t) {
    Require(DvdTrackBlocks(info, t) >= 0);
    blocks += static_cast<uint64_t>(DvdTrackBlocks(info, t));
  }
  Require(DvmDataBytes(info) == blocks * kDvdBlockBytes && DvmDataSectors(info) == blocks * kSectorsPerDvdBlock);
  // A multi-track image is at least as large as its last track reaches.
  if (info.trackCount > 1) Require(int64_t{info.imageSize} >= int64_t{info.trackEnd[info.trackCount - 1]} + 1);

  // The copier's record keeps the size and the tracks.
  DvdImageHeader header;
  InfoToHeader(info, header);
  DvdImageInfo back;
  HeaderToInfo(header, back);
  Require(back.imageSize == info.imageSize && back.trackCount == info.trackCount);
  for (int t = 0; t < info.trackCount; ++t) {
    Require(back.trackStart[t] == info.trackStart[t] && back.trackEnd[t] == info.trackEnd[t]);
  }

  // The walk wrote the blocks behind the header, as far as the file held whole units.
  Require(record.written.size() % kDvdBlockBytes == 0);
  Require(kDvmHeaderBytes + record.written.size() <= size);
  Require(record.written.empty() ||
          std::memcmp(record.written.data(), data + kDvmHeaderBytes, record.written.size()) == 0);
  if (record.walked == LoadState::Success) Require(record.written.size() == DvmDataBytes(info));
  return 0;
}
