// The Image Manager window over an emulated copier disk: the list, the commands a row
// enables, Delete, Refresh, Image Information, and the busy state with the progress display.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "gui/copy_animation.h"
#include "gui/form_edit.h"
#include "gui/form_main.h"
#include "gui/form_manager.h"
#include "gui/forms.h"
#include "manager/transfer_progress.h"
#include "scsi/disk_lock.h"
#include "support/gui_fixture.h"

using namespace imgmgr;
using namespace imgmgr::testing;
using gui::Form_Manager;

namespace {

// Reads count sectors from lba on the emulated disk.
std::vector<uint8_t> Sectors(CopierDiskAtZero& disk, uint64_t lba, size_t count) { return disk.Read(lba, count); }

// An empty vector counts as all zero, since std::all_of holds on an empty range.
bool AllZero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Enabled state of the six commands that depend on the selected row.
struct States {
  bool exportRur, exportIso, exportDvm, deleteImage, imageInfo, editTitle;
};

// Fields follow the order of the expected lists: RUR, ISO and DVM exports, Delete, Image
// Information, Edit Title.
States Commands() {
  return {Form_Manager->BTN_Export_RUR->isEnabled(), Form_Manager->BTN_Export_ISO->isEnabled(),
          Form_Manager->BTN_Export_DVM->isEnabled(), Form_Manager->BTN_Delete->isEnabled(),
          Form_Manager->BTN_ImageInfo->isEnabled(),  Form_Manager->BTN_EditTitle->isEnabled()};
}

}  // namespace

class ManagerWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // Partition 1 holds a 1,024-sector CD image, 2 a 2,048-sector ISO image, 3 stays free and 4
  // holds a 5,000-sector DVD image, each image with a title.
  void init() {
    disk_ = MakeDvdDisk();
    for (int n = 1; n <= 4; ++n) entries_[n] = EntryOnDisk(*disk_, n);
    disk_->PutCdImage(entries_[1].start, CdOfSize(1024));
    disk_->PutTitle(TitleLba(entries_[1]), {"CD ONE", "sub a", "sub b", "first comment"});
    disk_->PutCdImage(entries_[2].start, CdOfSize(2048), ImageKind::IsoImage);
    disk_->PutTitle(TitleLba(entries_[2]), {"ISO TWO", "", "", ""});
    disk_->PutDvdImage(entries_[4].start, DvdOfSize(5000));
    disk_->PutTitle(TitleLba(entries_[4]), {"DVD FOUR", "", "", ""});
    windows_ = OpenManagerOn(*disk_);
    // layerDisk_ records the commands sent to the disk, so tests can count writes or check that
    // none was sent.
    layerDisk_ = LayerDisk(0, 0, 0);
    QVERIFY(layerDisk_ != nullptr);
  }

  // Windows go before the disk they were opened on.
  void cleanup() {
    windows_.reset();
    disk_.reset();
  }

  void captionsAndColumns() {
    // The caption names the disk after the specified text.
    QVERIFY(Form_Manager->windowTitle().startsWith(QStringLiteral("Manage Images \u2014 ")));
    QVERIFY(Form_Manager->windowTitle().contains(QStringLiteral("GB")));
    QCOMPARE(Form_Manager->size(), QSize(545, 411));
    QCOMPARE(Form_Manager->BTN_Load_RUR->text(), QStringLiteral("Load From .R&UR file"));
    // Alt+I belongs to Image Information; the ISO export takes the next free letter.
    QCOMPARE(Form_Manager->BTN_Export_ISO->text(), QStringLiteral("E&xport .ISO file"));
    QCOMPARE(Form_Manager->BTN_ImageInfo->text(), QStringLiteral("&Image Information"));
    QCOMPARE(Form_Manager->BTN_Abort->text(), QStringLiteral("&Abort"));
    QCOMPARE(Form_Manager->CheckBox_Verify->text(), QStringLiteral("Veri&fy data"));
    QTableWidget* list = Form_Manager->ListView_Partitions;
    const QStringList headers{"Index", "Used Status", "Size", "TITLE", "Subtitle 1", "Subtitle 2", "Comment"};
    for (int column = 0; column < headers.size(); ++column) {
      QCOMPARE(list->horizontalHeaderItem(column)->text(), headers[column]);
      QVERIFY(!list->isColumnHidden(column));
    }
    // Columns 7 to 9 carry data and stay hidden.
    for (int column = 7; column < 10; ++column) QVERIFY(list->isColumnHidden(column));
    // Every visible column shows its content, the comment too.
    for (int column : {1, 3, 6}) {
      QVERIFY(list->columnWidth(column) > list->fontMetrics().horizontalAdvance(list->item(0, column)->text()));
    }
    QCOMPARE(list->horizontalHeaderItem(gui::TForm_Manager::kCapacityColumn)->text(), QStringLiteral("Capacity"));
    // The capacity column reads its value from the first row.
    QCOMPARE(list->item(0, gui::TForm_Manager::kCapacityColumn)->text(), QStringLiteral("1.0 GB"));
    QVERIFY(list->showGrid());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  }

  // Row 0 belongs to partition 1, shown as "1-A".
  void listShowsThePartitionsOfTheDisk() {
    QVERIFY(Form_Manager->ManagerOpen());
    QCOMPARE(Form_Manager->RowCount(), 4);
    QTableWidget* list = Form_Manager->ListView_Partitions;
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral("1-A"));
    // SubItem(r, k) reads column k + 1: 0 is the status, 1 the size, 2 the title, 5 the comment,
    // and 6 to 8 the hidden partition number, start and size.
    QCOMPARE(Form_Manager->SubItem(0, 0), QStringLiteral("Used (CD)"));
    QCOMPARE(Form_Manager->SubItem(0, 1), QStringLiteral("2.0 MB"));
    QCOMPARE(Form_Manager->SubItem(0, 2), QStringLiteral("CD ONE"));
    QCOMPARE(Form_Manager->SubItem(0, 5), QStringLiteral("first comment"));
    QCOMPARE(Form_Manager->SubItem(0, 6), QStringLiteral("1"));
    QCOMPARE(Form_Manager->SubItem(0, 7), QString::number(entries_[1].start));
    QCOMPARE(Form_Manager->SubItem(0, 8), QString::number(entries_[1].size));
    // RowData carries the partition number, 1 for row 0.
    QCOMPARE(Form_Manager->RowData(0), 1);
    QCOMPARE(Form_Manager->SubItem(1, 0), QStringLiteral("Used (ISO)"));
    // The free partition's status and size are empty, but its hidden number is still there.
    QCOMPARE(Form_Manager->SubItem(2, 0), QString());
    QCOMPARE(Form_Manager->SubItem(2, 1), QString());
    QCOMPARE(Form_Manager->SubItem(2, 6), QStringLiteral("3"));
    QCOMPARE(Form_Manager->SubItem(3, 0), QStringLiteral("Used (DVD)"));
    QCOMPARE(Form_Manager->SubItem(3, 2), QStringLiteral("DVD FOUR"));
    // Sizes are right-aligned.
    QCOMPARE(list->item(0, 2)->textAlignment() & Qt::AlignRight, int(Qt::AlignRight));

    // A DVD disk shows the partition label and the DVM load and export buttons.
    QCOMPARE(Form_Manager->Label_PartSize->text(), QStringLiteral("DVD Partition"));
    QVERIFY(!Form_Manager->Label_PartSize->isHidden());
    QVERIFY(!Form_Manager->BTN_Load_DVM->isHidden());
    QVERIFY(!Form_Manager->BTN_Export_DVM->isHidden());
    QCOMPARE(Form_Manager->SelectedRow(), 0);
  }

  void selectionEnablesTheCommandsOfTheImageKind_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QList<bool>>("expected");  // RUR, ISO, DVM exports, Delete, Information, Title
    QTest::newRow("CD image") << 0 << QList<bool>{true, false, false, true, true, true};
    QTest::newRow("ISO image") << 1 << QList<bool>{false, true, false, true, true, true};
    QTest::newRow("free partition") << 2 << QList<bool>{false, false, false, false, false, false};
    QTest::newRow("DVD image") << 3 << QList<bool>{false, false, true, true, true, true};
  }
  // Each row is reached by clicking its status cell as a user would, so the selection handler, not
  // a direct call, sets the commands.
  void selectionEnablesTheCommandsOfTheImageKind() {
    QFETCH(int, row);
    QFETCH(QList<bool>, expected);
    // Start from the opposite of what is expected, so every state has to be set.
    const int other = row == 2 ? 0 : 2;
    QTest::mouseClick(Form_Manager->ListView_Partitions->viewport(), Qt::LeftButton, {},
                      Form_Manager->ListView_Partitions->visualItemRect(
                          Form_Manager->ListView_Partitions->item(other, 1)).center());
    QCOMPARE(Form_Manager->SelectedRow(), other);
    QTest::mouseClick(Form_Manager->ListView_Partitions->viewport(), Qt::LeftButton, {},
                      Form_Manager->ListView_Partitions->visualItemRect(
                          Form_Manager->ListView_Partitions->item(row, 1)).center());
    QCOMPARE(Form_Manager->SelectedRow(), row);
    const States s = Commands();
    QCOMPARE((QList<bool>{s.exportRur, s.exportIso, s.exportDvm, s.deleteImage, s.imageInfo, s.editTitle}), expected);
    // Loads stay available whatever the row holds.
    QVERIFY(Form_Manager->BTN_Load_RUR->isEnabled());
    QVERIFY(Form_Manager->BTN_Load_ISO->isEnabled());
    QVERIFY(Form_Manager->BTN_Load_DVM->isEnabled());
  }

  // A new auto-partition disk replaces init's, so the old windows are closed before it is made.
  void autoPartitionDeleteFollowsTheRunCount() {
    // Partition 0 holds an image but no run is recorded for it; partition 1 holds one with
    // its run recorded.
    windows_.reset();
    FormatOptions options;
    options.kind = DiskKind::AutoPartition;
    options.partitionCount = 4;
    options.partitionSize = 4000;
    disk_ = MakeCopierDisk(2048 + 4 * 4000, options);
    for (int n = 0; n < 2; ++n) {
      const PartitionEntry entry = EntryOnDisk(*disk_, n);
      disk_->PutCdImage(entry.start, CdOfSize(100));
    }
    disk_->SetRunCount(0, 0);
    disk_->SetRunCount(1, 1);
    windows_ = OpenManagerOn(*disk_);

    // On this kind of disk rows are numbered from 0, as "0-A0" shows.
    QCOMPARE(Form_Manager->ListView_Partitions->item(0, 0)->text(), QStringLiteral("0-A0"));
    Form_Manager->SelectRow(0);
    QCOMPARE(Form_Manager->SubItem(0, 0), QStringLiteral("Used (CD)"));
    // Partition 0 holds an image but has a run count of 0, so it can be exported but not deleted;
    // partition 1 has a run count of 1 and can be deleted.
    QVERIFY(!Form_Manager->BTN_Delete->isEnabled());
    QVERIFY(Form_Manager->BTN_Export_RUR->isEnabled());
    Form_Manager->SelectRow(1);
    QVERIFY(Form_Manager->BTN_Delete->isEnabled());
  }

  // Row 1 is the ISO image in partition 2; its first 4 sectors and its title sector are kept to
  // prove nothing changed.
  void deleteAnsweredNoWritesNothing() {
    Form_Manager->SelectRow(1);
    const std::vector<uint8_t> header = Sectors(*disk_, entries_[2].start, 4);
    const std::vector<uint8_t> title = Sectors(*disk_, TitleLba(entries_[2]), 1);
    layerDisk_->ClearCommands();
    ModalDriver driver;
    driver.Answer(kIdNo);
    QTest::mouseClick(Form_Manager->BTN_Delete, Qt::LeftButton);

    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(driver.seen[0].text, QStringLiteral("Do you want to delete the image of this partition ?"));
    QCOMPARE(driver.seen[0].title, QStringLiteral("Question"));
    // The question defaults to No, so Enter alone would keep the image.
    QCOMPARE(driver.seen[0].defaultButton, QMessageBox::No);
    // No write command reaches the disk.
    QCOMPARE(WriteCommands(layerDisk_), 0);
    QCOMPARE(Sectors(*disk_, entries_[2].start, 4), header);
    QCOMPARE(Sectors(*disk_, TitleLba(entries_[2]), 1), title);
    QCOMPARE(Form_Manager->SubItem(1, 0), QStringLiteral("Used (ISO)"));
  }

  // Partition 1's first sectors are kept to prove the delete touched only partition 2.
  void deleteAnsweredYesErasesAndRebuildsTheList() {
    Form_Manager->SelectRow(1);
    const std::vector<uint8_t> neighbour = Sectors(*disk_, entries_[1].start, 4);
    ModalDriver driver;
    driver.Answer(kIdYes);
    QTest::mouseClick(Form_Manager->BTN_Delete, Qt::LeftButton);

    // Yes zeroes the first 4 sectors and the title sector of partition 2.
    QVERIFY(AllZero(Sectors(*disk_, entries_[2].start, 4)));
    QVERIFY(AllZero(Sectors(*disk_, TitleLba(entries_[2]), 1)));
    QCOMPARE(Sectors(*disk_, entries_[1].start, 4), neighbour);
    // The list is rebuilt with all 4 rows and the same row stays selected.
    QCOMPARE(Form_Manager->RowCount(), 4);
    QCOMPARE(Form_Manager->SelectedRow(), 1);
    QCOMPARE(Form_Manager->SubItem(1, 0), QString());
    QCOMPARE(Form_Manager->SubItem(1, 2), QString());
    // The selection ran again on the rebuilt row: nothing is left to export or delete.
    QVERIFY(!Form_Manager->BTN_Export_ISO->isEnabled());
    QVERIFY(!Form_Manager->BTN_Delete->isEnabled());
  }

  void refreshShowsWhatTheDiskNowHolds() {
    // Row 3 is selected first so the reset to row 0 after the refresh can be seen.
    Form_Manager->SelectRow(3);
    // The title changes on the disk only, so the list shows it only after Refresh.
    disk_->PutTitle(TitleLba(entries_[1]), {"RENAMED", "", "", ""});
    QTest::mouseClick(Form_Manager->BTN_Refresh, Qt::LeftButton);
    QCOMPARE(Form_Manager->SubItem(0, 2), QStringLiteral("RENAMED"));
    QCOMPARE(Form_Manager->SelectedRow(), 0);
    // After the refresh the panels and list are enabled again and no override cursor is left.
    QVERIFY(Form_Manager->Panel_Editor->isEnabled());
    QVERIFY(Form_Manager->Panel_BTN->isEnabled());
    QVERIFY(Form_Manager->ListView_Partitions->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  // The DVD image's description has only a track section, with the 5,000-sector length set in
  // init.
  void imageInformationShowsTheDescription() {
    Form_Manager->SelectRow(3);
    ModalDriver driver;
    driver.Answer(kIdOk);
    QTest::mouseClick(Form_Manager->BTN_ImageInfo, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(driver.seen[0].title, QStringLiteral("Image Information"));
    QCOMPARE(driver.seen[0].icon, QMessageBox::Information);
    QCOMPARE(driver.seen[0].text,
             QStringLiteral("DVD\n[Track Information]\n  Track 01 : Start = 000000  Length = 005000  (Data)"));
  }

  void enterOrDoubleClickInTheListOpensTheTitleEditor() {
    ModalDriver driver;
    // Two steps are queued: one for the Enter and one for the double-click, each closing the
    // editor.
    driver.Then([](QDialog* dialog) { dialog->reject(); });
    driver.Then([](QDialog* dialog) { dialog->reject(); });
    Form_Manager->SelectRow(0);
    // Enter in the list opens the title editor on the selected row.
    QTest::keyClick(Form_Manager->ListView_Partitions, Qt::Key_Return);
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(driver.seen[0].className, QStringLiteral("imgmgr::gui::TForm_Edit"));
    QTableWidget* list = Form_Manager->ListView_Partitions;
    // A double-click as the window system delivers it: a press and release, then the double-click.
    const QPoint row3 = list->visualItemRect(list->item(3, 1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row3);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row3);
    QCOMPARE(driver.seen.size(), size_t{2});
    // A free partition has no title to edit.
    Form_Manager->SelectRow(2);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(driver.seen.size(), size_t{2});
    QCOMPARE(driver.unexpected, 0);
  }

  void busyStateSwapsTheCommandsForTheProgressDisplay() {
    // In the busy state the list and commands are disabled and the progress display, file status
    // and animation take the place of the button panel.
    SetBusy(true, false);
    QVERIFY(!Form_Manager->ListView_Partitions->isEnabled());
    QVERIFY(!Form_Manager->BTN_ImageInfo->isEnabled());
    QVERIFY(!Form_Manager->BTN_EditTitle->isEnabled());
    QVERIFY(!Form_Manager->BTN_Refresh->isEnabled());
    QVERIFY(Form_Manager->BTN_Close->isHidden());
    QVERIFY(Form_Manager->Panel_BTN->isHidden());
    QVERIFY(!Form_Manager->Panel_Progress->isHidden());
    QVERIFY(!Form_Manager->StatusBar_File->isHidden());
    QVERIFY(!Form_Manager->Animate_Copy->isHidden());
    QVERIFY(Form_Manager->Animate_Copy->Playing());
    QVERIFY(Form_Manager->CheckBox_Verify->isHidden());
    QVERIFY(!Form_Manager->Label_Remain->isHidden());
    QVERIFY(Form_Manager->Label_PartSize->isHidden());
    // Esc and the window's close ask whether to abort, and never close the window.
    {
      ModalDriver driver;
      // Answers are used in order: No for the Escape, Yes for the close request.
      driver.Answer(kIdNo);
      driver.Answer(kIdYes);
      AbortRequested = false;
      QTest::keyClick(Form_Manager, Qt::Key_Escape);
      QVERIFY(!AbortRequested);
      // The close request is refused even after Yes; only the abort flag is raised.
      QVERIFY(!Form_Manager->close());
      QVERIFY(AbortRequested);
      QCOMPARE(driver.seen.size(), size_t{2});
      for (const auto& seen : driver.seen) QCOMPARE(seen.text, QStringLiteral("Do you really want to abort this job ?"));
      QVERIFY(Form_Manager->isVisible());
      QVERIFY(Form_Manager->ManagerOpen());
    }

    // Leaving the busy state puts back the commands, the verify box and the partition label, and
    // stops the animation.
    SetBusy(false, true);
    QVERIFY(Form_Manager->ListView_Partitions->isEnabled());
    QVERIFY(!Form_Manager->BTN_Close->isHidden());
    QVERIFY(!Form_Manager->Panel_BTN->isHidden());
    QVERIFY(Form_Manager->Panel_Progress->isHidden());
    QVERIFY(Form_Manager->StatusBar_File->isHidden());
    QVERIFY(Form_Manager->Animate_Copy->isHidden());
    QVERIFY(!Form_Manager->Animate_Copy->Playing());
    QVERIFY(!Form_Manager->CheckBox_Verify->isHidden());
    QVERIFY(Form_Manager->Label_Remain->isHidden());
    QVERIFY(!Form_Manager->Label_PartSize->isHidden());
  }

  void progressDisplayFollowsTheTransfer() {
    TransferProgress& progress = Progress();
    // A transfer of 12 tracks and 100 units on the given file; the status bar shows its name and
    // both bars get their maximums.
    progress.Begin(false, "/tmp/disc.rur", 12, 100);
    QCOMPARE(Form_Manager->StatusBar_Panel0->text(), QStringLiteral("/tmp/disc.rur"));
    QCOMPARE(Form_Manager->PercentBar_Track->maximum(), 12);
    QCOMPARE(Form_Manager->PercentBar_Track->value(), 0);
    QCOMPARE(Form_Manager->Label_Tracks->text(), QStringLiteral("0/12 Tracks"));
    QCOMPARE(Form_Manager->PercentBar_Progress->maximum(), 100);
    // A one-second timer updates the remaining time.
    QVERIFY(Form_Manager->Timer_Remain->isActive());
    QCOMPARE(Form_Manager->Timer_Remain->interval(), 1000);
    QCOMPARE(Form_Manager->Label_Remain->text(), QString());

    // A tick before the first unit leaves the label empty.
    Form_Manager->Timer_RemainTimer();
    QCOMPARE(Form_Manager->Label_Remain->text(), QString());

    // 25 of 100 units and 3 of 12 tracks are done.
    progress.SetUnitsDone(25);
    progress.SetTracksDone(3);
    TransferStartTime -= 60;  // the transfer began a minute ago
    // The remaining time is worked out from the units done and the time since TransferStartTime.
    Form_Manager->Timer_RemainTimer();
    QCOMPARE(Form_Manager->Label_Remain->text(), QStringLiteral("Remain:00:03:02"));
    QCOMPARE(Form_Manager->PercentBar_Progress->value(), 25);
    QCOMPARE(Form_Manager->PercentBar_Track->value(), 3);
    QCOMPARE(Form_Manager->Label_Tracks->text(), QStringLiteral("3/12 Tracks"));

    // End stops the timer and hides the progress panel.
    progress.End();
    QVERIFY(!Form_Manager->Timer_Remain->isActive());
    QVERIFY(Form_Manager->Panel_Progress->isHidden());
  }

  void gaugesBeyondTheToolkitRangeAreScaled() {
    // Maximum 12,884,901,888 and value 6,442,450,944 exceed the 2,147,483,647 a progress bar
    // holds, so both are scaled by the same factor and the value stays half the maximum.
    Form_Manager->ShowProgressGauge({0, int64_t{6} << 31, int64_t{3} << 31});
    QProgressBar* bar = Form_Manager->PercentBar_Progress;
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value() * 2, bar->maximum());
  }

  void abortAsksBeforeRaisingTheFlag() {
    // A transfer is begun so that Abort can be clicked.
    Progress().Begin(false, "disc.rur", 1, 10);
    ModalDriver driver;
    // The first click is answered No and leaves the flag down; the second is answered Yes and
    // raises it.
    driver.Answer(kIdNo);
    driver.Answer(kIdYes);
    QTest::mouseClick(Form_Manager->BTN_Abort, Qt::LeftButton);
    QVERIFY(!AbortRequested);
    QCOMPARE(driver.seen[0].text, QStringLiteral("Do you really want to abort this job ?"));
    // No is the default, so Enter alone does not abort.
    QCOMPARE(driver.seen[0].defaultButton, QMessageBox::No);
    QTest::mouseClick(Form_Manager->BTN_Abort, Qt::LeftButton);
    QVERIFY(AbortRequested);
    // The transfer is ended so the manager is not left busy.
    Progress().End();
  }

  void closeUnlocksTheMainWindow() {
    // While the manager is open the main window's Exit is disabled.
    QVERIFY(!gui::Form_Main->BTN_Exit->isEnabled());
    // When not busy, Escape closes the manager and unlocks the main window.
    QTest::keyClick(Form_Manager, Qt::Key_Escape);
    QVERIFY(!Form_Manager->isVisible());
    QVERIFY(!Form_Manager->ManagerOpen());
    QVERIFY(gui::Form_Main->BTN_Exit->isEnabled());
    QVERIFY(gui::Form_Main->GroupBox_Target->isEnabled());
  }

  void theOpenWindowHoldsTheDiskAgainstOtherPrograms() {
    // The emulated disk's backing file, the one the manager locks.
    const std::string file = layerDisk_->Location();
    std::string error;
    // While the manager is open, even a shared lock on the disk fails with an in-use message.
    QVERIFY(!LockDisk(file, DiskLockMode::Shared, error).has_value());
    QVERIFY(error.find("is in use by another program") != std::string::npos);

    QTest::keyClick(Form_Manager, Qt::Key_Escape);
    QVERIFY(!Form_Manager->ManagerOpen());
    // After the manager closes, a shared lock is granted.
    QVERIFY(LockDisk(file, DiskLockMode::Shared, error).has_value());

    // Another program reads the disk: the window does not open on it.
    auto other = LockDisk(file, DiskLockMode::Shared, error);
    QVERIFY(other.has_value());
    layerDisk_->ClearCommands();
    ModalDriver driver;
    driver.Answer(kIdOk);
    // With another lock held, opening the manager fails with one error box naming the file, sends
    // no command to the disk and leaves the main window unlocked.
    OpenManager();
    QVERIFY(!Form_Manager->ManagerOpen());
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(driver.seen[0].text, QString::fromStdString(file + " is in use by another program"));
    QCOMPARE(driver.seen[0].title, QStringLiteral("Error"));
    QVERIFY(layerDisk_->Commands().empty());
    QVERIFY(!Form_Manager->isVisible());
    QVERIFY(gui::Form_Main->BTN_Exit->isEnabled());
  }

 private:
  std::unique_ptr<CopierDiskAtZero> disk_;
  // Indexed by partition number 1 to 4; slot 0 is never used.
  PartitionEntry entries_[5];
  std::unique_ptr<Windows> windows_;
  EmulatedDisk* layerDisk_ = nullptr;
};

QTEST_MAIN(ManagerWindowTest)
#include "manager_window_test.moc"
