#pragma once
// The DVD image commands of the Image Manager: load a .DVM file set into the selected
// partition, export the selected partition's DVD image to a .DVM file set. Each works on
// the catalogue's selected row, asks for its file through the file dialog of the
// user-interface seam, asks its questions and shows progress and its closing message
// there, and returns how it ended (the window ignores that; the command-line tool picks
// its exit status by it).
#include <cstdint>

#include "manager/transfer_io.h"

namespace imgmgr {

TransferOutcome BTN_Load_DVMClick();
TransferOutcome BTN_Export_DVMClick();

// The size limit of one file of an exported set; tests make it smaller to reach the volume
// boundaries with little data. 0 restores the 2 GiB of the format.
void SetDvmVolumeLimitForTesting(uint64_t limit);

}  // namespace imgmgr
