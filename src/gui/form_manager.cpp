/*
 * Runs the Manage Images dialog for the disk chosen in the main window. It shows a table of the
 * partition catalogue's rows, the load, export and delete commands under it, and a progress panel
 * that takes their place during a transfer. When it is shown it locks the disk exclusively, turns
 * off the main window's disk controls, opens the disk for writing, restores the saved geometry and
 * column widths, and reads the layout. Closing saves those settings, releases the lock and turns
 * the main window's controls back on. ReadLayout fills the catalogue, ShowCatalogue copies it into
 * the table and reselects its row, and ApplyWriteState turns off the commands that the layout,
 * read-only and selection state rule out. Dropped files are sent to the matching load button
 * through pendingLoad_.
 */
#include "gui/form_manager.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <limits>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "gui/access_keys.h"
#include "gui/copy_animation.h"
#include "gui/form_edit.h"
#include "gui/form_main.h"
#include "gui/forms.h"
#include "gui/qt_ui.h"
#include "manager/image_commands.h"
#include "manager/transfer_progress.h"
#include "scsi/scsi_layer.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "transfer/verify.h"

namespace imgmgr::gui {

namespace {

// The client size the dialog opens at; RestoreSettings may replace it with the saved geometry once
// the window is shown.
constexpr int kClientWidth = 545;
constexpr int kClientHeight = 411;

// Looks up a message by id with MessageText and converts it from UTF-8 for widget text.
QString Text(int id) { return QString::fromUtf8(MessageText(id)); }

QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  // No button is the dialog's default: Enter belongs to the list (the title editor).
  button->setAutoDefault(false);
  button->setGeometry(geometry);
  return button;
}

QFrame* MakePanel(QWidget* parent, const char* name, const QRect& geometry) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setGeometry(geometry);
  return panel;
}

// Builds a progress bar whose filled part takes the given colour through the palette's Highlight
// role. It leaves the bar at range 0 to 100 with value 0 until SetGauge rescales it.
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
  // An empty or inverted gauge (max not above min) has span 0, and the clamp then pins done to 0
  // as well, which gives an empty bar.
  const int64_t span = gauge.max > gauge.min ? gauge.max - gauge.min : 0;
  const int64_t done = std::clamp<int64_t>(gauge.position - gauge.min, 0, span);
  // The scale doubles until the span fits an int. For a span of 6,000,000,000 it goes 1, 2, 4,
  // giving a range of 1,500,000,000, and a position 3,000,000,000 past min shows as 750,000,000,
  // still half. Range and value are divided by the same scale, so the proportion holds.
  int64_t scale = 1;
  while (span / scale > std::numeric_limits<int>::max()) scale *= 2;
  bar->setRange(0, static_cast<int>(span / scale));
  bar->setValue(static_cast<int>(done / scale));
}

}  // namespace

// Under CustomizeWindowHint only the title and maximise hints are asked for, so no close button
// hint is given. Esc and the Close button reach closeEvent instead.
TForm_Manager::TForm_Manager(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint) {
  setObjectName(QStringLiteral("Form_Manager"));
  // The controls must exist before FormCreate, which sets their texts and calls SetBusy on them.
  BuildControls();
  FormCreate();
}

TForm_Manager::~TForm_Manager() = default;

