#pragma once
// Where DVD image data lies in an image space. The header takes the space's first four
// sectors and the data runs on from there, unit after unit, tracks without gaps. On a
// SimpleFS disk whose chain is not adjacent (some extent does not begin right where the
// one before ends) the data leaves the first extent once a unit as large as the last one
// would reach 2,097,024 sectors into it, and fills every later extent to its end. Loads
// and exports walk alike, so each finds every block where the other put it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "copier/disk_layout.h"
#include "copier/image_records.h"

namespace imgmgr {

// A unit moved in the first extent of a non-adjacent chain never ends beyond this far in.
inline constexpr uint32_t kFirstExtentLimit = 0x1FFF80;

// A stretch of whole disk sectors.
struct DiskPiece {
  int64_t lba = 0;
  uint32_t sectors = 0;
};

// A unit lands in one piece, or in two when it crosses the end of an extent after the first.
struct UnitPlacement {
  std::array<DiskPiece, 2> pieces{};
  int count = 0;
};

class DvdDataWalk {
 public:
  // Straight on from `lba`: Fixed, FixedCdSize and AutoPartition disks.
  static DvdDataWalk Straight(int64_t lba);
  // Through a chain given by its extents' first LBAs in chain order, from `lba` (behind
  // the image header in the first extent). An adjacent chain (one extent, or each one
  // beginning 0x200000 sectors after the one before) is walked straight on.
  static DvdDataWalk Chain(std::vector<uint32_t> extents, int64_t lba);

  bool Adjacent() const { return !chained_ || adjacent_; }
  // Where the next unit goes.
  int64_t Lba() const { return lba_; }
  size_t ExtentIndex() const { return index_; }

  // Places the next unit of `sectors` (1..128) disk sectors and moves the walk on. In an
  // extent after the first, a unit that would pass the extent's end is split there and
  // goes on where the walk goes on; a walk past the chain's last extent keeps counting
  // straight on, so its pieces lie outside the chain and the caller refuses them.
  UnitPlacement Place(uint32_t sectors);

 private:
  void Step(uint32_t moved);

  bool chained_ = false;
  bool adjacent_ = true;
  std::vector<uint32_t> extents_;
  size_t index_ = 0;
  bool inFirst_ = true;
  int64_t lba_ = 0;
};

// True when each extent begins 0x200000 sectors after the one before (and for one extent).
bool ChainAdjacent(const std::vector<uint32_t>& extents);

// The sectors an extent beginning at `start` may hold, inclusive: 0x200000 of them, but
// never beyond the end of the slot it begins in.
std::pair<int64_t, int64_t> ExtentRange(uint32_t start);

// Places the units of every track of `info` (a description DvmInfoProblem accepts) as a
// transfer moves them and hands each piece to `visit`; false as soon as `visit` refuses one.
bool VisitUnits(const DvdImageInfo& info, DvdDataWalk walk, const std::function<bool(const DiskPiece&)>& visit);

}  // namespace imgmgr
