#pragma once
// Opening the chosen copier disk's partition list, shared by the commands that work on rows.
#include "cli/cli_common.h"
#include "copier/catalogue.h"
#include "scsi/disk_lock.h"

namespace imgmgr::cli {

// Starts the SCSI layer, locks the chosen disk (exclusive for a command that can change
// it, shared for one that only reads; held until the process ends) and reads its layout
// into the process-wide catalogue. Returns kExitOk, or the exit status of the failure
// (its message shown); a disk in use by another program is not read, let alone written.
int OpenCatalogue(const CommonOptions& options, DiskLockMode mode);

// Selects the row whose partition number is `partition`; nullptr (with a message) when
// no row stands for that partition.
PartitionRow* SelectPartition(Catalogue& catalogue, int partition);

}  // namespace imgmgr::cli
