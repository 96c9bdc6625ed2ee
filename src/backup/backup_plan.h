#pragma once
// What of a copier disk a backup must hold: the layout blocks and slot tables, and for every
// row of the partition list its header sectors, the sectors its image's data occupies and
// its title sector. Everything else is free space and stays out of the backup.
#include <cstdint>
#include <string>
#include <vector>

namespace imgmgr {

class Catalogue;
class CopierDisk;

// A stretch of disk sectors [first, first + count) and whom it belongs to.
struct PlannedRange {
  static constexpr int kLayout = -1;  // the layout blocks and slot tables
  int64_t first = 0;
  uint64_t count = 0;
  int partition = kLayout;
  bool operator==(const PlannedRange&) const = default;
};

struct BackupPlan {
  uint64_t capacity = 0;  // sectors of the disk
  // Sorted by first LBA, not overlapping, all on the disk.
  std::vector<PlannedRange> ranges;
  // What the tables name but cannot be copied (it lies beyond the disk, or an image's
  // description is unusable so that only its header and title are kept).
  std::vector<std::string> notes;

  uint64_t Sectors() const;
  // The partition a sector belongs to (PlannedRange::kLayout for the tables), or nothing
  // when the plan does not hold it.
  const PlannedRange* Find(int64_t lba) const;
};

// The plan for the disk whose layout `catalogue` has just read (ReadLayout succeeded).
BackupPlan PlanBackup(CopierDisk& disk, Catalogue& catalogue);

// Sorts, clips to [0, capacity) and merges touching stretches of one owner; an overlap of
// two owners goes to the first.
std::vector<PlannedRange> NormaliseRanges(std::vector<PlannedRange> ranges, uint64_t capacity);

}  // namespace imgmgr
