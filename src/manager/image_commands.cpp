#include "manager/image_commands.h"

#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {
}  // namespace

namespace {
bool ChainHeadedBy(const CopierDisk& disk, int n) {
  const auto slot = disk.CachedSlot(n);
  return slot && slot->chainLength != 0 && slot->owner == n;
}
}  // namespace

CommandStates SelectRow(CopierDisk& disk, const PartitionRow& row) {
  Ui().SetCursor(Cursor::Hourglass);
  const bool autoPartition = disk.Kind() == DiskKind::AutoPartition;
  const bool runRecorded = autoPartition && disk.RunCount(row.partition) != 0;
  const ImageKind kind = disk.ImageKindAt(row.start);
  // The row's own slot number: a start LBA from a corrupted record (below the grid, or in
  // another slot's cell) would name some other slot.
  if (disk.Kind() == DiskKind::SimpleFs) disk.selectedSlot = static_cast<uint32_t>(row.partition);

  CommandStates states;
  const bool image = kind != ImageKind::NoImage;
  states.exportRur = kind == ImageKind::CdImage;
  states.exportIso = kind == ImageKind::IsoImage;
  states.exportDvm = kind == ImageKind::DvdImage;
  // A chain this row heads can be deleted even without an image: a delete whose table store
  // failed leaves one behind, and nothing else would give its slots back.
  const bool chainHeaded = disk.Kind() == DiskKind::SimpleFs && ChainHeadedBy(disk, row.partition);
  states.deleteImage = autoPartition ? runRecorded : image || chainHeaded;
  states.imageInfo = image;
  states.editTitle = image;
  Ui().SetCursor(Cursor::Default);
  return states;
}

DeleteOutcome DeleteImage(Catalogue& catalogue) {
  const int index = catalogue.SelectedIndex();
  const PartitionRow* row = catalogue.Row(index);
  if (!row) return DeleteOutcome::NotStarted;
  if (ShowMessageBox(MessageText(msg::kDeleteQuestion), MessageText(msg::kQuestion), kFlagsQuestion) != kIdYes) {
    return DeleteOutcome::NotStarted;
  }
  Ui().SetCursor(Cursor::Hourglass);
  CopierDisk& disk = catalogue.Disk();
  const bool erased = disk.Kind() == DiskKind::SimpleFs ? disk.FreeChain(row->partition)
                                                        : disk.EraseImage(row->partition, row->start, row->sectors);
  // Rebuilt whatever happened, so that the list shows what the disk now holds.
  catalogue.ReadLayout(index);
  Ui().SetCursor(Cursor::Default);
  return erased ? DeleteOutcome::Deleted : DeleteOutcome::Failed;
}

bool RefreshList(Catalogue& catalogue) {
  Ui().SetCursor(Cursor::Hourglass);
  const bool recognised = catalogue.ReadLayout(0);
  Ui().SetCursor(Cursor::Default);
  return recognised;
}

}  // namespace imgmgr
