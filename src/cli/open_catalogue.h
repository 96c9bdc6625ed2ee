#pragma once
// Opening the chosen copier disk's partition list, shared by the commands that work on rows.
#include "cli/cli_common.h"
#include "copier/catalogue.h"

namespace imgmgr::cli {

// Starts the SCSI layer, reads the layout of the chosen disk into the process-wide
// catalogue. Returns kExitOk, or the exit status of the failure (its message shown).
int OpenCatalogue(const CommonOptions& options);

// Selects the row whose partition number is `partition`; nullptr (with a message) when
// no row stands for that partition.
PartitionRow* SelectPartition(Catalogue& catalogue, int partition);

}  // namespace imgmgr::cli
