#pragma once
// The Image Manager window: the partition list of the chosen disk, the commands on the
// selected row, and the progress display of a running transfer.
#include <QDialog>
#include <QStringList>
#include <optional>

#include "manager/transfer_io.h"
#include "scsi/disk_lock.h"
#include "shell/ui.h"

class QCheckBox;
class QFrame;
class QLabel;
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
  static constexpr int kColumns = 10;
  static constexpr int kPartitionColumn = 7;  // sub-item 6
  static constexpr int kStartColumn = 8;      // sub-item 7
  static constexpr int kSpanColumn = 9;       // sub-item 8

  explicit TForm_Manager(QWidget* owner);
  ~TForm_Manager() override;

  bool ManagerOpen() const { return managerOpen_; }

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
  void BTN_AbortClick();
  void Timer_RemainTimer();

  QFrame* Panel_Editor = nullptr;
  QPushButton* BTN_ImageInfo = nullptr;
  QPushButton* BTN_EditTitle = nullptr;
  QPushButton* BTN_Refresh = nullptr;
  QPushButton* BTN_Close = nullptr;
  QTableWidget* ListView_Partitions = nullptr;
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

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void BuildControls();
  // Rebuilds the list from the disk; false when the disk was not read (the list is kept).
  bool ReadLayout(int selectIndex);
  // Shows the catalogue's rows, label, .DVM buttons and selected row.
  void ShowCatalogue();
  void RunTransfer(TransferOutcome (*command)());

  bool managerOpen_ = false;
  std::optional<DiskLock> diskLock_;  // held while the window is open: no other program writes the disk
  bool busy_ = false;
};

}  // namespace imgmgr::gui
