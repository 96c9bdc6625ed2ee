/*
 * Checks that DvmVolumeWriter splits a header and a run of units into a first file plus numbered
 * volume files under a size limit, and that DvmVolumeReader reads such a set back across the
 * volume boundary. A writer is used in the order Create, Append (header first, then units), then
 * Commit or Remove, and the checks expect the files to carry their names only after Commit. A
 * reader gets the set's first name and a descriptor already past the header, and goes on into
 * volume 1 when the first file runs out. Pattern, Slurp and Spit make repeatable bytes and read or
 * write whole files.
 */
#include "dvd_transfer/dvm_volumes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "shell/system_helpers.h"
#include "support/temp_dir.h"

namespace imgmgr {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Gives size bytes that depend only on seed, so neighbouring units differ and a misplaced or
// repeated unit shows in the joined comparison; each byte is the top 8 bits of a linear
// congruential state advanced once per byte.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// A file that cannot be opened reads as an empty vector, which the equality checks then catch.
std::vector<uint8_t> Slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each case fixes a limit and unit sizes and lists the sizes the files must end with. In case two
// the limit is header plus 131,071: after the header and one unit the first file holds header plus
// 65,536, and a second unit would make it one byte over, so that unit opens volume 1 whole instead
// of being split.
TEST(DvmVolumeWriter, StartsAVolumeWhenTheNextUnitWouldPassTheLimit) {
  struct Case {
    const char* name;
    uint64_t limit;
    std::vector<size_t> units;          // after the 4124-byte header
    std::vector<uint64_t> fileSizes;    // first file, then volumes 1, 2, ...
  };
  const uint64_t header = kDvmHeaderBytes;
  const Case cases[] = {
      {"a file of exactly the limit is allowed", header + 2 * 65536, {65536, 65536}, {header + 2 * 65536}},
      {"one byte less starts volume 1", header + 2 * 65536 - 1, {65536, 65536}, {header + 65536, 65536}},
      {"full volumes hold whole units", header + 2 * 65536, {65536, 65536, 65536, 65536, 65536},
       {header + 2 * 65536, 2 * 65536, 65536}},
      {"a short unit fills a gap a full one cannot", header + 65536 + 8192,
       {65536, 8192, 65536, 4096}, {header + 65536 + 8192, 65536 + 4096}},
  };
  // Each case gets its own directory, so no volume left by an earlier case is counted.
  for (const Case& c : cases) {
    TempDir dir;
    const std::string first = dir.File("disc.dvm");
    DvmVolumeWriter writer(first, c.limit);
    ASSERT_TRUE(writer.Create()) << c.name;
    const auto head = Pattern(header, 99);
    ASSERT_EQ(writer.Append(head.data(), head.size()), DvmVolumeWriter::Put::Ok);
    std::vector<uint8_t> all = head;
    uint32_t seed = 1;
    for (size_t unit : c.units) {
      const auto bytes = Pattern(unit, seed++);
      ASSERT_EQ(writer.Append(bytes.data(), bytes.size()), DvmVolumeWriter::Put::Ok) << c.name;
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    ASSERT_TRUE(writer.Commit());
    std::vector<uint8_t> joined;
    for (size_t v = 0; v < c.fileSizes.size(); ++v) {
      // The first file keeps the given name; later volumes are found by DvmVolumeName with their
      // number, from 1.
      const std::string name = v == 0 ? first : DvmVolumeName(first, static_cast<int>(v));
      ASSERT_TRUE(fs::exists(name)) << c.name << " " << name;
      EXPECT_EQ(fs::file_size(name), c.fileSizes[v]) << c.name << " " << name;
      EXPECT_LE(fs::file_size(name), c.limit) << c.name;
      const auto part = Slurp(name);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    // The name after the last expected volume must not exist, so an extra, empty volume fails the
    // case.
    EXPECT_FALSE(fs::exists(DvmVolumeName(first, static_cast<int>(c.fileSizes.size())))) << c.name;
    // The files joined in order must equal the appended bytes: the header appears once and no unit
    // is cut across two files.
    EXPECT_EQ(joined, all) << c.name;
  }
}

// After the header come 64 zero units, one data unit and 3 more zero units. The file must read
// back byte for byte, yet its allocated blocks, counted by stat in 512-byte units, must come to
// under half its length, so the zero units have to stay holes.
TEST(DvmVolumeWriter, ZeroUnitsBecomeHolesThatReadAsZeros) {
  TempDir dir;
  const std::string first = dir.File("disc.dvm");
  DvmVolumeWriter writer(first, kDvmVolumeLimit);
  ASSERT_TRUE(writer.Create());
  const auto head = Pattern(kDvmHeaderBytes, 7);
  const std::vector<uint8_t> zeros(65536, 0);
  const auto data = Pattern(65536, 8);
  std::vector<uint8_t> expected = head;
  ASSERT_EQ(writer.Append(head.data(), head.size()), DvmVolumeWriter::Put::Ok);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(writer.Append(zeros.data(), zeros.size()), DvmVolumeWriter::Put::Ok);
    expected.insert(expected.end(), zeros.begin(), zeros.end());
  }
  ASSERT_EQ(writer.Append(data.data(), data.size()), DvmVolumeWriter::Put::Ok);
  expected.insert(expected.end(), data.begin(), data.end());
  // Zeros at the very end must still make the file long enough.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(writer.Append(zeros.data(), zeros.size()), DvmVolumeWriter::Put::Ok);
    expected.insert(expected.end(), zeros.begin(), zeros.end());
  }
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(Slurp(first), expected);
  struct stat info {};
  ASSERT_EQ(::stat(first.c_str(), &info), 0);
  EXPECT_LT(uint64_t(info.st_blocks) * 512, expected.size() / 2) << "the zero units take no space";
}

// Volume 2's name is taken by a directory and volume 3's by an unrelated file. With room for one
// unit per file, the first two units go to the first file and volume 1, and the third needs volume
// 2, whose creation fails. Remove must then leave the directory and the file at volume 3 as they
// were.
TEST(DvmVolumeWriter, RemoveLeavesWhatHadTheNamesAndNothingElse) {
  TempDir dir;
  const std::string first = dir.File("disc.dvm");
  // Volume 2 cannot be created: a directory has its name.
  fs::create_directory(DvmVolumeName(first, 2));
  Spit(DvmVolumeName(first, 3), {1, 2, 3});
  DvmVolumeWriter writer(first, kDvmHeaderBytes + 65536);
  ASSERT_TRUE(writer.Create());
  const auto head = Pattern(kDvmHeaderBytes, 1);
  const auto unit = Pattern(65536, 2);
  ASSERT_EQ(writer.Append(head.data(), head.size()), DvmVolumeWriter::Put::Ok);
  ASSERT_EQ(writer.Append(unit.data(), unit.size()), DvmVolumeWriter::Put::Ok);
  ASSERT_EQ(writer.Append(unit.data(), unit.size()), DvmVolumeWriter::Put::Ok);
  EXPECT_EQ(writer.Append(unit.data(), unit.size()), DvmVolumeWriter::Put::CreateFailed);
  EXPECT_FALSE(writer.IsOpen());
  // Once a volume could not be created the writer stays closed, so later units are refused as
  // write failures.
  EXPECT_EQ(writer.Append(unit.data(), unit.size()), DvmVolumeWriter::Put::WriteFailed);
  // Nothing of the set carries a name before the commit, so there is nothing to delete.
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(DvmVolumeName(first, 1)));
  writer.Remove();
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(DvmVolumeName(first, 1)));
  EXPECT_TRUE(fs::is_directory(DvmVolumeName(first, 2)));
  EXPECT_EQ(Slurp(DvmVolumeName(first, 3)), (std::vector<uint8_t>{1, 2, 3}));
}

