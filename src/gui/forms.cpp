/*
 * Holds the three process-wide window pointers and the helpers the windows share: settings
 * storage, capacity and row texts, the read-only test, SCSI start-up reporting, and opening the
 * manager with a file after a delay. CreateForms must run before any helper that reaches a window,
 * and DestroyForms sets every pointer back to null.
 */
#include "gui/forms.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "gui/form_edit.h"
#include "gui/form_main.h"
#include "gui/form_manager.h"
#include "gui/qt_ui.h"
#include "scsi/aspi.h"
#include "scsi/emulated_disk.h"
#include "scsi/sg_device.h"
#include "scsi/transport.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"

namespace imgmgr::gui {

TForm_Main* Form_Main = nullptr;
TForm_Manager* Form_Manager = nullptr;
TForm_Edit* Form_Edit = nullptr;

// A language column of 2 picks the Japanese face; every other value gets the Traditional Chinese
// one.
QString CjkFallbackFamily() {
  // Titles written by the copier are Traditional Chinese more often than not, so that face
  // also backs the English texts.
  return LanguageColumn(LocalePrimaryLanguage(), LocaleSubLanguage()) == 2 ? QStringLiteral("Noto Sans CJK JP")
                                                                           : QStringLiteral("Noto Sans CJK TC");
}

QSettings GuiSettings() { return QSettings(QStringLiteral("imgmgr"), QStringLiteral("image-manager")); }

// Units are binary, with one decimal kept: 6,710,886 sectors are 3,435,973,632 bytes, just under
// 3.2 GiB, printed as "3.2 GB"; 1,331,200 sectors give "650.0 MB".
QString CapacityText(uint64_t sectors) {
  const double bytes = static_cast<double>(sectors) * 512.0;
  if (bytes >= 1024.0 * 1024.0 * 1024.0) return QStringLiteral("%1 GB").arg(bytes / (1024.0 * 1024.0 * 1024.0), 0, 'f', 1);
  return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
}

// A null lookup, or a device of neither kind, falls through to false, so the disk counts as
// writable.
bool DiskOpenedReadOnly(const DeviceAddress& address) {
  ScsiDevice* device = ScsiDeviceTable().Find(address.adapter, address.target, address.lun);
  if (auto* sg = dynamic_cast<SgDevice*>(device)) return sg->ReadOnly();
  if (auto* emulated = dynamic_cast<EmulatedDisk*>(device)) return emulated->ReadOnly();
  return false;
}

QString ReadOnlyText() { return QStringLiteral("Read-only disk: loads, deletions and title changes are off."); }

// Each problem goes to stderr as it is found and is joined by newlines into one box, shown only
// when something failed; the adapter count is returned either way.
int StartScsiLayerReportingProblems() {
  const int adapters = AspiStart();
  std::string problems;
  for (const std::string& problem : ScsiStartProblems()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    problems += (problems.empty() ? "" : "\n") + problem;
  }
  if (!problems.empty()) ShowMessageBox(problems, MessageText(msg::kError), kFlagsError);
  return adapters;
}

QString RowName(const PartitionRow& row) {
  const QString title = row.title.empty() ? QStringLiteral("(no title)") : DiskText(row.title);
  const QString size = row.size.empty() ? CapacityText(row.sectors) : DiskText(row.size);
  return QStringLiteral("Partition %1 \u2014 %2, %3").arg(DiskText(row.caption), title, size);
}

QString LoadIntoWhichRowText(const QString& path) {
  return QStringLiteral("Load %1 into which partition?").arg(QFileInfo(path).fileName());
}

QString PendingLoadText(const QString& path) {
  return QStringLiteral("Ready to load %1: select a row, then press its Load button.")
      .arg(QFileInfo(path).fileName());
}

// Form_Main as the timer's context drops the call if that window is destroyed. The file is made
// pending before the click, so it is already set when the manager opens.
void OpenManagerWithFile(const QString& path) {
  QTimer::singleShot(0, Form_Main, [path] {
    if (Form_Main == nullptr || !Form_Main->isVisible()) return;
    // Still starting (or a question is open): look again shortly.
    if (QApplication::activeModalWidget() != nullptr || !Form_Main->BTN_ImageManager->isEnabled()) {
      // Polls every 100 ms until no modal box is open and the button is enabled, and stops once
      // the main window is hidden.
      if (!Form_Main->isHidden()) QTimer::singleShot(100, Form_Main, [path] { OpenManagerWithFile(path); });
      return;
    }
    Form_Manager->SetPendingLoad(path);
    Form_Main->BTN_ImageManager->click();
  });
}

// The font is set first, so every window built afterwards inherits it. The manager is parented to
// the main window, and the editor to the manager.
void CreateForms(QtUi& ui) {
  QFont font = QApplication::font();
  font.setFamilies({QString::fromStdString(UiFontName()), CjkFallbackFamily()});
  QApplication::setFont(font);

  Form_Main = new TForm_Main();
  Form_Manager = new TForm_Manager(Form_Main);
  Form_Edit = new TForm_Edit(Form_Manager);
  ui.Attach(Form_Main, Form_Manager);
  SetUi(&ui);
}

void DestroyForms() {
  SetUi(nullptr);
  // The other two are owned by the main window.
  delete Form_Main;
  Form_Main = nullptr;
  Form_Manager = nullptr;
  Form_Edit = nullptr;
}

}  // namespace imgmgr::gui
