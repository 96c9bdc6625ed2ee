#include "dvd_transfer/dvd_placement.h"

#include <algorithm>

#include "copier/disk_layout.h"
#include "dvd_transfer/dvm_format.h"

namespace imgmgr {

bool ChainAdjacent(const std::vector<uint32_t>& extents) {
  for (size_t i = 1; i < extents.size(); ++i) {
    if (int64_t{extents[i]} != int64_t{extents[i - 1]} + kSlotSectors) return false;
  }
  return true;
}

DvdDataWalk DvdDataWalk::Straight(int64_t lba) {
  DvdDataWalk walk;
  walk.lba_ = lba;
  return walk;
}

DvdDataWalk DvdDataWalk::Chain(std::vector<uint32_t> extents, int64_t lba) {
  DvdDataWalk walk;
  walk.chained_ = true;
  walk.adjacent_ = ChainAdjacent(extents);
  walk.extents_ = std::move(extents);
  walk.lba_ = lba;
  return walk;
}

UnitPlacement DvdDataWalk::Place(uint32_t sectors) {
  UnitPlacement out;
  if (Adjacent() || inFirst_) {
    out.pieces[0] = {lba_, sectors};
    out.count = 1;
    lba_ += sectors;
    if (!Adjacent()) Step(sectors);
    return out;
  }
  // A later extent is filled to its very end. A unit can only reach past it after a track
  // ended off the 128-sector rhythm; it is cut at the end and continues where the walk
  // continues, so no sector of it lands outside the chain.
  const int64_t end = int64_t{extents_[index_]} + kSlotSectors;
  if (lba_ < end && lba_ + sectors > end) {
    const auto head = static_cast<uint32_t>(end - lba_);
    out.pieces[0] = {lba_, head};
    lba_ = end;
    Step(head);
    out.pieces[1] = {lba_, sectors - head};
    out.count = 2;
    lba_ += sectors - head;
    Step(sectors - head);
    return out;
  }
  out.pieces[0] = {lba_, sectors};
  out.count = 1;
  lba_ += sectors;
  Step(sectors);
  return out;
}

void DvdDataWalk::Step(uint32_t moved) {
  const bool hasNext = index_ + 1 < extents_.size();
  const int64_t e = extents_[index_];
  if (inFirst_) {
    // Measured with the unit just moved, not with the next one: a unit of that size
    // would reach 2,097,024 sectors in, so the data leaves the first extent for good.
    if (lba_ + moved >= e + kFirstExtentLimit && hasNext) {
      ++index_;
      lba_ = extents_[index_];
      inFirst_ = false;
    }
    return;
  }
  if (lba_ >= e + kSlotSectors && hasNext) {
    ++index_;
    // An extent that follows directly takes the data where it is.
    if (int64_t{extents_[index_]} != e + kSlotSectors) lba_ = extents_[index_];
  }
}

std::pair<int64_t, int64_t> ExtentRange(uint32_t start) {
  const int64_t first = start;
  int64_t last = first + kSlotSectors - 1;
  if (start >= kSlotAreaSectors) {
    last = std::min(last, static_cast<int64_t>(SlotGridEnd((start - kSlotAreaSectors) / kSlotSectors)));
  }
  return {first, last};
}

bool VisitUnits(const DvdImageInfo& info, DvdDataWalk walk, const std::function<bool(const DiskPiece&)>& visit) {
  const int tracks = std::clamp(info.trackCount, 0, kDvdMaxTracks);
  for (int t = 0; t < tracks; ++t) {
    for (int64_t remaining = DvdTrackBlocks(info, t); remaining > 0;) {
      const auto blocks = static_cast<uint32_t>(std::min<int64_t>(kDvdUnitBlocks, remaining));
      const UnitPlacement placed = walk.Place(blocks * kSectorsPerDvdBlock);
      for (int i = 0; i < placed.count; ++i) {
        if (!visit(placed.pieces[static_cast<size_t>(i)])) return false;
      }
      remaining -= blocks;
    }
  }
  return true;
}

}  // namespace imgmgr
