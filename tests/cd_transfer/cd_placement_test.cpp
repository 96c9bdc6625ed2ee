#include "cd_transfer/cd_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace imgmgr {
namespace {

struct Placed {
  int64_t lba;
  uint32_t sectors;
  bool operator==(const Placed&) const = default;
};

// Moves `total` sectors in pieces of at most 128 and merges what lands back to back.
std::vector<Placed> Place(CdDataWalk walk, uint64_t total) {
  std::vector<Placed> runs;
  while (total > 0 && !walk.PastChainEnd()) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(total, 128));
    const uint32_t n = walk.Cut(want);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, want);
    if (!runs.empty() && runs.back().lba + runs.back().sectors == walk.Lba()) {
      runs.back().sectors += n;
    } else {
      runs.push_back({walk.Lba(), n});
    }
    walk.Advance(n);
    total -= n;
  }
  return runs;
}

constexpr uint32_t kE0 = 3 * 2097152 + 128;  // slot 3
constexpr uint32_t kE1 = 7 * 2097152 + 128;  // slot 7

TEST(CdDataWalk, StraightSpaceIsNeverCut) {
  CdDataWalk walk = CdDataWalk::Straight(2052);
  EXPECT_EQ(walk.Cut(128), 128u);
  EXPECT_EQ(Place(CdDataWalk::Straight(2052), 5000000), (std::vector<Placed>{{2052, 5000000}}));
}

TEST(CdDataWalk, FirstExtentNotFollowedByTheSecondKeepsItsLast252SectorsFree) {
  const CdDataWalk walk = CdDataWalk::Chain({kE0, kE1}, 4);
  EXPECT_FALSE(walk.Adjacent());
  // 2,096,896 sectors fit behind the header; the rest goes to the second extent's start.
  EXPECT_EQ(Place(walk, 2096896 + 1000), (std::vector<Placed>{{kE0 + 4, 2096896}, {kE1, 1000}}));
}

TEST(CdDataWalk, AdjacentExtentsContinueWithoutAGap) {
  const CdDataWalk walk = CdDataWalk::Chain({kE0, kE0 + 0x200000}, 4);
  EXPECT_TRUE(walk.Adjacent());
  EXPECT_EQ(Place(walk, 2097148 + 1000), (std::vector<Placed>{{kE0 + 4, 2097148 + 1000}}));
}

TEST(CdDataWalk, LaterExtentsAreFilledToTheirEnd) {
  const uint32_t e2 = 12 * 2097152 + 128;
  const CdDataWalk walk = CdDataWalk::Chain({kE0, kE1, e2}, 4);
  EXPECT_EQ(Place(walk, 2096896 + 0x200000 + 10),
            (std::vector<Placed>{{kE0 + 4, 2096896}, {kE1, 0x200000}, {e2, 10}}));
}

TEST(CdDataWalk, OneExtentCountsAsNotAdjacentAndEndsAtLbaZero) {
  CdDataWalk walk = CdDataWalk::Chain({kE0}, 4);
  EXPECT_FALSE(walk.Adjacent());
  EXPECT_EQ(Place(walk, 2096896), (std::vector<Placed>{{kE0 + 4, 2096896}}));
  // The piece that would follow has nowhere to go.
  for (uint64_t moved = 0; moved < 2096896;) {
    const uint32_t n = walk.Cut(128);
    walk.Advance(n);
    moved += n;
  }
  EXPECT_TRUE(walk.PastChainEnd());
  EXPECT_EQ(walk.Lba(), 0);
  EXPECT_EQ(walk.Cut(128), 128u);
  walk.Advance(128);
  EXPECT_EQ(walk.Lba(), 0);
}

TEST(CdDataWalk, APieceReachingTheCutExactlyMovesOnAfterIt) {
  // A piece that ends exactly at e + 2,096,900 is not shortened, and the walk still moves.
  CdDataWalk walk = CdDataWalk::Chain({kE0, kE1}, 2096900 - 128);
  EXPECT_EQ(walk.Cut(128), 128u);
  walk.Advance(128);
  EXPECT_EQ(walk.Lba(), kE1);
  EXPECT_EQ(walk.ExtentIndex(), 1u);
}

TEST(CdDataWalk, EmptyChainHasNoPlace) {
  const CdDataWalk walk = CdDataWalk::Chain({}, 4);
  EXPECT_TRUE(walk.PastChainEnd());
  EXPECT_EQ(walk.Lba(), 0);
}

}  // namespace
}  // namespace imgmgr
