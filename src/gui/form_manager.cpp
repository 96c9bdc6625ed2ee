#include "gui/form_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <limits>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "gui/copy_animation.h"
#include "gui/form_edit.h"
#include "gui/form_main.h"
#include "gui/forms.h"
#include "gui/qt_ui.h"
#include "manager/image_commands.h"
#include "manager/transfer_progress.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"

namespace imgmgr::gui {

namespace {

constexpr int kClientWidth = 545;
constexpr int kClientHeight = 411;

QString Text(int id) { return QString::fromUtf8(MessageText(id)); }

QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  return button;
}

QFrame* MakePanel(QWidget* parent, const char* name, const QRect& geometry) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setGeometry(geometry);
  return panel;
}

QProgressBar* MakeGauge(QWidget* parent, const char* name, const QRect& geometry, const QColor& colour) {
  auto* gauge = new QProgressBar(parent);
  gauge->setObjectName(QString::fromLatin1(name));
  gauge->setGeometry(geometry);
  QPalette palette = gauge->palette();
  palette.setColor(QPalette::Highlight, colour);
  gauge->setPalette(palette);
  gauge->setRange(0, 0);
  gauge->setValue(0);
  gauge->setRange(0, 100);
  return gauge;
}

// A gauge of 64-bit values on the toolkit's int gauge: large spans are scaled down.
void SetGauge(QProgressBar* bar, const Gauge& gauge) {
  const int64_t span = gauge.max > gauge.min ? gauge.max - gauge.min : 0;
  const int64_t done = std::clamp<int64_t>(gauge.position - gauge.min, 0, span);
  int64_t scale = 1;
  while (span / scale > std::numeric_limits<int>::max()) scale *= 2;
  bar->setRange(0, static_cast<int>(span / scale));
  bar->setValue(static_cast<int>(done / scale));
}

}  // namespace

TForm_Manager::TForm_Manager(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("Form_Manager"));
  BuildControls();
  FormCreate();
}

TForm_Manager::~TForm_Manager() = default;

