/*
 * Adapts the program's message-box, file-dialog, cursor and progress calls to Qt widgets. QtUi
 * needs Attach to be called before it can find the main and Image Manager windows; until then
 * every progress call does nothing and dialogs fall back to whatever window Qt reports. Each
 * message box and file dialog finds its parent through DialogOwner. While it waits for the user, a
 * ClockPause stops the manager's transfer clock and any busy cursor is swapped for an arrow, and
 * both are put back once the dialog closes. The free helpers turn the pipe-separated filters,
 * extensions and flag words into Qt's forms.
 */
#include "gui/qt_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QMessageBox>
#include <QPushButton>
#include <QStringDecoder>

#include "gui/form_main.h"
#include "gui/form_manager.h"
#include "gui/forms.h"

namespace imgmgr::gui {

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A transfer's clocks stand still while a modal box or dialog waits for the user.
class ClockPause {
 public:
  // A null manager makes the pause do nothing, so callers can pass manager_ before Attach without
  // checking.
  explicit ClockPause(TForm_Manager* manager) : manager_(manager) {
    if (manager_) manager_->PauseClock();
  }
  ~ClockPause() {
    if (manager_) manager_->ResumeClock();
  }
  ClockPause(const ClockPause&) = delete;
  ClockPause& operator=(const ClockPause&) = delete;

 private:
  // Not owned; the window must outlive the pause, which holds only for the length of one dialog
  // call.
  TForm_Manager* manager_;
};

}  // namespace

// Reads the text as description|pattern pairs and joins them with ";;". For example,
// "Images|*.rur;*.iso" becomes "Images (*.rur *.iso)". An odd trailing part is dropped.
QString QtFileFilter(std::string_view filter) {
  const QStringList parts = FromUtf8(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // Qt reads the patterns from the parentheses of the description; the platform filter
    // carries them separately, separated by semicolons.
    QString patterns = parts[i + 1].trimmed();
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // The description is kept as it is only when it already shows the converted patterns in
    // parentheses. Otherwise the patterns are appended, so that Qt still filters.
    if (!description.contains(QLatin1Char('(')) || !description.contains(patterns)) {
      description += QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    filters << description;
  }
  // Text with no '|' at all, such as "All (*)", is passed through unchanged as a single filter.
  if (filters.isEmpty() && !parts.isEmpty() && !parts.front().isEmpty()) filters << parts.front();
  return filters.join(QStringLiteral(";;"));
}

// Keeps what follows the last dot. "*.*" gives "*", which is cleared, so a wildcard never becomes
// a suffix. Text without a dot is kept whole unless it holds '*'.
QString DefaultSuffix(std::string_view defaultExtension) {
  QString suffix = FromUtf8(defaultExtension);
  const qsizetype dot = suffix.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) suffix = suffix.mid(dot + 1);
  if (suffix.contains(QLatin1Char('*'))) suffix.clear();
  return suffix;
}

