#pragma once
// Where an image's data lies behind its header, piece after piece in the order it is moved:
// the same walk for the load that writes it and the export that reads it back, so each
// finds every sector where the other put it.
#include <cstdint>
#include <memory>
#include <vector>

#include "cd_transfer/cd_placement.h"
#include "dvd_transfer/dvd_placement.h"

namespace imgmgr {

// A piece lands in one stretch, or in two where it crosses from one extent into the next.
class DataPlacement {
 public:
  virtual ~DataPlacement() = default;
  virtual UnitPlacement Place(uint32_t sectors) = 0;
  virtual std::unique_ptr<DataPlacement> Clone() const = 0;
};

// The two walks: CD images (pieces never straddle two extents; one that would is cut
// where the walk leaves the extent and goes on where it goes on) and DVD images (units as
// the DVD walk places them).
enum class DataWalk { Cd, Dvd };
// Straight on from `lba` (behind the header of a partition's image).
std::unique_ptr<DataPlacement> PlaceStraight(DataWalk walk, int64_t lba);
// Through a chain given by its extents' first LBAs in chain order, from `lba` in the first.
std::unique_ptr<DataPlacement> PlaceChain(DataWalk walk, const std::vector<uint32_t>& extents, int64_t lba);

// CD images: pieces never straddle two extents; one that would is cut where the walk
// leaves the extent and goes on where it goes on.
std::unique_ptr<DataPlacement> MakeCdPlacement(CdDataWalk walk);
// DVD images: units as the DVD walk places them.
std::unique_ptr<DataPlacement> MakeDvdPlacement(DvdDataWalk walk);

}  // namespace imgmgr