void TForm_Manager::BuildControls() {
  setFixedSize(kClientWidth, kClientHeight);

  Panel_Editor = MakePanel(this, "Panel_Editor", QRect(0, 0, kClientWidth, 40));
  Panel_Editor->setFrameShape(QFrame::StyledPanel);
  BTN_ImageInfo = MakeButton(Panel_Editor, "BTN_ImageInfo", QRect(6, 6, 150, 28));
  BTN_EditTitle = MakeButton(Panel_Editor, "BTN_EditTitle", QRect(160, 6, 120, 28));
  BTN_Refresh = MakeButton(Panel_Editor, "BTN_Refresh", QRect(330, 6, 100, 28));
  BTN_Close = MakeButton(Panel_Editor, "BTN_Close", QRect(436, 6, 102, 28));
  connect(BTN_ImageInfo, &QPushButton::clicked, this, &TForm_Manager::BTN_ImageInfoClick);
  connect(BTN_EditTitle, &QPushButton::clicked, this, &TForm_Manager::BTN_EditTitleClick);
  connect(BTN_Refresh, &QPushButton::clicked, this, &TForm_Manager::BTN_RefreshClick);
  connect(BTN_Close, &QPushButton::clicked, this, &TForm_Manager::BTN_CloseClick);

  ListView_Partitions = new QTableWidget(0, kColumns, this);
  ListView_Partitions->setObjectName(QStringLiteral("ListView_Partitions"));
  ListView_Partitions->setGeometry(4, 44, kClientWidth - 8, 228);
  ListView_Partitions->setShowGrid(true);
  ListView_Partitions->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView_Partitions->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView_Partitions->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView_Partitions->verticalHeader()->hide();
  ListView_Partitions->verticalHeader()->setDefaultSectionSize(20);
  ListView_Partitions->horizontalHeader()->setHighlightSections(false);
  // The comment column is kept to a sliver, as the copier's own tools show it.
  ListView_Partitions->horizontalHeader()->setMinimumSectionSize(2);
  ListView_Partitions->setWordWrap(false);
  for (int column = kVisibleColumns; column < kColumns; ++column) ListView_Partitions->setColumnHidden(column, true);
  const int widths[kVisibleColumns] = {70, 96, 78, 100, 84, 84, 2};
  for (int column = 0; column < kVisibleColumns; ++column) ListView_Partitions->setColumnWidth(column, widths[column]);
  ListView_Partitions->installEventFilter(this);
  connect(ListView_Partitions->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) {
            if (!selected.isEmpty()) {
              ListView_PartitionsSelectItem(selected.indexes().front().row());
            } else if (SelectedRow() < 0) {
              ThePartitionCatalogue().Select(-1);  // the commands then find no row
            }
          });
  connect(ListView_Partitions, &QTableWidget::cellDoubleClicked, this, [this] { BTN_EditTitleClick(); });

  StatusBar_File = new QStatusBar(this);
  StatusBar_File->setObjectName(QStringLiteral("StatusBar_File"));
  StatusBar_File->setGeometry(0, 274, kClientWidth, 22);
  StatusBar_File->setSizeGripEnabled(false);
  StatusBar_Panel0 = new QLabel(StatusBar_File);
  StatusBar_Panel0->setObjectName(QStringLiteral("StatusBar_Panel0"));
  StatusBar_File->addWidget(StatusBar_Panel0, 1);

  Panel_Control = MakePanel(this, "Panel_Control", QRect(0, 298, kClientWidth, kClientHeight - 298));
  Panel_BTN = MakePanel(Panel_Control, "Panel_BTN", QRect(0, 0, 340, Panel_Control->height()));
  BTN_Load_RUR = MakeButton(Panel_BTN, "BTN_Load_RUR", QRect(6, 2, 162, 26));
  BTN_Load_ISO = MakeButton(Panel_BTN, "BTN_Load_ISO", QRect(6, 30, 162, 26));
  BTN_Load_DVM = MakeButton(Panel_BTN, "BTN_Load_DVM", QRect(6, 58, 162, 26));
  BTN_Export_RUR = MakeButton(Panel_BTN, "BTN_Export_RUR", QRect(172, 2, 162, 26));
  BTN_Export_ISO = MakeButton(Panel_BTN, "BTN_Export_ISO", QRect(172, 30, 162, 26));
  BTN_Export_DVM = MakeButton(Panel_BTN, "BTN_Export_DVM", QRect(172, 58, 162, 26));
  BTN_Delete = MakeButton(Panel_BTN, "BTN_Delete", QRect(6, 86, 162, 24));
  Label_PartSize = new QLabel(Panel_BTN);
  Label_PartSize->setObjectName(QStringLiteral("Label_PartSize"));
  Label_PartSize->setGeometry(176, 86, 160, 24);
  connect(BTN_Load_RUR, &QPushButton::clicked, this, &TForm_Manager::BTN_Load_RURClick);
  connect(BTN_Load_ISO, &QPushButton::clicked, this, &TForm_Manager::BTN_Load_ISOClick);
  connect(BTN_Load_DVM, &QPushButton::clicked, this, &TForm_Manager::BTN_Load_DVMClick);
  connect(BTN_Export_RUR, &QPushButton::clicked, this, &TForm_Manager::BTN_Export_RURClick);
  connect(BTN_Export_ISO, &QPushButton::clicked, this, &TForm_Manager::BTN_Export_ISOClick);
  connect(BTN_Export_DVM, &QPushButton::clicked, this, &TForm_Manager::BTN_Export_DVMClick);
  connect(BTN_Delete, &QPushButton::clicked, this, &TForm_Manager::BTN_DeleteClick);

  CheckBox_Verify = new QCheckBox(Panel_Control);
  CheckBox_Verify->setObjectName(QStringLiteral("CheckBox_Verify"));
  CheckBox_Verify->setGeometry(428, 82, 112, 24);
  CheckBox_Verify->hide();

  Panel_Progress = MakePanel(Panel_Control, "Panel_Progress", QRect(4, 0, 420, Panel_Control->height()));
  PercentBar_Track = MakeGauge(Panel_Progress, "PercentBar_Track", QRect(6, 6, 300, 18), QColor(0x00, 0x00, 0x80));
  Label_Tracks = new QLabel(Panel_Progress);
  Label_Tracks->setObjectName(QStringLiteral("Label_Tracks"));
  Label_Tracks->setGeometry(314, 6, 100, 18);
  PercentBar_Progress =
      MakeGauge(Panel_Progress, "PercentBar_Progress", QRect(6, 32, 300, 18), QColor(0x00, 0x00, 0xFF));
  Label_Remain = new QLabel(Panel_Progress);
  Label_Remain->setObjectName(QStringLiteral("Label_Remain"));
  Label_Remain->setGeometry(314, 32, 104, 18);
  BTN_Abort = MakeButton(Panel_Progress, "BTN_Abort", QRect(6, 62, 110, 30));
  connect(BTN_Abort, &QPushButton::clicked, this, &TForm_Manager::BTN_AbortClick);

  Animate_Copy = new CopyAnimation(Panel_Control);
  Animate_Copy->setGeometry(428, 8, 112, 62);

  Timer_Remain = new QTimer(this);
  Timer_Remain->setObjectName(QStringLiteral("Timer_Remain"));
  Timer_Remain->setInterval(1000);
  connect(Timer_Remain, &QTimer::timeout, this, &TForm_Manager::Timer_RemainTimer);
}

