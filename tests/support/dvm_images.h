#pragma once
// DVD image files for the transfer tests: descriptions with chosen tracks, .DVM files with
// patterned blocks, and large sparse sets that carry marked blocks only.
#include <cstdint>
#include <string>
#include <vector>

#include "copier/image_records.h"

namespace imgmgr::testing {

// Tracks of the given block counts, one after the other from block 0, and the image size.
DvdImageInfo DvdTracks(uint32_t imageSize, const std::vector<int32_t>& trackBlocks);

// The .DVM file: the header, then a pattern for every block the track table asks for.
std::vector<uint8_t> DvmFile(const DvdImageInfo& info, uint32_t seed = 1);

// A 2048-byte block that tells which block of the data area it is.
std::vector<uint8_t> MarkedBlock(uint64_t block);

// A single-file set of `info` whose data area is zero except for the marked blocks; the
// file stays sparse.
void WriteSparseDvm(const std::string& path, const DvdImageInfo& info, const std::vector<uint64_t>& marked);

// True when the two files hold the same bytes (compared piece by piece, for large files).
bool SameFileContents(const std::string& a, const std::string& b);

}  // namespace imgmgr::testing
