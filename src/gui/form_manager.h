#pragma once
// The Image Manager window: the partition list of the chosen disk, the commands on the
// selected row, and the progress display of a running transfer.
#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

#include "manager/transfer_io.h"
#include "scsi/disk_lock.h"
#include "transfer/transfer.h"
#include "shell/ui.h"

class QAction;
class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QMenu;
class QPoint;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QTimer;

namespace imgmgr::gui {

class CopyAnimation;

class TForm_Manager final : public QDialog {
  Q_OBJECT
 public:
  // Columns of the list: the caption, sub-items 0 to 5 shown, sub-items 6 to 8 kept hidden.
  static constexpr int kVisibleColumns = 7;
  static constexpr int kColumns = 11;
  static constexpr int kCommentColumn = 6;
  static constexpr int kPartitionColumn = 7;  // sub-item 6
  static constexpr int kStartColumn = 8;      // sub-item 7
  static constexpr int kSpanColumn = 9;       // sub-item 8
  // The partition's own capacity, shown after the texts (sub-item 9).
  static constexpr int kCapacityColumn = 10;

  explicit TForm_Manager(QWidget* owner);
  ~TForm_Manager() override;

  bool ManagerOpen() const { return managerOpen_; }
  bool Busy() const { return busy_; }
  // True while the partition list is being read from the disk.
  bool Reading() const { return reading_; }
  // False when the last reading found no copier layout: no row can then be acted on.
  bool LayoutValid() const { return layoutValid_; }

  // A file the next load takes instead of asking for one (the command line's FILE, a drop);
  // empty when there is none. The status bar names it until it is used.
  void SetPendingLoad(const QString& path);
  QString PendingLoad() const { return pendingLoad_; }
  // Loads `path` into the given row with the questions of the load buttons; the format
  // follows the file name's extension. False when the file is of no format we load.
  bool LoadFileIntoRow(const QString& path, int row);
  // The second line of a question that destroys an image (delete, replace): which
  // partition, its title and size. Empty for any other text.
  QString QuestionDetail(const QString& question) const;
  // Asks which row a file dropped beside the rows goes to; -1 when the user cancelled.
  int ChooseRow(const QString& path);
  // The load button for a file name (.rur, .iso, .dvm), or nullptr.
  QPushButton* LoadButtonFor(const QString& path) const;

  // The idle and transfer states of the window.
  void SetBusy(bool busy, bool showVerify);
  // Enabled state of the main window's controls that would change the disk.
  static void LockMainWindow(bool enabled);

  // The progress display of a running transfer.
  void ShowFileName(const QString& name);
  void ShowTrackGauge(const Gauge& gauge);
  void ShowTracksText(const QString& text);
  void ShowProgressGauge(const Gauge& gauge);
  void ShowRemainText(const QString& text);
  void EnableRemainTimer(bool enabled);
  bool VerifyChecked() const;

  // The partition list as the catalogue fills it.
  void ClearRows();
  // `cells` holds the caption and sub-items 0 to 8; `slotCount` is the row's data value.
  int AddRow(const QStringList& cells, int slotCount);
  void RemoveRow(int row);
  void SelectRow(int row);
  void SetRowTitles(int row, const QStringList& titles);  // sub-items 2 to 5
  // -1 when no row is selected.
  int SelectedRow() const;
  // Sub-item `index` (0-based after the caption) of a row, as text.
  QString SubItem(int row, int index) const;
  int RowCount() const;
  int RowData(int row) const;
  void SetPartSizeLabel(const QString& text);
  void ShowDvmButtons(bool shown);

