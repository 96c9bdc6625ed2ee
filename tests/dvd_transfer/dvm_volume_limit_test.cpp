// The real 2 GiB limit of a .DVM file, on sparse files: an image of 1,048,576 blocks exports
// to a first file of 2,147,422,236 bytes and a volume of 65,536, and loads back from them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "copier/copier_disk.h"
#include "dvd_transfer/dvm_format.h"
#include "support/dvm_images.h"
#include "support/managed_copier.h"
#include "support/transfer_commands.h"
#include "transfer/transfer.h"

namespace imgmgr {
namespace {

namespace fs = std::filesystem;
using testing::CopierLayout;
using testing::ManagedCopier;
using testing::MarkedBlock;

// Each part spans 4,300,000 disk units, so a 1,048,576-block image (4 units per block, plus 4
// before the first block) takes 4,194,308 units and fits in one part.
constexpr uint32_t kPart = 4300000;
constexpr uint64_t kBlocks = 1048576;
// 32,767 units of 32 blocks fit behind the header in the first file.
constexpr uint64_t kBlocksInFirstFile = 32767 * 32;

// Fails the test through gcount when the file ends before size bytes can be read at offset.
std::vector<uint8_t> ReadAt(const std::string& name, uint64_t offset, size_t size) {
  std::ifstream in(name, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(size)) << name << " at " << offset;
  return bytes;
}

uint64_t AllocatedBytes(const std::string& name) {
  struct stat info {};
  EXPECT_EQ(::stat(name.c_str(), &info), 0);
  // st_blocks counts 512-byte units, so this is the space actually allocated rather than the
  // file's length.
  return uint64_t(info.st_blocks) * 512;
}

TEST(DvmVolumeLimit, TwoGibImageSplitsAfter32767UnitsAndLoadsBack) {
  // Disk units 2048 and 2048 + kPart start parts 1 and 2; the image goes into part 1 and is loaded
  // into part 2.
  ManagedCopier copier(2048 + 2 * uint64_t{kPart}, CopierLayout(DiskKind::Fixed, 3, kPart));
  const uint32_t first = 2048;
  const uint32_t second = 2048 + kPart;
  copier.fixture.PutDvdImage(first, testing::DvdTracks(kBlocks, {static_cast<int32_t>(kBlocks)}));
  // Marks sit on both sides of the split: the first and last block of the first file, then the
  // first and last block of the volume.
  const std::vector<uint64_t> marks = {0, kBlocksInFirstFile - 1, kBlocksInFirstFile, kBlocks - 1};
  for (uint64_t block : marks) copier.fixture.Write(first + 4 + 4 * block, MarkedBlock(block));

  copier.Select(1);
  const std::string set = copier.File("disc.dvm");
  copier.ui.files = {set};
  ASSERT_EQ(ExportDvm(), TransferOutcome::Success);
  EXPECT_EQ(copier.ui.boxes.back().text, "Export file successfully !");
  // 1,048,544 blocks of 2,048 bytes make 2,147,418,112 bytes, which leaves 4,124 bytes for the
  // header.
  ASSERT_EQ(fs::file_size(set), 2147422236u);
  // The remaining 32 blocks of 2,048 bytes give 65,536 bytes.
  ASSERT_EQ(fs::file_size(DvmVolumeName(set, 1)), 65536u);
  EXPECT_FALSE(fs::exists(DvmVolumeName(set, 2)));
  // Only the four marked blocks hold data, so a fully written file would far exceed this bound.
  EXPECT_LT(AllocatedBytes(set), uint64_t{64} << 20) << "the zero units stay holes";
  EXPECT_EQ(ReadAt(set, kDvmHeaderBytes, 2048), MarkedBlock(0));
  EXPECT_EQ(ReadAt(set, kDvmHeaderBytes + (kBlocksInFirstFile - 1) * 2048, 2048), MarkedBlock(kBlocksInFirstFile - 1));
  EXPECT_EQ(ReadAt(DvmVolumeName(set, 1), 0, 2048), MarkedBlock(kBlocksInFirstFile));
  // Block 1,048,575 is the 31st after the split at 1,048,544.
  EXPECT_EQ(ReadAt(DvmVolumeName(set, 1), 31 * 2048, 2048), MarkedBlock(kBlocks - 1));

  copier.Select(2);
  copier.ui.boxes.clear();
  copier.ui.files = {set};
  copier.ui.answers = {kIdOk};
  ASSERT_EQ(LoadDvm(), TransferOutcome::Success) << copier.ui.boxes.back().text;
  for (uint64_t block : marks) {
    // Each block's four units are read back at the same offset inside part 2 as they were written
    // in part 1.
    EXPECT_EQ(copier.fixture.Read(second + 4 + 4 * block, 4), MarkedBlock(block)) << block;
  }
  EXPECT_EQ(copier.KindOnDisk(second), ImageKind::DvdImage);
}

}  // namespace
}  // namespace imgmgr
