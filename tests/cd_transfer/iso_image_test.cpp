/*
 * Checks how RecogniseIso sorts an open file into a plain or a raw ISO image, using where a 6-byte
 * volume descriptor sits, and how many whole sectors it reports. Each probe writes a file, opens
 * it and recognises it, and requires the file position to stay at zero. Further tests cover the
 * 16-byte prefix WriteSectorPrefix puts on a raw sector, the CdImageInfo that IsoImageInfo derives
 * from an IsoImage, the largest image accepted, and images built by outside tools through the
 * support helpers.
 */
#include "cd_transfer/iso_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "support/cd_images.h"
#include "support/temp_dir.h"

namespace imgmgr {
namespace {

using testing::TempDir;

// A file of `length` bytes with `descriptor` (type byte and 5 letters) at `offset`.
std::optional<IsoImage> Recognise(const TempDir& dir, size_t length, int64_t offset, const char* descriptor) {
  // Zero-filled, so only the descriptor, when present, can make the file look like an image.
  std::vector<uint8_t> bytes(length, 0);
  // The descriptor is written only when all 6 bytes fit. With a null descriptor the file stays all
  // zero. In the 32770-byte case nothing is written either, because 32768 + 6 is past the end.
  if (descriptor != nullptr && offset + 6 <= static_cast<int64_t>(length)) {
    std::memcpy(bytes.data() + offset, descriptor, 6);
  }
  const std::string path = dir.File("probe.iso");
  testing::WriteWholeFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  const std::optional<IsoImage> image = RecogniseIso(fd);
  // The call must leave the descriptor's file offset at 0, where open put it; lseek with SEEK_CUR
  // reads the offset back without moving it.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "recognition must leave the position alone";
  ::close(fd);
  return image;
}

// The type byte is its own literal because a hex escape takes in every hex digit after it: in one
// literal, \x01 would run on into C, D, 0, 0 and 1, and \x00 into B, E and A. Only the first 6 of
// the 7 bytes are copied, so the terminator is not.
const char kIso9660[] = "\x01" "CD001";
const char kUdf[] = "\x00" "BEA01";

// From the cases: a plain image has its descriptor at 16 × 2048 = 32768 and counts length / 2048
// sectors, dropping a partial last one (2048100 → 1000). A raw image has it at 16 × 2352 + 24 =
// 37656 and counts length / 2352 (47040 → 20). The descriptor's whole sector must be present, so
// 17 × 2048 = 34816 and 17 × 2352 = 39984 are the shortest lengths accepted.
TEST(IsoRecognition, ClassifiesByWhereTheDescriptorLies) {
  TempDir dir;
  struct Case {
    const char* what;
    size_t length;
    int64_t offset;
    const char* descriptor;
    std::optional<IsoLayout> layout;
    int64_t sectors;
  };
  // A descriptor at 37648, 16 bytes into the raw sector instead of 24, is refused. So is a type
  // byte that does not match its letters: only \x01 with CD001 and \x00 with BEA01 pass.
  const Case cases[] = {
      {"ISO 9660, 1000 sectors", 2048000, 32768, kIso9660, IsoLayout::Plain, 1000},
      {"a partial last sector is ignored", 2048100, 32768, kIso9660, IsoLayout::Plain, 1000},
      {"UDF without ISO 9660", 2048000, 32768, kUdf, IsoLayout::Plain, 1000},
      {"raw Mode 2", 23520 * 2, 37656, kIso9660, IsoLayout::Raw, 20},
      {"raw Mode 2 UDF", 23520 * 2, 37656, kUdf, IsoLayout::Raw, 20},
      {"raw Mode 1 (descriptor at 37648)", 23520 * 2, 37648, kIso9660, std::nullopt, 0},
      {"wrong type byte", 2048000, 32768, "\x02" "CD001", std::nullopt, 0},
      {"UDF letters with type 1", 2048000, 32768, "\x01" "BEA01", std::nullopt, 0},
      {"nothing there", 2048000, 0, nullptr, std::nullopt, 0},
      {"too short for the probe", 32770, 32768, kIso9660, std::nullopt, 0},
      {"cut inside the descriptor's sector", 33000, 32768, kIso9660, std::nullopt, 0},
      {"ends with the descriptor's sector", 34816, 32768, kIso9660, IsoLayout::Plain, 17},
      {"raw cut inside the descriptor's sector", 39983, 37656, kIso9660, std::nullopt, 0},
      {"raw ends with the descriptor's sector", 39984, 37656, kIso9660, IsoLayout::Raw, 17},
  };
  for (const Case& c : cases) {
    const std::optional<IsoImage> image = Recognise(dir, c.length, c.offset, c.descriptor);
    // ASSERT ends the test on a mismatch, so *c.layout and image-> are never reached with an empty
    // optional.
    ASSERT_EQ(image.has_value(), c.layout.has_value()) << c.what;
    if (!image) continue;
    EXPECT_EQ(image->layout, *c.layout) << c.what;
    EXPECT_EQ(image->sectors, c.sectors) << c.what;
  }
}

// The file holds 40000 bytes plus the descriptor. ftruncate then grows it to each size under test
// without writing those bytes, so only the reported size changes between the two calls.
TEST(IsoRecognition, AnImageTooLargeForTheDescriptionIsNotTaken) {
  TempDir dir;
  const std::string path = dir.File("huge.iso");
  testing::WriteWholeFile(path, std::vector<uint8_t>(40000, 0));
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, kIso9660, 6, 32768), 6);
  // (2^31 - 150) sectors of 2048 bytes: one more than a lead-out of N + 150 allows.
  ASSERT_EQ(::ftruncate(fd, (int64_t{2147483647} - 150 + 1) * 2048), 0);
  // With 2147483498 sectors, a lead-out of N + 150 would be 2147483648, one above 2147483647, so
  // the image is refused.
  EXPECT_FALSE(RecogniseIso(fd).has_value());
  ASSERT_EQ(::ftruncate(fd, (int64_t{2147483647} - 150) * 2048), 0);
  // One sector fewer, 2147483497, brings the lead-out to exactly 2147483647, and the image is
  // accepted.
  EXPECT_TRUE(RecogniseIso(fd).has_value());
  ::close(fd);
}