void TForm_Manager::FormCreate() {
  QFont windowFont = font();
  windowFont.setFamilies({QString::fromStdString(UiFontName()), CjkFallbackFamily()});
  setFont(windowFont);

  setWindowTitle(Text(msg::kManageImages));
  BTN_Refresh->setText(Text(msg::kRefresh));
  BTN_Delete->setText(Text(msg::kDeleteImage));
  BTN_Close->setText(Text(msg::kClose));
  BTN_Load_RUR->setText(Text(msg::kLoadRurButton));
  BTN_Load_DVM->setText(Text(msg::kLoadDvmButton));
  BTN_Load_ISO->setText(Text(msg::kLoadIsoButton));
  BTN_Export_RUR->setText(Text(msg::kExportRurButton));
  BTN_Export_ISO->setText(Text(msg::kExportIsoButton));
  BTN_Export_DVM->setText(Text(msg::kExportDvmButton));
  BTN_ImageInfo->setText(Text(msg::kImageInformationButton));
  BTN_EditTitle->setText(Text(msg::kEditTitleButton));
  CheckBox_Verify->setText(Text(msg::kVerifyData));
  ListView_Partitions->setHorizontalHeaderLabels(
      {Text(msg::kIndexColumn), Text(msg::kUsedStatusColumn), Text(msg::kSizeColumn), Text(msg::kTitle), Text(msg::kSubtitle1), Text(msg::kSubtitle2), Text(msg::kComment)});
  Label_Tracks->setText(Text(msg::kTracks));
  BTN_Abort->setText(Text(msg::kAbort));
  Label_PartSize->clear();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    move(desktop.center() - rect().center());
  }
  SetBusy(false, false);
}

// ---- Idle and transfer states ----

void TForm_Manager::SetBusy(bool busy, bool showVerify) {
  busy_ = busy;
  ListView_Partitions->setEnabled(!busy);
  Panel_BTN->setEnabled(!busy);
  BTN_ImageInfo->setEnabled(!busy);
  BTN_EditTitle->setEnabled(!busy);
  BTN_Refresh->setEnabled(!busy);
  BTN_Close->setVisible(!busy);
  Panel_BTN->setVisible(!busy);
  Panel_Progress->setVisible(busy);
  StatusBar_File->setVisible(busy);
  if (busy) {
    Animate_Copy->Play();
  } else {
    Animate_Copy->Stop();
  }
  Animate_Copy->setVisible(busy);
  CheckBox_Verify->setVisible(showVerify);
  Label_Remain->clear();
  Label_Tracks->clear();
  Label_Remain->setVisible(busy);
  Label_Tracks->setVisible(busy);
  Label_PartSize->setVisible(!busy);
}

