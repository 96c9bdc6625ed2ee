/*
 * Tests the shell's file and time helpers, running them on real files in a temporary directory.
 * They cover splitting seconds into clock fields, opening image files for creating or reading, and
 * measuring size, position and end of file with 64-bit values. Each open handle is closed with
 * CloseImageFile before its TempDir goes away. The version tests compare against values fixed in
 * the build, and the font test checks that the name is kept for the whole run.
 */
#include "shell/system_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "shell/version.h"
#include "support/temp_dir.h"

namespace imgmgr {
namespace {

using testing::TempDir;

// 2^30 bytes; multiples of it build sizes and offsets beyond the 32-bit range.
constexpr int64_t kGiB = int64_t{1} << 30;

// The stream closes when it leaves scope, so the content is on disk before the code under test
// opens the name. Binary mode writes the bytes unchanged.
void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary);
  out << content;
}

// Every field keeps the sign of the input, so -61.5 splits into 0 h, -1 min, -1 s and -500 ms.
// Hours do not wrap at a day: 90000 s gives 25 h.
TEST(SplitSecondsTest, TruncatesEveryFieldTowardZero) {
  struct Case {
    double seconds;
    int hours, minutes, secs, milliseconds;
  };
  const Case cases[] = {
      {3725.75, 1, 2, 5, 750},     {-61.5, 0, -1, -1, -500},  {0.0, 0, 0, 0, 0},       {59.5, 0, 0, 59, 500},
      {86399.25, 23, 59, 59, 250}, {90000.0, 25, 0, 0, 0},    {-3725.25, -1, -2, -5, -250},
      {0.5, 0, 0, 0, 500},         {-0.25, 0, 0, 0, -250},
  };
  for (const Case& c : cases) {
    // Setting every output to 99 makes any field left unwritten show up.
    int h = 99, m = 99, s = 99, ms = 99;
    SplitSeconds(c.seconds, &h, &m, &s, &ms);
    EXPECT_EQ(h, c.hours) << c.seconds;
    EXPECT_EQ(m, c.minutes) << c.seconds;
    EXPECT_EQ(s, c.secs) << c.seconds;
    EXPECT_EQ(ms, c.milliseconds) << c.seconds;
  }
}

// A null pointer skips its field: 7300 s gives 2 h, and the remaining 1300 s are simply not
// reported.
TEST(SplitSecondsTest, WritesOnlyTheGivenOutputs) {
  int m = 99, ms = 99;
  SplitSeconds(3725.75, nullptr, &m, nullptr, &ms);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(ms, 750);
  int h = 99;
  SplitSeconds(7300.0, &h, nullptr, nullptr, nullptr);
  EXPECT_EQ(h, 2);
}

// Infinity and NaN give zero. ±1e300 give hours of ±596523, which is the largest int divided by
// 3600.
TEST(SplitSecondsTest, NonFiniteAndHugeValuesStayRepresentable) {
  int h = 99, m = 99, s = 99, ms = 99;
  SplitSeconds(std::numeric_limits<double>::infinity(), &h, &m, &s, &ms);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(ms, 0);
  SplitSeconds(std::nan(""), &h, &m, &s, &ms);
  EXPECT_EQ(h, 0);
  SplitSeconds(1e300, &h, &m, &s, &ms);
  EXPECT_EQ(h, 2147483647 / 3600);
  SplitSeconds(-1e300, &h, &m, &s, &ms);
  EXPECT_EQ(h, -2147483647 / 3600);
}

