/*
 * Runs the main window. It starts the SCSI layer once the window is up, lists the host adapters
 * that report at least one device as a row of checkable buttons, and shows each device of the
 * chosen adapter as a button in a three-column grid. Selections write the adapter, target and LUN
 * into the global SelectedDevice. Target and LUN come from two hidden lists kept in step with the
 * button indexes. The Image Manager button runs Form_Manager in a nested event loop with the
 * controls disabled, and closing is refused while it is open. Rescan and the retry prompt stop and
 * restart the layer before listing again.
 */
#include "gui/form_main.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QBoxLayout>
#include <QFileInfo>
#include <QGridLayout>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <algorithm>

#include "gui/access_keys.h"
#include "gui/form_manager.h"
#include "gui/forms.h"
#include "gui/qt_ui.h"
#include "copier/catalogue.h"
#include "manager/device_list.h"
#include "scsi/aspi.h"
#include "scsi/emulated_disk.h"
#include "scsi/scsi_layer.h"
#include "scsi/transport.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr::gui {

// The current choice of adapter, target and LUN. SelectHost, BTN_Host_0Click and SelectTarget
// write it.
SelectedDeviceAddress SelectedDevice;

namespace {

// Disk buttons: their usual width, and the widest name they show before shortening it.
constexpr int kTargetButtonWidth = 136;
constexpr int kLongestDiskNameWidth = 360;

constexpr int kClientWidth = 457;
constexpr int kClientHeight = 477;
// Ten minutes in milliseconds. It serves as the hint style's hide delay and as each disk button's
// tooltip duration.
constexpr int kHintHidePauseMs = 600000;

QString Text(int id) { return QString::fromUtf8(MessageText(id)); }

constexpr uint32_t kMbRetryCancel = 0x05;

// "MODEL, capacity" from a device's hint: its inquiry line (vendor, product, revision), or
// the file name of an emulated disk, and the capacity's value.
QString DiskName(const ListedDevice& device) {
  const QStringList lines = QString::fromUtf8(device.description).split(QLatin1Char('\n'));
  QString model = lines.size() > 1 ? lines[1].simplified() : QString();
  // For an emulated disk with a non-empty location, the file's name replaces the inquiry model.
  if (const ScsiDevice* found = ScsiDeviceTable().Find(device.adapter, device.target, device.lun)) {
    if (dynamic_cast<const EmulatedDisk*>(found) != nullptr && !found->Location().empty()) {
      model = QFileInfo(QString::fromStdString(found->Location())).fileName();
    }
  }
  QString capacity;
  if (lines.size() > 2) {
    const qsizetype open = lines[2].indexOf(QLatin1Char('['));
    const qsizetype close = lines[2].lastIndexOf(QLatin1Char(']'));
    // Takes the text between the first '[' and the last ']'. If either bracket is missing, or they
    // are reversed, the capacity stays empty.
    if (open >= 0 && close > open) capacity = lines[2].mid(open + 1, close - open - 1);
  }
  // Either part may be missing. When both are empty, the result is an empty string.
  if (capacity.isEmpty()) return model;
  return model.isEmpty() ? capacity : model + QStringLiteral(", ") + capacity;
}

// Hints appear at once and stay up to ten minutes, so that the device description can be
// read at leisure.
class HintStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // A zero wake delay shows hints at once, and the long fall-asleep delay keeps them up.
    if (hint == SH_ToolTip_WakeUpDelay) return 0;
    if (hint == SH_ToolTip_FallAsleepDelay) return kHintHidePauseMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

void InstallHintPauses() {
  // An installed HintStyle is not wrapped again, so repeated calls never stack proxies. The new
  // proxy is built on the current style's name, so the look stays the same.
  if (dynamic_cast<HintStyle*>(QApplication::style()) != nullptr) return;
  QApplication::setStyle(new HintStyle(QApplication::style()->name()));
}

}  // namespace