  void FormShow();
  void FormClose();
  void BTN_CloseClick();
  void BTN_RefreshClick();
  void BTN_DeleteClick();
  void ListView_PartitionsSelectItem(int row);
  void ListView_PartitionsKeyPress(int key);
  void BTN_ImageInfoClick();
  void BTN_EditTitleClick();
  void BTN_Load_RURClick();
  void BTN_Load_ISOClick();
  void BTN_Load_DVMClick();
  void BTN_Export_RURClick();
  void BTN_Export_ISOClick();
  void BTN_Export_DVMClick();
  // The row's context menu, and its Verify against file… command: the row's image compared
  // with a file chosen in the open dialog, read without writing, progress as an export's.
  void ListView_PartitionsContextMenu(const QPoint& pos);
  void Action_VerifyAgainstFileClick();
  void BTN_AbortClick();
  void Timer_RemainTimer();
  // Asks the abort question (the Abort button's).
  void AskAbort();
  // The transfer's clocks (remaining time, elapsed time, rate) stand still while a box
  // or dialog waits for the user; pauses nest.
  void PauseClock();
  void ResumeClock();
  // Gives the keyboard back to the list, on the row it was on.
  void FocusList();

  QFrame* Panel_Editor = nullptr;
  QPushButton* BTN_ImageInfo = nullptr;
  QPushButton* BTN_EditTitle = nullptr;
  QPushButton* BTN_Refresh = nullptr;
  QPushButton* BTN_Close = nullptr;
  QTableWidget* ListView_Partitions = nullptr;
  QMenu* Menu_Row = nullptr;
  QAction* Action_VerifyAgainstFile = nullptr;
  QStatusBar* StatusBar_File = nullptr;
  QLabel* StatusBar_Panel0 = nullptr;
  QFrame* Panel_Control = nullptr;
  QFrame* Panel_BTN = nullptr;
  QPushButton* BTN_Load_RUR = nullptr;
  QPushButton* BTN_Load_ISO = nullptr;
  QPushButton* BTN_Load_DVM = nullptr;
  QPushButton* BTN_Export_RUR = nullptr;
  QPushButton* BTN_Export_ISO = nullptr;
  QPushButton* BTN_Export_DVM = nullptr;
  QPushButton* BTN_Delete = nullptr;
  QLabel* Label_PartSize = nullptr;
  QCheckBox* CheckBox_Verify = nullptr;
  QFrame* Panel_Progress = nullptr;
  QProgressBar* PercentBar_Track = nullptr;
  QLabel* Label_Tracks = nullptr;
  QProgressBar* PercentBar_Progress = nullptr;
  QLabel* Label_Remain = nullptr;
  QPushButton* BTN_Abort = nullptr;
  CopyAnimation* Animate_Copy = nullptr;
  QTimer* Timer_Remain = nullptr;
  QLabel* Label_Rate = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate();
  void BuildControls();
  // Rebuilds the list from the disk; false when the disk was not read (the list is kept).
  bool ReadLayout(int selectIndex);
  // Shows the catalogue's rows, label, .DVM buttons and selected row.
  void ShowCatalogue();
  void RunTransfer(const std::function<TransferOutcome()>& command);
  // A load button's command: the file waiting for its row when it is this button's kind,
  // otherwise the one the open dialog gives.
  void RunLoad(ImageFormat format, QPushButton* button);
  // The list and every command off (reading, deleting), or back as the rows say.
  void HoldCommands(bool held);
  // The commands that write, off while the disk is read-only or holds no layout.
  void ApplyWriteState();
  // Column widths: as saved or specified, widened to their content, the comment column
  // taking the room that is left.
  void FitColumns();
  void SaveSettings();
  void RestoreSettings();
  void ShowTitle();
  void ShowRate();
  // A dropped file is taken when a load button takes its kind and the window can load now.
  bool TakesDrop(const QString& path) const;
  bool DropOnRow(QDropEvent* event, bool perform);
  // Asks for the row, then loads with the load button's questions.
  void LoadDroppedFile(const QString& path);

  bool managerOpen_ = false;
  std::optional<DiskLock> diskLock_;  // held while the window is open: no other program writes the disk
  bool busy_ = false;
  bool reading_ = false;
  bool fitting_ = false;
  bool layoutValid_ = false;
  bool readOnly_ = false;
  int clockPauses_ = 0;
  bool clockWasTicking_ = false;
  QString pendingLoad_;
  QList<int> baseWidths_;
};

}  // namespace imgmgr::gui
