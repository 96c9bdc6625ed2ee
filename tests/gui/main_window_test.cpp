// The main window over emulated disks: start-up, device buttons and their hints, the
// failures that end the program, the debug gesture, and the wait while the Image Manager
// is open.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "gui/form_edit.h"
#include "gui/form_main.h"
#include "gui/form_manager.h"
#include "gui/forms.h"
#include "scsi/aspi.h"
#include "scsi/emulated_disk.h"
#include "shell/system_helpers.h"
#include "support/gui_fixture.h"

using namespace imgmgr;
using namespace imgmgr::testing;
using gui::Form_Main;
using gui::Form_Manager;

namespace {

// Three fixed partitions of 4,000 sectors, enough for the window to list a copier disk.
FormatOptions CdLayout() {
  FormatOptions options;
  options.kind = DiskKind::Fixed;
  options.partitionCount = 3;
  options.partitionSize = 4000;
  return options;
}

// A disk of the given size with no copier layout, for cases where a disk is present but must not
// be taken as a copier disk.
std::unique_ptr<CopierDiskAtZero> BlankDisk(uint64_t sectors) { return std::make_unique<CopierDiskAtZero>(sectors); }

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
  // Each test gets fresh windows, so state left by a previous test cannot leak in.
  void init() { windows_ = std::make_unique<Windows>(); }
  void cleanup() {
    windows_.reset();
    // Windows go first, then the disks they were shown on.
    disks_.clear();
  }

  void windowsAreCreatedWithTheirCaptions() {
    QCOMPARE(Form_Main->objectName(), QStringLiteral("Form_Main"));
    QCOMPARE(Form_Manager->parentWidget(), static_cast<QWidget*>(Form_Main));
    QVERIFY(gui::Form_Edit != nullptr);
    QCOMPARE(Form_Main->windowTitle(), QStringLiteral("Image Manager"));
    QCOMPARE(Form_Main->size(), QSize(457, 477));
    QCOMPARE(Form_Main->GroupBox_Host->title(), QStringLiteral("Host Card"));
    QCOMPARE(Form_Main->GroupBox_Target->title(), QStringLiteral("Target Device"));
    QCOMPARE(Form_Main->BTN_Exit->text(), QStringLiteral("E&xit"));
    QCOMPARE(Form_Main->BTN_ImageManager->text(), QStringLiteral("&Manage Images"));
    QCOMPARE(Form_Main->Label_Debug->text(), QStringLiteral("Debug On"));
    QVERIFY(Form_Main->Label_Debug->isHidden());
    // 16 host buttons and 15 target buttons; BTN_Target_14 is the last of the 15.
    QCOMPARE(Form_Main->hostButtons.size(), 16);
    QCOMPARE(Form_Main->targetButtons.size(), 15);
    QVERIFY(Form_Main->findChild<QToolButton*>(QStringLiteral("BTN_Target_14")) != nullptr);

    std::string version;
    // The version label must equal what FileVersionText reports for the program file.
    QVERIFY(FileVersionText("image-manager", version, nullptr));
    QCOMPARE(Form_Main->Label_Version->text(), QString::fromStdString(version));
    // Version and debug labels are centred under the icon.
    const int iconCentre = Form_Main->Image_Main->x() + Form_Main->Image_Main->width() / 2;
    // Halving the icon width can land a pixel off, hence the tolerance of 1.
    QVERIFY(std::abs(Form_Main->Label_Version->geometry().center().x() - iconCentre) <= 1);
    QVERIFY(std::abs(Form_Main->Label_Debug->geometry().center().x() - iconCentre) <= 1);
  }

