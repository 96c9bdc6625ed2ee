// Image files read through a reader thread that runs ahead: the bytes, the position, the end
// of the file and a failing read come out as a plain read gives them.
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

TEST(ReadAhead, GivesTheFileInOrderWhateverTheReadSizes) {
  testing::TempDir dir;
  const std::string name = dir.File("data.bin");
  // Several of the reader's chunks and an odd tail, so reads straddle chunk ends.
  const std::vector<uint8_t> bytes = testing::Pattern((size_t{5} << 20) + 12345, 3);
  testing::WriteWholeFile(name, bytes);
  const int handle = OpenImageFile(name, kOpenRead);
  ASSERT_GE(handle, 0);
  std::vector<uint8_t> header(100);
  ASSERT_EQ(ReadImageFile(handle, header.data(), header.size()), header.size());
  AdviseSequentialRead(handle);  // starts where the header left the file
  ASSERT_TRUE(ReadAheadActive(handle));

  std::vector<uint8_t> got(header);
  const size_t sizes[] = {65536, 37632, 1, 1048576 + 7, 2048};
  for (size_t i = 0; got.size() < bytes.size(); ++i) {
    std::vector<uint8_t> piece(sizes[i % std::size(sizes)]);
    errno = 0;
    const size_t n = ReadImageFile(handle, piece.data(), piece.size());
    got.insert(got.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(FilePosition64(handle), static_cast<int64_t>(got.size()));
    if (n < piece.size()) {
      EXPECT_EQ(errno, 0);  // the end of the file, no error
      break;
    }
  }
  EXPECT_TRUE(got == bytes);
  EXPECT_TRUE(FileAtEnd(handle));
  char more = 0;
  EXPECT_EQ(ReadImageFile(handle, &more, 1), 0u);

  // A seek starts reading ahead again from there.
  ASSERT_TRUE(SeekImageFile(handle, 4000000));
  EXPECT_TRUE(ReadAheadActive(handle));
  std::vector<uint8_t> again(300000);
  ASSERT_EQ(ReadImageFile(handle, again.data(), again.size()), again.size());
  EXPECT_TRUE(std::equal(again.begin(), again.end(), bytes.begin() + 4000000));

  CloseImageFile(handle);
  EXPECT_FALSE(ReadAheadActive(handle));
}

TEST(ReadAhead, AFailingReadEndsTheBytesWithItsError) {
  testing::TempDir dir;
  // A directory opens and seeks, but every read of it fails.
  const int handle = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  StartReadAhead(handle);
  ASSERT_TRUE(ReadAheadActive(handle));
  std::vector<uint8_t> piece(65536);
  errno = 0;
  EXPECT_EQ(ReadImageFile(handle, piece.data(), piece.size()), 0u);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(ReadImageFile(handle, piece.data(), piece.size()), 0u);
  CloseImageFile(handle);
  EXPECT_FALSE(ReadAheadActive(handle));
}

// A file closed while its reader is still ahead of the reads ends the reader: nothing of it
// is left for a later file that gets the same handle.
TEST(ReadAhead, ClosingBeforeTheEndLeavesNothingForTheNextFile) {
  testing::TempDir dir;
  const std::vector<uint8_t> first = testing::Pattern(size_t{3} << 20, 4);
  const std::vector<uint8_t> second = testing::Pattern(70000, 5);
  testing::WriteWholeFile(dir.File("first"), first);
  testing::WriteWholeFile(dir.File("second"), second);
  const int a = OpenImageFile(dir.File("first"), kOpenRead);
  ASSERT_GE(a, 0);
  AdviseSequentialRead(a);
  std::vector<uint8_t> piece(1000);
  ASSERT_EQ(ReadImageFile(a, piece.data(), piece.size()), piece.size());
  EXPECT_EQ(FilePosition64(a), 1000);
  // Ended, the read-ahead leaves the handle where the bytes taken left the file.
  EndReadAhead(a);
  EXPECT_EQ(::lseek(a, 0, SEEK_CUR), 1000);
  CloseImageFile(a);
  const int b = OpenImageFile(dir.File("second"), kOpenRead);
  ASSERT_EQ(b, a);  // the lowest free descriptor: the same number
  EXPECT_FALSE(ReadAheadActive(b));
  std::vector<uint8_t> all(second.size());
  EXPECT_EQ(ReadImageFile(b, all.data(), all.size()), all.size());
  EXPECT_TRUE(all == second);
  CloseImageFile(b);
}

}  // namespace
}  // namespace imgmgr