TForm_Main::TForm_Main(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      startScsiLayer([] { return StartScsiLayerReportingProblems(); }),
      recogniseDisk([](uint8_t adapter, uint8_t target, uint8_t lun) { return RecogniseDisk(adapter, target, lun); }) {
  setObjectName(QStringLiteral("Form_Main"));
  BuildControls();
  FormCreate();
}

TForm_Main::~TForm_Main() {
  // Stops the layer only when FormShow marked it started and FormClose has not already stopped it.
  if (layerStarted_) AspiStop();
}

void TForm_Main::BuildControls() {
  setFixedSize(kClientWidth, kClientHeight);

  GroupBox_Host = new QGroupBox(this);
  GroupBox_Host->setObjectName(QStringLiteral("GroupBox_Host"));
  GroupBox_Host->setGeometry(8, 6, 441, 104);
  // However many adapters carry a copier disk, each has its button: the strip scrolls.
  hostArea_ = new QScrollArea(GroupBox_Host);
  hostArea_->setGeometry(4, 18, 433, 82);
  hostArea_->setFrameShape(QFrame::NoFrame);
  hostArea_->setWidgetResizable(true);
  hostArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  hostStrip_ = new QWidget();
  auto* hostRow = new QHBoxLayout(hostStrip_);
  hostRow->setContentsMargins(2, 0, 2, 0);
  // The trailing stretch keeps the buttons packed to the left. HostButton inserts new buttons in
  // front of it.
  hostRow->addStretch(1);
  hostArea_->setWidget(hostStrip_);
  hostGroup_ = new QButtonGroup(this);
  hostGroup_->setExclusive(true);
  // Creates kHostButtons hidden buttons up front. HostButton adds more on demand.
  for (int i = 0; i < kHostButtons; ++i) HostButton(i);

  GroupBox_Target = new QGroupBox(this);
  GroupBox_Target->setObjectName(QStringLiteral("GroupBox_Target"));
  GroupBox_Target->setGeometry(8, 116, 441, 280);
  // Every disk of the adapter has its button, however many: the grid scrolls.
  targetArea_ = new QScrollArea(GroupBox_Target);
  targetArea_->setGeometry(4, 18, 433, 258);
  targetArea_->setFrameShape(QFrame::NoFrame);
  targetArea_->setWidgetResizable(true);
  targetArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  targetGrid_ = new QWidget();
  auto* grid = new QGridLayout(targetGrid_);
  grid->setContentsMargins(2, 2, 2, 2);
  grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  targetArea_->setWidget(targetGrid_);
  targetGroup_ = new QButtonGroup(this);
  targetGroup_->setExclusive(true);
  for (int i = 0; i < kTargetButtons; ++i) TargetButton(i);

  // These lists are never shown. Row i holds the target and LUN of disk button i.
  ListBox_Target = new QListWidget(this);
  ListBox_Target->setObjectName(QStringLiteral("ListBox_Target"));
  ListBox_Target->hide();
  ListBox_Lun = new QListWidget(this);
  ListBox_Lun->setObjectName(QStringLiteral("ListBox_Lun"));
  ListBox_Lun->hide();

  Image_Main = new QLabel(this);
  Image_Main->setObjectName(QStringLiteral("Image_Main"));
  Image_Main->setGeometry(40, 406, 32, 32);
  // The filter lets the hidden debug toggle see mouse presses on the icon.
  Image_Main->installEventFilter(this);

  Label_Version = new QLabel(this);
  Label_Version->setObjectName(QStringLiteral("Label_Version"));
  Label_Version->move(40, 442);

  Label_Debug = new QLabel(QStringLiteral("Debug On"), this);
  Label_Debug->setObjectName(QStringLiteral("Label_Debug"));
  Label_Debug->move(40, 458);
  Label_Debug->setAutoFillBackground(true);
  QPalette debugPalette = Label_Debug->palette();
  debugPalette.setColor(QPalette::Window, Qt::yellow);
  debugPalette.setColor(QPalette::WindowText, Qt::black);
  Label_Debug->setPalette(debugPalette);
  Label_Debug->hide();

  BTN_ImageManager = new QPushButton(this);
  BTN_ImageManager->setObjectName(QStringLiteral("BTN_ImageManager"));
  BTN_ImageManager->setGeometry(180, 418, 150, 34);
  BTN_ImageManager->setAutoDefault(true);
  connect(BTN_ImageManager, &QPushButton::clicked, this, &TForm_Main::BTN_ImageManagerClick);

  BTN_Rescan = new QPushButton(this);
  BTN_Rescan->setObjectName(QStringLiteral("BTN_Rescan"));
  BTN_Rescan->setGeometry(84, 418, 90, 34);
  connect(BTN_Rescan, &QPushButton::clicked, this, &TForm_Main::Rescan);
  // F5 follows the Rescan button's enabled state, so it does nothing while the controls are
  // disabled.
  auto* rescanKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(rescanKey, &QShortcut::activated, this, [this] {
    if (BTN_Rescan->isEnabled()) Rescan();
  });

  BTN_Exit = new QPushButton(this);
  BTN_Exit->setObjectName(QStringLiteral("BTN_Exit"));
  BTN_Exit->setGeometry(342, 418, 100, 34);
  BTN_Exit->setAutoDefault(true);
  connect(BTN_Exit, &QPushButton::clicked, this, &TForm_Main::BTN_ExitClick);
}

QToolButton* TForm_Main::HostButton(int index) {
  // Creates buttons until the index exists, and returns existing ones untouched. A new button's
  // tag is its index until ListHosts replaces it with an adapter number.
  while (hostButtons.size() <= index) {
    const int i = static_cast<int>(hostButtons.size());
    auto* button = new QToolButton(hostStrip_);
    button->setObjectName(QStringLiteral("BTN_Host_%1").arg(i));
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIcon(HostGlyph());
    button->setIconSize(QSize(32, 32));
    button->setMinimumSize(100, 72);
    button->setProperty("tag", i);
    button->hide();
    hostGroup_->addButton(button);
    // The handler receives the clicked button itself, so one slot serves them all.
    connect(button, &QToolButton::clicked, this, [this, button] { BTN_Host_0Click(button); });
    // Before the closing stretch, so that the buttons stay in order from the left.
    auto* row = static_cast<QHBoxLayout*>(hostStrip_->layout());
    row->insertWidget(row->count() - 1, button);
    hostButtons << button;
  }
  return hostButtons[index];
}

QToolButton* TForm_Main::TargetButton(int index) {
  // Grows on demand like HostButton. Only new buttons are configured here, while ListDevices sets
  // their captions.
  while (targetButtons.size() <= index) {
    const int i = static_cast<int>(targetButtons.size());
    auto* button = new QToolButton(targetGrid_);
    button->setObjectName(QStringLiteral("BTN_Target_%1").arg(i));
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIcon(DiskGlyph());
    button->setIconSize(QSize(32, 32));
    button->setMinimumSize(132, 84);
    button->setMaximumWidth(kTargetButtonWidth);
    button->setProperty("tag", i);
    button->setToolTipDuration(kHintHidePauseMs);
    // The filter lets Enter on a disk button open it.
    button->installEventFilter(this);
    button->hide();
    targetGroup_->addButton(button);
    connect(button, &QToolButton::clicked, this, [this, button] { BTN_Target_0Click(button); });
    // Three columns. Example: index 4 goes to row 4/3 = 1, column 4%3 = 1.
    static_cast<QGridLayout*>(targetGrid_->layout())->addWidget(button, i / 3, i % 3);
    targetButtons << button;
  }
  return targetButtons[index];
}

void TForm_Main::FitCommandButtons() {
  // The buttons keep their usual widths and grow with a larger font, from the right edge.
  int right = kClientWidth - 15;
  // Each button's width is its usual width or its size hint, whichever is larger. Its height is at
  // least 34 pixels and centred on the 34-pixel row at y 418. The next button ends 12 pixels
  // further left. Example: an Exit hint of 90 keeps 100, so x = 442 - 100 = 342, and the next
  // right edge is 230.
  for (auto [button, width] : {std::pair<QPushButton*, int>{BTN_Exit, 100}, {BTN_ImageManager, 150}, {BTN_Rescan, 80}}) {
    const int fitted = std::max(width, button->sizeHint().width());
    const int height = std::max(34, button->sizeHint().height());
    button->setGeometry(right - fitted, 418 + (34 - height) / 2, fitted, height);
    right -= fitted + 12;
  }
}

void TForm_Main::FormCreate() {
  std::string version;
  // The version text comes from the running executable's file.
  FileVersionText(QCoreApplication::applicationFilePath().toStdString(), version, nullptr);
  Label_Version->setText(QString::fromStdString(version));
  Label_Version->adjustSize();
  Label_Debug->adjustSize();
  // Both labels sit centred under the icon.
  const int iconCentre = Image_Main->x() + Image_Main->width() / 2;
  Label_Version->move(iconCentre - Label_Version->width() / 2, Label_Version->y());
  Label_Debug->move(iconCentre - Label_Debug->width() / 2, Label_Debug->y());

  // A wait cursor shows during font and style setup, and is restored after InstallHintPauses.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QFont windowFont = font();
  windowFont.setFamilies({QString::fromStdString(UiFontName()), CjkFallbackFamily()});
  setFont(windowFont);

  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  const QIcon icon = QApplication::windowIcon();
  setWindowIcon(icon);
  Image_Main->setPixmap(icon.pixmap(32, 32));

  GroupBox_Host->setTitle(Text(msg::kHostCard));
  GroupBox_Target->setTitle(Text(msg::kTargetDevice));
  BTN_Exit->setText(Text(msg::kExit));
  BTN_ImageManager->setText(Text(msg::kManageImagesButton));
  BTN_Rescan->setText(Text(msg::kRefresh));
  // Fitting runs after the captions are set, because the size hints depend on the text.
  FitCommandButtons();
  for (QAbstractButton* button : {static_cast<QAbstractButton*>(BTN_ImageManager), static_cast<QAbstractButton*>(BTN_Exit),
                                  static_cast<QAbstractButton*>(BTN_Rescan)}) {
    button->setAccessibleName(PlainCaption(button->text()));
  }

  InstallHintPauses();
  QApplication::restoreOverrideCursor();

  // Centred on the desktop.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    // Moves the window so its centre lands on the centre of the primary screen's available area.
    move(desktop.center() - rect().center());
  }
}