std::unique_ptr<QMessageBox> MakeMessageBox(std::string_view text, std::string_view caption, uint32_t flags,
                                            QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setObjectName(QStringLiteral("MessageBox"));
  box->setWindowTitle(FromUtf8(caption));
  // Plain text, so that angle brackets in disk titles or paths are shown literally and not read as
  // markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(FromUtf8(text));
  box->setWindowModality(Qt::ApplicationModal);

  // The icon comes from the masked icon bits, and any value not listed gives no icon.
  switch (flags & kMbIconMask) {
    case kMbIconStop: box->setIcon(QMessageBox::Critical); break;
    case kMbIconQuestion: box->setIcon(QMessageBox::Question); break;
    case 0x30: box->setIcon(QMessageBox::Warning); break;
    case kMbIconInformation: box->setIcon(QMessageBox::Information); break;
    default: box->setIcon(QMessageBox::NoIcon); break;
  }

  QList<QMessageBox::StandardButton> buttons;
  // The order in each list matters: the default-button index below counts positions in it, and the
  // escape button is its last entry.
  switch (flags & kMbButtonMask) {
    case kMbOkCancel: buttons = {QMessageBox::Ok, QMessageBox::Cancel}; break;
    case 0x03: buttons = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}; break;
    case kMbYesNo: buttons = {QMessageBox::Yes, QMessageBox::No}; break;
    case 0x05: buttons = {QMessageBox::Retry, QMessageBox::Cancel}; break;
    default: buttons = {QMessageBox::Ok}; break;
  }
  for (QMessageBox::StandardButton button : buttons) box->addButton(button);

  // Bits 8..11 choose the default button by position.
  const qsizetype defaultIndex = static_cast<qsizetype>((flags >> 8) & 0x0F);
  // With 0x100 set, (0x100 >> 8) & 0x0F is 1, so the second button is the default. An index past
  // the end, such as 2 with two buttons, falls back to the first.
  box->setDefaultButton(buttons[defaultIndex < buttons.size() ? defaultIndex : 0]);
  // Closing the box without a button counts as the last, "negative" button (Cancel or No),
  // or OK when that is the only one.
  box->setEscapeButton(box->button(buttons.back()));
  return box;
}

// A box closed in a way that yields no standard button answers kIdCancel, so callers never treat
// it as consent.
int PressedButtonId(const QMessageBox& box) {
  QAbstractButton* clicked = box.clickedButton();
  switch (clicked ? box.standardButton(clicked) : QMessageBox::NoButton) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Cancel: return kIdCancel;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    case QMessageBox::Retry: return kIdRetry;
    default: break;
  }
  return kIdCancel;
}

QString DiskText(const std::string& bytes) {
  // Stateless, so an invalid sequence sets hasError for this text alone.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // Any invalid byte switches the whole text to Latin-1. Each byte maps to one character there, so
  // nothing is dropped.
  if (decoder.hasError()) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return text;
}

void QtUi::Attach(TForm_Main* main, TForm_Manager* manager) {
  main_ = main;
  manager_ = manager;
}

// Preference order: a modal widget already open (so a box stacks on a dialog), then the visible
// Image Manager window, then the active window, then the main window, which is null before Attach.
QWidget* QtUi::DialogOwner() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (manager_ && manager_->isVisible()) return manager_;
  if (QWidget* active = QApplication::activeWindow()) return active;
  return main_;
}

int QtUi::MessageBox(std::string_view text, std::string_view caption, uint32_t flags) {
  return MessageBoxWithNotes(text, caption, flags, MessageNotes{});
}

int QtUi::MessageBoxWithNotes(std::string_view text, std::string_view caption, uint32_t flags,
                              const MessageNotes& notes) {
  std::unique_ptr<QMessageBox> box = MakeMessageBox(text, caption, flags, DialogOwner());
  QStringList second;
  // The reason and the detail are combined into one informative text, one per line.
  if (!notes.reason.empty()) second << FromUtf8(notes.reason);
  // A question that destroys an image names the image it is about.
  if (manager_ != nullptr) {
    // The manager matches the box's main text, so this applies only to questions it recognises.
    const QString detail = manager_->QuestionDetail(FromUtf8(text));
    if (!detail.isEmpty()) second << detail;
  }
  if (!second.isEmpty()) box->setInformativeText(second.join(QLatin1Char('\n')));
  QStringList details;
  for (const std::string& detail : notes.details) details << FromUtf8(detail);
  if (!details.isEmpty()) box->setDetailedText(details.join(QStringLiteral("\n\n")));
  // Declared after the box is built, so the clock stops just before exec and resumes when the
  // function returns.
  const ClockPause pause(manager_);
  // An hourglass set by the command that asks would hide the arrow the user needs.
  const bool overridden = QApplication::overrideCursor() != nullptr;
  // This pushes an arrow over the existing override, and the restore pops only that arrow. The
  // caller's hourglass is back when the box closes.
  if (overridden) QApplication::setOverrideCursor(Qt::ArrowCursor);
  box->exec();
  if (overridden) QApplication::restoreOverrideCursor();
  return PressedButtonId(*box);
}