  // The first adapter comes from UseEmulatedDisks and holds a plain copier disk; a second adapter,
  // added by the replaced start-up, holds the 4,194,304-sector disk with a bridge identity.
  void deviceButtonAndHintOfADiskBehindABridge() {
    // A plain copier disk on the emulated adapter, and one behind a TALVEN bridge on an
    // adapter after it: each adapter has its host button, and each disk can be reached.
    disks_.push_back(MakeCopierDisk(20000, CdLayout()));
    disks_.push_back(MakeCopierDisk(4194304, CdLayout()));
    UseEmulatedDisks({disks_[0]->Disk().Location()});
    EmulatedIdentity bridge;
    // Strings placed at offsets 44, 56, 64 and 80 of the emulated standard identity bytes.
    bridge.standardBytes = {{44, "QX10ZRA2B   "}, {56, "TALVENCO"}, {64, "IDE BRIDGE DISK1"}, {80, "2.05"}};
    const std::string bridgedFile = disks_[1]->Disk().Location();
    // Replaces the window's start-up of the SCSI layer: after AspiStart, the bridged file is
    // opened with the bridge identity and attached at target 3, LUN 0 of a new adapter named
    // bridge, and the adapter count is returned.
    Form_Main->startScsiLayer = [bridgedFile, bridge] {
      AspiStart();
      std::string error;
      std::shared_ptr<EmulatedDisk> disk = EmulatedDisk::OpenFile(bridgedFile, error, bridge);
      const int adapter = ScsiDeviceTable().AddAdapter("bridge");
      ScsiDeviceTable().Attach(adapter, 3, 0, disk);
      return ScsiDeviceTable().AdapterCount();
    };
    ShowMainWindow();

    QToolButton* first = Form_Main->hostButtons[0];
    QVERIFY(!first->isHidden());
    QCOMPARE(first->property("tag").toInt(), 0);
    // At start the first host button is checked and adapter 0 is selected.
    QVERIFY(first->isChecked());
    QCOMPARE(gui::SelectedDevice.adapter, 0);
    QToolButton* host = Form_Main->hostButtons[1];
    QVERIFY(!host->isHidden());
    QCOMPARE(host->text(), QStringLiteral("bridge"));
    QCOMPARE(host->property("tag").toInt(), 1);
    for (int i = 2; i < Form_Main->hostButtons.size(); ++i) QVERIFY(Form_Main->hostButtons[i]->isHidden());
    // Clicking host button 1 switches the selection to adapter 1 and rebuilds the target buttons
    // from its devices.
    QTest::mouseClick(host, Qt::LeftButton);
    QVERIFY(host->isChecked());

    QToolButton* device = Form_Main->targetButtons[0];
    QVERIFY(!device->isHidden());
    // The caption, and below it which disk this is (an emulated disk by its file) and its
    // capacity, as the hint also shows.
    QCOMPARE(device->text(), QStringLiteral("Hard Disk\ncopier.img, 2.0GB"));
    // The first line gives adapter, target and LUN; the next joins the strings at offsets 56, 64
    // and 80; the model line quotes the one at 44 with its padding.
    QCOMPARE(device->toolTip(), QStringLiteral("[1,3,0] Host:1  ID:3  Lun:0\n"
                                               "TALVENCO IDE BRIDGE DISK1 2.05\n"
                                               "Capacity:[2.0GB]\n"
                                               "\n"
                                               "TALVEN Model:[QX10ZRA2B   ]"));
    QVERIFY(device->isChecked());
    QVERIFY(Form_Main->targetButtons[1]->isHidden());
    // A hidden list keeps the target numbers behind the visible buttons, with the LUN list
    // alongside.
    QCOMPARE(Form_Main->ListBox_Target->count(), 1);
    QCOMPARE(Form_Main->ListBox_Target->item(0)->text(), QStringLiteral("3"));
    QCOMPARE(Form_Main->ListBox_Lun->item(0)->text(), QStringLiteral("0"));
    QVERIFY(Form_Main->ListBox_Target->isHidden());
    QCOMPARE(gui::SelectedDevice.adapter, 1);
    QCOMPARE(gui::SelectedDevice.target, 3);
    QCOMPARE(gui::SelectedDevice.lun, 0);
    QVERIFY(Form_Main->BTN_ImageManager->isEnabled());
  }