// The prefix is 00, ten FFs, 00, then the address in BCD and the mode. The address is the index
// plus 150 frames at 75 frames a second. For example, 4350 + 150 = 4500 frames = 1:00:00, and
// 449849 + 150 = 449999 = 99 minutes 59 seconds 74 frames, the largest value each BCD field takes.
TEST(IsoRecognition, RawSectorHeaderCarriesTheAddressInBcd) {
  struct Case {
    int64_t index;
    std::array<uint8_t, 4> header;  // minute, second, frame, mode
  };
  const Case cases[] = {{0, {0x00, 0x02, 0x00, 2}}, {10, {0x00, 0x02, 0x10, 2}}, {4350, {0x01, 0x00, 0x00, 2}},
                        {449849, {0x99, 0x59, 0x74, 2}}};
  for (const Case& c : cases) {
    std::array<uint8_t, kRawCdSectorBytes> sector{};
    // Filled with 0x55 first, so any byte among the first 16 that the call failed to write would
    // show as 0x55.
    sector.fill(0x55);
    WriteSectorPrefix(sector, static_cast<int32_t>(c.index), 2);
    EXPECT_EQ(sector[0], 0x00) << c.index;
    EXPECT_TRUE(std::all_of(sector.begin() + 1, sector.begin() + 11, [](uint8_t b) { return b == 0xFF; })) << c.index;
    EXPECT_EQ(sector[11], 0x00) << c.index;
    EXPECT_EQ((std::array<uint8_t, 4>{sector[12], sector[13], sector[14], sector[15]}), c.header) << c.index;
  }
}