// Create mode truncates the 17-byte file to zero, and the handle can both write and read back.
// FD_CLOEXEC is set, so an exec'd program does not inherit the descriptor.
TEST(OpenImageFileTest, CreateModeEmptiesAnExistingFileAndOpensItReadWrite) {
  TempDir dir;
  const std::string name = dir.File("old.rur");
  WriteFile(name, "previous contents");
  const int handle = OpenImageFile(name, kOpenCreate);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(FileSize64(handle), 0);
  ASSERT_EQ(::write(handle, "abc", 3), 3);
  ASSERT_EQ(::lseek(handle, 0, SEEK_SET), 0);
  char back[3] = {};
  ASSERT_EQ(::read(handle, back, 3), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  EXPECT_NE(::fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);
  CloseImageFile(handle);
}

TEST(OpenImageFileTest, CreateModeMakesANewFileWithUmaskPermissions) {
  TempDir dir;
  const std::string name = dir.File("new.iso");
  // The umask is process-wide, so it is restored right after the open; with a umask of 027 the new
  // file comes out as 0640.
  const mode_t previous = ::umask(027);
  const int handle = OpenImageFile(name, kOpenCreate);
  ::umask(previous);
  ASSERT_GE(handle, 0);
  CloseImageFile(handle);
  struct stat info {};
  ASSERT_EQ(::stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(info.st_size, 0);
}

// Read mode keeps the 4-byte content, refuses writes, and fails on a missing name without creating
// it. Create mode fails under a missing directory.
TEST(OpenImageFileTest, ReadModeOpensExistingFilesOnlyAndReadOnly) {
  TempDir dir;
  const std::string name = dir.File("image.dvm");
  WriteFile(name, "data");
  const int handle = OpenImageFile(name, kOpenRead);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(FileSize64(handle), 4);
  ASSERT_EQ(::lseek(handle, 2, SEEK_SET), 2);
  EXPECT_EQ(FileSize64(handle), 4);
  EXPECT_EQ(::lseek(handle, 0, SEEK_CUR), 2) << "measuring keeps the position";
  EXPECT_LT(::write(handle, "x", 1), 0);
  CloseImageFile(handle);

  // The failed read-mode open must not leave a file behind, which the exists check below confirms.
  EXPECT_LT(OpenImageFile(dir.File("missing.dvm"), kOpenRead), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.dvm")));
  EXPECT_LT(OpenImageFile(dir.File("no/such/dir/out.rur"), kOpenCreate), 0);
}

TEST(FileSizeTest, LargerThanFourGibIsExactAndThePositionIsKept) {
  TempDir dir;
  const std::string name = dir.File("big.iso");
  const int handle = OpenImageFile(name, kOpenCreate);
  ASSERT_GE(handle, 0);
  const int64_t size = 5 * kGiB + 123;
  // ftruncate grows the file to 5 GiB + 123 bytes without writing any data, so both the size and
  // the position go past 32 bits.
  ASSERT_EQ(::ftruncate(handle, size), 0);
  const int64_t position = 4 * kGiB + 7;
  ASSERT_EQ(::lseek(handle, position, SEEK_SET), position);

  EXPECT_EQ(FileSize64(handle), size);
  EXPECT_EQ(FilePosition64(handle), position);
  EXPECT_FALSE(FileAtEnd(handle));

  ASSERT_EQ(::lseek(handle, size - 1, SEEK_SET), size - 1);
  EXPECT_FALSE(FileAtEnd(handle));
  ASSERT_EQ(::lseek(handle, size, SEEK_SET), size);
  EXPECT_TRUE(FileAtEnd(handle));
  // 5 GiB + 123 truncated to 32 bits would be 123.
  ASSERT_EQ(::lseek(handle, 200, SEEK_SET), 200);
  // Position 200 lies past a 32-bit size of 123 but well before the real size, so only a 64-bit
  // comparison reports that the file is not at its end.
  EXPECT_FALSE(FileAtEnd(handle));
  CloseImageFile(handle);
}

// A file is at its end when the position is at or past its size. After reading byte 9 of 10, the
// position is 10 and FileAtEnd turns true; a seek to 15 keeps it true.
TEST(FileAtEndTest, AtSizeButNotOneByteBefore) {
  TempDir dir;
  const std::string name = dir.File("small.rur");
  WriteFile(name, "0123456789");
  const int handle = OpenImageFile(name, kOpenRead);
  ASSERT_GE(handle, 0);
  EXPECT_FALSE(FileAtEnd(handle));
  ASSERT_EQ(::lseek(handle, 9, SEEK_SET), 9);
  EXPECT_FALSE(FileAtEnd(handle));
  char c = 0;
  ASSERT_EQ(::read(handle, &c, 1), 1);
  EXPECT_EQ(FilePosition64(handle), 10);
  EXPECT_TRUE(FileAtEnd(handle));
  ASSERT_EQ(::lseek(handle, 15, SEEK_SET), 15);
  EXPECT_TRUE(FileAtEnd(handle));
  CloseImageFile(handle);
}

TEST(FileVersionTest, ReportsTheCompiledInVersion) {
  std::string text = "stale";
  bool debug = false;
  // text starts as "stale" and debug as false, so the test sees that both outputs are written.
  ASSERT_TRUE(FileVersionText("imgmgr", text, &debug));
  // The release the package and the manual pages carry, set once in the build.
  EXPECT_EQ(text, IMGMGR_TEST_PROJECT_VERSION);
#ifdef NDEBUG
  EXPECT_FALSE(debug);
#else
  EXPECT_TRUE(debug);
#endif
  unsigned major = 0, minor = 0, release = 0, build = 0;
  ASSERT_TRUE(ReadVersionFields("/usr/bin/imgmgr", major, minor, release, build, nullptr));
  EXPECT_EQ(major, kVersionMajor);
  EXPECT_EQ(minor, kVersionMinor);
  EXPECT_EQ(release, kVersionRelease);
  EXPECT_EQ(build, kVersionBuild);
}

// An empty name fails and still resets every output: text becomes empty, debug becomes false, and
// all four fields become zero.
TEST(FileVersionTest, AnEmptyNameHasNoVersion) {
  std::string text = "stale";
  bool debug = true;
  EXPECT_FALSE(FileVersionText("", text, &debug));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(debug);
  unsigned major = 9, minor = 9, release = 9, build = 9;
  EXPECT_FALSE(ReadVersionFields("", major, minor, release, build, nullptr));
  EXPECT_EQ(major + minor + release + build, 0u);
}

TEST(UiFontNameTest, IsCachedForTheRun) {
  const std::string& first = UiFontName();
  EXPECT_FALSE(first.empty());
  // Comparing addresses shows that each call returns the same stored string rather than building a
  // new one.
  EXPECT_EQ(&UiFontName(), &first);
}

}  // namespace
}  // namespace imgmgr
