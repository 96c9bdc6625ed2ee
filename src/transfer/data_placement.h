#pragma once
// Where an image's data lies behind its header, piece after piece in the order it is moved:
// the same walk for the load that writes it and the export that reads it back, so each
// finds every sector where the other put it.
#include <cstdint>
#include <memory>
#include <vector>

#include "cd_transfer/cd_placement.h"
#include "copier/image_records.h"
#include "dvd_transfer/dvd_placement.h"
#include "manager/transfer_io.h"

namespace imgmgr {

// A piece lands in one stretch, or in two where it crosses from one extent into the next.
class DataPlacement {
 public:
  virtual ~DataPlacement() = default;
  virtual UnitPlacement Place(uint32_t sectors) = 0;
  virtual std::unique_ptr<DataPlacement> Clone() const = 0;
};

// The image's kind picks the walk: a DVD image's units as the DVD walk places them, or a
// CD image's pieces, which never straddle two extents (one that would is cut where the
// walk leaves the extent and goes on where it goes on).
// Straight on from `lba` (behind the header of a partition's image).
std::unique_ptr<DataPlacement> PlaceStraight(ImageKind kind, int64_t lba);
// Through a chain given by its extents' first LBAs in chain order, from `lba` in the first.
std::unique_ptr<DataPlacement> PlaceChain(ImageKind kind, const std::vector<uint32_t>& extents, int64_t lba);

// Allows every extent of a chain in `fence`, each cut where its slot ends.
void AllowChain(WriteFence& fence, const std::vector<uint32_t>& extents);

}  // namespace imgmgr
