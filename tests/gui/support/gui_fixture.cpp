/*
 * Scripts modal dialogs and builds the GUI test environment. ModalDriver filters every application
 * event, records each modal top-level dialog as it is shown, and hands it the next queued action
 * inside the dialog's own event loop. Windows creates the forms from cleared settings and tears
 * them down with the SCSI layer. The free helpers set up emulated disks before the forms exist,
 * open the main and manager windows, poll the event loop with PostWhen, and inspect what an
 * emulated disk received or holds.
 */
#include "support/gui_fixture.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <algorithm>

#include "gui/form_main.h"
#include "gui/form_manager.h"
#include "gui/forms.h"
#include "scsi/aspi.h"
#include "scsi/emulated_disk.h"

namespace imgmgr::testing {

namespace {

// Any id without a case maps to NoButton, for which button() returns null, so Answer falls back to
// reject.
QMessageBox::StandardButton ButtonFor(int id) {
  switch (id) {
    case kIdOk: return QMessageBox::Ok;
    case kIdCancel: return QMessageBox::Cancel;
    case kIdYes: return QMessageBox::Yes;
    case kIdNo: return QMessageBox::No;
    case gui::kIdRetry: return QMessageBox::Retry;
    default: return QMessageBox::NoButton;
  }
}

}  // namespace

// Installed on qApp, the filter sees events of every object for as long as the driver lives.
ModalDriver::ModalDriver() { qApp->installEventFilter(this); }

ModalDriver::~ModalDriver() { qApp->removeEventFilter(this); }

// Clicks the button for id when the dialog is a message box that has it; any other dialog is
// rejected.
void ModalDriver::Answer(int id) {
  Then([id](QDialog* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    QAbstractButton* button = box ? box->button(ButtonFor(id)) : nullptr;
    if (button) {
      button->click();
    } else {
      dialog->reject();
    }
  });
}

// Actions are used first in, first out, one per modal dialog shown.
void ModalDriver::Then(Action action) { actions_.push_back(std::move(action)); }

bool ModalDriver::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show) return false;
  auto* dialog = qobject_cast<QDialog*>(watched);
  // Only top-level dialogs with some modality are scripted; embedded or non-modal ones pass
  // through untouched.
  if (dialog == nullptr || !dialog->isWindow() || dialog->windowModality() == Qt::NonModal) return false;

  Seen entry;
  entry.className = QString::fromLatin1(dialog->metaObject()->className());
  entry.title = dialog->windowTitle();
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    entry.text = box->text();
    entry.detail = box->informativeText();
    entry.details = box->detailedText();
    entry.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) entry.buttons << box->standardButton(button);
    // Sorted so tests can compare button sets regardless of layout order.
    std::sort(entry.buttons.begin(), entry.buttons.end());
    entry.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
  }
  seen.push_back(entry);

  Action action;
  if (actions_.empty()) {
    // A dialog with no action is still rejected so the modal loop ends instead of hanging the
    // test.
    ++unexpected;
    action = [](QDialog* d) { d->reject(); };
  } else {
    action = std::move(actions_.front());
    actions_.pop_front();
  }
  // Runs inside the dialog's own loop, once it is up.
  QPointer<QDialog> target(dialog);
  // The QPointer turns the queued call into a no-op if the dialog is deleted before it runs.
  QMetaObject::invokeMethod(
      dialog, [target, action] {
        if (!target) return;
        // Keys go to the focus widget of the active window; the offscreen platform does
        // not activate a dialog by itself.
        QApplication::setActiveWindow(target);
        action(target);
      },
      Qt::QueuedConnection);
  // Returning false lets the Show event reach the dialog as normal.
  return false;
}

Windows::Windows() {
  // Each test starts from nothing remembered (window geometry, columns, folders).
  gui::GuiSettings().clear();
  // The forms are built on the fixture's ui member.
  gui::CreateForms(ui);
}