void TForm_Main::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The SCSI layer starts once the window is up and the message loop runs, so that a
  // failure can close the window and end the program.
  if (!showQueued_) {
    // showQueued_ allows one queued call however many show events arrive. FormShow also guards
    // itself with shownOnce_.
    showQueued_ = true;
    QMetaObject::invokeMethod(this, &TForm_Main::FormShow, Qt::QueuedConnection);
  }
}

void TForm_Main::FormShow() {
  if (shownOnce_) return;
  shownOnce_ = true;
  // Set before the attempt, so even a failed start is stopped by FormClose or the destructor.
  layerStarted_ = true;
  // A result of zero or less counts as failure: the error is shown and the window closes.
  if (startScsiLayer() <= 0) {
    ShowMessageBox(MessageText(msg::kSystemError), MessageText(msg::kError), kFlagsError);
    close();
    return;
  }
  FindDisks();
}

bool TForm_Main::ListHosts() {
  const int count = HostAdapterCount();
  // Every host button is hidden first, so adapters that no longer report devices drop out.
  for (QToolButton* button : hostButtons) button->hide();
  int shown = 0;
  for (int adapter = 0; adapter < count; ++adapter) {
    // ListDevices also fills the disk grid, so after this loop the grid shows the last adapter
    // listed. FindDisks then corrects it with SelectHost(0).
    if (ListDevices(adapter) <= 0) continue;
    QToolButton* host = HostButton(shown++);
    const QString name = QString::fromStdString(HostAdapterName(adapter));
    host->setText(name);
    host->setAccessibleName(name);
    // The tag now holds the adapter number, which can differ from the button's position. Example:
    // if adapter 0 reports no devices, button 0 carries adapter 1.
    host->setProperty("tag", adapter);
    host->show();
  }
  return shown > 0;
}