void TForm_Manager::BuildControls() {
  // The window opens at its usual size and grows with the user: the list takes the room.
  resize(kClientWidth, kClientHeight);
  setSizeGripEnabled(true);
  // Drops on the window itself go to dragEnterEvent and dropEvent. Drops on the list's viewport
  // are caught earlier, in eventFilter.
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  Panel_Editor = MakePanel(this, "Panel_Editor", QRect());
  Panel_Editor->setFrameShape(QFrame::StyledPanel);
  BTN_ImageInfo = MakeButton(Panel_Editor, "BTN_ImageInfo", QRect());
  BTN_EditTitle = MakeButton(Panel_Editor, "BTN_EditTitle", QRect());
  BTN_Refresh = MakeButton(Panel_Editor, "BTN_Refresh", QRect());
  BTN_Close = MakeButton(Panel_Editor, "BTN_Close", QRect());
  auto* editorRow = new QHBoxLayout(Panel_Editor);
  editorRow->setContentsMargins(6, 4, 6, 4);
  editorRow->addWidget(BTN_ImageInfo);
  editorRow->addWidget(BTN_EditTitle);
  editorRow->addStretch(1);
  editorRow->addWidget(BTN_Refresh);
  editorRow->addWidget(BTN_Close);
  layout->addWidget(Panel_Editor);
  connect(BTN_ImageInfo, &QPushButton::clicked, this, &TForm_Manager::BTN_ImageInfoClick);
  connect(BTN_EditTitle, &QPushButton::clicked, this, &TForm_Manager::BTN_EditTitleClick);
  connect(BTN_Refresh, &QPushButton::clicked, this, &TForm_Manager::BTN_RefreshClick);
  connect(BTN_Close, &QPushButton::clicked, this, &TForm_Manager::BTN_CloseClick);

  // The columns from kVisibleColumns up to, but not including, kCapacityColumn are hidden. The
  // capacity column after them stays shown.
  ListView_Partitions = new QTableWidget(0, kColumns, this);
  ListView_Partitions->setObjectName(QStringLiteral("ListView_Partitions"));
  ListView_Partitions->setMinimumHeight(120);
  ListView_Partitions->setShowGrid(true);
  ListView_Partitions->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView_Partitions->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView_Partitions->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list for the commands; only the arrows move between rows.
  ListView_Partitions->setTabKeyNavigation(false);
  ListView_Partitions->verticalHeader()->hide();
  ListView_Partitions->verticalHeader()->setDefaultSectionSize(20);
  ListView_Partitions->horizontalHeader()->setHighlightSections(false);
  ListView_Partitions->horizontalHeader()->setStretchLastSection(false);
  ListView_Partitions->setWordWrap(false);
  for (int column = kVisibleColumns; column < kCapacityColumn; ++column) {
    ListView_Partitions->setColumnHidden(column, true);
  }
  // These are the starting widths and also the floor that FitColumns gives each column. A zero
  // entry leaves that column's width to the table. This list is what SaveSettings stores and
  // RestoreSettings reads back.
  baseWidths_ = {70, 96, 78, 100, 84, 84, 120, 0, 0, 0, 80};
  for (int column = 0; column < kColumns; ++column) {
    if (baseWidths_[column] > 0) ListView_Partitions->setColumnWidth(column, baseWidths_[column]);
  }
  // The filter on the table catches Return and Delete. The filter on the viewport catches resizes,
  // which refit the columns, and drags and drops onto rows.
  ListView_Partitions->installEventFilter(this);
  ListView_Partitions->viewport()->installEventFilter(this);
  ListView_Partitions->setAcceptDrops(true);
  ListView_Partitions->viewport()->setAcceptDrops(true);
  ListView_Partitions->setDragDropMode(QAbstractItemView::DropOnly);
  ListView_Partitions->setContextMenuPolicy(Qt::CustomContextMenu);
  Menu_Row = new QMenu(this);
  Menu_Row->setObjectName(QStringLiteral("Menu_Row"));
  // The right-click menu has a single action, verifying the row against a file.
  // ListView_PartitionsContextMenu opens it on the custom context-menu request.
  Action_VerifyAgainstFile = Menu_Row->addAction(QString::fromUtf8(kVerifyAgainstFileText));
  Action_VerifyAgainstFile->setObjectName(QStringLiteral("Action_VerifyAgainstFile"));
  connect(ListView_Partitions, &QWidget::customContextMenuRequested, this,
          &TForm_Manager::ListView_PartitionsContextMenu);
  connect(Action_VerifyAgainstFile, &QAction::triggered, this, &TForm_Manager::Action_VerifyAgainstFileClick);
  // A selected row's index goes to ListView_PartitionsSelectItem. When the selection empties and
  // no row is left selected, the catalogue's selection is cleared too, so its commands find no
  // row. The signal blockers in ReadLayout and ShowCatalogue keep their own clearing of the table
  // from reaching this handler.
  connect(ListView_Partitions->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) {
            if (!selected.isEmpty()) {
              ListView_PartitionsSelectItem(selected.indexes().front().row());
            } else if (SelectedRow() < 0) {
              ThePartitionCatalogue().Select(-1);  // the commands then find no row
            }
          });
  // A double-click on any cell edits the row's title, as Return does.
  connect(ListView_Partitions, &QTableWidget::cellDoubleClicked, this, [this] { BTN_EditTitleClick(); });
  // fitting_ is set while FitColumns sets widths, so only a resize made by the user is stored. The
  // comment column is left out because FitColumns sizes it from the room left over.
  connect(ListView_Partitions->horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int column, int, int width) {
            // A width the user set is the column's width from now on.
            if (!fitting_ && column != kCommentColumn && column < baseWidths_.size()) baseWidths_[column] = width;
          });
  layout->addWidget(ListView_Partitions, 1);

  // During a transfer the status bar shows the file name; when idle it shows the read-only notice
  // or the pending load. SetBusy and ApplyWriteState decide when it is visible.
  StatusBar_File = new QStatusBar(this);
  StatusBar_File->setObjectName(QStringLiteral("StatusBar_File"));
  StatusBar_File->setSizeGripEnabled(false);
  StatusBar_Panel0 = new QLabel(StatusBar_File);
  StatusBar_Panel0->setObjectName(QStringLiteral("StatusBar_Panel0"));
  StatusBar_File->addWidget(StatusBar_Panel0, 1);
  layout->addWidget(StatusBar_File);

  // The control panel holds the command grid (Panel_BTN) and the progress panel. SetBusy shows one
  // of them and hides the other.
  Panel_Control = MakePanel(this, "Panel_Control", QRect());
  auto* controlRow = new QHBoxLayout(Panel_Control);
  controlRow->setContentsMargins(4, 0, 4, 4);
  Panel_BTN = MakePanel(Panel_Control, "Panel_BTN", QRect());
  BTN_Load_RUR = MakeButton(Panel_BTN, "BTN_Load_RUR", QRect());
  BTN_Load_ISO = MakeButton(Panel_BTN, "BTN_Load_ISO", QRect());
  BTN_Load_DVM = MakeButton(Panel_BTN, "BTN_Load_DVM", QRect());
  BTN_Export_RUR = MakeButton(Panel_BTN, "BTN_Export_RUR", QRect());
  BTN_Export_ISO = MakeButton(Panel_BTN, "BTN_Export_ISO", QRect());
  BTN_Export_DVM = MakeButton(Panel_BTN, "BTN_Export_DVM", QRect());
  BTN_Delete = MakeButton(Panel_BTN, "BTN_Delete", QRect());
  Label_PartSize = new QLabel(Panel_BTN);
  Label_PartSize->setObjectName(QStringLiteral("Label_PartSize"));
  auto* buttonGrid = new QGridLayout(Panel_BTN);
  buttonGrid->setContentsMargins(2, 2, 2, 2);
  buttonGrid->setSpacing(2);
  buttonGrid->addWidget(BTN_Load_RUR, 0, 0);
  buttonGrid->addWidget(BTN_Load_ISO, 1, 0);
  buttonGrid->addWidget(BTN_Load_DVM, 2, 0);
  buttonGrid->addWidget(BTN_Export_RUR, 0, 1);
  buttonGrid->addWidget(BTN_Export_ISO, 1, 1);
  buttonGrid->addWidget(BTN_Export_DVM, 2, 1);
  buttonGrid->addWidget(BTN_Delete, 3, 0);
  buttonGrid->addWidget(Label_PartSize, 3, 1);
  // A hidden .DVM pair keeps its room, so that the panel does not jump between disks.
  for (QPushButton* button : {BTN_Load_DVM, BTN_Export_DVM}) {
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
  }
  controlRow->addWidget(Panel_BTN);
  connect(BTN_Load_RUR, &QPushButton::clicked, this, &TForm_Manager::BTN_Load_RURClick);
  connect(BTN_Load_ISO, &QPushButton::clicked, this, &TForm_Manager::BTN_Load_ISOClick);
  connect(BTN_Load_DVM, &QPushButton::clicked, this, &TForm_Manager::BTN_Load_DVMClick);
  connect(BTN_Export_RUR, &QPushButton::clicked, this, &TForm_Manager::BTN_Export_RURClick);
  connect(BTN_Export_ISO, &QPushButton::clicked, this, &TForm_Manager::BTN_Export_ISOClick);
  connect(BTN_Export_DVM, &QPushButton::clicked, this, &TForm_Manager::BTN_Export_DVMClick);
  connect(BTN_Delete, &QPushButton::clicked, this, &TForm_Manager::BTN_DeleteClick);

  Panel_Progress = MakePanel(Panel_Control, "Panel_Progress", QRect());
  // The track gauge sits on top and the overall progress gauge under it, each with its text label.
  // Abort and the rate label share the last row.
  PercentBar_Track = MakeGauge(Panel_Progress, "PercentBar_Track", QRect(), QColor(0x00, 0x00, 0x80));
  Label_Tracks = new QLabel(Panel_Progress);
  Label_Tracks->setObjectName(QStringLiteral("Label_Tracks"));
  PercentBar_Progress = MakeGauge(Panel_Progress, "PercentBar_Progress", QRect(), QColor(0x00, 0x00, 0xFF));
  Label_Remain = new QLabel(Panel_Progress);
  Label_Remain->setObjectName(QStringLiteral("Label_Remain"));
  Label_Rate = new QLabel(Panel_Progress);
  Label_Rate->setObjectName(QStringLiteral("Label_Rate"));
  BTN_Abort = MakeButton(Panel_Progress, "BTN_Abort", QRect());
  auto* progressGrid = new QGridLayout(Panel_Progress);
  progressGrid->setContentsMargins(2, 4, 2, 2);
  progressGrid->addWidget(PercentBar_Track, 0, 0);
  progressGrid->addWidget(Label_Tracks, 0, 1);
  progressGrid->addWidget(PercentBar_Progress, 1, 0);
  progressGrid->addWidget(Label_Remain, 1, 1);
  progressGrid->addWidget(BTN_Abort, 2, 0, Qt::AlignLeft);
  progressGrid->addWidget(Label_Rate, 2, 1);
  progressGrid->setColumnStretch(0, 1);
  connect(BTN_Abort, &QPushButton::clicked, this, &TForm_Manager::BTN_AbortClick);
  controlRow->addWidget(Panel_Progress, 1);

  auto* side = new QVBoxLayout();
  // The animation and the verify box keep their room while hidden, so the panel's layout does not
  // shift when a transfer starts or ends.
  Animate_Copy = new CopyAnimation(Panel_Control);
  Animate_Copy->setFixedSize(112, 62);
  CheckBox_Verify = new QCheckBox(Panel_Control);
  CheckBox_Verify->setObjectName(QStringLiteral("CheckBox_Verify"));
  CheckBox_Verify->hide();
  QSizePolicy verifyPolicy = CheckBox_Verify->sizePolicy();
  verifyPolicy.setRetainSizeWhenHidden(true);
  CheckBox_Verify->setSizePolicy(verifyPolicy);
  QSizePolicy animationPolicy = Animate_Copy->sizePolicy();
  animationPolicy.setRetainSizeWhenHidden(true);
  Animate_Copy->setSizePolicy(animationPolicy);
  side->addWidget(Animate_Copy);
  side->addStretch(1);
  side->addWidget(CheckBox_Verify);
  controlRow->addStretch(0);
  controlRow->addLayout(side);
  layout->addWidget(Panel_Control);

  // Tab walks from the list through the commands in the order they are read.
  setTabOrder(ListView_Partitions, BTN_Load_RUR);
  setTabOrder(BTN_Load_RUR, BTN_Load_ISO);
  setTabOrder(BTN_Load_ISO, BTN_Load_DVM);
  setTabOrder(BTN_Load_DVM, BTN_Export_RUR);
  setTabOrder(BTN_Export_RUR, BTN_Export_ISO);
  setTabOrder(BTN_Export_ISO, BTN_Export_DVM);
  setTabOrder(BTN_Export_DVM, BTN_Delete);
  setTabOrder(BTN_Delete, BTN_ImageInfo);
  setTabOrder(BTN_ImageInfo, BTN_EditTitle);
  setTabOrder(BTN_EditTitle, BTN_Refresh);
  setTabOrder(BTN_Refresh, BTN_Close);

  // The one-second timer drives the elapsed-time and rate display through Timer_RemainTimer.
  // EnableRemainTimer and the clock pause methods start and stop it.
  Timer_Remain = new QTimer(this);
  Timer_Remain->setObjectName(QStringLiteral("Timer_Remain"));
  Timer_Remain->setInterval(1000);
  connect(Timer_Remain, &QTimer::timeout, this, &TForm_Manager::Timer_RemainTimer);
}

