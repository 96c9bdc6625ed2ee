/*
 * Steps a CD image's data through disk sectors, either straight on or through a chain of extents.
 * Callers ask Cut how much of a piece fits, put that many sectors at Lba(), then call Advance with
 * the same count.
 */
#include "cd_transfer/cd_placement.h"

namespace imgmgr {

CdDataWalk CdDataWalk::Straight(int64_t lba) {
  CdDataWalk walk;
  walk.lba_ = lba;
  return walk;
}

CdDataWalk CdDataWalk::Chain(std::vector<uint32_t> extents, uint32_t offset) {
  CdDataWalk walk;
  walk.chained_ = true;
  walk.extents_ = std::move(extents);
  walk.adjacent_ =
      walk.extents_.size() >= 2 && int64_t{walk.extents_[1]} == int64_t{walk.extents_[0]} + kSlotSectors;
  walk.lba_ = walk.extents_.empty() ? 0 : int64_t{walk.extents_[0]} + offset;
  return walk;
}

uint32_t CdDataWalk::Cut(uint32_t n) {
  if (!chained_ || PastChainEnd()) return n;
  const int64_t e = extents_[index_];
  const int64_t reach = lba_ + n;
  // Only a first extent that the second does not follow stops early. The flag tells Advance to
  // leave it before lba_ reaches the slot end. E.g. extent 1000, lba_ 2097800, n 128: reach
  // 2097928 passes 2097900, so 100 sectors fit.
  if (index_ == 0 && !adjacent_ && reach >= e + kFirstExtentDataSectors) {
    moveOn_ = true;
    return static_cast<uint32_t>(e + kFirstExtentDataSectors - lba_);
  }
  if (reach >= e + kSlotSectors) return static_cast<uint32_t>(e + kSlotSectors - lba_);
  return n;
}

void CdDataWalk::Advance(uint32_t n) {
  // Past the chain's end nothing may move the walk back onto the disk.
  if (PastChainEnd()) return;
  lba_ += n;
  if (!chained_) return;
  const int64_t e = extents_[index_];
  if (lba_ == e + kSlotSectors || moveOn_) {
    moveOn_ = false;
    ++index_;
    // Leaving the last extent sets Lba() to 0.
    lba_ = index_ < extents_.size() ? int64_t{extents_[index_]} : 0;
  }
}

}  // namespace imgmgr