// A plain image of 1000 sectors becomes one session with one type-1 track from 0 to 999. The
// lead-out is 1000 + 150 = 1150, and trackStart[1] is set to 1000, the sector after the track.
TEST(IsoRecognition, DescriptionOfAPlainAndARawImage) {
  const CdImageInfo plain = IsoImageInfo({IsoLayout::Plain, 1000});
  EXPECT_EQ(std::string(plain.signature.data(), 16), "RUR Image V1.00 ");
  EXPECT_EQ(plain.discType, 0);
  EXPECT_EQ(plain.sessionCount, 1);
  EXPECT_EQ(plain.trackCount, 1);
  EXPECT_EQ(plain.reserved, 0);
  EXPECT_EQ(plain.sessionFirstTrack[0], 1);
  EXPECT_EQ(plain.sessionLastTrack[0], 1);
  EXPECT_EQ(plain.trackType[0], 1);
  EXPECT_EQ(plain.sessionLeadOut[0], 1150);
  EXPECT_EQ(plain.trackStart[0], 0);
  EXPECT_EQ(plain.trackEnd[0], 999);
  EXPECT_EQ(plain.trackStart[1], 1000);
  // Everything else stays zero.
  CdImageInfo rest = plain;
  rest.signature = {};
  rest.sessionCount = rest.trackCount = 0;
  rest.sessionFirstTrack[0] = rest.sessionLastTrack[0] = rest.trackType[0] = 0;
  rest.sessionLeadOut[0] = rest.trackEnd[0] = rest.trackStart[1] = 0;
  EXPECT_EQ(rest, CdImageInfo{});

  // A raw image differs in discType, in track type 2 and in a lead-out of 10 + 150 = 160. Its
  // stored bytes count 2336 per sector (10 × 2336 = 23360), not the 2352 each raw sector takes in
  // the file.
  const CdImageInfo raw = IsoImageInfo({IsoLayout::Raw, 10});
  EXPECT_EQ(raw.discType, 0x20);
  EXPECT_EQ(raw.trackType[0], 2);
  EXPECT_EQ(raw.sessionLeadOut[0], 160);
  EXPECT_EQ(raw.trackEnd[0], 9);
  EXPECT_EQ((IsoImage{IsoLayout::Raw, 10}.StoredBytes()), 23360u);
}

TEST(IsoRecognition, RecognisesImagesMadeByTheSystemTools) {
  TempDir dir;
  using testing::IsoTool;
  std::vector<std::pair<std::vector<uint8_t>, IsoLayout>> images;
  // Each tool adds a plain image and then its raw conversion, so the entries alternate plain and
  // raw. Index 6 is the plain image from the fourth tool.
  for (IsoTool tool : {IsoTool::Genisoimage, IsoTool::Xorriso, IsoTool::GenisoimageUdf, IsoTool::Mkudffs}) {
    const auto plain = testing::MakePlainIso(dir.path().string(), 100000, tool);
    // More than 32768 + 2048 bytes, so the descriptor's sector is complete, which recognition
    // requires.
    ASSERT_GT(plain.size(), 32768u + 2048u);
    images.emplace_back(plain, IsoLayout::Plain);
    images.emplace_back(testing::RawFromPlain(plain), IsoLayout::Raw);
  }
  // The pure UDF image carries no ISO 9660 descriptor: only "BEA01" lets it in.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(images[6].first.data()) + 32769, 5), "BEA01");
  for (const auto& [bytes, layout] : images) {
    const std::string path = dir.File("made.iso");
    testing::WriteWholeFile(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const std::optional<IsoImage> image = RecogniseIso(fd);
    ::close(fd);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->layout, layout);
    // The sector count must equal the file length divided by the layout's per-sector size in the
    // file, so a partial last sector is dropped.
    EXPECT_EQ(image->sectors, static_cast<int64_t>(bytes.size() / image->FileSectorBytes()));
  }
}

}  // namespace
}  // namespace imgmgr
