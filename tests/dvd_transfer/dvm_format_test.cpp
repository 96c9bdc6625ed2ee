/*
 * Checks the .DVM header reader and the placement walk that maps image blocks onto copier sectors.
 * Tracks builds a description with the signature and a track table. ToBytes turns it into header
 * bytes, and ParseDvmHeader reads them back, so each header test runs from description to bytes to
 * parse, then to DvmInfoProblem or DvmDataBytes. The placement tests feed DvdDataWalk units of at
 * most 32 blocks through PlaceTrack and check where each piece lands: straight runs, the jump out
 * of the first extent at its mark, and splits at the end of later extents. Lba and ExtentIndex
 * reflect every earlier Place, so each walk's checks depend on the order of its calls.
 */
#include "dvd_transfer/dvm_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dvd_transfer/dvd_placement.h"

namespace imgmgr {
namespace {

// Builds a description with the signature, the given size, the DvdPlusR disc type and one table
// entry per pair. An empty list leaves trackCount at 0, and the caller must keep the list within
// the length of the track table.
DvdImageInfo Tracks(uint32_t imageSize, std::vector<std::pair<int32_t, int32_t>> tracks) {
  DvdImageInfo info;
  std::memcpy(info.signature.data(), DvdImageInfo::kSignature.data(), DvdImageInfo::kSignature.size());
  info.imageSize = imageSize;
  info.discType = static_cast<int32_t>(DiscTypeCode::DvdPlusR);
  info.trackCount = static_cast<int32_t>(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    info.trackStart[i] = tracks[i].first;
    info.trackEnd[i] = tracks[i].second;
  }
  return info;
}

// ---- Header reading ----

TEST(DvmHeader, TrackCountZeroReadsAsOneTrackOverTheWholeImage) {
  // A size of 5000 with no tracks: reading fills in track 0 from block 0 to 4999 (size minus one)
  // and reports disc type 100 in place of the stored DvdPlusRw code.
  DvdImageInfo stored = Tracks(5000, {});
  stored.discType = static_cast<int32_t>(DiscTypeCode::DvdPlusRw);
  DvdImageInfo read;
  ASSERT_EQ(ParseDvmHeader(stored.ToBytes(), read), DvmHeaderReading::Ok);
  EXPECT_EQ(read.trackCount, 1);
  EXPECT_EQ(read.trackStart[0], 0);
  EXPECT_EQ(read.trackEnd[0], 4999);
  EXPECT_EQ(read.discType, 100);
  EXPECT_EQ(read.imageSize, 5000u);
  // The data length is the blocks of the filled-in track at 2048 bytes each: 5000 x 2048.
  EXPECT_EQ(DvmDataBytes(read), uint64_t{5000} * 2048);
}

TEST(DvmHeader, ImageSizeCorrection) {
  // Each case gives a size and a table, and the size the reader should report. With more than one
  // track, a last track ending beyond the size grows it to end + 1: 900 with a last end of 999
  // becomes 1000. A single track never changes it.
  struct Case {
    const char* name;
    uint32_t size;
    std::vector<std::pair<int32_t, int32_t>> tracks;
    uint32_t expected;
  };
  const Case cases[] = {
      {"three tracks ending beyond the size grow it", 900, {{0, 99}, {100, 499}, {500, 999}}, 1000},
      {"three tracks inside the size keep it", 2000, {{0, 99}, {100, 499}, {500, 999}}, 2000},
      {"one track beyond the size keeps it", 900, {{0, 999}}, 900},
      // The size is compared as a signed number: 0x80000000 is below any end.
      {"a size read as negative grows", 0x80000000u, {{0, 9}, {10, 19}}, 20},
  };
  // The case name goes with every failure so the failing row can be found.
  for (const Case& c : cases) {
    DvdImageInfo read;
    ASSERT_EQ(ParseDvmHeader(Tracks(c.size, c.tracks).ToBytes(), read), DvmHeaderReading::Ok) << c.name;
    EXPECT_EQ(read.imageSize, c.expected) << c.name;
  }
  // The data area follows the track table, not the size.
  DvdImageInfo oneTrack;
  // The size stays 900 for this single track, yet DvmDataBytes counts blocks 0 to 999, so 1000 x
  // 2048 bytes are expected.
  ASSERT_EQ(ParseDvmHeader(Tracks(900, {{0, 999}}).ToBytes(), oneTrack), DvmHeaderReading::Ok);
  EXPECT_EQ(DvmDataBytes(oneTrack), uint64_t{1000} * 2048);
}

// Bytes from offset 20 on may hold anything without a refusal, while any change inside the first
// 20 gives NotDvm.
TEST(DvmHeader, SignatureComparesTwentyBytesOnly) {
  auto bytes = Tracks(10, {{0, 9}}).ToBytes();
  bytes[20] = 'X';
  bytes[23] = 0xFF;
  DvdImageInfo read;
  EXPECT_EQ(ParseDvmHeader(bytes, read), DvmHeaderReading::Ok);

  bytes[19] = '1';  // "RUDEDEVUR IMAGE 1.01"
  // Reset so the next check can tell whether the refused parse wrote into the description.
  read = DvdImageInfo{};
  EXPECT_EQ(ParseDvmHeader(bytes, read), DvmHeaderReading::NotDvm);
  EXPECT_EQ(read.trackCount, 0) << "a refused header leaves the description alone";
}

// Any span shorter than kDvmHeaderBytes is Short, whether it is one byte short or empty; Short is
// a read failure, not NotDvm.
TEST(DvmHeader, ShortHeaderIsAReadFailure) {
  const auto bytes = Tracks(10, {{0, 9}}).ToBytes();
  DvdImageInfo read;
  EXPECT_EQ(ParseDvmHeader(std::span(bytes).first(kDvmHeaderBytes - 1), read), DvmHeaderReading::Short);
  EXPECT_EQ(ParseDvmHeader(std::span(bytes).first(0), read), DvmHeaderReading::Short);
}

// An empty string means the description may be transferred; any text is the reason for refusing
// it.
TEST(DvmHeader, ProblemsThatRefuseATransfer) {
  EXPECT_EQ(DvmInfoProblem(Tracks(10, {{0, 9}})), "");
  // An end of start - 1, here 0 to -1, is a track of zero blocks.
  EXPECT_EQ(DvmInfoProblem(Tracks(0, {{0, -1}})), "") << "an empty track is allowed";

  DvdImageInfo many = Tracks(10, {{0, 9}});
  // Only trackCount is raised; the entries past the first stay as constructed. The count limit
  // lies between 99, which passes, and 100, which is refused.
  many.trackCount = 100;
  EXPECT_NE(DvmInfoProblem(many), "");
  many.trackCount = 99;
  EXPECT_EQ(DvmInfoProblem(many), "");  // tracks 2 to 99 run from 0 to 0: one block each
  // A negative count is refused as well.
  many.trackCount = -1;
  EXPECT_NE(DvmInfoProblem(many), "");

  // A second track from 20 to 18 ends two below its start, past the empty-track case of start - 1,
  // and is refused.
  EXPECT_NE(DvmInfoProblem(Tracks(10, {{0, 9}, {20, 18}})), "");
  // A count above 99 read from a file never reaches the tables.
  auto bytes = Tracks(10, {{0, 9}}).ToBytes();
  // Writing 100 at byte 32 of the header sets the track count. ParseDvmHeader still returns Ok for
  // it, so the refusal has to come from DvmInfoProblem.
  bytes[32] = 100;
  DvdImageInfo read;
  ASSERT_EQ(ParseDvmHeader(bytes, read), DvmHeaderReading::Ok);
  EXPECT_NE(DvmInfoProblem(read), "");
}

// Each track spans 0 to INT32_MAX - 1, which is 2^31 - 1 blocks. The sum is 99 x (2^31 - 1) x 2048
// bytes, written below as 99 x 2^31 x 2048 - 99 x 2048; a 32-bit sum would overflow.
TEST(DvmHeader, DataLengthIsSixtyFourBit) {
  // 99 tracks of 2^31 - 1 blocks: far beyond 32 bits of bytes.
  DvdImageInfo info = Tracks(0, {});
  info.trackCount = 99;
  for (size_t i = 0; i < 99; ++i) {
    info.trackStart[i] = 0;
    info.trackEnd[i] = INT32_MAX - 1;
  }
  EXPECT_EQ(DvmDataBytes(info), uint64_t{99} * (uint64_t{1} << 31) * 2048 - uint64_t{99} * 2048);
}

// A stored byte of 200 must read as 200, not as a negative signed char.
TEST(DvmHeader, TrackCountOfTheCopierHeaderIsReadUnsigned) {
  DvdImageHeader header;
  header.bytes[DvdImageHeader::kTrackCountOffset] = 200;
  EXPECT_EQ(DvdHeaderTrackCount(header), 200);
}

// The volume number follows a dot and is padded to at least three digits. A four-digit number
// keeps all four, and the base name's own extension stays in place.
TEST(DvmVolumeNames, ThreeDigitsAppendedToTheWholeName) {
  EXPECT_EQ(DvmVolumeName("/tmp/disc.dvm", 1), "/tmp/disc.dvm.001");
  EXPECT_EQ(DvmVolumeName("disc.dvm", 42), "disc.dvm.042");
  EXPECT_EQ(DvmVolumeName("disc", 1000), "disc.1000");
}

// ---- Placement ----

// Places a one-track image of `blocks` blocks and returns every piece.
std::vector<DiskPiece> PlaceTrack(DvdDataWalk& walk, int64_t blocks) {
  std::vector<DiskPiece> pieces;
  while (blocks > 0) {
    // Units hold at most 32 blocks, and the last unit of a track takes the remainder. Each block
    // goes to Place as 4 sectors.
    const auto u = static_cast<uint32_t>(std::min<int64_t>(32, blocks));
    const UnitPlacement placed = walk.Place(u * 4);
    // A unit comes back as more than one piece when it crosses an extent end; all pieces are kept
    // in order.
    for (int i = 0; i < placed.count; ++i) pieces.push_back(placed.pieces[static_cast<size_t>(i)]);
    blocks -= u;
  }
  return pieces;
}

TEST(DvdPlacement, StraightRunsOnWithoutGaps) {
  // A straight walk from 1004: 32 blocks give 128 sectors at 1004, the single block gives 4 at
  // 1004 + 128 = 1132, and the walk then sits at 1136.
  DvdDataWalk walk = DvdDataWalk::Straight(1004);
  const auto pieces = PlaceTrack(walk, 33);  // one unit of 32 blocks and one of 1
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].lba, 1004);
  EXPECT_EQ(pieces[0].sectors, 128u);
  EXPECT_EQ(pieces[1].lba, 1132);
  EXPECT_EQ(pieces[1].sectors, 4u);
  EXPECT_EQ(walk.Lba(), 1136);
}