void QtUi::BringToFront() {
  if (!main_) return;
  if (main_->isMinimized()) main_->showNormal();
  // The manager window is raised in preference to the main window whenever it is visible. The main
  // window is restored first so that its child window can come up.
  QWidget* front = manager_ && manager_->isVisible() ? static_cast<QWidget*>(manager_) : main_;
  if (front->isMinimized()) front->showNormal();
  front->raise();
  front->activateWindow();
}

std::optional<std::string> QtUi::ChooseFile(const FileDialogRequest& request) {
  const bool open = request.kind == FileDialogRequest::Kind::Open;
  QFileDialog dialog(DialogOwner());
  dialog.setObjectName(open ? QStringLiteral("OpenDialog") : QStringLiteral("SaveDialog"));
  dialog.setNameFilter(QtFileFilter(request.filter));
  dialog.setDefaultSuffix(DefaultSuffix(request.defaultExtension));
  if (open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Clearing this option makes Qt ask before overwriting an existing file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  }
  // Each kind of file dialog opens in the folder it was last left in.
  const QString folderKey = QStringLiteral("folders/%1-%2")
                                .arg(open ? QStringLiteral("open") : QStringLiteral("save"),
                                     DefaultSuffix(request.defaultExtension));
  // Keyed by dialog kind and suffix, for example "folders/save-iso", so that saving ISO files and
  // opening RUR files each remember their own folder. A stored folder that has since gone is
  // ignored.
  QSettings settings = GuiSettings();
  const QString folder = settings.value(folderKey).toString();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) dialog.setDirectory(folder);
  const ClockPause pause(manager_);
  const bool overridden = QApplication::overrideCursor() != nullptr;
  if (overridden) QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int result = dialog.exec();
  if (overridden) QApplication::restoreOverrideCursor();
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().front();
  // Only an accepted choice updates the remembered folder; a cancelled dialog leaves the setting
  // untouched.
  settings.setValue(folderKey, QFileInfo(chosen).absolutePath());
  return chosen.toStdString();
}

// Runs pending events from inside long operations so that the windows repaint and clicks reach
// them. Handlers can run re-entrantly during this call.
void QtUi::ProcessPendingMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtUi::SetCursor(Cursor cursor) {
  // Only one override level is kept: a second hourglass replaces the top cursor instead of
  // stacking on it.
  if (cursor == Cursor::Hourglass) {
    if (QApplication::overrideCursor()) {
      QApplication::changeOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    return;
  }
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void QtUi::ShowBusy(bool busy, bool showVerify) {
  if (manager_) manager_->SetBusy(busy, showVerify);
}

void QtUi::ShowFileName(std::string_view name) {
  if (manager_) manager_->ShowFileName(FromUtf8(name));
}

void QtUi::ShowTrackGauge(const Gauge& gauge) {
  if (manager_) manager_->ShowTrackGauge(gauge);
}

void QtUi::ShowTracksText(std::string_view text) {
  if (manager_) manager_->ShowTracksText(FromUtf8(text));
}

void QtUi::ShowProgressGauge(const Gauge& gauge) {
  if (manager_) manager_->ShowProgressGauge(gauge);
}

void QtUi::ShowRemainText(std::string_view text) {
  if (manager_) manager_->ShowRemainText(FromUtf8(text));
}

void QtUi::EnableRemainTimer(bool enabled) {
  if (manager_) manager_->EnableRemainTimer(enabled);
}

// Without an attached manager, verification is never requested.
bool QtUi::VerifyRequested() { return manager_ && manager_->VerifyChecked(); }
// Hidden, not visible: the box counts as shown while its window is minimised too.
bool QtUi::VerifyBoxShown() { return manager_ && manager_->CheckBox_Verify && !manager_->CheckBox_Verify->isHidden(); }

}  // namespace imgmgr::gui
