/*
 * Builds DVD test images. DvdTracks fills a description, and DvmFile serialises it and appends
 * patterned data for all its blocks. MarkedBlock and WriteSparseDvm make large files whose few
 * written blocks can be recognised after a transfer. SameFileContents compares the results in
 * fixed-size chunks.
 */
#include "support/dvm_images.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "support/cd_images.h"

namespace imgmgr::testing {

DvdImageInfo DvdTracks(uint32_t imageSize, const std::vector<int32_t>& trackBlocks) {
  DvdImageInfo info;
  std::memcpy(info.signature.data(), DvdImageInfo::kSignature.data(), DvdImageInfo::kSignature.size());
  info.imageSize = imageSize;
  info.discType = static_cast<int32_t>(DiscTypeCode::DvdMinusR);
  info.trackCount = static_cast<int32_t>(trackBlocks.size());
  // Tracks run end to end from block 0: {10, 20} give 0..9 and 10..29. imageSize is stored as
  // given, not derived from the tracks.
  int32_t next = 0;
  for (size_t i = 0; i < trackBlocks.size(); ++i) {
    info.trackStart[i] = next;
    info.trackEnd[i] = next + trackBlocks[i] - 1;
    next += trackBlocks[i];
  }
  return info;
}

std::vector<uint8_t> DvmFile(const DvdImageInfo& info, uint32_t seed) {
  const auto header = info.ToBytes();
  std::vector<uint8_t> file(header.begin(), header.end());
  uint64_t blocks = 0;
  for (int t = 0; t < info.trackCount; ++t) blocks += uint64_t(info.trackEnd[t] - info.trackStart[t] + 1);
  // One pattern covers all tracks, unlike RurFile's per-track seeds.
  const std::vector<uint8_t> data = Pattern(blocks * 2048, seed);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

std::vector<uint8_t> MarkedBlock(uint64_t block) {
  std::vector<uint8_t> bytes(2048, 0);
  // Every 16 bytes hold the block number in host byte order, then 0xA5, with the rest zero; that
  // makes 128 records per block.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 16) {
    std::memcpy(bytes.data() + i, &block, 8);
    bytes[i + 8] = 0xA5;
  }
  return bytes;
}

void WriteSparseDvm(const std::string& path, const DvdImageInfo& info, const std::vector<uint64_t>& marked) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  const auto header = info.ToBytes();
  ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
  uint64_t blocks = 0;
  for (int t = 0; t < info.trackCount; ++t) blocks += uint64_t(info.trackEnd[t] - info.trackStart[t] + 1);
  // Extending the file with ftruncate writes no data, so unwritten blocks stay holes that read as
  // zero.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(header.size() + blocks * 2048)), 0);
  for (uint64_t block : marked) {
    const auto bytes = MarkedBlock(block);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(header.size() + block * 2048)),
              static_cast<ssize_t>(bytes.size()));
  }
  ::close(fd);
}

bool SameFileContents(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (true) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // If only one side gives a short read, the files differ in length.
    if (fa.gcount() != fb.gcount()) return false;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
    // Once either stream stops, the files match only if both reached end of file. Two empty files
    // compare equal.
    if (!fa || !fb) return fa.eof() && fb.eof();
  }
}

}  // namespace imgmgr::testing