void TForm_Manager::FormCreate() {
  // The UI font comes first, with a CJK family as the fallback for characters the UI font lacks.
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
  // The label list covers the first seven columns. The capacity column lies further along, so it
  // gets its header item separately below.
  ListView_Partitions->setHorizontalHeaderLabels(
      {Text(msg::kIndexColumn), Text(msg::kUsedStatusColumn), Text(msg::kSizeColumn), Text(msg::kTitle), Text(msg::kSubtitle1), Text(msg::kSubtitle2), Text(msg::kComment)});
  Label_Tracks->setText(Text(msg::kTracks));
  BTN_Abort->setText(Text(msg::kAbort));
  Label_PartSize->clear();
  auto* capacityHeader = new QTableWidgetItem(Text(msg::kCapacity));
  ListView_Partitions->setHorizontalHeaderItem(kCapacityColumn, capacityHeader);
  // Access keys are assigned first. The accessible names are then made from the resulting captions
  // through PlainCaption, for every button in the dialog, including ones not in this list.
  AssignAccessKeys({BTN_ImageInfo, BTN_EditTitle, BTN_Refresh, BTN_Close, BTN_Load_RUR, BTN_Load_ISO, BTN_Load_DVM,
                    BTN_Export_RUR, BTN_Export_ISO, BTN_Export_DVM, BTN_Delete, CheckBox_Verify, BTN_Abort});
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) button->setAccessibleName(PlainCaption(button->text()));
  ListView_Partitions->setAccessibleName(Text(msg::kManageImages));
  PercentBar_Track->setAccessibleName(Text(msg::kTracks));
  PercentBar_Progress->setAccessibleName(Text(msg::kSizeColumn));

  // Centres the window on the primary screen's available area. With no primary screen, the window
  // stays where the toolkit places it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    move(desktop.center() - rect().center());
  }
  // Starts in the idle state. wasBusy is false here, so SetBusy does not yet show the catalogue.
  SetBusy(false, false);
}

