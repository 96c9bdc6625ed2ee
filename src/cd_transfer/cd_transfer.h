#pragma once
// The CD image export: the row's CD or ISO image into a .RUR or .ISO file. Loads go through
// the load frame of the transfer engine.
#include <string>

#include "manager/transfer_io.h"

namespace imgmgr {

class Catalogue;
class CopierDisk;

TransferOutcome ExportCdImage(CopierDisk& disk, Catalogue& catalogue, int row, const std::string& file, bool iso);

}  // namespace imgmgr
