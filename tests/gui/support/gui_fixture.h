#pragma once
// Shared set-up of the GUI tests: the three windows over emulated copier disks, and a
// driver that answers the modal windows (message boxes, file dialogs, the title editor)
// the code under test opens.
#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "copier/disk_layout.h"
#include "gui/qt_ui.h"
#include "support/copier_fixture.h"

namespace imgmgr::testing {

// Watches every modal dialog that opens and runs the next scripted action on it from
// inside its own event loop. A modal dialog without a script is recorded as unexpected
// and dismissed, so that a test fails instead of hanging. One driver at a time: two would
// both act on every dialog.
class ModalDriver final : public QObject {
 public:
  struct Seen {
    QString className;
    QString title;
    QString text;  // message boxes only
    QString detail;   // their second line (informative text)
    QString details;  // what followed from the same cause (detailed text)
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  };
  using Action = std::function<void(QDialog*)>;

  ModalDriver();
  ~ModalDriver() override;

  // The next modal dialog gets this button pressed (kIdOk, kIdCancel, kIdYes, kIdNo).
  void Answer(int id);
  // The next modal dialog is handed to `action`.
  void Then(Action action);
  // Everything that opened, in order.
  std::vector<Seen> seen;
  int unexpected = 0;
  bool AllUsed() const { return actions_.empty(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::deque<Action> actions_;
};

// The windows created as the program creates them, with the Qt seam installed.
class Windows {
 public:
  Windows();
  ~Windows();
  gui::QtUi ui;
};

// Types `path` into a file dialog's name box and accepts it, as a user would.
void PickFile(QDialog* fileDialog, const std::string& path);

// Emulated disks only, as `image-manager --disk FILE ...` on a machine without SCSI disks.
void UseEmulatedDisks(const std::vector<std::string>& files);

// Shows the main window and runs its first-show work (SCSI layer, device listing).
void ShowMainWindow();
// Opens the Image Manager for the selected disk as Manage Images does, without the main
// window's wait (the test is that wait).
void OpenManager();

// Runs `action` from the event loop once `ready` holds, looking again after every turn of
// the loop (a nested one included). After many turns it runs `action` anyway, so that a
// condition that never comes fails the test's checks instead of hanging it.
void PostWhen(std::function<bool()> ready, std::function<void()> action, int turnsLeft = 100000);

// The SCSI-level device the layer filed at an address, when it is an emulated disk.
EmulatedDisk* LayerDisk(int adapter, int target, int lun);
// WRITE(10) commands the device received since its commands were last cleared.
int WriteCommands(EmulatedDisk* disk);

// Partition n as the disk's own table says.
PartitionEntry EntryOnDisk(CopierDiskAtZero& disk, int n);

// The manager windows' test disk: four DVD-sized partitions (1 a CD image, 2 an ISO image,
// 3 free, 4 a DVD image), each image's title sector at the end of its partition.
inline constexpr uint32_t kDvdPartitionSize = 2200000;
inline FormatOptions DvdLayout() {
  FormatOptions options;
  options.kind = DiskKind::Fixed;
  options.dvdSignature = true;
  options.partitionCount = 5;
  options.partitionSize = kDvdPartitionSize;
  return options;
}
inline uint64_t TitleLba(const PartitionEntry& entry) { return uint64_t{entry.start} + entry.size - 1; }

// A copier disk file of `sectors` sectors with a fresh layout.
std::unique_ptr<CopierDiskAtZero> MakeCopierDisk(uint64_t sectors, FormatOptions options);
// The manager windows' test disk with nothing loaded yet.
inline std::unique_ptr<CopierDiskAtZero> MakeDvdDisk() {
  return MakeCopierDisk(2048 + 4 * uint64_t{kDvdPartitionSize}, DvdLayout());
}

// The windows over `disk` alone, the Image Manager opened on it.
std::unique_ptr<Windows> OpenManagerOn(CopierDiskAtZero& disk);

}  // namespace imgmgr::testing
