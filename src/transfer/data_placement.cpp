#include "transfer/data_placement.h"

#include <utility>

namespace imgmgr {

namespace {

class CdPlacement final : public DataPlacement {
 public:
  explicit CdPlacement(CdDataWalk walk) : walk_(std::move(walk)) {}
  UnitPlacement Place(uint32_t sectors) override {
    UnitPlacement placed;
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

std::unique_ptr<DataPlacement> MakeCdPlacement(CdDataWalk walk) {
  return std::make_unique<CdPlacement>(std::move(walk));
}
std::unique_ptr<DataPlacement> MakeDvdPlacement(DvdDataWalk walk) {
  return std::make_unique<DvdPlacement>(std::move(walk));
}

std::unique_ptr<DataPlacement> PlaceStraight(DataWalk walk, int64_t lba) {
  if (walk == DataWalk::Dvd) return MakeDvdPlacement(DvdDataWalk::Straight(lba));
  return MakeCdPlacement(CdDataWalk::Straight(lba));
}

std::unique_ptr<DataPlacement> PlaceChain(DataWalk walk, const std::vector<uint32_t>& extents, int64_t lba) {
  if (walk == DataWalk::Dvd) return MakeDvdPlacement(DvdDataWalk::Chain(extents, lba));
  const int64_t offset = extents.empty() ? 0 : lba - int64_t{extents.front()};
  return MakeCdPlacement(CdDataWalk::Chain(extents, static_cast<uint32_t>(offset)));
}

}  // namespace imgmgr