// A set whose first file holds the header and `firstData` bytes, the rest in volume 1.
struct SplitSet {
  TempDir dir;
  std::string first = dir.File("disc.dvm");
  std::vector<uint8_t> data;

  // The header is filled with 0xAA and the data is one Pattern cut at firstData; volume 1 is
  // written only when bytes are left over, so firstData equal to total leaves no volume 1.
  SplitSet(size_t firstData, size_t total) : data(Pattern(total, 5)) {
    std::vector<uint8_t> head(kDvmHeaderBytes, 0xAA);
    head.insert(head.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(firstData));
    Spit(first, head);
    if (firstData < total) {
      Spit(DvmVolumeName(first, 1), std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(firstData), data.end()));
    }
  }
  // Consumes the header so that the handle given to the reader stands at the first data byte.
  int OpenPastHeader() const {
    const int handle = OpenImageFile(first, kOpenRead);
    EXPECT_GE(handle, 0);
    std::vector<uint8_t> skip(kDvmHeaderBytes);
    EXPECT_EQ(::read(handle, skip.data(), skip.size()), static_cast<ssize_t>(skip.size()));
    return handle;
  }
};

TEST(DvmVolumeReader, AUnitTakesTheRestFromTheStartOfTheNextVolume) {
  // 65,536 + 8,192 bytes in the first file: the second unit takes 8,192 from it and
  // 57,344 from volume 1.
  SplitSet set(65536 + 8192, 3 * 65536);
  DvmVolumeReader reader(set.first, set.OpenPastHeader());
  std::vector<uint8_t> unit(65536);
  for (int u = 0; u < 3; ++u) {
    ASSERT_TRUE(reader.Read(unit.data(), unit.size())) << u;
    EXPECT_TRUE(std::equal(unit.begin(), unit.end(), set.data.begin() + u * 65536)) << u;
    // Volume() follows where the last read ended: unit 0 lies wholly in the first file, units 1
    // and 2 end in volume 1.
    EXPECT_EQ(reader.Volume(), u == 0 ? 0 : 1);
  }
  EXPECT_FALSE(reader.Read(unit.data(), 1)) << "nothing beyond the set";
}