void TForm_Manager::LockMainWindow(bool enabled) {
  if (Form_Main != nullptr) Form_Main->SetControlsEnabled(enabled);
}

void TForm_Manager::ShowFileName(const QString& name) { StatusBar_Panel0->setText(name); }
void TForm_Manager::ShowTrackGauge(const Gauge& gauge) { SetGauge(PercentBar_Track, gauge); }
void TForm_Manager::ShowTracksText(const QString& text) { Label_Tracks->setText(text); }
void TForm_Manager::ShowProgressGauge(const Gauge& gauge) { SetGauge(PercentBar_Progress, gauge); }
void TForm_Manager::ShowRemainText(const QString& text) { Label_Remain->setText(text); }

void TForm_Manager::EnableRemainTimer(bool enabled) {
  if (enabled) {
    Timer_Remain->start();
  } else {
    Timer_Remain->stop();
  }
}

bool TForm_Manager::VerifyChecked() const { return CheckBox_Verify->isChecked(); }

void TForm_Manager::Timer_RemainTimer() { Progress().TimerTick(); }

void TForm_Manager::BTN_AbortClick() { imgmgr::BTN_AbortClick(); }

// ---- The partition list ----

void TForm_Manager::ClearRows() { ListView_Partitions->setRowCount(0); }