TEST(DvdPlacement, AdjacentChainRunsStraightAcrossExtents) {
  // Each extent begins 0x200000 sectors after the one before, which Adjacent reports as true. The
  // data starts 4 sectors in, after the header.
  const uint32_t e = 0x200080;
  DvdDataWalk walk = DvdDataWalk::Chain({e, e + 0x200000, e + 0x400000}, e + 4);
  EXPECT_TRUE(walk.Adjacent());
  // 600,000 blocks are 2,400,000 sectors, more than one extent of 0x200000 holds, so the
  // continuity check crosses an extent boundary.
  const auto pieces = PlaceTrack(walk, 600000);
  for (size_t i = 1; i < pieces.size(); ++i) {
    ASSERT_EQ(pieces[i].lba, pieces[i - 1].lba + pieces[i - 1].sectors) << i;
  }
}

TEST(DvdPlacement, NonAdjacentChainLeavesTheFirstExtentAt2096900) {
  // The second extent does not follow the first, so the first extent is used only up to its mark
  // at e + 2,096,900.
  const int64_t e = 0x200080, second = 0xA00080;
  DvdDataWalk walk = DvdDataWalk::Chain({static_cast<uint32_t>(e), static_cast<uint32_t>(second)}, e + 4);
  EXPECT_FALSE(walk.Adjacent());
  // The first extent takes (2,096,900 - 4) / 128 = 16,382 full units.
  const auto pieces = PlaceTrack(walk, 16382 * 32 + 40);
  // The first extent takes 16,382 pieces. The second then takes one full unit and one of the
  // remaining 8 blocks (32 sectors), for 16,384 pieces in all.
  ASSERT_EQ(pieces.size(), 16384u);
  // The last unit in the first extent ends exactly at the mark: e + 4 + 16,382 x 128 = e +
  // 2,096,900.
  EXPECT_EQ(pieces[16381].lba + pieces[16381].sectors, e + 2096900);
  EXPECT_EQ(pieces[16382].lba, second);
  EXPECT_EQ(pieces[16382].sectors, 128u);
  EXPECT_EQ(pieces[16383].lba, second + 128);
  EXPECT_EQ(pieces[16383].sectors, 32u);
}

