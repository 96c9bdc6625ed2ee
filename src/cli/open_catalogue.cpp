/*
 * Prepares the chosen copier disk for the row commands. OpenCatalogue finds the disk, locks it,
 * checks that it carries a copier layout and then reads that layout into the process-wide
 * catalogue. SelectPartition works on the rows that reading built, so it is meaningful only after
 * OpenCatalogue has returned kExitOk.
 */
#include "cli/open_catalogue.h"

#include "copier/copier_disk.h"

namespace imgmgr::cli {

int OpenCatalogue(const CommonOptions& options, DiskLockMode mode) {
  std::string error;
  const auto address = OpenChosenDisk(options, error);
  if (!address) {
    PrintError(error);
    return kExitFailed;
  }
  // The lock is static so that it outlives this call and stays held until the process ends.
  static std::optional<DiskLock> held;
  held = LockDiskAt(*address, mode, error);
  if (!held) {
    PrintError(error);
    return kExitFailed;
  }
  Catalogue& catalogue = ThePartitionCatalogue();
  // The main window's check comes first, so that a disk without a copier layout is never
  // read any further, let alone written.
  if (!catalogue.RecogniseDisk(address->adapter, address->target, address->lun)) {
    // When recognition fails, a block size that is nonzero and not the disk sector size gets its
    // own message; a block size of 0 falls through to the general one.
    const uint32_t blockSize = TheCopierDisk().BlockSize();
    if (blockSize != 0 && blockSize != kDiskSectorSize) {
      PrintError("the disk at " + std::to_string(address->adapter) + ":" + std::to_string(address->target) + ":" +
                 std::to_string(address->lun) + ": " + UnsupportedBlockSizeText(blockSize));
      return kExitFailed;
    }
    PrintError("the disk at " + std::to_string(address->adapter) + ":" + std::to_string(address->target) + ":" +
               std::to_string(address->lun) + " carries no copier layout (or does not answer)");
    return kExitFailed;
  }
  // The address is set only after the disk was recognised, so the layout reading below uses this
  // disk.
  TheCopierDisk().SetAddress(*address);
  if (!catalogue.ReadLayout(0)) return kExitFailed;  // message 115 has been shown
  return kExitOk;
}

PartitionRow* SelectPartition(Catalogue& catalogue, int partition) {
  const auto& rows = catalogue.Rows();
  // Row indexes differ from partition numbers because later entries of a multi-entry image have no
  // row of their own, so the list is searched in order and the first match is selected.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].partition == partition) {
      catalogue.Select(static_cast<int>(i));
      return catalogue.SelectedRow();
    }
  }
  PrintError("partition " + std::to_string(partition) +
             " is not a row of this disk's list (a later partition of a run, chain or dual-layer image, or "
             "beyond the table); see 'imgmgr list'");
  return nullptr;
}

}  // namespace imgmgr::cli
