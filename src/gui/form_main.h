#pragma once
// The main window: the host adapter and the copier disks on it as buttons, Manage Images
// and Exit. It starts the SCSI layer when first shown and stops it when it closes.
#include <QWidget>
#include <QList>
#include <QStringList>
#include <functional>

#include "scsi/disk_commands.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace imgmgr::gui {

// The disk every Image Manager command works on: adapter from the host button, target
// and LUN from the device button.
struct SelectedDeviceAddress {
  int32_t adapter = 0;
  int32_t target = 0;
  int32_t lun = 0;
  DeviceAddress Address() const {
    return {static_cast<uint8_t>(adapter), static_cast<uint8_t>(target), static_cast<uint8_t>(lun)};
  }
};
extern SelectedDeviceAddress SelectedDevice;

class TForm_Main final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHostButtons = 16;
  static constexpr int kHostButtonTable = 12;
  static constexpr int kTargetButtons = 15;

  explicit TForm_Main(QWidget* parent = nullptr);
  ~TForm_Main() override;

  // How the SCSI layer is started when the window is first shown; the program leaves the
  // default (AspiStart), tests may put devices of their own into the table after it.
  std::function<int()> startScsiLayer;
  // Whether a disk carries a copier layout.
  std::function<bool(uint8_t, uint8_t, uint8_t)> recogniseDisk;

  int ListDevices(int adapter);
  // Walks the adapters again (F5): one host button per adapter with a copier disk.
  void Rescan();
  // "MODEL or FILE, capacity" of the selected disk, for the manager's title.
  QString SelectedDiskName() const;
  void SelectHost(int index);
  void SelectTarget(int index);
  // Enables or disables the controls that would change the disk while the manager is open.
  void SetControlsEnabled(bool enabled);

  void FormShow();
  void BTN_ImageManagerClick();
  void BTN_ExitClick();
  void BTN_Host_0Click(QToolButton* button);
  void BTN_Target_0Click(QToolButton* button);
  // The hidden gesture: right button with Shift, Ctrl and Alt held.
  void Image_MainMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

  QGroupBox* GroupBox_Host = nullptr;
  QGroupBox* GroupBox_Target = nullptr;
  QList<QToolButton*> hostButtons;    // BTN_Host_0 .. BTN_Host_15
  QList<QToolButton*> targetButtons;  // BTN_Target_0 .. BTN_Target_14
  QListWidget* ListBox_Target = nullptr;
  QListWidget* ListBox_Lun = nullptr;
  QPushButton* BTN_ImageManager = nullptr;
  QPushButton* BTN_Exit = nullptr;
  QPushButton* BTN_Rescan = nullptr;
  QLabel* Image_Main = nullptr;
  QLabel* Label_Version = nullptr;
  QLabel* Label_Debug = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void BuildControls();
  void FitCommandButtons();
  // The host button at index, made when first needed (there is one per adapter with a disk).
  QToolButton* HostButton(int index);
  QToolButton* TargetButton(int index);
  // Lists every adapter; true when at least one has a copier disk.
  bool ListHosts();
  // Lists the adapters, asking to retry (message 154) while there is no copier disk;
  // false when the user gave up.
  bool FindDisks();

  QScrollArea* hostArea_ = nullptr;
  QScrollArea* targetArea_ = nullptr;
  QWidget* hostStrip_ = nullptr;
  QWidget* targetGrid_ = nullptr;
  QButtonGroup* hostGroup_ = nullptr;
  QButtonGroup* targetGroup_ = nullptr;
  QStringList diskNames_;  // per listed device button

  bool shownOnce_ = false;  // the window's tag: FormShow runs its body once
  bool showQueued_ = false;
  bool layerStarted_ = false;
};

}  // namespace imgmgr::gui