// ---- Idle and transfer states ----

void TForm_Manager::SetBusy(bool busy, bool showVerify) {
  // wasBusy tells the end of a transfer apart from repeated idle calls, so the catalogue is
  // redrawn only on that transition.
  const bool wasBusy = busy_;
  busy_ = busy;
  ListView_Partitions->setEnabled(!busy);
  Panel_BTN->setEnabled(!busy);
  BTN_ImageInfo->setEnabled(!busy);
  BTN_EditTitle->setEnabled(!busy);
  BTN_Refresh->setEnabled(!busy);
  // During a transfer Close is hidden rather than disabled, which also makes reject skip it.
  BTN_Close->setVisible(!busy);
  Panel_BTN->setVisible(!busy);
  Panel_Progress->setVisible(busy);
  // When idle, the status bar stays only for a pending load or a read-only disk; ApplyWriteState
  // then sets its text.
  StatusBar_File->setVisible(busy || !pendingLoad_.isEmpty() || readOnly_);
  if (busy) {
    Animate_Copy->Play();
  } else {
    Animate_Copy->Stop();
  }
  Animate_Copy->setVisible(busy);
  // The verify box follows showVerify alone, so a caller can show it in either state.
  CheckBox_Verify->setVisible(showVerify);
  // The text labels are emptied on every switch, so no figures from the last transfer remain.
  Label_Remain->clear();
  Label_Tracks->clear();
  Label_Rate->clear();
  Label_Remain->setVisible(busy);
  Label_Tracks->setVisible(busy);
  Label_PartSize->setVisible(!busy);
  // A transfer that ends has already rebuilt the catalogue when it leaves the busy state:
  // the list shows it before any closing message appears over it.
  if (wasBusy && !busy) {
    ShowCatalogue();
    ShowTitle();
    FocusList();
  }
}

// Turns the main window's disk-changing controls off while the manager works on the disk, and on
// again when it closes. It does nothing when there is no main window.
void TForm_Manager::LockMainWindow(bool enabled) {
  if (Form_Main != nullptr) Form_Main->SetControlsEnabled(enabled);
}

void TForm_Manager::ShowFileName(const QString& name) { StatusBar_Panel0->setText(name); }
void TForm_Manager::ShowTrackGauge(const Gauge& gauge) { SetGauge(PercentBar_Track, gauge); }
void TForm_Manager::ShowTracksText(const QString& text) { Label_Tracks->setText(text); }
void TForm_Manager::ShowProgressGauge(const Gauge& gauge) {
  SetGauge(PercentBar_Progress, gauge);
}
// The rate line is refreshed with each new remaining-time text, so it also updates between the
// timer's ticks.
void TForm_Manager::ShowRemainText(const QString& text) {
  Label_Remain->setText(text);
  ShowRate();
}

void TForm_Manager::EnableRemainTimer(bool enabled) {
  if (enabled) {
    Timer_Remain->start();
  } else {
    Timer_Remain->stop();
  }
}

bool TForm_Manager::VerifyChecked() const { return CheckBox_Verify->isChecked(); }

// Each tick lets the progress tracker advance its clock before the elapsed time and rate are
// redrawn.
void TForm_Manager::Timer_RemainTimer() {
  Progress().TimerTick();
  ShowRate();
}

// Elapsed time and rate beside the remaining time, as the command line shows them.
void TForm_Manager::ShowRate() {
  // Outside a transfer the rate label is hidden and left alone.
  if (!busy_) return;
  const int64_t elapsed = std::max<int64_t>(0, Progress().ElapsedSeconds());
  const uint64_t bytes = Progress().BytesMoved();
  // For example, 3725 seconds elapsed show as 01:02:05. With 745,000,000 bytes moved, the rate is
  // 745 / 3725 = 0.2 MB/s, in decimal megabytes with one decimal place. Hours are not wrapped, so
  // past 99 hours the field grows wider.
  QString text = QStringLiteral("%1:%2:%3")
                     .arg(elapsed / 3600, 2, 10, QLatin1Char('0'))
                     .arg(elapsed / 60 % 60, 2, 10, QLatin1Char('0'))
                     .arg(elapsed % 60, 2, 10, QLatin1Char('0'));
  // No rate is shown in the first second or before any byte has moved, which keeps the division
  // away from zero.
  if (bytes > 0 && elapsed > 0) {
    text += QStringLiteral("  %1 MB/s").arg(static_cast<double>(bytes) / 1e6 / static_cast<double>(elapsed), 0, 'f', 1);
  }
  Label_Rate->setText(text);
}