// First block: without volume 1 the first unit still comes from the 73,728 data bytes of the first
// file, but the second needs 57,344 bytes from volume 1 and fails. Second block: volume 1 holds
// only 100 of those bytes.
TEST(DvmVolumeReader, FailsWhenTheNextVolumeIsMissingOrShort) {
  {
    SplitSet set(65536 + 8192, 3 * 65536);
    fs::remove(DvmVolumeName(set.first, 1));
    DvmVolumeReader reader(set.first, set.OpenPastHeader());
    std::vector<uint8_t> unit(65536);
    ASSERT_TRUE(reader.Read(unit.data(), unit.size()));
    EXPECT_FALSE(reader.Read(unit.data(), unit.size()));
  }
  {
    SplitSet set(65536 + 8192, 65536 + 8192 + 100);
    DvmVolumeReader reader(set.first, set.OpenPastHeader());
    std::vector<uint8_t> unit(65536);
    ASSERT_TRUE(reader.Read(unit.data(), unit.size()));
    EXPECT_FALSE(reader.Read(unit.data(), unit.size())) << "the remainder comes back short";
  }
}

// The data is exactly two units and lies wholly in the first file, so both reads succeed with no
// volume 1 and Volume() stays 0.
TEST(DvmVolumeReader, ASetEndingWithTheFirstFileNeedsNoVolume) {
  SplitSet set(2 * 65536, 2 * 65536);
  ASSERT_FALSE(fs::exists(DvmVolumeName(set.first, 1)));
  DvmVolumeReader reader(set.first, set.OpenPastHeader());
  std::vector<uint8_t> unit(65536);
  EXPECT_TRUE(reader.Read(unit.data(), unit.size()));
  EXPECT_TRUE(reader.Read(unit.data(), unit.size()));
  EXPECT_EQ(reader.Volume(), 0);
}

}  // namespace
}  // namespace imgmgr
