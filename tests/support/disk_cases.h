#pragma once
// One copier disk of each layout kind, for the transfer tests that run a table of cases
// over all of them: room for six partitions of kDiskCasePartition sectors (SimpleFS: six
// 1 GiB slots).
#include <cstdint>

#include "copier/disk_layout.h"

namespace imgmgr::testing {

inline constexpr uint32_t kDiskCasePartition = 4000;

struct DiskCase {
  const char* name;
  DiskKind kind;
  uint64_t sectors;
  uint32_t count;  // table entries
};

inline constexpr DiskCase kEveryDiskKind[] = {
    {"Fixed", DiskKind::Fixed, 2048 + 6 * kDiskCasePartition, 7},
    {"FixedCdSize", DiskKind::FixedCdSize, 2048 + 6 * kDiskCasePartition, 7},
    {"AutoPartition", DiskKind::AutoPartition, 2048 + 6 * kDiskCasePartition, 6},
    {"SimpleFs", DiskKind::SimpleFs, 6 * uint64_t{kSlotSectors} + 128, 6},
};

}  // namespace imgmgr::testing
