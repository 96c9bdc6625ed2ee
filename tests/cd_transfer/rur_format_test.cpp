/*
 * Checks the sizing and validation rules of the RUR CD image description: bytes per CD sector by
 * track type, the signature match, byte and 512-byte sector counts per track and in total, and
 * which CdImageInfo values CdInfoProblem reports. ThreeTracks builds a valid two-session
 * description that the tests start from and then change.
 */
#include "cd_transfer/rur_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace imgmgr {
namespace {

// Two sessions: an audio track of 3 sectors, then a data and a CD-XA track.
CdImageInfo ThreeTracks() {
  // Sessions name tracks from 1, while trackType, trackStart and trackEnd are indexed from 0. Ends
  // are inclusive, so 0..2 is 3 sectors.
  CdImageInfo info;
  std::memcpy(info.signature.data(), CdImageInfo::kSignature.data(), 16);
  info.sessionCount = 2;
  info.trackCount = 3;
  info.sessionFirstTrack[0] = 1;
  info.sessionLastTrack[0] = 1;
  info.sessionFirstTrack[1] = 2;
  info.sessionLastTrack[1] = 3;
  info.trackType = {0, 1, 2};
  info.trackStart[0] = 0;
  info.trackEnd[0] = 2;  // 3 audio sectors
  info.trackStart[1] = 11400;
  info.trackEnd[1] = 11404;  // 5 data sectors
  info.trackStart[2] = 11405;
  info.trackEnd[2] = 11411;  // 7 CD-XA sectors
  return info;
}

// Track type 0 gives 2352, 1 gives 2048 and 2 gives 2336. Any other type, negative included, gives
// 0.
TEST(RurFormat, BytesPerCdSectorFollowTheTrackMode) {
  EXPECT_EQ(BytesPerCdSector(0), 2352u);
  EXPECT_EQ(BytesPerCdSector(1), 2048u);
  EXPECT_EQ(BytesPerCdSector(2), 2336u);
  EXPECT_EQ(BytesPerCdSector(3), 0u);
  EXPECT_EQ(BytesPerCdSector(-1), 0u);
}

// Only the leading "RUR Image" must match, case included. Any version text after it passes, and a
// 3-byte buffer is refused.
TEST(RurFormat, SignatureComparesTheNameOnly) {
  const auto accepted = [](const char* text) {
    std::vector<uint8_t> bytes(kRurHeaderBytes, 0);
    std::memcpy(bytes.data(), text, std::strlen(text));
    return HasRurSignature(bytes);
  };
  EXPECT_TRUE(accepted("RUR Image V1.00 "));
  EXPECT_TRUE(accepted("RUR Image V9.99x"));
  EXPECT_TRUE(accepted("RUR Image"));
  EXPECT_FALSE(accepted("RUR image V1.00 "));
  EXPECT_FALSE(accepted("RURImage V1.00  "));
  EXPECT_FALSE(HasRurSignature(std::vector<uint8_t>{'R', 'U', 'R'}));
}

// Disk sectors round the track bytes up to whole 512-byte sectors: 7056 / 512 = 13.8 → 14, 10240 →
// exactly 20, 16352 / 512 = 31.9 → 32. The file size is a fixed 2456 bytes plus the track bytes.
TEST(RurFormat, TrackSizesAndTheirDiskSectors) {
  const CdImageInfo info = ThreeTracks();
  EXPECT_EQ(TrackBytes(info, 0), 7056u);  // 3 x 2352
  EXPECT_EQ(TrackDiskSectors(info, 0), 14u);
  EXPECT_EQ(TrackBytes(info, 1), 10240u);  // 5 x 2048, a whole number of sectors
  EXPECT_EQ(TrackDiskSectors(info, 1), 20u);
  EXPECT_EQ(TrackBytes(info, 2), 16352u);  // 7 x 2336
  EXPECT_EQ(TrackDiskSectors(info, 2), 32u);
  EXPECT_EQ(TotalTrackBytes(info), 7056u + 10240u + 16352u);
  EXPECT_EQ(TotalTrackDiskSectors(info), 14u + 20u + 32u);
  EXPECT_EQ(RurFileBytes(info), 2456u + 7056u + 10240u + 16352u);
}

// 4000000001 sectors × 2352 is about 9.4 × 10^12, far above 2^32, so the counts must not wrap at
// 32 bits. A negative start is accepted.
TEST(RurFormat, ByteCountsBeyondFourGibibytesDoNotWrap) {
  CdImageInfo info = ThreeTracks();
  info.trackCount = 1;
  info.trackStart[0] = -2000000000;
  info.trackEnd[0] = 2000000000;
  EXPECT_EQ(TrackBytes(info, 0), uint64_t{4000000001} * 2352);
  EXPECT_EQ(TrackDiskSectors(info, 0), (uint64_t{4000000001} * 2352 + 511) / 512);
  EXPECT_TRUE(CdInfoProblem(info).empty());
}

TEST(RurFormat, DescriptionsOutsideTheFormatAreRefused) {
  struct Case {
    const char* what;
    std::function<void(CdImageInfo&)> spoil;
  };
  // Each case spoils one field of a valid description. The rejected values: counts above 101 or
  // below 0, track types outside 0..2, session track numbers outside 1..101, and an end more than
  // one sector before its start.
  const Case cases[] = {
      {"102 sessions", [](CdImageInfo& i) { i.sessionCount = 102; }},
      {"negative session count", [](CdImageInfo& i) { i.sessionCount = -1; }},
      {"102 tracks", [](CdImageInfo& i) { i.trackCount = 102; }},
      {"negative track count", [](CdImageInfo& i) { i.trackCount = -5; }},
      {"mode 3", [](CdImageInfo& i) { i.trackType[2] = 3; }},
      {"mode -1", [](CdImageInfo& i) { i.trackType[0] = -1; }},
      {"session naming track 0", [](CdImageInfo& i) { i.sessionFirstTrack[1] = 0; }},
      {"session naming track 102", [](CdImageInfo& i) { i.sessionLastTrack[0] = 102; }},
      {"track ending before it starts", [](CdImageInfo& i) { i.trackEnd[1] = i.trackStart[1] - 2; }},
  };
  for (const Case& c : cases) {
    CdImageInfo info = ThreeTracks();
    c.spoil(info);
    EXPECT_FALSE(CdInfoProblem(info).empty()) << c.what;
  }
}

TEST(RurFormat, DescriptionsAtTheLimitsAreAccepted) {
  CdImageInfo info = ThreeTracks();
  EXPECT_TRUE(CdInfoProblem(info).empty());
  // An empty track (end = start - 1), 101 tracks and sessions, and modes beyond the track
  // count, which carry no meaning.
  info.trackEnd[1] = info.trackStart[1] - 1;
  // Only the first trackCount types are checked, so 77 at index 3 passes.
  info.trackType[3] = 77;
  EXPECT_TRUE(CdInfoProblem(info).empty());
  EXPECT_EQ(TrackBytes(info, 1), 0u);
  info.sessionCount = 101;
  info.trackCount = 101;
  // Every session naming track 101 passes, so sessions need not name distinct or rising tracks.
  for (int i = 0; i < 101; ++i) {
    info.sessionFirstTrack[i] = 101;
    info.sessionLastTrack[i] = 101;
    info.trackType[i] = 1;
  }
  EXPECT_TRUE(CdInfoProblem(info).empty());
  // Nothing at all: no sessions, no tracks.
  EXPECT_TRUE(CdInfoProblem(CdImageInfo{}).empty());
}

}  // namespace
}  // namespace imgmgr
