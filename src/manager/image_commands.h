#pragma once
// The Image Manager's own commands on the partition list: what a selected row enables,
// Delete Image and Refresh. The window wires its buttons to these.
#include "copier/catalogue.h"

namespace imgmgr {

// Enabled states of the row commands (BTN_Export_RUR, BTN_Export_ISO, BTN_Export_DVM,
// BTN_Delete, BTN_ImageInfo, BTN_EditTitle). The load buttons are not affected.
struct CommandStates {
  bool exportRur = false;
  bool exportIso = false;
  bool exportDvm = false;
  bool deleteImage = false;
  bool imageInfo = false;
  bool editTitle = false;
  bool operator==(const CommandStates&) const = default;
};

// A row became selected: looks at the image at its start, remembers the SimpleFS slot,
// and answers which commands apply. On AutoPartition disks Delete follows the RunCount
// of the row's partition instead of the image.
CommandStates SelectRow(CopierDisk& disk, const PartitionRow& row);

enum class DeleteOutcome {
  NotStarted,  // nothing selected, or the user said No
  Deleted,
  Failed,  // a write was refused or failed (its message has been shown)
};
// Delete Image on the selected row: asks first, erases, rebuilds the list with the same
// row selected (also after a failure, so that the list shows what the disk holds).
DeleteOutcome DeleteImage(Catalogue& catalogue);

// Refresh: rebuilds the list from the disk and selects the first row.
bool RefreshList(Catalogue& catalogue);

}  // namespace imgmgr