bool TForm_Main::FindDisks() {
  // Repeats until some adapter reports a device. Any answer other than Retry closes the window.
  while (!ListHosts()) {
    // Nothing found: the user may attach or power on the copier and look again.
    const int answer = ShowMessageBox(MessageText(msg::kNoDuplicator), MessageText(msg::kError), kMbIconStop | kMbRetryCancel);
    if (answer != kIdRetry) {
      close();
      return false;
    }
    // The layer is restarted before each new listing.
    AspiStop();
    if (startScsiLayer() <= 0) {
      ShowMessageBox(MessageText(msg::kSystemError), MessageText(msg::kError), kFlagsError);
      close();
      return false;
    }
  }
  // The first visible host button is chosen, and this fills the grid with its disks.
  SelectHost(0);
  // The keyboard starts on the first disk: Enter opens it.
  TargetButton(0)->setFocus(Qt::OtherFocusReason);
  return true;
}

void TForm_Main::Rescan() {
  // Does nothing while the Image Manager is open.
  if (Form_Manager != nullptr && Form_Manager->ManagerOpen()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  AspiStop();
  const bool started = startScsiLayer() > 0;
  QApplication::restoreOverrideCursor();
  if (!started) {
    ShowMessageBox(MessageText(msg::kSystemError), MessageText(msg::kError), kFlagsError);
    close();
    return;
  }
  FindDisks();
}

int TForm_Main::ListDevices(int adapter) {
  // The lists and names are cleared so their indexes start at 0, in step with the buttons.
  ListBox_Target->clear();
  ListBox_Lun->clear();
  diskNames_.clear();
  // Qualified so that the library's listing is called, not this method.
  const std::vector<ListedDevice> devices = imgmgr::ListDevices(adapter, recogniseDisk);
  int n = 0;
  for (const ListedDevice& device : devices) {
    ListBox_Target->addItem(QString::number(device.target));
    ListBox_Lun->addItem(QString::number(device.lun));
    QToolButton* button = TargetButton(n);
    const QString caption = QString::fromUtf8(device.caption);
    const QString name = DiskName(device);
    diskNames_ << name;
    // The caption, and below it which disk this is: two disks of one kind differ here. The
    // button grows with a larger font; only a very long name is shortened in its middle
    // (the hint holds the whole description).
    const QString shown = button->fontMetrics().elidedText(name, Qt::ElideMiddle, kLongestDiskNameWidth);
    button->setText(caption + QLatin1Char('\n') + shown);
    // The maximum width grows to the size hint, so the text is not cut, and it never drops below
    // the usual width.
    button->setMaximumWidth(std::max(kTargetButtonWidth, button->sizeHint().width()));
    button->setToolTip(QString::fromUtf8(device.description));
    button->setAccessibleName(caption + QStringLiteral(", ") + name);
    button->show();
    ++n;
  }
  // Each listing selects its first disk.
  if (n > 0) SelectTarget(0);
  // Buttons left over from a longer listing are hidden.
  for (int i = n; i < targetButtons.size(); ++i) targetButtons[i]->hide();
  return n;
}

QString TForm_Main::SelectedDiskName() const {
  // Returns the name of the first checked, visible button. It returns an empty string when there
  // is none, or when there are fewer names than buttons.
  for (int i = 0; i < targetButtons.size() && i < diskNames_.size(); ++i) {
    if (targetButtons[i]->isChecked() && !targetButtons[i]->isHidden()) return diskNames_[i];
  }
  return {};
}

void TForm_Main::SelectHost(int index) {
  // The index is a button's position. The button's tag gives the adapter.
  if (index < 0 || index >= hostButtons.size()) return;
  QToolButton* button = hostButtons[index];
  SelectedDevice.adapter = button->property("tag").toInt();
  button->setChecked(true);
  ListDevices(SelectedDevice.adapter);
  // Image Manager is enabled only when at least one disk button is shown.
  BTN_ImageManager->setEnabled(!TargetButton(0)->isHidden());
}

void TForm_Main::BTN_Host_0Click(QToolButton* button) {
  // The same steps as SelectHost, for the clicked button.
  SelectedDevice.adapter = button->property("tag").toInt();
  button->setChecked(true);
  ListDevices(SelectedDevice.adapter);
  BTN_ImageManager->setEnabled(!TargetButton(0)->isHidden());
}

void TForm_Main::SelectTarget(int index) {
  // Checked against both hidden lists and the buttons, so an index beyond any of them changes
  // nothing.
  if (index < 0 || index >= ListBox_Target->count() || index >= targetButtons.size()) return;
  SelectedDevice.target = ListBox_Target->item(index)->text().toInt();
  SelectedDevice.lun = ListBox_Lun->item(index)->text().toInt();
  targetButtons[index]->setChecked(true);
}

void TForm_Main::BTN_Target_0Click(QToolButton* button) { SelectTarget(button->property("tag").toInt()); }

void TForm_Main::SetControlsEnabled(bool enabled) {
  GroupBox_Host->setEnabled(enabled);
  GroupBox_Target->setEnabled(enabled);
  // Even when enabling, Image Manager stays off if no disk is listed.
  BTN_ImageManager->setEnabled(enabled && !TargetButton(0)->isHidden());
  BTN_Exit->setEnabled(enabled);
  BTN_Rescan->setEnabled(enabled);
}

void TForm_Main::BTN_ImageManagerClick() {
  setCursor(Qt::WaitCursor);
  SetControlsEnabled(false);
  Form_Manager->show();
  Form_Manager->FormShow();
  // The main window waits here while the Image Manager runs; its events, and every
  // command's, are served by this loop.
  while (Form_Manager->ManagerOpen()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // Reached once ManagerOpen turns false. The manager window is then closed.
  Form_Manager->close();
  unsetCursor();
}

void TForm_Main::BTN_ExitClick() { close(); }

void TForm_Main::closeEvent(QCloseEvent* event) {
  // Closing is refused while the Image Manager is open.
  if (Form_Manager != nullptr && Form_Manager->ManagerOpen()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TForm_Main::FormClose() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (layerStarted_) AspiStop();
  // Cleared so the destructor does not stop the layer a second time.
  layerStarted_ = false;
  QApplication::restoreOverrideCursor();
}

void TForm_Main::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A font change refits the command buttons to their new size hints.
  if (event->type() == QEvent::FontChange) FitCommandButtons();
  if (event->type() != QEvent::WindowStateChange || Form_Manager == nullptr || !Form_Manager->ManagerOpen()) return;
  // The Image Manager goes down and comes back with the application.
  if (isMinimized()) {
    // Minimising hides the manager window, and any other state change shows it again.
    Form_Manager->hide();
  } else {
    Form_Manager->show();
  }
}

bool TForm_Main::eventFilter(QObject* watched, QEvent* event) {
  // Enter on a disk button chooses that disk and opens it.
  if (event->type() == QEvent::KeyPress && targetButtons.contains(static_cast<QToolButton*>(watched))) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      auto* button = static_cast<QToolButton*>(watched);
      BTN_Target_0Click(button);
      // With no disk listed, Enter only selects the button. Either way the key is consumed.
      if (BTN_ImageManager->isEnabled()) BTN_ImageManager->click();
      return true;
    }
  }
  if (watched == Image_Main && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The press is not consumed. It goes on to the base filter.
    Image_MainMouseDown(mouse->button(), mouse->modifiers());
  }
  return QWidget::eventFilter(watched, event);
}

void TForm_Main::Image_MainMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
  // Requires the right button with Shift, Ctrl and Alt all held. Other modifiers held as well do
  // not prevent it.
  if (button != Qt::RightButton || (modifiers & all) != all) return;
  const bool show = Label_Debug->isHidden();
  Label_Debug->setVisible(show);
  // The manager's verify box is shown or hidden together with the debug label.
  if (Form_Manager != nullptr) Form_Manager->CheckBox_Verify->setVisible(show);
}

void TForm_Main::keyPressEvent(QKeyEvent* event) {
  // Exit is the window's cancel button.
  if (event->key() == Qt::Key_Escape && BTN_Exit->isEnabled()) {
    BTN_Exit->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace imgmgr::gui
