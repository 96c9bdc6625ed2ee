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
#include <QToolButton>
#include <algorithm>

#include "gui/form_manager.h"
#include "gui/forms.h"
#include "gui/qt_ui.h"
#include "copier/catalogue.h"
#include "manager/device_list.h"
#include "scsi/aspi.h"
#include "scsi/scsi_layer.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr::gui {

SelectedDeviceAddress SelectedDevice;

namespace {

constexpr int kClientWidth = 457;
constexpr int kClientHeight = 477;
constexpr int kHintHidePauseMs = 600000;

QString Text(int id) { return QString::fromUtf8(MessageText(id)); }

// Hints appear at once and stay up to ten minutes, so that the device description can be
// read at leisure.
class HintStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return 0;
    if (hint == SH_ToolTip_FallAsleepDelay) return kHintHidePauseMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

void InstallHintPauses() {
  if (dynamic_cast<HintStyle*>(QApplication::style()) != nullptr) return;
  QApplication::setStyle(new HintStyle(QApplication::style()->name()));
}

}  // namespace

TForm_Main::TForm_Main(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      startScsiLayer([] { return AspiStart(); }),
      recogniseDisk([](uint8_t adapter, uint8_t target, uint8_t lun) { return RecogniseDisk(adapter, target, lun); }) {
  setObjectName(QStringLiteral("Form_Main"));
  BuildControls();
  FormCreate();
}

TForm_Main::~TForm_Main() {
  if (layerStarted_) AspiStop();
}

void TForm_Main::BuildControls() {
  setFixedSize(kClientWidth, kClientHeight);

  GroupBox_Host = new QGroupBox(this);
  GroupBox_Host->setObjectName(QStringLiteral("GroupBox_Host"));
  GroupBox_Host->setGeometry(8, 6, 441, 104);
  auto* hostGroup = new QButtonGroup(this);
  hostGroup->setExclusive(true);
  const QIcon hostGlyph = HostGlyph();
  for (int i = 0; i < kHostButtons; ++i) {
    auto* button = new QToolButton(GroupBox_Host);
    button->setObjectName(QStringLiteral("BTN_Host_%1").arg(i));
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIcon(hostGlyph);
    button->setIconSize(QSize(32, 32));
    button->setGeometry(10 + (i % 4) * 106, 22, 100, 72);
    button->setProperty("tag", i);
    button->hide();
    hostGroup->addButton(button);
    connect(button, &QToolButton::clicked, this, [this, button] { BTN_Host_0Click(button); });
    hostButtons << button;
  }

  GroupBox_Target = new QGroupBox(this);
  GroupBox_Target->setObjectName(QStringLiteral("GroupBox_Target"));
  GroupBox_Target->setGeometry(8, 116, 441, 280);
  auto* targetGroup = new QButtonGroup(this);
  targetGroup->setExclusive(true);
  const QIcon diskGlyph = DiskGlyph();
  for (int i = 0; i < kTargetButtons; ++i) {
    auto* button = new QToolButton(GroupBox_Target);
    button->setObjectName(QStringLiteral("BTN_Target_%1").arg(i));
    button->setAutoRaise(true);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIcon(diskGlyph);
    button->setIconSize(QSize(32, 32));
    button->setGeometry(10 + (i % 5) * 85, 22 + (i / 5) * 84, 80, 78);
    button->setProperty("tag", i);
    button->setToolTipDuration(kHintHidePauseMs);
    button->hide();
    targetGroup->addButton(button);
    connect(button, &QToolButton::clicked, this, [this, button] { BTN_Target_0Click(button); });
    targetButtons << button;
  }

  ListBox_Target = new QListWidget(this);
  ListBox_Target->setObjectName(QStringLiteral("ListBox_Target"));
  ListBox_Target->hide();
  ListBox_Lun = new QListWidget(this);
  ListBox_Lun->setObjectName(QStringLiteral("ListBox_Lun"));
  ListBox_Lun->hide();

  Image_Main = new QLabel(this);
  Image_Main->setObjectName(QStringLiteral("Image_Main"));
  Image_Main->setGeometry(40, 406, 32, 32);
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

  BTN_Exit = new QPushButton(this);
  BTN_Exit->setObjectName(QStringLiteral("BTN_Exit"));
  BTN_Exit->setGeometry(342, 418, 100, 34);
  BTN_Exit->setAutoDefault(true);
  connect(BTN_Exit, &QPushButton::clicked, this, &TForm_Main::BTN_ExitClick);
}

void TForm_Main::FormCreate() {
  std::string version;
  FileVersionText(QCoreApplication::applicationFilePath().toStdString(), version, nullptr);
  Label_Version->setText(QString::fromStdString(version));
  Label_Version->adjustSize();
  Label_Debug->adjustSize();
  // Both labels sit centred under the icon.
  const int iconCentre = Image_Main->x() + Image_Main->width() / 2;
  Label_Version->move(iconCentre - Label_Version->width() / 2, Label_Version->y());
  Label_Debug->move(iconCentre - Label_Debug->width() / 2, Label_Debug->y());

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

  InstallHintPauses();
  QApplication::restoreOverrideCursor();

  // Centred on the desktop.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    move(desktop.center() - rect().center());
  }
}