// Hands the abort question to the namespace-level BTN_AbortClick. The Abort button, closeEvent and
// reject all come here.
void TForm_Manager::AskAbort() { imgmgr::BTN_AbortClick(); }

// Pauses nest. Only the first of several PauseClock calls records whether the timer was running
// and stops it, while the tracker is paused on every call.
void TForm_Manager::PauseClock() {
  if (clockPauses_++ == 0) {
    clockWasTicking_ = Timer_Remain->isActive();
    Timer_Remain->stop();
  }
  Progress().Pause();
}

// The timer restarts only when the last pause is resumed, it was running before the first one, and
// a transfer is still on. For example, after two pauses it restarts at the second resume, not the
// first. A resume with no pause left does not move the counter below zero.
void TForm_Manager::ResumeClock() {
  Progress().Resume();
  if (clockPauses_ > 0 && --clockPauses_ == 0 && clockWasTicking_ && busy_) Timer_Remain->start();
}

void TForm_Manager::BTN_AbortClick() { AskAbort(); }

// ---- The partition list ----

void TForm_Manager::ClearRows() { ListView_Partitions->setRowCount(0); }

// Appends a row with one item per column; missing cells get empty text. Column 2 and the capacity
// column are right-aligned, and slotCount is kept under Qt::UserRole on the first cell for
// RowData.
int TForm_Manager::AddRow(const QStringList& cells, int slotCount) {
  const int row = ListView_Partitions->rowCount();
  ListView_Partitions->insertRow(row);
  for (int column = 0; column < kColumns; ++column) {
    auto* item = new QTableWidgetItem(column < cells.size() ? cells[column] : QString());
    if (column == 2 || column == kCapacityColumn) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ListView_Partitions->setItem(row, column, item);
  }
  ListView_Partitions->item(row, 0)->setData(Qt::UserRole, slotCount);
  return row;
}

void TForm_Manager::RemoveRow(int row) { ListView_Partitions->removeRow(row); }

// An index outside the rows clears the selection, which, through the selection handler, also
// clears the catalogue's selection.
void TForm_Manager::SelectRow(int row) {
  if (row < 0 || row >= ListView_Partitions->rowCount()) {
    ListView_Partitions->clearSelection();
    return;
  }
  ListView_Partitions->selectRow(row);
}

// Writes up to four titles into columns 3 to 6 (title, the two subtitles and comment, by the
// header order) and then refits the columns. Updates are held off so the row is redrawn once.
void TForm_Manager::SetRowTitles(int row, const QStringList& titles) {
  if (row < 0 || row >= ListView_Partitions->rowCount()) return;
  ListView_Partitions->setUpdatesEnabled(false);
  for (int i = 0; i < 4 && i < titles.size(); ++i) ListView_Partitions->item(row, 3 + i)->setText(titles[i]);
  ListView_Partitions->setUpdatesEnabled(true);
  FitColumns();
}

