/*
 * Adapts the CD and DVD data walks to DataPlacement, choosing by image kind: every kind but
 * DvdImage gets the CD walk. Clone copies the walk, so the survey can walk ahead while the
 * original still stands at the start for the transfer.
 */
#include "transfer/data_placement.h"

#include <utility>

namespace imgmgr {

namespace {

class CdPlacement final : public DataPlacement {
 public:
  explicit CdPlacement(CdDataWalk walk) : walk_(std::move(walk)) {}
  UnitPlacement Place(uint32_t sectors) override {
    UnitPlacement placed;
    // Cut gives how many of the sectors fit before the walk leaves its extent; the rest becomes a
    // second piece where the walk goes on. For example, 128 sectors with 100 left in the extent
    // give pieces of 100 and 28.
    const uint32_t first = walk_.Cut(sectors);
    placed.pieces[0] = {walk_.Lba(), first};
    placed.count = 1;
    walk_.Advance(first);
    if (first < sectors) {
      placed.pieces[1] = {walk_.Lba(), sectors - first};
      placed.count = 2;
      walk_.Advance(sectors - first);
    }
    return placed;
  }
  std::unique_ptr<DataPlacement> Clone() const override { return std::make_unique<CdPlacement>(walk_); }

 private:
  CdDataWalk walk_;
};

class DvdPlacement final : public DataPlacement {
 public:
  explicit DvdPlacement(DvdDataWalk walk) : walk_(std::move(walk)) {}
  UnitPlacement Place(uint32_t sectors) override { return walk_.Place(sectors); }
  std::unique_ptr<DataPlacement> Clone() const override { return std::make_unique<DvdPlacement>(walk_); }

 private:
  DvdDataWalk walk_;
};

}  // namespace

std::unique_ptr<DataPlacement> PlaceStraight(ImageKind kind, int64_t lba) {
  if (kind == ImageKind::DvdImage) return std::make_unique<DvdPlacement>(DvdDataWalk::Straight(lba));
  return std::make_unique<CdPlacement>(CdDataWalk::Straight(lba));
}

std::unique_ptr<DataPlacement> PlaceChain(ImageKind kind, const std::vector<uint32_t>& extents, int64_t lba) {
  if (kind == ImageKind::DvdImage) return std::make_unique<DvdPlacement>(DvdDataWalk::Chain(extents, lba));
  // The CD chain walk takes an offset into the first extent, not an LBA: a first extent at 5000
  // and data at 5002 give 2. No extents give 0.
  const int64_t offset = extents.empty() ? 0 : lba - int64_t{extents.front()};
  return std::make_unique<CdPlacement>(CdDataWalk::Chain(extents, static_cast<uint32_t>(offset)));
}

void AllowChain(WriteFence& fence, const std::vector<uint32_t>& extents) {
  for (uint32_t start : extents) {
    // Each extent is allowed from its low to its high sector, as ExtentRange gives them.
    const auto [low, high] = ExtentRange(start);
    fence.Allow(low, high);
  }
}

}  // namespace imgmgr