TEST(DvdPlacement, FirstExtentRuleMeasuresWithTheUnitJustMoved) {
  const int64_t e = 0x200080, second = 0xA00080;
  DvdDataWalk walk = DvdDataWalk::Chain({static_cast<uint32_t>(e), static_cast<uint32_t>(second)}, e + 4);
  // A first track ending one unit short of the switch, then a track of 1 block: its unit
  // of 4 sectors leaves p + 4 below the mark, so the next track still starts in extent 1.
  PlaceTrack(walk, 16381 * 32);
  // After 16,381 units the walk sits at e + 4 + 2,096,768 = e + 2,096,772, one full unit short of
  // the mark.
  EXPECT_EQ(walk.Lba(), e + 4 + 16381 * 128);
  PlaceTrack(walk, 1);
  EXPECT_EQ(walk.ExtentIndex(), 0u);
  EXPECT_EQ(walk.Lba(), e + 4 + 16381 * 128 + 4);
  // A full unit now ends at e + 2,096,904, and p + 128 passes the mark.
  const UnitPlacement placed = walk.Place(128);
  EXPECT_EQ(placed.pieces[0].lba + 128, e + 2096904);
  EXPECT_LE(placed.pieces[0].lba + 128, e + 0x200000);
  EXPECT_EQ(walk.Lba(), second);
}