// The table allows a single selection only, so the first selected row is the only one. The result
// is -1 when nothing is selected.
int TForm_Manager::SelectedRow() const {
  const QModelIndexList rows = ListView_Partitions->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

// Sub-item numbering starts after the first column, so sub-item 0 is column 1. A missing item
// gives an empty string.
QString TForm_Manager::SubItem(int row, int index) const {
  const QTableWidgetItem* item = ListView_Partitions->item(row, index + 1);
  return item ? item->text() : QString();
}

int TForm_Manager::RowCount() const { return ListView_Partitions->rowCount(); }

// Returns the slot count that AddRow stored on the row, or 0 when the row has no first cell.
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

// Disables the editor buttons, the command grid and the list together. Unlike SetBusy, it changes
// nothing that is visible.
void TForm_Manager::HoldCommands(bool held) {
  Panel_Editor->setEnabled(!held);
  Panel_BTN->setEnabled(!held);
  ListView_Partitions->setEnabled(!held);
}

bool TForm_Manager::ReadLayout(int selectIndex) {
  // One reading at a time: the reading serves window events, and a second one started
  // from them would interleave its rows with the first one's.
  if (reading_) return false;
  // A disk that fails sector after sector while it is read says so in one box.
  const MessageGroup group;
  // While reading_ is set, FocusList, TakesDrop, ChooseRow, Refresh and closeEvent all hold back
  // until the reading ends.
  reading_ = true;
  Catalogue& catalogue = ThePartitionCatalogue();
  // The catalogue's disk is pointed at the device chosen in the main window before it reads.
  catalogue.Disk().SetAddress(SelectedDevice.Address());
  HoldCommands(true);
  Label_PartSize->hide();
  // The rows of the last reading (perhaps of another disk) are gone until the new ones come.
  {
    // Blocking the selection signals keeps this clear from reaching the selection handler, which
    // would otherwise reset the catalogue's selection before the new reading.
    const QSignalBlocker blocker(ListView_Partitions->selectionModel());
    ClearRows();
  }
  // selectIndex names the row to select once the layout is read. The read serves window events,
  // which is why reading_ guards against a second one.
  const bool recognised = catalogue.ReadLayout(selectIndex);
  layoutValid_ = recognised;
  // Read-only is only asked of a recognised disk. An unrecognised disk leaves readOnly_ false and
  // no row selected.
  readOnly_ = recognised && DiskOpenedReadOnly(SelectedDevice.Address());
  if (!recognised) catalogue.Select(-1);
  HoldCommands(false);
  reading_ = false;
  // The table, title and focus are updated only after the flags are cleared, since FocusList
  // refuses while reading_ is set.
  ShowCatalogue();
  ShowTitle();
  FocusList();
  return recognised;
}

// Rebuilds the whole table from the catalogue. It then sets, in order, the size label, the DVM
// buttons, the column widths, the selection and the command states.
void TForm_Manager::ShowCatalogue() {
  Catalogue& catalogue = ThePartitionCatalogue();
  ListView_Partitions->setUpdatesEnabled(false);
  {
    // Filling the list is not a selection by the user.
    const QSignalBlocker blocker(ListView_Partitions->selectionModel());
    ClearRows();
    // Without a layout the catalogue may still hold the rows of an earlier disk: none of
    // them belongs to this one.
    if (layoutValid_) {
      for (const PartitionRow& row : catalogue.Rows()) {
        // Each row's cells are its caption, its sub-items, empty cells padding up to the capacity
        // column, and then the capacity text. The padding puts the capacity text under its own
        // header.
        QStringList cells{DiskText(row.caption)};
        for (const std::string& sub : row.SubItems()) cells << DiskText(sub);
        while (cells.size() < kCapacityColumn) cells << QString();
        cells << CapacityText(row.sectors);
        AddRow(cells, row.slotCount);
      }
    }
  }
  ListView_Partitions->setUpdatesEnabled(true);
  // The size label shows only for a valid layout whose catalogue label is marked visible.
  if (layoutValid_ && catalogue.Label().visible) {
    SetPartSizeLabel(QString::fromStdString(catalogue.Label().text));
  } else {
    Label_PartSize->hide();
  }
  ShowDvmButtons(catalogue.DvmCommandsShown());
  FitColumns();
  // Selecting the row runs the selection handler, which sets the commands.
  if (layoutValid_) SelectRow(catalogue.SelectedIndex());
  ApplyWriteState();
}

// The load buttons are set from readOnly_. The other commands are only ever turned off here, so
// any it leaves alone keep the state the selection handler gave them. For example, on a read-only
// disk with a row selected, Delete and Edit Title go off while the exports and Image Information
// stay as the handler left them.
void TForm_Manager::ApplyWriteState() {
  const bool noRow = !layoutValid_ || SelectedRow() < 0;
  if (!layoutValid_) {
    for (QPushButton* button : {BTN_Load_RUR, BTN_Load_ISO, BTN_Load_DVM, BTN_Export_RUR, BTN_Export_ISO,
                                BTN_Export_DVM, BTN_Delete, BTN_ImageInfo, BTN_EditTitle}) {
      button->setEnabled(false);
    }
  } else {
    for (QPushButton* button : {BTN_Load_RUR, BTN_Load_ISO, BTN_Load_DVM}) button->setEnabled(!readOnly_);
    if (readOnly_ || noRow) {
      BTN_Delete->setEnabled(false);
      BTN_EditTitle->setEnabled(false);
    }
    if (noRow) {
      for (QPushButton* button : {BTN_Export_RUR, BTN_Export_ISO, BTN_Export_DVM, BTN_ImageInfo}) {
        button->setEnabled(false);
      }
    }
  }
  // The status text goes by priority: the read-only notice first, then a pending load, and
  // otherwise the bar is hidden. During a transfer the bar is left as it is.
  if (readOnly_ && !busy_) {
    StatusBar_Panel0->setText(ReadOnlyText());
    StatusBar_File->show();
  } else if (!pendingLoad_.isEmpty() && !busy_) {
    StatusBar_Panel0->setText(PendingLoadText(pendingLoad_));
    StatusBar_File->show();
  } else if (!busy_) {
    StatusBar_File->hide();
  }
}

// Gives each shown column the largest of its base width, its header hint and its longest text plus
// margins. The comment column then fills the viewport's remaining width. For example, if the other
// columns use 632 pixels of a 700-pixel viewport, the comment column gets 68 pixels or its content
// width, whichever is larger.
void TForm_Manager::FitColumns() {
  QHeaderView* header = ListView_Partitions->horizontalHeader();
  const QFontMetrics metrics(ListView_Partitions->font());
  const auto contentWidth = [this, &metrics](int column) {
    int widest = 0;
    for (int row = 0; row < ListView_Partitions->rowCount(); ++row) {
      if (const QTableWidgetItem* item = ListView_Partitions->item(row, column)) {
        widest = std::max(widest, metrics.horizontalAdvance(item->text()));
      }
    }
    // An empty column reports 0, so the header hint and base width decide its width. Otherwise the
    // focus-frame margin on both sides plus 12 pixels is added to the text width.
    return widest > 0 ? widest + 2 * ListView_Partitions->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12 : 0;
  };
  // fitting_ tells the sectionResized handler that these widths are not the user's.
  fitting_ = true;
  int used = 0;
  for (int column = 0; column < kColumns; ++column) {
    if (ListView_Partitions->isColumnHidden(column)) continue;
    const int content = std::max(contentWidth(column), header->sectionSizeHint(column));
    const int width = std::max(baseWidths_.value(column), content);
    if (column != kCommentColumn) {
      ListView_Partitions->setColumnWidth(column, width);
      used += width;
    }
  }
  // The comment column shows its content and takes what room is left.
  const int content = std::max({contentWidth(kCommentColumn),
                                header->sectionSizeHint(kCommentColumn), baseWidths_.value(kCommentColumn)});
  const int room = ListView_Partitions->viewport()->width() - used;
  ListView_Partitions->setColumnWidth(kCommentColumn, std::max(content, room));
  fitting_ = false;
}

void TForm_Manager::ShowTitle() {
  // The disk name comes from the main window. Without a name, the title is just the Manage Images
  // text.
  const QString disk = Form_Main != nullptr ? Form_Main->SelectedDiskName() : QString();
  setWindowTitle(disk.isEmpty() ? Text(msg::kManageImages) : Text(msg::kManageImages) + QStringLiteral(" \u2014 ") + disk);
}

void TForm_Manager::FocusList() {
  // Focus goes to the list only when it can take it. The queued call from showEvent, the end of a
  // reading and the end of a transfer all come here.
  if (busy_ || reading_ || !ListView_Partitions->isEnabled()) return;
  ListView_Partitions->setFocus(Qt::OtherFocusReason);
  const int row = SelectedRow();
  // NoUpdate moves the current cell onto the selected row without selecting it again, so the
  // selection handler does not run a second time.
  if (row >= 0) ListView_Partitions->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
}

// ---- Settings ----

void TForm_Manager::SaveSettings() {
  // Stores the window geometry and the base column widths, meaning the widths the user set rather
  // than the fitted ones.
  QSettings settings = GuiSettings();
  settings.setValue(QStringLiteral("manager/geometry"), saveGeometry());
  QList<QVariant> widths;
  for (int width : baseWidths_) widths << width;
  settings.setValue(QStringLiteral("manager/columns"), widths);
}

void TForm_Manager::RestoreSettings() {
  QSettings settings = GuiSettings();
  const QByteArray geometry = settings.value(QStringLiteral("manager/geometry")).toByteArray();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QList<QVariant> widths = settings.value(QStringLiteral("manager/columns")).toList();
  // Saved widths are used only when their count matches baseWidths_. Each is clamped to 0 to 2000,
  // so a stored -5 becomes 0.
  if (widths.size() == baseWidths_.size()) {
    for (int column = 0; column < widths.size(); ++column) {
      baseWidths_[column] = std::clamp(widths[column].toInt(), 0, 2000);
    }
  }
}

// ---- Window events ----

void TForm_Manager::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The layout is read once the window is on screen, so that the user sees it fill.
  QMetaObject::invokeMethod(this, &TForm_Manager::FormShow, Qt::QueuedConnection);
  // The keyboard starts in the list, whatever the dialog would give it.
  QMetaObject::invokeMethod(this, &TForm_Manager::FocusList, Qt::QueuedConnection);
}

