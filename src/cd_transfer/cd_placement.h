#pragma once
// Where CD image data lies in an image space. On Fixed, FixedCdSize and AutoPartition
// disks the data runs straight on behind the header. On SimpleFS disks it runs through the
// extents of a chain (one 1 GiB slot each): in a first extent that the second does not
// follow directly the last 252 sectors stay empty, every other extent is filled to its end,
// and a piece never straddles two extents. Loads and exports walk the same way, so each
// finds every track where the other put it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "copier/disk_layout.h"

namespace imgmgr {

// Data in a first extent not followed directly by the second ends this far in.
inline constexpr uint32_t kFirstExtentDataSectors = 2096900;

class CdDataWalk {
 public:
  // Straight on from `lba`.
  static CdDataWalk Straight(int64_t lba);
  // Through the extents given by their first LBAs in chain order, from `offset` sectors
  // into the first one (behind the image header).
  static CdDataWalk Chain(std::vector<uint32_t> extents, uint32_t offset);

  // Where the next piece goes; 0 once the data has gone past the chain's last extent.
  int64_t Lba() const { return lba_; }
  bool PastChainEnd() const { return chained_ && index_ >= extents_.size(); }
  bool Chained() const { return chained_; }
  // The first two extents follow each other directly (a chain of one extent is not).
  bool Adjacent() const { return adjacent_; }
  size_t ExtentIndex() const { return index_; }

  // The sectors of a piece of n sectors that go to Lba() before the walk moves on: n, or
  // fewer when the piece would reach the data end of the current extent.
  uint32_t Cut(uint32_t n);
  // After `n` sectors went to Lba(): move on, into the next extent when this one is done.
  void Advance(uint32_t n);

 private:
  bool chained_ = false;
  std::vector<uint32_t> extents_;
  size_t index_ = 0;
  int64_t lba_ = 0;
  bool adjacent_ = false;
  bool moveOn_ = false;
};

}  // namespace imgmgr