void TForm_Main::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The SCSI layer starts once the window is up and the message loop runs, so that a
  // failure can close the window and end the program.
  if (!showQueued_) {
    showQueued_ = true;
    QMetaObject::invokeMethod(this, &TForm_Main::FormShow, Qt::QueuedConnection);
  }
}

void TForm_Main::FormShow() {
  if (shownOnce_) return;
  shownOnce_ = true;
  layerStarted_ = true;
  if (startScsiLayer() <= 0) {
    ShowMessageBox(MessageText(msg::kSystemError), MessageText(msg::kError), kFlagsError);
    close();
    return;
  }
  const int count = HostAdapterCount();
  for (int i = 0; i < kHostButtonTable; ++i) hostButtons[i]->hide();
  QToolButton* host = hostButtons[0];
  for (int adapter = 0; adapter < std::min(count, kHostButtons); ++adapter) {
    if (ListDevices(adapter) > 0) {
      host->setText(QString::fromStdString(HostAdapterName(adapter)));
      host->show();
      host->setProperty("tag", adapter);
    }
  }
  if (!host->isHidden()) {
    SelectHost(0);
  } else {
    ShowMessageBox(MessageText(msg::kNoDuplicator), MessageText(msg::kError), kFlagsError);
    close();
  }
}

int TForm_Main::ListDevices(int adapter) {
  ListBox_Target->clear();
  ListBox_Lun->clear();
  const std::vector<ListedDevice> devices = imgmgr::ListDevices(adapter, recogniseDisk);
  int n = 0;
  for (const ListedDevice& device : devices) {
    if (n >= kTargetButtons) break;
    ListBox_Target->addItem(QString::number(device.target));
    ListBox_Lun->addItem(QString::number(device.lun));
    QToolButton* button = targetButtons[n];
    button->setText(QString::fromUtf8(device.caption));
    button->setToolTip(QString::fromUtf8(device.description));
    button->show();
    ++n;
  }
  if (n > 0) SelectTarget(0);
  for (int i = n; i < kTargetButtons; ++i) targetButtons[i]->hide();
  return n;
}

void TForm_Main::SelectHost(int index) {
  if (index < 0 || index >= hostButtons.size()) return;
  QToolButton* button = hostButtons[index];
  SelectedDevice.adapter = button->property("tag").toInt();
  button->setChecked(true);
  ListDevices(SelectedDevice.adapter);
  BTN_ImageManager->setEnabled(!targetButtons[0]->isHidden());
}

void TForm_Main::BTN_Host_0Click(QToolButton* button) {
  SelectedDevice.adapter = button->property("tag").toInt();
  button->setChecked(true);
  ListDevices(SelectedDevice.adapter);
  BTN_ImageManager->setEnabled(!targetButtons[0]->isHidden());
}

void TForm_Main::SelectTarget(int index) {
  if (index < 0 || index >= ListBox_Target->count() || index >= targetButtons.size()) return;
  SelectedDevice.target = ListBox_Target->item(index)->text().toInt();
  SelectedDevice.lun = ListBox_Lun->item(index)->text().toInt();
  targetButtons[index]->setChecked(true);
}

void TForm_Main::BTN_Target_0Click(QToolButton* button) { SelectTarget(button->property("tag").toInt()); }

void TForm_Main::SetControlsEnabled(bool enabled) {
  GroupBox_Host->setEnabled(enabled);
  GroupBox_Target->setEnabled(enabled);
  BTN_ImageManager->setEnabled(enabled);
  BTN_Exit->setEnabled(enabled);
}

void TForm_Main::BTN_ImageManagerClick() {
  setCursor(Qt::WaitCursor);
  SetControlsEnabled(false);
  Form_Manager->show();
  Form_Manager->FormShow();
  // The main window waits here while the Image Manager runs; its events, and every
  // command's, are served by this loop.
  while (Form_Manager->ManagerOpen()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  Form_Manager->close();
  unsetCursor();
}

void TForm_Main::BTN_ExitClick() { close(); }

void TForm_Main::closeEvent(QCloseEvent* event) {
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
  layerStarted_ = false;
  QApplication::restoreOverrideCursor();
}

void TForm_Main::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || Form_Manager == nullptr || !Form_Manager->ManagerOpen()) return;
  // The Image Manager goes down and comes back with the application.
  if (isMinimized()) {
    Form_Manager->hide();
  } else {
    Form_Manager->show();
  }
}

bool TForm_Main::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Image_Main && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    Image_MainMouseDown(mouse->button(), mouse->modifiers());
  }
  return QWidget::eventFilter(watched, event);
}

void TForm_Main::Image_MainMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
  if (button != Qt::RightButton || (modifiers & all) != all) return;
  const bool show = Label_Debug->isHidden();
  Label_Debug->setVisible(show);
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