void TForm_Manager::FormShow() {
  // The guard keeps a repeated show event from locking and reading again while the manager is
  // open. It also makes a queued call that arrives after the window was hidden do nothing.
  if (managerOpen_ || !isVisible()) return;
  // Sets the title editor's field lengths before any title can be edited.
  Form_Edit->SetMaxLengths(13, 16, 16, 128);
  LockMainWindow(false);
  std::string error;
  // Locks the disk exclusively for as long as the manager is open; FormClose releases it by
  // resetting diskLock_.
  diskLock_ = LockDiskAt(SelectedDevice.Address(), DiskLockMode::Exclusive, error);
  if (!diskLock_) {
    // Another program works on this disk: the window shows nothing of it and closes
    // (hidden first, so that the show event's own call does not ask a second time).
    hide();
    ShowMessageBox(error, MessageText(msg::kError), kFlagsError);
    // FormClose here turns the main window's controls back on. It saves no settings, since
    // managerOpen_ is still false.
    FormClose();
    return;
  }
  managerOpen_ = true;
  // The disks were recognised through read-only handles; this one is worked on now. One
  // that can only be read is shown as such by the window, which then offers no writing command.
  const DeviceAddress address = SelectedDevice.Address();
  std::string notice;
  OpenDiskForWriting(address.adapter, address.target, address.lun, notice);
  // Settings are restored before the layout is read, so the first column fitting already uses the
  // saved widths.
  RestoreSettings();
  // A disk without a recognised layout leaves managerOpen_ false, so closing saves no settings and
  // a later show goes through the open again.
  if (!ReadLayout(0)) managerOpen_ = false;
}