  // Three disks sit at targets 0, 1 and 2; the blank one at target 1 gets no button, so button 1
  // stands for target 2.
  void onlyCopierDisksGetButtonsAndAClickSelectsOne() {
    disks_.push_back(MakeCopierDisk(20000, CdLayout()));
    disks_.push_back(BlankDisk(20000));
    disks_.push_back(MakeCopierDisk(20000, CdLayout()));
    UseEmulatedDisks({disks_[0]->Disk().Location(), disks_[1]->Disk().Location(), disks_[2]->Disk().Location()});
    ShowMainWindow();

    QCOMPARE(Form_Main->ListBox_Target->count(), 2);
    QCOMPARE(Form_Main->ListBox_Target->item(1)->text(), QStringLiteral("2"));
    QVERIFY(!Form_Main->targetButtons[1]->isHidden());
    QVERIFY(Form_Main->targetButtons[2]->isHidden());
    QVERIFY(Form_Main->targetButtons[1]->toolTip().startsWith(QStringLiteral("[0,2,0] Host:0  ID:2  Lun:0\n")));
    // No bridge: no model line.
    QVERIFY(!Form_Main->targetButtons[1]->toolTip().contains(QStringLiteral("TALVEN")));
    // Before any click the first listed disk, target 0, is selected.
    QCOMPARE(gui::SelectedDevice.target, 0);

    QTest::mouseClick(Form_Main->targetButtons[1], Qt::LeftButton);
    QCOMPARE(gui::SelectedDevice.target, 2);
    QCOMPARE(gui::SelectedDevice.lun, 0);
    QVERIFY(Form_Main->targetButtons[1]->isChecked());
    QVERIFY(!Form_Main->targetButtons[0]->isChecked());
  }

  // The first row has no disk at all; the second has only a disk without a copier layout.
  void startFailuresEndTheProgram_data() {
    QTest::addColumn<bool>("withBlankDisk");
    QTest::addColumn<QString>("message");
    QTest::newRow("no adapter") << false
                                << "System error !\n\nASPI driver initial fail or can't find any CDR(W) devices "
                                   "!\n\nProgram abort !";
    QTest::newRow("no copier disk") << true
                                    << "No Duplicators connect to PC, or HD has not been formatted correctly "
                                       "!\n\nPlease check it !";
  }
  // Each failure shows one critical error box, answered OK, after which the main window is not
  // shown.
  void startFailuresEndTheProgram() {
    QFETCH(bool, withBlankDisk);
    QFETCH(QString, message);
    if (withBlankDisk) disks_.push_back(BlankDisk(20000));
    UseEmulatedDisks(withBlankDisk ? std::vector<std::string>{disks_[0]->Disk().Location()}
                                   : std::vector<std::string>{});
    ModalDriver driver;
    driver.Answer(kIdOk);
    ShowMainWindow();
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(driver.seen[0].text, message);
    QCOMPARE(driver.seen[0].title, QStringLiteral("Error"));
    QCOMPARE(driver.seen[0].icon, QMessageBox::Critical);
    QVERIFY(!Form_Main->isVisible());
  }

