#pragma once
// The DVD image export: the row's DVD image into a .DVM file set. Loads go through the load
// frame of the transfer engine.
#include <cstdint>
#include <string>

#include "manager/transfer_io.h"

namespace imgmgr {

class Catalogue;
class CopierDisk;

TransferOutcome ExportDvmImage(CopierDisk& disk, Catalogue& catalogue, int row, const std::string& file);

// The size limit of one file of an exported set; tests make it smaller to reach the volume
// boundaries with little data. 0 restores the 2 GiB of the format.
void SetDvmVolumeLimitForTesting(uint64_t limit);

}  // namespace imgmgr
