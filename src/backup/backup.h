#pragma once
// Backup and restore of a whole copier disk. A backup copies what the copier needs (the
// plan) into a sparse file as large as the disk, which opens as an emulated disk as it is;
// free space stays holes. Unreadable sectors are retried, then skipped and marked in the
// map beside the file, from which an interrupted or damaged backup resumes. A restore writes
// a complete backup onto a disk at least as large, the layout last, and reads it back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_plan.h"
#include "manager/transfer_io.h"
#include "scsi/disk_commands.h"

namespace imgmgr {

class Catalogue;
class CopierDisk;
class TransferProgress;

// Unreadable sectors of one owner (PlannedRange::kLayout for the tables).
struct Damage {
  int partition = PlannedRange::kLayout;
  uint64_t sectors = 0;
  std::vector<std::pair<int64_t, uint64_t>> stretches;  // first LBA, count
};

struct BackupReport {
  TransferOutcome outcome = TransferOutcome::Failed;
  std::string image;
  std::string map;
  bool resumed = false;
  uint64_t capacity = 0;        // sectors of the disk
  uint64_t plannedSectors = 0;  // what the copier needs
  uint64_t sectorsRead = 0;     // sectors this run asked the disk for, retries included
  uint64_t sectorsChecked = 0;  // tables and headers a resumed run read to see the disk unchanged
  uint64_t copied = 0;          // sectors of the plan now in the backup
  uint64_t unreadable = 0;      // sectors of the plan that could not be read
  std::vector<Damage> damage;
  std::vector<std::string> notes;
  std::string error;  // why it failed, when it did
};

struct BackupOptions {
  int retries = 2;  // further attempts at each sector that did not read
  // How many sectors are copied between two stores of the map.
  uint64_t mapInterval = 524288;  // 256 MiB
};

// Backs up the disk whose layout `catalogue` has just read into `image`. An image with a
// map of this disk's size is resumed: only what the map does not mark copied is read.
// Otherwise the file is made anew; a file without a map is replaced only after asking the
// user (through the seam), and the disk itself or a device is refused before that.
BackupReport BackupDisk(CopierDisk& disk, Catalogue& catalogue, const std::string& image, TransferProgress& progress,
                        const BackupOptions& options = {});

struct RestoreReport {
  TransferOutcome outcome = TransferOutcome::Failed;
  std::string image;
  uint64_t backupCapacity = 0;  // sectors
  uint64_t diskCapacity = 0;
  uint64_t sectorsWritten = 0;
  uint64_t sectorsVerified = 0;
  uint64_t unreadableInBackup = 0;  // written as zeros: the backup could not read them
  std::optional<int64_t> mismatch;  // the first LBA that read back different
  std::string error;
};

// Writes the backup `image` onto the disk at `target` after asking the user (through the
// seam), then reads every written sector back. The caller holds the disk's exclusive lock.
RestoreReport RestoreDisk(const DeviceAddress& target, const std::string& image, TransferProgress& progress);

}  // namespace imgmgr