void TForm_Manager::closeEvent(QCloseEvent* event) {
  // Nothing closes the window under a running transfer: the user is asked whether to
  // abort it instead, and the window stays until the transfer has ended.
  if (busy_) {
    event->ignore();
    AskAbort();
    return;
  }
  // A reading in progress keeps the window open without a message; it can be closed once the
  // reading ends.
  if (reading_) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

// Saves settings only after a successful open, then releases the disk lock and turns the main
// window back on. It runs from closeEvent and from a failed open.
void TForm_Manager::FormClose() {
  if (managerOpen_) SaveSettings();
  managerOpen_ = false;
  diskLock_.reset();
  LockMainWindow(true);
}

// Esc arrives here. During a transfer it asks whether to abort, as closing does.
void TForm_Manager::reject() {
  if (busy_) {
    AskAbort();
    return;
  }
  // Esc presses Close, and only while Close is there to press.
  if (BTN_Close->isVisible() && BTN_Close->isEnabled()) BTN_Close->click();
}

void TForm_Manager::BTN_CloseClick() { close(); }

// Return and Enter on the list edit the title but are still passed on to the table. Delete is
// consumed, so the table does not handle it as well.
bool TForm_Manager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListView_Partitions && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) ListView_PartitionsKeyPress(13);
    if (key == Qt::Key_Delete) {
      ListView_PartitionsKeyPress(Qt::Key_Delete);
      return true;
    }
  }
  // A viewport resize changes the room left for the comment column, so the columns are refit.
  if (watched == ListView_Partitions->viewport() && event->type() == QEvent::Resize) FitColumns();
  if (watched == ListView_Partitions->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // DragEnter and DragMove test the drop without performing it. The result only decides
        // whether the cursor shows that a drop would be accepted.
        auto* drag = static_cast<QDropEvent*>(event);
        if (DropOnRow(drag, false)) {
          drag->acceptProposedAction();
        } else {
          drag->ignore();
        }
        return true;
      }
      // The drop is always consumed here, so the dialog's own dropEvent does not run for drops
      // onto the list.
      case QEvent::Drop: DropOnRow(static_cast<QDropEvent*>(event), true); return true;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TForm_Manager::keyPressEvent(QKeyEvent* event) {
  // Enter is no shortcut for any of the window's buttons.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Ignoring the event passes it on to the parent instead of letting QDialog press a button with
    // it.
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm_Manager::ListView_PartitionsKeyPress(int key) {
  // 13 stands for Return and Enter, as eventFilter passes them.
  if (key == 13) BTN_EditTitleClick();
  // The Delete key is the Delete Image button, with its question.
  if (key == Qt::Key_Delete && BTN_Delete->isEnabled() && BTN_Delete->isVisible()) BTN_DeleteClick();
}

// ---- Files from outside: the command line and drag and drop ----

QPushButton* TForm_Manager::LoadButtonFor(const QString& path) const {
  // Picks the load command for a file by its recognised format. An unrecognised file, or a DVD
  // image while the DVM buttons are hidden, gives nullptr.
  const std::optional<ImageFormat> format = FormatOfFile(path.toStdString());
  if (!format) return nullptr;
  // The CD image command takes cue sheets and cdrdao TOC files too.
  switch (KindOf(*format)) {
    case ImageKind::CdImage: return BTN_Load_RUR;
    case ImageKind::IsoImage: return BTN_Load_ISO;
    case ImageKind::DvdImage: return BTN_Load_DVM->isHidden() ? nullptr : BTN_Load_DVM;
    case ImageKind::NoImage: break;
  }
  return nullptr;
}

// A file is taken only when a load button fits it and the manager is idle, has a valid layout and
// may write to the disk.
bool TForm_Manager::TakesDrop(const QString& path) const {
  return LoadButtonFor(path) != nullptr && !busy_ && !reading_ && layoutValid_ && !readOnly_;
}

// The path waits for the load command, and ApplyWriteState shows it in the status bar while the
// window is idle.
void TForm_Manager::SetPendingLoad(const QString& path) {
  pendingLoad_ = path;
  ApplyWriteState();
}

bool TForm_Manager::LoadFileIntoRow(const QString& path, int row) {
  // Selecting the row runs the selection handler, which sets the load button's state for that row.
  // That is why the button's enabled state is checked only after the selection.
  if (!TakesDrop(path) || row < 0 || row >= RowCount()) return false;
  QPushButton* button = LoadButtonFor(path);
  SelectRow(row);
  if (!button->isEnabled()) return false;
  // The load runs as its button runs it, with this file instead of the file dialog.
  SetPendingLoad(path);
  button->click();
  return true;
}

// With perform false, it only reports whether the drop would be taken; with perform true, it also
// starts the load. Only a single local file is accepted.
bool TForm_Manager::DropOnRow(QDropEvent* event, bool perform) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return false;
  const QString path = urls.front().toLocalFile();
  if (!TakesDrop(path)) return false;
  // rowAt takes a y in the viewport's coordinates, which the event carries because the filter sits
  // on the viewport. Below the last row it returns -1.
  const int row = ListView_Partitions->rowAt(event->position().toPoint().y());
  if (row < 0) {
    // Dropped beside the rows: the user says which row.
    if (perform) LoadDroppedFile(path);
    return true;
  }
  if (perform) {
    event->acceptProposedAction();
    // The drop ends before the load's questions open.
    QMetaObject::invokeMethod(this, [this, path, row] { LoadFileIntoRow(path, row); }, Qt::QueuedConnection);
  }
  return true;
}

// Drags over the rest of the window are judged by the same test as drops onto the list.
void TForm_Manager::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() == 1 && urls.front().isLocalFile() && TakesDrop(urls.front().toLocalFile())) {
    event->acceptProposedAction();
  }
}

void TForm_Manager::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return;
  const QString path = urls.front().toLocalFile();
  if (!TakesDrop(path)) return;
  event->acceptProposedAction();
  // Dropped on the window but not on a row: the user says which row.
  LoadDroppedFile(path);
}

// In a queued call, asks which row to use and, when one is chosen, loads the file into it as a
// drop on that row would. Focus returns to the list either way.
void TForm_Manager::LoadDroppedFile(const QString& path) {
  // The drop ends before the chooser and the load's questions open.
  QMetaObject::invokeMethod(
      this,
      [this, path] {
        const int row = ChooseRow(path);
        if (row >= 0) LoadFileIntoRow(path, row);
        FocusList();
      },
      Qt::QueuedConnection);
}

// Lists the rows by RowName and lets the user pick one, preselecting the selected row or else the
// first. It returns the picked index, or -1 when the manager is busy, reading or without rows, a
// row is missing from the catalogue, or the dialog is cancelled.
int TForm_Manager::ChooseRow(const QString& path) {
  if (busy_ || reading_ || !layoutValid_ || RowCount() == 0) return -1;
  QStringList rows;
  Catalogue& catalogue = ThePartitionCatalogue();
  for (int row = 0; row < RowCount(); ++row) {
    const PartitionRow* partition = catalogue.Row(row);
    if (partition == nullptr) return -1;
    rows << RowName(*partition);
  }
  QInputDialog chooser(this);
  chooser.setObjectName(QStringLiteral("RowChooser"));
  chooser.setWindowTitle(Text(msg::kManageImages));
  chooser.setLabelText(LoadIntoWhichRowText(path));
  chooser.setComboBoxItems(rows);
  chooser.setOption(QInputDialog::UseListViewForComboBoxItems);
  chooser.setTextValue(rows.value(std::max(SelectedRow(), 0)));
  chooser.setWindowModality(Qt::ApplicationModal);
  if (chooser.exec() != QDialog::Accepted) return -1;
  return static_cast<int>(rows.indexOf(chooser.textValue()));
}

// ---- Commands ----

void TForm_Manager::BTN_RefreshClick() {
  // A refresh while a transfer or reading runs is ignored. Otherwise it rereads the layout with
  // row 0 selected, showing the hourglass cursor during the reading.
  if (busy_ || reading_) return;
  Ui().SetCursor(Cursor::Hourglass);
  ReadLayout(0);
  Ui().SetCursor(Cursor::Default);
}

}  // namespace imgmgr::gui