  // Only a right click with Shift, Ctrl and Alt on the icon toggles the debug label together with
  // the manager's verify box; a right click without Alt or a left click with all three changes
  // nothing.
  void debugGestureTogglesTheVerifyBox() {
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    QCheckBox* verify = Form_Manager->CheckBox_Verify;
    // Anything short of the full gesture changes nothing.
    QTest::mouseClick(Form_Main->Image_Main, Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::mouseClick(Form_Main->Image_Main, Qt::LeftButton, all);
    QVERIFY(Form_Main->Label_Debug->isHidden());
    QVERIFY(verify->isHidden());

    QTest::mouseClick(Form_Main->Image_Main, Qt::RightButton, all);
    QVERIFY(!Form_Main->Label_Debug->isHidden());
    QVERIFY(!verify->isHidden());
    // The same gesture again hides both.
    QTest::mouseClick(Form_Main->Image_Main, Qt::RightButton, all);
    QVERIFY(Form_Main->Label_Debug->isHidden());
    QVERIFY(verify->isHidden());
  }

  // PostWhen runs its action once the manager is open with rows, from inside the wait that the
  // click below enters.
  void manageImagesLocksTheMainWindowUntilTheManagerCloses() {
    disks_.push_back(MakeCopierDisk(20000, CdLayout()));
    UseEmulatedDisks({disks_[0]->Disk().Location()});
    ShowMainWindow();

    bool openAndLocked = false;
    bool closeRefused = false;
    PostWhen([] { return Form_Manager->ManagerOpen() && Form_Manager->RowCount() > 0; },
             [&] {
               // While the manager is open the main window's device groups and both buttons are
               // disabled.
               openAndLocked = Form_Manager->isVisible() && !Form_Main->GroupBox_Host->isEnabled() &&
                               !Form_Main->GroupBox_Target->isEnabled() &&
                               !Form_Main->BTN_ImageManager->isEnabled() && !Form_Main->BTN_Exit->isEnabled();
               // A close request on the main window is refused and leaves it shown.
               closeRefused = !Form_Main->close() && Form_Main->isVisible();
               // Closing the manager ends the wait and lets the click return.
               QTest::mouseClick(Form_Manager->BTN_Close, Qt::LeftButton);
             });
    // Returns only once the manager has been closed from inside the wait.
    QTest::mouseClick(Form_Main->BTN_ImageManager, Qt::LeftButton);

    QVERIFY(openAndLocked);
    QVERIFY(closeRefused);
    QVERIFY(!Form_Manager->isVisible());
    QVERIFY(!Form_Manager->ManagerOpen());
    QVERIFY(Form_Main->GroupBox_Host->isEnabled());
    QVERIFY(Form_Main->GroupBox_Target->isEnabled());
    QVERIFY(Form_Main->BTN_ImageManager->isEnabled());
    QVERIFY(Form_Main->BTN_Exit->isEnabled());
    // After the manager has closed, the main window may close again.
    QVERIFY(Form_Main->close());
  }

  void managerOnAnUnreadableDiskClosesAgain() {
    // The disk is listed, then loses its layout before the manager reads it.
    disks_.push_back(MakeCopierDisk(20000, CdLayout()));
    UseEmulatedDisks({disks_[0]->Disk().Location()});
    ShowMainWindow();
    // Zeroing the disk's first sector removes the layout the manager reads.
    disks_[0]->Write(0, std::vector<uint8_t>(512, 0));
    ModalDriver driver;
    driver.Answer(kIdOk);
    // The manager shows one box and does not stay open, and the main window is unlocked again.
    QTest::mouseClick(Form_Main->BTN_ImageManager, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(driver.seen[0].text, QStringLiteral("The image hard disk in copier is not initialized !"));
    QVERIFY(!Form_Manager->isVisible());
    QVERIFY(Form_Main->BTN_Exit->isEnabled());
  }

  void anEmulatedDiskFileThatCannotBeOpenedIsReportedInABox() {
    disks_.push_back(MakeCopierDisk(20000, CdLayout()));
    const std::string missing = "/nonexistent/copier-disk.img";
    // The missing file comes first, so a failed open must not stop the files after it from being
    // listed.
    UseEmulatedDisks({missing, disks_[0]->Disk().Location()});
    ModalDriver driver;
    driver.Answer(kIdOk);
    ShowMainWindow();
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(driver.seen[0].title, QStringLiteral("Error"));
    QCOMPARE(driver.seen[0].icon, QMessageBox::Critical);
    // The box names the path that could not be opened.
    QVERIFY2(driver.seen[0].text.contains(QString::fromStdString(missing)), qPrintable(driver.seen[0].text));
    // The disk that could be opened is listed all the same.
    QVERIFY(Form_Main->BTN_ImageManager->isEnabled());
  }

 private:
  std::unique_ptr<Windows> windows_;
  // Owns the disks shown to the windows; cleanup clears it after the windows are gone.
  std::vector<std::unique_ptr<CopierDiskAtZero>> disks_;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
