// Image files written through a writer thread: the bytes reach the file in the order they
// were handed over, and a failed write fails every later hand-over and the finish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "manager/transfer_io.h"
#include "shell/system_helpers.h"
#include "support/cd_images.h"
#include "support/temp_dir.h"

namespace imgmgr {
namespace {

TEST(WriteBehind, PutsTheBytesInTheFileInOrderWhateverTheWriteSizes) {
  testing::TempDir dir;
  // Several of the writer's chunks and an odd tail, so hand-overs straddle chunk ends; and a
  // file of fewer chunks than the writer waits for before it starts, written by the finish.
  for (const size_t total : {(size_t{6} << 20) + 4321, size_t{3} * 65536 + 5, size_t{1}}) {
    SCOPED_TRACE(total);
    const std::string name = dir.File("out" + std::to_string(total) + ".bin");
    const std::vector<uint8_t> bytes = testing::Pattern(total, 7);
    const int handle = OpenImageFile(name, kOpenCreate);
    ASSERT_GE(handle, 0);
    StartWriteBehind(handle);
    ASSERT_TRUE(WriteBehindActive(handle));
    const size_t sizes[] = {2456, 65536, 1, 1048576 + 3, 37632};
    for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
      const size_t n = std::min(sizes[i % std::size(sizes)], bytes.size() - at);
      ASSERT_EQ(WriteImageFile(handle, bytes.data() + at, n), n);
      at += n;
    }
    EXPECT_TRUE(FinishWriteBehind(handle));
    EXPECT_FALSE(WriteBehindActive(handle));
    CloseImageFile(handle);
    EXPECT_TRUE(testing::ReadWholeFile(name) == bytes);
  }
}

TEST(WriteBehind, AFailedWriteOfASmallFileFailsTheFinish) {
  const int handle = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  StartWriteBehind(handle);
  const std::vector<uint8_t> piece(1000, 0x5A);
  ASSERT_EQ(WriteImageFile(handle, piece.data(), piece.size()), piece.size());
  errno = 0;
  EXPECT_FALSE(FinishWriteBehind(handle));
  EXPECT_EQ(errno, ENOSPC);
  CloseImageFile(handle);
}

TEST(WriteBehind, AFailedWriteFailsEveryLaterHandOverAndTheFinish) {
  // Every write of /dev/full fails with ENOSPC.
  const int handle = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  StartWriteBehind(handle);
  const std::vector<uint8_t> piece(65536, 0x5A);
  size_t handedOver = 0;
  // The chunks in flight take the first hand-overs; the failure shows once the writer meets it.
  for (int i = 0; i < 1000 && WriteImageFile(handle, piece.data(), piece.size()) == piece.size(); ++i) {
    handedOver += piece.size();
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_LE(handedOver, size_t{5} << 20);
  EXPECT_EQ(WriteImageFile(handle, piece.data(), piece.size()), 0u);
  errno = 0;
  EXPECT_FALSE(FinishWriteBehind(handle));
  EXPECT_EQ(errno, ENOSPC);
  CloseImageFile(handle);
}

}  // namespace
}  // namespace imgmgr