Windows::~Windows() {
  // A test that ends with the manager open must not leave the main window refusing to go.
  if (gui::Form_Manager != nullptr && gui::Form_Manager->isVisible()) gui::Form_Manager->FormClose();
  AspiStop();
  gui::DestroyForms();
}

void PickFile(QDialog* fileDialog, const std::string& path) {
  // selectFile() leaves the name box alone while it has the focus, so type into it.
  auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  // Without the name box the dialog is rejected, so ChooseFile returns instead of waiting forever.
  if (name == nullptr) {
    fileDialog->reject();
    return;
  }
  name->setText(QString::fromStdString(path));
  // accept() takes the typed path as the chosen file.
  fileDialog->accept();
}

// Turns off real device discovery, serves the given files as emulated disks and records their
// commands so WriteCommands can count them; OpenManagerOn calls it before the forms are created.
void UseEmulatedDisks(const std::vector<std::string>& files) {
  ScsiLayerOptions options;
  options.discoverRealDevices = false;
  options.emulatedDiskFiles = files;
  options.recordEmulatedCommands = true;
  SetScsiLayerOptions(options);
}

void ShowMainWindow() {
  gui::Form_Main->show();
  gui::Form_Main->FormShow();
}

void OpenManager() {
  gui::Form_Manager->show();
  gui::Form_Manager->FormShow();
}

// Order: disk options, forms, main window, manager; the returned Windows tears all of it down when
// destroyed.
std::unique_ptr<Windows> OpenManagerOn(CopierDiskAtZero& disk) {
  UseEmulatedDisks({disk.Disk().Location()});
  auto windows = std::make_unique<Windows>();
  ShowMainWindow();
  OpenManager();
  return windows;
}

// Reposts itself to the event loop until ready() holds or turnsLeft reaches zero, then runs action
// either way, so action must check the state itself. With turnsLeft 2, ready is checked at most
// three times: at 2 and 1 it reposts, and at 0 the action runs.
void PostWhen(std::function<bool()> ready, std::function<void()> action, int turnsLeft) {
  QMetaObject::invokeMethod(
      qApp,
      [ready = std::move(ready), action = std::move(action), turnsLeft]() mutable {
        if (ready() || turnsLeft <= 0) {
          action();
        } else {
          PostWhen(std::move(ready), std::move(action), turnsLeft - 1);
        }
      },
      Qt::QueuedConnection);
}

// Null when no device sits at that address or it is not an emulated disk.
EmulatedDisk* LayerDisk(int adapter, int target, int lun) {
  return dynamic_cast<EmulatedDisk*>(ScsiDeviceTable().Find(adapter, target, lun));
}

int WriteCommands(EmulatedDisk* disk) {
  int writes = 0;
  // -1 for a null disk keeps "no disk" apart from "no writes".
  if (disk == nullptr) return -1;
  for (const RecordedCommand& command : disk->Commands()) {
    // Empty command blocks are skipped; a command counts when its first byte is 0x2A.
    if (!command.cdb.empty() && command.cdb[0] == 0x2A) ++writes;
  }
  return writes;
}

PartitionEntry EntryOnDisk(CopierDiskAtZero& disk, int n) {
  LayoutBlock block;
  // Reads LayoutBlock::kSectors sectors starting at sector 0 into the block.
  const std::vector<uint8_t> bytes = disk.Read(0, LayoutBlock::kSectors);
  std::copy(bytes.begin(), bytes.end(), block.bytes.begin());
  // An absent entry comes back as a default-constructed PartitionEntry.
  return block.Entry(n).value_or(PartitionEntry{});
}

// Returns a new disk of the given sector count, already formatted with options.
std::unique_ptr<CopierDiskAtZero> MakeCopierDisk(uint64_t sectors, FormatOptions options) {
  auto disk = std::make_unique<CopierDiskAtZero>(sectors);
  disk->Format(options);
  return disk;
}

}  // namespace imgmgr::testing
