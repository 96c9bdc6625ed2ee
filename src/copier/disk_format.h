#pragma once
// Lays a fresh copier layout onto a disk: the tables the copier itself would create, for
// each of the four disk kinds. Used by `imgmgr mkdisk` and by the tests. Partitions keep
// whatever their sectors held; only the tables are written.
#include <cstdint>
#include <string>
#include <vector>

#include "copier/disk_layout.h"
#include "scsi/disk_commands.h"

namespace imgmgr {

struct FormatOptions {
  DiskKind kind = DiskKind::Fixed;
  // Table entries including entry 0 (on SimpleFS disks: slot records including the mark
  // record 0). 0 fills the capacity, up to the 224 entries of one LayoutBlock copy.
  uint32_t partitionCount = 0;
  // Disk sectors per partition; SimpleFS slots are always 2097152.
  uint32_t partitionSize = 0;
  // The disk's size in sectors; 0 takes it from the disk (FormatCopierDisk only).
  uint32_t capacity = 0;
  // Fixed kinds: entry 0 gets the 20971520 sectors that mark autoSpan mode.
  bool autoSpan = false;
  // Fixed: sign "MORVARUDEDEVUR" (a DVD-sized layout, partitions above 2097152 sectors)
  // instead of "MORVACOPIER".
  bool dvdSignature = false;
  // Sectors in front of the first partition, the tables included (entry 0 on Fixed kinds
  // when not autoSpan). A layout beyond 224 partitions lies in the last 152 of them.
  uint32_t reservedSectors = 2048;
};

struct SectorWrite {
  uint32_t lba = 0;
  std::vector<uint8_t> bytes;  // whole 512-byte sectors
};

// The sectors a fresh layout consists of, or false with a reason.
bool PlanCopierLayout(const FormatOptions& options, std::vector<SectorWrite>& writes, std::string& error);

// Plans and writes the layout to the disk at `address` through WriteDiskSector.
bool FormatCopierDisk(const DeviceAddress& address, FormatOptions options, std::string& error);

}  // namespace imgmgr