int TForm_Manager::AddRow(const QStringList& cells, int slotCount) {
  const int row = ListView_Partitions->rowCount();
  ListView_Partitions->insertRow(row);
  for (int column = 0; column < kColumns; ++column) {
    auto* item = new QTableWidgetItem(column < cells.size() ? cells[column] : QString());
    if (column == 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ListView_Partitions->setItem(row, column, item);
  }
  ListView_Partitions->item(row, 0)->setData(Qt::UserRole, slotCount);
  return row;
}

void TForm_Manager::RemoveRow(int row) { ListView_Partitions->removeRow(row); }

void TForm_Manager::SelectRow(int row) {
  if (row < 0 || row >= ListView_Partitions->rowCount()) {
    ListView_Partitions->clearSelection();
    return;
  }
  ListView_Partitions->selectRow(row);
}

void TForm_Manager::SetRowTitles(int row, const QStringList& titles) {
  if (row < 0 || row >= ListView_Partitions->rowCount()) return;
  ListView_Partitions->setUpdatesEnabled(false);
  for (int i = 0; i < 4 && i < titles.size(); ++i) ListView_Partitions->item(row, 3 + i)->setText(titles[i]);
  ListView_Partitions->setUpdatesEnabled(true);
}

int TForm_Manager::SelectedRow() const {
  const QModelIndexList rows = ListView_Partitions->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

QString TForm_Manager::SubItem(int row, int index) const {
  const QTableWidgetItem* item = ListView_Partitions->item(row, index + 1);
  return item ? item->text() : QString();
}

int TForm_Manager::RowCount() const { return ListView_Partitions->rowCount(); }

int TForm_Manager::RowData(int row) const {
  const QTableWidgetItem* item = ListView_Partitions->item(row, 0);
  return item ? item->data(Qt::UserRole).toInt() : 0;
}

void TForm_Manager::SetPartSizeLabel(const QString& text) {
  Label_PartSize->setText(text);
  Label_PartSize->show();
}

void TForm_Manager::ShowDvmButtons(bool shown) {
  BTN_Load_DVM->setVisible(shown);
  BTN_Export_DVM->setVisible(shown);
}

bool TForm_Manager::ReadLayout(int selectIndex) {
  Catalogue& catalogue = ThePartitionCatalogue();
  catalogue.Disk().SetAddress(SelectedDevice.Address());
  Label_PartSize->hide();
  const bool recognised = catalogue.ReadLayout(selectIndex);
  ShowCatalogue();
  return recognised;
}

void TForm_Manager::ShowCatalogue() {
  Catalogue& catalogue = ThePartitionCatalogue();
  // A reading that failed left the catalogue's rows as they were, so showing them again
  // keeps the list; the label follows every reading.
  ListView_Partitions->setUpdatesEnabled(false);
  {
    // Filling the list is not a selection by the user.
    const QSignalBlocker blocker(ListView_Partitions->selectionModel());
    ClearRows();
    for (const PartitionRow& row : catalogue.Rows()) {
      QStringList cells{DiskText(row.caption)};
      for (const std::string& sub : row.SubItems()) cells << DiskText(sub);
      AddRow(cells, row.slotCount);
    }
  }
  ListView_Partitions->setUpdatesEnabled(true);
  if (catalogue.Label().visible) {
    SetPartSizeLabel(QString::fromStdString(catalogue.Label().text));
  } else {
    Label_PartSize->hide();
  }
  ShowDvmButtons(catalogue.DvmCommandsShown());
  // Selecting the row runs the selection handler, which sets the commands.
  SelectRow(catalogue.SelectedIndex());
}

// ---- Window events ----

void TForm_Manager::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The layout is read once the window is on screen, so that the user sees it fill.
  QMetaObject::invokeMethod(this, &TForm_Manager::FormShow, Qt::QueuedConnection);
}

void TForm_Manager::FormShow() {
  if (managerOpen_ || !isVisible()) return;
  Form_Edit->SetMaxLengths(13, 16, 16, 128);
  LockMainWindow(false);
  std::string error;
  diskLock_ = LockDiskAt(SelectedDevice.Address(), DiskLockMode::Exclusive, error);
  if (!diskLock_) {
    // Another program works on this disk: the window shows nothing of it and closes
    // (hidden first, so that the show event's own call does not ask a second time).
    hide();
    ShowMessageBox(error, MessageText(msg::kError), kFlagsError);
    FormClose();
    return;
  }
  managerOpen_ = true;
  if (!ReadLayout(0)) managerOpen_ = false;
}

void TForm_Manager::closeEvent(QCloseEvent* event) {
  // Nothing may close the window under a running transfer.
  if (busy_) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TForm_Manager::FormClose() {
  managerOpen_ = false;
  diskLock_.reset();
  LockMainWindow(true);
}

void TForm_Manager::reject() {
  // Esc presses Close, and only while Close is there to press.
  if (BTN_Close->isVisible() && BTN_Close->isEnabled()) BTN_Close->click();
}

void TForm_Manager::BTN_CloseClick() { close(); }

bool TForm_Manager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListView_Partitions && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) ListView_PartitionsKeyPress(13);
  }
  return QDialog::eventFilter(watched, event);
}

void TForm_Manager::keyPressEvent(QKeyEvent* event) {
  // Enter is no shortcut for any of the window's buttons.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm_Manager::ListView_PartitionsKeyPress(int key) {
  if (key == 13) BTN_EditTitleClick();
}

// ---- Commands ----

void TForm_Manager::BTN_RefreshClick() {
  Ui().SetCursor(Cursor::Hourglass);
  Panel_Editor->setEnabled(false);
  Panel_BTN->setEnabled(false);
  ListView_Partitions->setEnabled(false);
  RefreshList(ThePartitionCatalogue());
  ShowCatalogue();
  Panel_Editor->setEnabled(true);
  Panel_BTN->setEnabled(true);
  ListView_Partitions->setEnabled(true);
  Ui().SetCursor(Cursor::Default);
}

}  // namespace imgmgr::gui
