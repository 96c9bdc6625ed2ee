// The loads and exports driven from the Image Manager window over an emulated copier disk:
// each button reaches its command and file dialog, the progress display runs during a
// transfer, Abort stops one, and a load followed by an export gives the same file back.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QStatusBar>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "gui/copy_animation.h"
#include "gui/form_manager.h"
#include "gui/forms.h"
#include "manager/transfer_progress.h"
#include "support/cd_images.h"
#include "support/dvm_images.h"
#include "support/gui_fixture.h"
#include "support/temp_dir.h"

using namespace imgmgr;
using namespace imgmgr::testing;
using gui::Form_Manager;

namespace {

// What the window showed while a transfer ran.
struct BusyView {
  // Set by the watcher's own re-check. It stays false when the watcher ran only because its turns
  // ran out, meaning the progress panel never showed.
  bool seen = false;
  // True only when the progress panel and the status bar's file field were both showing at the
  // same moment.
  bool progressShown = false;
  // Requires both the command panel and Close to be hidden.
  bool commandsHidden = false;
  bool animating = false;
  QString fileName;
  // The tracks label's text; for a two-track file it ends in "/2 Tracks", and trackMaximum is then
  // 2.
  QString tracks;
  int trackMaximum = 0;
};

// Records the window once the transfer has entered its busy state.
void WatchBusyState(BusyView& view, std::function<void()> then = {}) {
  // The transfer runs inside the click's nested event loop: the checks after the click find it
  // already finished. So this fires mid-transfer, and `view` must outlive the click.
  PostWhen([] { return !Form_Manager->Panel_Progress->isHidden(); },
           [&view, then] {
             // Tested again because PostWhen runs this action even when the panel never appeared.
             view.seen = !Form_Manager->Panel_Progress->isHidden();
             view.progressShown = view.seen && !Form_Manager->StatusBar_File->isHidden();
             view.commandsHidden = Form_Manager->Panel_BTN->isHidden() && Form_Manager->BTN_Close->isHidden();
             view.animating = Form_Manager->Animate_Copy->Playing();
             view.fileName = Form_Manager->StatusBar_Panel0->text();
             view.tracks = Form_Manager->Label_Tracks->text();
             view.trackMaximum = Form_Manager->PercentBar_Track->maximum();
             // Runs while the window is still busy, which is how a test can press Abort in the
             // middle of a transfer.
             if (then) then();
           });
}

// Scripts the next modal dialog as a file dialog. It optionally reports the filters and accept
// mode shown, then picks `path`, or cancels when `path` is empty.
void ChooseFileInDialog(ModalDriver& driver, const std::string& path, QString* filter = nullptr,
                        QFileDialog::AcceptMode* mode = nullptr) {
  driver.Then([path, filter, mode](QDialog* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    // Any other dialog that takes this turn is rejected, so the script moves on instead of
    // hanging.
    if (files == nullptr) {
      dialog->reject();
      return;
    }
    // Filters are joined with ";;", the same form as the expected strings in
    // eachButtonOpensItsFileDialog's rows.
    if (filter) *filter = files->nameFilters().join(QStringLiteral(";;"));
    if (mode) *mode = files->acceptMode();
    // Cancels only after the filter and mode have been recorded.
    if (path.empty()) {
      dialog->reject();
      return;
    }
    PickFile(dialog, path);
  });
}

}  // namespace

class TransferTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Keeps the application running when cleanup closes every window between tests.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // Every test starts from a fresh disk. Partitions 1 to 4 appear as rows 0 to 3: CD, ISO, free,
  // DVD. entries_[0] is left unused.
  void init() {
    disk_ = MakeDvdDisk();
    for (int n = 1; n <= 4; ++n) entries_[n] = EntryOnDisk(*disk_, n);
    disk_->PutCdImage(entries_[1].start, CdOfSize(1024));
    disk_->PutCdImage(entries_[2].start, CdOfSize(2048), ImageKind::IsoImage);
    disk_->PutDvdImage(entries_[4].start, DvdOfSize(5000));
    windows_ = OpenManagerOn(*disk_);
  }

  // The windows go first, because they work over the disk.
  void cleanup() {
    windows_.reset();
    disk_.reset();
  }

  // Loads target the free row 2. Each export targets the row holding its kind: 0 for CD, 1 for
  // ISO, 3 for DVD. Only export RUR offers three separate filters.
  void eachButtonOpensItsFileDialog_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("save");
    QTest::newRow("load RUR") << "BTN_Load_RUR" << 2 << "rur File (*.rur *.cue *.toc)" << false;
    QTest::newRow("load ISO") << "BTN_Load_ISO" << 2 << "iso File (*.iso)" << false;
    QTest::newRow("load DVM") << "BTN_Load_DVM" << 2 << "dvm File (*.dvm)" << false;
    QTest::newRow("export RUR") << "BTN_Export_RUR" << 0 << "rur File (*.rur);;cue File (*.cue);;toc File (*.toc)"
                                << true;
    QTest::newRow("export ISO") << "BTN_Export_ISO" << 1 << "iso File (*.iso)" << true;
    QTest::newRow("export DVM") << "BTN_Export_DVM" << 3 << "dvm File (*.dvm)" << true;
  }
  // A cancelled dialog must leave everything as it was: no writes, no progress panel, and the same
  // selection.
  void eachButtonOpensItsFileDialog() {
    QFETCH(QString, button);
    QFETCH(int, row);
    QFETCH(QString, filter);
    QFETCH(bool, save);
    Form_Manager->SelectRow(row);
    auto* pushButton = Form_Manager->findChild<QPushButton*>(button);
    QVERIFY(pushButton != nullptr);
    QVERIFY(pushButton->isEnabled());
    // Clears earlier traffic, so WriteCommands counts only writes caused by this click.
    LayerDisk(0, 0, 0)->ClearCommands();
    ModalDriver driver;
    QString shownFilter;
    QFileDialog::AcceptMode mode{};
    ChooseFileInDialog(driver, "", &shownFilter, &mode);  // cancelled
    QTest::mouseClick(pushButton, Qt::LeftButton);

    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(shownFilter, filter);
    QCOMPARE(mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QCOMPARE(WriteCommands(LayerDisk(0, 0, 0)), 0);
    QVERIFY(Form_Manager->Panel_Progress->isHidden());
    QCOMPARE(Form_Manager->SelectedRow(), row);
  }

  void loadThenExportGivesTheSameRurFile() {
    TempDir dir;
    const std::string in = dir.File("in.rur");
    const std::string out = dir.File("out.rur");
    // RurInfo with two entries yields two tracks, which the track bar's maximum of 2 checks below.
    WriteWholeFile(in, RurFile(RurInfo({{1, 300}, {0, 40}}), 5));

    Form_Manager->SelectRow(2);
    ModalDriver driver;
    ChooseFileInDialog(driver, in);
    driver.Answer(kIdOk);  // the image description, to confirm
    driver.Answer(kIdOk);  // done
    BusyView busy;
    WatchBusyState(busy);
    QTest::mouseClick(Form_Manager->BTN_Load_RUR, Qt::LeftButton);

    // The file dialog, the description box and the done box; index 0 is the file dialog.
    QCOMPARE(driver.seen.size(), size_t{3});
    QVERIFY(driver.seen[1].text.startsWith(QStringLiteral("CD\n[Sessions Information]")));
    QCOMPARE(driver.seen[2].text, QStringLiteral("Import file successfully !"));
    QVERIFY(busy.seen);
    QVERIFY(busy.progressShown);
    QVERIFY(busy.commandsHidden);
    QVERIFY(busy.animating);
    QCOMPARE(busy.fileName, QString::fromStdString(in));
    QCOMPARE(busy.trackMaximum, 2);
    QVERIFY(busy.tracks.endsWith(QStringLiteral("/2 Tracks")));
    // Idle again, with the list rebuilt and the row's new commands.
    QVERIFY(Form_Manager->Panel_Progress->isHidden());
    QVERIFY(!Form_Manager->Panel_BTN->isHidden());
    QVERIFY(!Form_Manager->Animate_Copy->Playing());
    QVERIFY(!Form_Manager->Timer_Remain->isActive());
    QCOMPARE(Form_Manager->SelectedRow(), 2);
    // The rebuilt list shows the loaded CD in row 2, and the export and title commands become
    // enabled for it.
    QCOMPARE(Form_Manager->SubItem(2, 0), QStringLiteral("Used (CD)"));
    QVERIFY(Form_Manager->BTN_Export_RUR->isEnabled());
    QVERIFY(Form_Manager->BTN_EditTitle->isEnabled());

    // Uses the same driver, so the save dialog and the success box become seen[3] and seen[4].
    ChooseFileInDialog(driver, out);
    driver.Answer(kIdOk);
    QTest::mouseClick(Form_Manager->BTN_Export_RUR, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{5});
    QCOMPARE(driver.seen[4].text, QStringLiteral("Export file successfully !"));
    // The round trip must give back the file byte for byte.
    QVERIFY(SameFileContents(in, out));
  }

  void abortConfirmedStopsTheLoad() {
    TempDir dir;
    const std::string in = dir.File("long.rur");
    WriteWholeFile(in, RurFile(RurInfo({{1, 600}}), 9));

    Form_Manager->SelectRow(2);
    ModalDriver driver;
    ChooseFileInDialog(driver, in);
    driver.Answer(kIdOk);   // confirm the image
    driver.Answer(kIdYes);  // really abort
    driver.Answer(kIdOk);   // the abort is reported
    BusyView busy;
    // Abort is pressed from inside the busy state; the Yes and OK answers queued above handle the
    // two boxes it raises.
    WatchBusyState(busy, [] { QTest::mouseClick(Form_Manager->BTN_Abort, Qt::LeftButton); });
    QTest::mouseClick(Form_Manager->BTN_Load_RUR, Qt::LeftButton);

    QVERIFY(busy.seen);
    // The file dialog, the description box, the abort question and the abort report, in that
    // order.
    QCOMPARE(driver.seen.size(), size_t{4});
    QCOMPARE(driver.seen[2].text, QStringLiteral("Do you really want to abort this job ?"));
    QCOMPARE(driver.seen[3].text, QStringLiteral("Process has been aborted !"));
    // The global flag stays set after the job has ended.
    QVERIFY(AbortRequested);
    // The header was never committed: the partition reads as empty.
    QCOMPARE(Form_Manager->SubItem(2, 0), QString());
    QVERIFY(!Form_Manager->BTN_Export_RUR->isEnabled());
    QVERIFY(Form_Manager->Panel_Progress->isHidden());
  }

  // The file exported from partition 1 here is the reference for both verify runs below.
  void verifyAgainstFileFromTheRowsContextMenu() {
    TempDir dir;
    const std::string file = dir.File("one.rur");
    ModalDriver driver;
    Form_Manager->SelectRow(0);
    ChooseFileInDialog(driver, file);
    driver.Answer(kIdOk);  // exported
    QTest::mouseClick(Form_Manager->BTN_Export_RUR, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{2});

    // The menu opens on the row under the pointer and offers the command for an image.
    QTableWidget* list = Form_Manager->ListView_Partitions;
    // Aims at the first visible column, because a hidden column has no area on screen to point at.
    const auto openMenuOn = [list](int row) {
      int column = 0;
      while (list->isColumnHidden(column)) ++column;
      // Emits the table's signal with the cell's centre, as a right-click there would.
      Q_EMIT list->customContextMenuRequested(list->visualRect(list->model()->index(row, column)).center());
    };
    openMenuOn(2);  // partition 3 holds no image
    QCOMPARE(Form_Manager->SelectedRow(), 2);
    QVERIFY(Form_Manager->Menu_Row->isVisible());
    // Row 2 holds no image, so the command is offered but disabled.
    QVERIFY(!Form_Manager->Action_VerifyAgainstFile->isEnabled());
    Form_Manager->Menu_Row->hide();
    openMenuOn(0);
    QCOMPARE(Form_Manager->SelectedRow(), 0);
    QCOMPARE(Form_Manager->Action_VerifyAgainstFile->text(), QStringLiteral("Verify against file\u2026"));
    QVERIFY(Form_Manager->Action_VerifyAgainstFile->isEnabled());
    Form_Manager->Menu_Row->hide();

    LayerDisk(0, 0, 0)->ClearCommands();
    QString filter;
    QFileDialog::AcceptMode mode{};
    ChooseFileInDialog(driver, file, &filter, &mode);
    driver.Answer(kIdOk);
    BusyView busy;
    WatchBusyState(busy);
    Form_Manager->Action_VerifyAgainstFile->trigger();
    // Two more dialogs: the open dialog and the result box.
    QCOMPARE(driver.seen.size(), size_t{4});
    QCOMPARE(mode, QFileDialog::AcceptOpen);
    QCOMPARE(filter, QStringLiteral("rur File (*.rur)"));
    QCOMPARE(driver.seen[3].text, QStringLiteral("The image in partition 1 equals '%1' byte for byte.")
                                      .arg(QString::fromStdString(file)));
    QCOMPARE(driver.seen[3].icon, QMessageBox::Information);
    QVERIFY(busy.seen);
    QVERIFY(busy.progressShown);
    // Verifying only reads the disk.
    QCOMPARE(WriteCommands(LayerDisk(0, 0, 0)), 0);
    QVERIFY(Form_Manager->Panel_Progress->isHidden());

    // One byte changed in the data: the box says where, as an error.
    std::vector<uint8_t> bytes = ReadWholeFile(file);
    // Flips the low bit of one byte 3 * 2048 + 7 bytes past offset 2456. The result box is
    // expected to place the difference at track 1, sector 3.
    bytes[2456 + 3 * 2048 + 7] ^= 1;
    WriteWholeFile(file, bytes);
    ChooseFileInDialog(driver, file);
    driver.Answer(kIdOk);
    Form_Manager->Action_VerifyAgainstFile->trigger();
    QCOMPARE(driver.seen.size(), size_t{6});
    // QVERIFY2 prints the box's actual text when the check fails.
    QVERIFY2(driver.seen[5].text.contains(QStringLiteral("differs from")), qPrintable(driver.seen[5].text));
    QVERIFY2(driver.seen[5].text.contains(QStringLiteral("first at track 1, sector 3 ")),
             qPrintable(driver.seen[5].text));
    QCOMPARE(driver.seen[5].icon, QMessageBox::Critical);
    QCOMPARE(driver.unexpected, 0);
  }

  void verifyBoxReachesTheLoad() {
    // With the box ticked every piece is read back: the load then reads as much as it writes.
    TempDir dir;
    const std::string in = dir.File("in.rur");
    WriteWholeFile(in, RurFile(RurInfo({{1, 200}}), 3));
    Form_Manager->CheckBox_Verify->setChecked(true);
    Form_Manager->SelectRow(2);
    EmulatedDisk* device = LayerDisk(0, 0, 0);
    // Only commands sent by this load are counted.
    device->ClearCommands();
    ModalDriver driver;
    ChooseFileInDialog(driver, in);
    driver.Answer(kIdOk);
    driver.Answer(kIdOk);
    QTest::mouseClick(Form_Manager->BTN_Load_RUR, Qt::LeftButton);
    QCOMPARE(driver.seen.back().text, QStringLiteral("Import file successfully !"));
    int readBackSectors = 0, writtenSectors = 0;
    for (const RecordedCommand& command : device->Commands()) {
      // Standard READ(10)/WRITE(10) layout: the transfer length is big-endian in bytes 7 and 8,
      // and the LBA in bytes 2 to 5.
      const int count = (command.cdb[7] << 8) | command.cdb[8];
      const uint32_t lba = (uint32_t{command.cdb[2]} << 24) | (command.cdb[3] << 16) | (command.cdb[4] << 8) |
                           command.cdb[5];
      // Counts only commands inside partition 3, row 2's target, so layout reads elsewhere on the
      // disk do not count.
      if (lba < entries_[3].start || lba >= entries_[3].start + entries_[3].size) continue;
      // Opcode 0x2A is WRITE(10) and 0x28 is READ(10).
      if (command.cdb[0] == 0x2A) writtenSectors += count;
      if (command.cdb[0] == 0x28) readBackSectors += count;
    }
    QVERIFY(writtenSectors > 0);
    // Every written sector must have been read back at least once.
    QVERIFY(readBackSectors >= writtenSectors);
  }

 private:
  std::unique_ptr<CopierDiskAtZero> disk_;
  // Indexed by partition number 1 to 4; element 0 is never filled.
  PartitionEntry entries_[5];
  std::unique_ptr<Windows> windows_;
};

// Creates the application and runs each private slot as a test, with init and cleanup around each
// one.
QTEST_MAIN(TransferTest)
#include "transfer_test.moc"