TEST(DvdPlacement, LaterExtentIsFilledToItsEndAndAUnitCrossingItIsSplit) {
  const int64_t e = 0x200080, second = 0xA00080, third = 0x600080;
  DvdDataWalk walk = DvdDataWalk::Chain(
      {static_cast<uint32_t>(e), static_cast<uint32_t>(second), static_cast<uint32_t>(third)}, e + 4);
  // 16,382 full units fill the first extent up to its mark and leave the walk at the start of the
  // second.
  PlaceTrack(walk, 16382 * 32);
  ASSERT_EQ(walk.Lba(), second);
  // A track of 1 block puts the second extent off the 128-sector rhythm.
  PlaceTrack(walk, 1);
  PlaceTrack(walk, 16383 * 32);
  EXPECT_EQ(walk.Lba(), second + 4 + 16383 * 128);  // 124 sectors before the end
  // The second extent ends at second + 2,097,152, and the walk is at second + 2,097,028. A unit of
  // 128 therefore splits into 124 sectors there and 4 at the start of the third extent.
  const UnitPlacement placed = walk.Place(128);
  ASSERT_EQ(placed.count, 2);
  EXPECT_EQ(placed.pieces[0].lba, second + 0x200000 - 124);
  EXPECT_EQ(placed.pieces[0].sectors, 124u);
  EXPECT_EQ(placed.pieces[1].lba, third);
  EXPECT_EQ(placed.pieces[1].sectors, 4u);
  EXPECT_EQ(walk.Lba(), third + 4);
}

TEST(DvdPlacement, LaterExtentFollowedDirectlyKeepsTheDataWhereItIs) {
  const int64_t e = 0x200080, second = 0xA00080, third = second + 0x200000;
  DvdDataWalk walk = DvdDataWalk::Chain(
      {static_cast<uint32_t>(e), static_cast<uint32_t>(second), static_cast<uint32_t>(third)}, e + 4);
  PlaceTrack(walk, 16382 * 32);
  PlaceTrack(walk, 1);
  PlaceTrack(walk, 16383 * 32);
  const UnitPlacement placed = walk.Place(128);
  ASSERT_EQ(placed.count, 2);
  EXPECT_EQ(placed.pieces[1].lba, third);
  // The two pieces still form one run because the third extent begins where the second ends; the
  // walk then counts the third extent as index 2.
  EXPECT_EQ(placed.pieces[0].lba + placed.pieces[0].sectors, placed.pieces[1].lba);
  EXPECT_EQ(walk.ExtentIndex(), 2u);
}

TEST(DvdPlacement, WalkPastTheLastExtentLeavesTheChain) {
  const int64_t e = 0x200080, second = 0xA00080;
  DvdDataWalk walk = DvdDataWalk::Chain({static_cast<uint32_t>(e), static_cast<uint32_t>(second)}, e + 4);
  // 16,382 units fill the first extent, and 16,384 x 128 = 2,097,152 sectors fill the second
  // exactly.
  PlaceTrack(walk, 16382 * 32 + 16384 * 32);
  EXPECT_EQ(walk.Lba(), second + 0x200000);
  // Place still returns a piece beyond the chain's end, so the walk itself does not stop there.
  const UnitPlacement placed = walk.Place(128);
  EXPECT_EQ(placed.pieces[0].lba, second + 0x200000) << "the caller's fence refuses it";
}

}  // namespace
}  // namespace imgmgr
