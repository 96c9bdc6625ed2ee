#include "manager/title_editing.h"

#include "manager/image_description.h"
#include "shell/ui.h"

namespace imgmgr {

std::optional<TitleEdit> BeginTitleEdit(Catalogue& catalogue, bool editEnabled) {
  CopierDisk& disk = catalogue.Disk();
  const int index = catalogue.SelectedIndex();
  const PartitionRow* row = catalogue.Row(index);
  if (!row || !editEnabled) {
    disk.titleEditorOpened = true;
    return std::nullopt;
  }

  Ui().SetCursor(Cursor::Hourglass);
  TitleEdit edit;
  edit.rowIndex = index;
  // The editor starts from the texts the list shows. On SimpleFS disks the list may show
  // an older title record 112 sectors before the chain's end, which ChainEnd names only
  // until the editor has run; the new texts always go to the end of the chain.
  int64_t shownLba = int64_t{row->start} + static_cast<int64_t>(row->sectors) - 1;
  if (disk.Kind() == DiskKind::SimpleFs) shownLba = disk.ChainEnd(row->partition);
  disk.titleEditorOpened = true;
  edit.titleLba = disk.Kind() == DiskKind::SimpleFs ? disk.ChainEnd(row->partition) : shownLba;
  edit.kind = disk.ImageKindAt(row->start);
  switch (edit.kind) {
    case ImageKind::CdImage:
    case ImageKind::IsoImage:
      disk.ReadImageHeader(edit.kind, row->start, disk.currentCdHeader);
      HeaderToInfo(disk.currentCdHeader, disk.currentCdInfo);
      edit.description = ComposeImageDescription(edit.kind, disk.currentCdInfo);
      break;
    case ImageKind::DvdImage:
      disk.ReadImageHeader(edit.kind, row->start, disk.currentDvdHeader);
      HeaderToInfo(disk.currentDvdHeader, disk.currentDvdInfo);
      edit.description = ComposeImageDescription(disk.currentDvdInfo);
      break;
    case ImageKind::NoImage:
      Ui().SetCursor(Cursor::Default);
      return std::nullopt;
  }
  disk.ReadTitleSector(shownLba, edit.buffer);
  edit.texts = edit.buffer.Texts();
  Ui().SetCursor(Cursor::Default);
  return edit;
}

bool CommitTitleEdit(Catalogue& catalogue, TitleEdit& edit, const TitleTexts& texts) {
  CopierDisk& disk = catalogue.Disk();
  Ui().SetCursor(Cursor::Hourglass);
  edit.buffer.Stamp(texts);
  bool written = false;
  if (disk.ImageRangeWritable(edit.titleLba, 1)) {
    written = disk.WriteSectors(edit.titleLba, 1, edit.buffer.bytes.data(), edit.buffer.bytes.size());
  } else {
    disk.ReportBadLocation();
  }
  edit.texts = edit.buffer.Texts();
  if (PartitionRow* row = catalogue.Row(edit.rowIndex)) {
    row->title = edit.texts.title;
    row->subtitle1 = edit.texts.subtitle1;
    row->subtitle2 = edit.texts.subtitle2;
    row->comment = edit.texts.comment;
  }
  Ui().SetCursor(Cursor::Default);
  return written;
}

}  // namespace imgmgr
