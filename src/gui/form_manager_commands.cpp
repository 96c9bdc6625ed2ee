// The Image Manager's commands on the selected row. The work is the core's; the window
// keeps its list, buttons and dialog in step with it.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include "copier/catalogue.h"
#include "gui/form_edit.h"
#include "gui/form_manager.h"
#include "gui/forms.h"
#include "gui/qt_ui.h"
#include "manager/image_commands.h"
#include "manager/image_description.h"
#include "manager/title_editing.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "transfer/transfer.h"
#include "transfer/verify.h"

namespace imgmgr::gui {

void TForm_Manager::ListView_PartitionsSelectItem(int row) {
  Catalogue& catalogue = ThePartitionCatalogue();
  catalogue.Select(row);
  const PartitionRow* selected = catalogue.Row(row);
  if (selected == nullptr) return;
  const CommandStates states = imgmgr::SelectRow(catalogue.Disk(), *selected);
  BTN_Export_RUR->setEnabled(states.exportRur);
  BTN_Export_ISO->setEnabled(states.exportIso);
  BTN_Export_DVM->setEnabled(states.exportDvm);
  BTN_Delete->setEnabled(states.deleteImage);
  BTN_ImageInfo->setEnabled(states.imageInfo);
  BTN_EditTitle->setEnabled(states.editTitle);
  ListView_Partitions->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
  ListView_Partitions->scrollToItem(ListView_Partitions->item(row, 0));
  ListView_Partitions->setFocus(Qt::OtherFocusReason);
  ApplyWriteState();
}

QString TForm_Manager::QuestionDetail(const QString& question) const {
  const bool deleting = question == QString::fromUtf8(MessageText(msg::kDeleteQuestion));
  const bool replacing = question == QString::fromUtf8(MessageText(msg::kReplaceQuestion));
  if (!deleting && !replacing) return {};
  Catalogue& catalogue = ThePartitionCatalogue();
  const PartitionRow* row = catalogue.SelectedRow();
  if (row == nullptr) return {};
  QString detail = RowName(*row);
  if (replacing) detail += QStringLiteral("\nThe image now there is gone once the load starts, even if it is aborted.");
  return detail;
}

void TForm_Manager::BTN_DeleteClick() {
  if (busy_ || reading_ || !layoutValid_ || readOnly_ || SelectedRow() < 0) return;
  // Each failed sector command reports itself; one command shows them as one box.
  const MessageGroup group;
  // The core asks, erases and rebuilds; the list is held while it does, then shows the
  // rebuilt rows.
  HoldCommands(true);
  reading_ = true;
  const DeleteOutcome outcome = DeleteImage(ThePartitionCatalogue());
  reading_ = false;
  HoldCommands(false);
  if (outcome != DeleteOutcome::NotStarted) ShowCatalogue();
  FocusList();
}

void TForm_Manager::BTN_ImageInfoClick() {
  if (busy_ || reading_ || !layoutValid_) return;
  Catalogue& catalogue = ThePartitionCatalogue();
  ShowImageInformation(catalogue.Disk(), catalogue.SelectedRow());
  FocusList();
}

void TForm_Manager::BTN_EditTitleClick() {
  if (busy_ || reading_ || !layoutValid_ || readOnly_) return;
  const MessageGroup group;
  Catalogue& catalogue = ThePartitionCatalogue();
  std::optional<TitleEdit> edit = BeginTitleEdit(catalogue, BTN_EditTitle->isEnabled());
  if (!edit) return;
  Form_Edit->Fill(edit->description, edit->texts.title, edit->texts.subtitle1, edit->texts.subtitle2,
                  edit->texts.comment);
  if (Form_Edit->exec() != QDialog::Accepted) return;
  const TitleTexts texts{Form_Edit->TextOf(Form_Edit->Edit_Title1), Form_Edit->TextOf(Form_Edit->Edit_Title2),
                         Form_Edit->TextOf(Form_Edit->Edit_Title3), Form_Edit->TextOf(Form_Edit->Edit_Comment)};
  if (CommitTitleEdit(catalogue, *edit, texts)) {
    SetRowTitles(edit->rowIndex, {DiskText(edit->texts.title), DiskText(edit->texts.subtitle1),
                                  DiskText(edit->texts.subtitle2), DiskText(edit->texts.comment)});
    FocusList();
  } else {
    // The write failed (its message has been shown): the rows show what the disk holds,
    // not what was typed.
    ReadLayout(edit->rowIndex);
  }
}

// A transfer runs on this thread and serves the window between its pieces; afterwards
// the list shows the catalogue as the transfer left it (a load rebuilds it), and the
// selection sets the commands again from what the row now holds.
void TForm_Manager::RunTransfer(const std::function<TransferOutcome()>& command) {
  if (busy_ || reading_ || !layoutValid_) return;
  const MessageGroup group;
  command();
  ShowCatalogue();
  FocusList();
}

void TForm_Manager::RunLoad(ImageFormat format, QPushButton* button) {
  if (!pendingLoad_.isEmpty() && LoadButtonFor(pendingLoad_) == button) {
    const std::string file = pendingLoad_.toStdString();
    SetPendingLoad({});
    RunTransfer([format, file] { return LoadFileIntoSelectedRow(format, file); });
    return;
  }
  RunTransfer([format] { return LoadChosenFile(format); });
}

void TForm_Manager::BTN_Load_RURClick() { RunLoad(ImageFormat::Rur, BTN_Load_RUR); }
void TForm_Manager::BTN_Load_ISOClick() { RunLoad(ImageFormat::Iso, BTN_Load_ISO); }
void TForm_Manager::BTN_Load_DVMClick() { RunLoad(ImageFormat::Dvm, BTN_Load_DVM); }
void TForm_Manager::BTN_Export_RURClick() {
  RunTransfer([] { return ExportToChosenFile(ImageFormat::Rur); });
}
void TForm_Manager::BTN_Export_ISOClick() {
  RunTransfer([] { return ExportToChosenFile(ImageFormat::Iso); });
}
void TForm_Manager::BTN_Export_DVMClick() {
  RunTransfer([] { return ExportToChosenFile(ImageFormat::Dvm); });
}

// The menu opens on the row under the pointer (from the keyboard, on the selected row); a
// verify only reads, so it is offered on a read-only disk too, for any row with an image.
void TForm_Manager::ListView_PartitionsContextMenu(const QPoint& pos) {
  if (busy_ || reading_ || !layoutValid_) return;
  int row = ListView_Partitions->rowAt(pos.y());
  if (row < 0) row = SelectedRow();
  if (row < 0) return;
  SelectRow(row);
  const PartitionRow* selected = ThePartitionCatalogue().Row(row);
  Action_VerifyAgainstFile->setEnabled(selected != nullptr && selected->kind != ImageKind::NoImage);
  Menu_Row->popup(ListView_Partitions->viewport()->mapToGlobal(pos));
}

void TForm_Manager::Action_VerifyAgainstFileClick() {
  RunTransfer([] { return VerifySelectedRowAgainstChosenFile().outcome; });
}

}  // namespace imgmgr::gui
