#pragma once
// The CD image commands of the Image Manager: load a .RUR or .ISO file into the selected
// partition, export the selected partition's image to such a file. Each works on the
// catalogue's selected row, asks for its file through the file dialog of the user-interface
// seam, asks its questions and shows progress and its closing message there, and returns
// how it ended (the window ignores that; the command-line tool picks its exit status by it).
#include "manager/transfer_io.h"

namespace imgmgr {

TransferOutcome BTN_Load_RURClick();
TransferOutcome BTN_Export_RURClick();
TransferOutcome BTN_Load_ISOClick();
TransferOutcome BTN_Export_ISOClick();

}  // namespace imgmgr
