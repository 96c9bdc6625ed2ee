// Feeds arbitrary .RUR files to the RUR load: a header the format takes describes tracks
// the copier's record holds as they are, and the walk writes each track's bytes from the
// file in order, each track padded with zeros to a whole disk sector.
//
// Input: the file.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cd_transfer/rur_format.h"
#include "load_format_check.h"

using namespace imgmgr;
using imgmgr::fuzzing::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  CdImageInfo info;
  const bool whole = CdImageInfo::FromBytes(bytes, info);
  const bool takeable = whole && HasRurSignature(bytes) && CdInfoProblem(info).empty();

  const std::unique_ptr<LoadFormat> format = MakeRurLoad();
  const fuzzing::LoadRecord record = fuzzing::CheckLoad(*format, data, size, false);
  Require((record.opened == LoadState::Success) == takeable);
  if (!takeable) return 0;

  // The sizes agree with each other.
  Require(RurFileBytes(info) == kRurHeaderBytes + TotalTrackBytes(info));
  uint64_t sectors = 0;
  for (int t = 0; t < info.trackCount; ++t) {
    Require(TrackDiskSectors(info, t) * 512 >= TrackBytes(info, t));
    Require(TrackDiskSectors(info, t) * 512 < TrackBytes(info, t) + 512);
    sectors += TrackDiskSectors(info, t);
  }
  Require(sectors == TotalTrackDiskSectors(info));

  // The copier's record keeps the description's sessions and tracks.
  CdImageHeader header;
  InfoToHeader(ImageKind::CdImage, info, header);
  CdImageInfo back;
  HeaderToInfo(header, back);
  Require(back.sessionCount == info.sessionCount && back.trackCount == info.trackCount);
  for (int s = 0; s < info.sessionCount; ++s) {
    Require(back.sessionFirstTrack[s] == info.sessionFirstTrack[s]);
    Require(back.sessionLastTrack[s] == info.sessionLastTrack[s]);
    Require(back.sessionLeadOut[s] == info.sessionLeadOut[s]);
  }
  for (int t = 0; t < info.trackCount; ++t) {
    Require(back.trackType[t] == info.trackType[t]);
    Require(back.trackStart[t] == info.trackStart[t] && back.trackEnd[t] == info.trackEnd[t]);
  }

  // What the walk wrote is the file's tracks, each padded to a whole sector.
  size_t at = 0;
  uint64_t from = kRurHeaderBytes;
  for (int t = 0; t < info.trackCount && at < record.written.size(); ++t) {
    const uint64_t trackBytes = TrackBytes(info, t);
    const uint64_t padded = TrackDiskSectors(info, t) * 512;
    for (uint64_t i = 0; i < padded && at < record.written.size(); ++i, ++at) {
      const uint8_t expected = i < trackBytes && from + i < size ? data[from + i] : 0;
      if (i < trackBytes) Require(from + i < size);  // a piece is written only once it was read whole
      Require(record.written[at] == expected);
    }
    from += trackBytes;
  }
  if (record.walked == LoadState::Success) Require(from == RurFileBytes(info) && at == sectors * 512);
  return 0;
}
