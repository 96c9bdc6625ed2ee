#pragma once
// CD image files for the transfer tests: .RUR files with patterned tracks, ISO images made
// by the system's own tools, and raw Mode 2 images wrapped around plain ones.
#include <cstdint>
#include <string>
#include <vector>

#include "copier/image_records.h"

namespace imgmgr::testing {

std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Bytes that differ from position to position and from seed to seed, and are never all
// zero over a sector.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);
struct TrackSpec {
  int32_t mode;     // 0 audio, 1 data, 2 CD-XA
  int32_t sectors;  // CD sectors
};
// A description with one session per entry of `sessions` (the number of tracks in it).
CdImageInfo RurInfo(const std::vector<TrackSpec>& tracks, const std::vector<int>& sessions = {});
// The .RUR file: header, then each track's data (a pattern per track).
std::vector<uint8_t> RurFile(const CdImageInfo& info, uint32_t seed = 1);

// A plain image of `sectors` patterned 2048-byte sectors with an ISO 9660 descriptor
// ("CD001") in sector 16: what recognition needs, and data no two sectors share.
std::vector<uint8_t> PatternedIso(uint32_t sectors, uint32_t seed = 5);
// A plain image made by one of the system's tools from a few files of `payloadBytes` in
// all: genisoimage (ISO 9660 with Joliet and Rock Ridge), xorriso (ISO 9660), genisoimage
// -udf (ISO 9660 and UDF bridge), or mkudffs (pure UDF: "BEA01" where ISO 9660 keeps its
// first descriptor; an empty file system of `payloadBytes`). Fails the test when the tool
// is missing.
enum class IsoTool { Genisoimage, Xorriso, GenisoimageUdf, Mkudffs };
std::vector<uint8_t> MakePlainIso(const std::string& workDir, size_t payloadBytes, IsoTool tool);
// Wraps each 2048-byte sector into a raw 2352-byte Mode 2 sector: sync pattern, header,
// an 8-byte subheader, the data and 280 bytes of pattern where EDC/ECC would be.
std::vector<uint8_t> RawFromPlain(const std::vector<uint8_t>& plain);

}  // namespace imgmgr::testing
