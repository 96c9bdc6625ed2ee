// What the Image Manager's message boxes tell beside their text: why a file was refused,
// all the failures of one command in one box, and a transfer's clocks standing still
// while a box waits for the user.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui/form_manager.h"
#include "gui/forms.h"
#include "manager/transfer_progress.h"
#include "scsi/emulated_disk.h"
#include "shell/system_helpers.h"
#include "support/cd_images.h"
#include "support/gui_fixture.h"
#include "support/temp_dir.h"

using namespace imgmgr;
using namespace imgmgr::testing;
using gui::Form_Manager;

namespace {

std::vector<uint8_t> HeaderOnly(const CdImageInfo& info) {
  const auto header = info.ToBytes();
  return {header.begin(), header.end()};
}

}  // namespace

class MessagesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    disk_ = MakeDvdDisk();
    for (int n = 1; n <= 4; ++n) entries_[n] = EntryOnDisk(*disk_, n);
    disk_->PutCdImage(entries_[1].start, CdOfSize(1024));
    disk_->PutTitle(TitleLba(entries_[1]), {"CD ONE", "", "", ""});
    windows_ = OpenManagerOn(*disk_);
    QCOMPARE(Form_Manager->RowCount(), 4);
  }

  void cleanup() {
    Progress().SetClock(nullptr);
    windows_.reset();
    disk_.reset();
  }

  // The specified text stays the box's text; the check that refused the file is its
  // second line.
  void aRefusedFileSaysWhyOnItsSecondLine_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("confirmed");  // the file got as far as its description
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    const std::vector<uint8_t> rur = RurFile(RurInfo({{1, 100}}));
    const auto bytes = [](const std::vector<uint8_t>& v) {
      return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
    };
    std::vector<uint8_t> foreign = rur;
    foreign[0] = 'X';
    std::vector<uint8_t> shortFile = rur;
    shortFile.resize(shortFile.size() - 5000);
    const QString unusable = QStringLiteral("This file can not be used !\n\nPlease re-select file !");
    QTest::newRow("not a RUR file") << bytes(foreign) << false << unusable
                                    << QStringLiteral("not a RUR file: header does not begin with \"RUR Image\"");
    QTest::newRow("track count out of range") << bytes([&] {
      CdImageInfo info = RurInfo({{1, 100}});
      info.trackCount = 102;
      return HeaderOnly(info);
    }()) << false << unusable << QStringLiteral("not a usable RUR file: track count 102 is outside 0..101");
    QTest::newRow("shorter than its header says")
        << bytes(shortFile) << true << QString()
        << QStringLiteral("file shorter than its header says: %1 bytes, the header describes %2")
               .arg(shortFile.size())
               .arg(rur.size());
    // 600,000 data sectors of 2048 bytes: more than the 1 GiB partition holds.
    QTest::newRow("partition too small")
        << bytes(HeaderOnly(RurInfo({{1, 600000}}))) << true
        << QStringLiteral("This partition is too small to load !\n\nPlease select another partition !")
        << QStringLiteral(
               "the image needs 1171.9 MB (2400005 sectors with its header and title sector); "
               "partition 3 holds 1074.2 MB (2200000 sectors)");
  }
  void aRefusedFileSaysWhyOnItsSecondLine() {
    QFETCH(QByteArray, file);
    QFETCH(bool, confirmed);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    TempDir dir;
    const std::string in = dir.File("image.rur");
    WriteWholeFile(in, std::vector<uint8_t>(file.begin(), file.end()));
    if (text.isEmpty()) text = QStringLiteral("Can't read '%1'\n\nProcess abort !").arg(QString::fromStdString(in));
    Form_Manager->SelectRow(2);
    ModalDriver driver;
    driver.Then([&in](QDialog* dialog) { PickFile(dialog, in); });
    if (confirmed) driver.Answer(kIdOk);  // the image description
    driver.Answer(kIdOk);
    QTest::mouseClick(Form_Manager->BTN_Load_RUR, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{confirmed ? 3u : 2u});
    const ModalDriver::Seen& box = driver.seen.back();
    QCOMPARE(box.text, text);
    QCOMPARE(box.detail, reason);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(driver.unexpected, 0);
  }

  // A load whose commit cannot be written fails twice from one cause: the commit, then the
  // write that makes the partition empty again. Both come as one box: the first failure as
  // its text, the second in its details.
  void failuresOfOneCommandComeInOneBox() {
    TempDir dir;
    const std::string in = dir.File("image.rur");
    WriteWholeFile(in, RurFile(RurInfo({{1, 100}})));
    EmulatedDisk* device = LayerDisk(0, 0, 0);
    QVERIFY(device != nullptr);

    // The same load into an empty partition of the same size: its last WRITE is the commit.
    Form_Manager->SelectRow(1);
    device->ClearCommands();
    {
      ModalDriver driver;
      driver.Then([&in](QDialog* dialog) { PickFile(dialog, in); });
      driver.Answer(kIdOk);  // the image description
      driver.Answer(kIdOk);  // success
      QTest::mouseClick(Form_Manager->BTN_Load_RUR, Qt::LeftButton);
      QCOMPARE(driver.seen.size(), size_t{3});  // the file dialog, the description, success
      QCOMPARE(driver.seen[2].icon, QMessageBox::Information);
    }
    const int commit = WriteCommands(device);
    QVERIFY(commit >= 2);

    Form_Manager->SelectRow(2);
    for (int nth : {commit, commit + 1}) {
      InjectedFault fault;
      fault.on = InjectedFault::On::Write;
      fault.nth = nth;
      fault.senseKey = 0x03;  // MEDIUM ERROR
      fault.asc = 0x0C;       // write error
      device->InjectFault(fault);
    }
    ModalDriver driver;
    driver.Then([&in](QDialog* dialog) { PickFile(dialog, in); });
    driver.Answer(kIdOk);  // the image description
    driver.Answer(kIdOk);  // the failure
    QTest::mouseClick(Form_Manager->BTN_Load_RUR, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{3});  // the file dialog, the description, one failure
    const ModalDriver::Seen& box = driver.seen[2];
    QVERIFY2(box.text.startsWith(QStringLiteral("WriteDiskSector")), qPrintable(box.text));
    QVERIFY2(box.details.startsWith(QStringLiteral("WriteDiskSector")), qPrintable(box.details));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(driver.unexpected, 0);
    QVERIFY(driver.AllUsed());
  }

  // Any box that waits during a transfer stops the remaining time, the elapsed time and
  // the rate: the time the user takes is not the transfer's.
  void theClocksStandStillWhileABoxWaits() {
    int64_t now = 1'000'000;
    Progress().SetClock([&now] { return now; });
    Progress().Begin(false, "/tmp/disc.rur", 1, 100);
    Progress().CountBytes(40'000'000);
    Progress().SetUnitsDone(25);
    now += 20;
    Form_Manager->Timer_RemainTimer();
    const QString remain = Form_Manager->Label_Remain->text();
    QCOMPARE(remain, QStringLiteral("Remain:00:01:00"));
    QCOMPARE(Form_Manager->Label_Rate->text(), QStringLiteral("00:00:20  2.0 MB/s"));
    bool tickingWhileOpen = true;
    ModalDriver driver;
    driver.Then([&](QDialog* dialog) {
      tickingWhileOpen = Form_Manager->Timer_Remain->isActive();
      now += 100;  // the user reads the box for 100 seconds
      Form_Manager->Timer_RemainTimer();
      dialog->accept();
    });
    ShowMessageBox("Something to read", "Information", kFlagsInformation);
    QVERIFY(!tickingWhileOpen);
    QVERIFY(Form_Manager->Timer_Remain->isActive());
    QCOMPARE(Form_Manager->Label_Remain->text(), remain);
    QCOMPARE(Progress().ElapsedSeconds(), int64_t{20});
    now += 20;
    Form_Manager->Timer_RemainTimer();
    QCOMPARE(Form_Manager->Label_Rate->text(), QStringLiteral("00:00:40  1.0 MB/s"));
    QCOMPARE(Form_Manager->Label_Remain->text(), QStringLiteral("Remain:00:02:01"));
    Progress().End();
    QCOMPARE(driver.unexpected, 0);
  }

 private:
  std::unique_ptr<CopierDiskAtZero> disk_;
  PartitionEntry entries_[5];
  std::unique_ptr<Windows> windows_;
};

QTEST_MAIN(MessagesTest)
#include "messages_test.moc"
