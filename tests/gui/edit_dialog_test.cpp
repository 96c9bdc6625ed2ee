// The title editor opened from the Image Manager over an emulated copier disk: its texts,
// the keys its boxes take, and what OK and Escape write.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <cstring>

#include "gui/form_edit.h"
#include "gui/form_manager.h"
#include "gui/forms.h"
#include "support/gui_fixture.h"

using namespace imgmgr;
using namespace imgmgr::testing;
using gui::Form_Edit;
using gui::Form_Manager;

namespace {

// Sectors per partition; init sizes the disk from it and finds each title sector at a partition's
// last sector.
constexpr uint32_t kPartitionSize = 4000;

FormatOptions CdLayout() {
  FormatOptions options;
  options.kind = DiskKind::Fixed;
  options.partitionCount = 3;
  options.partitionSize = kPartitionSize;
  return options;
}

// The application's focus widget, used to follow where Return moves focus inside the dialog.
QWidget* Focused() { return QApplication::focusWidget(); }

// Sends one key event whose key is unknown and whose text is the given string, so only the text
// decides whether the box takes it.
void Type(QWidget* box, const QString& text) {
  QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, text, Qt::NoModifier);
}

// Reads the NUL-terminated string that starts at offset; it stops at the first zero byte in the
// sector.
std::string Field(const std::vector<uint8_t>& sector, size_t offset) {
  return std::string(reinterpret_cast<const char*>(sector.data() + offset));
}

}  // namespace

class EditDialogTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Keeps the application running when the modal dialogs and windows close between tests.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // Each test starts from a fresh disk with a 300-sector CD image in partitions 1 and 2 and the
  // manager open on it.
  void init() {
    disk_ = MakeCopierDisk(2048 + 2 * kPartitionSize, CdLayout());
    for (int n = 1; n <= 2; ++n) {
      const PartitionEntry entry = EntryOnDisk(*disk_, n);
      // A partition starting at S with 4,000 sectors keeps its title at S + 3,999.
      titleLba_[n] = uint64_t{entry.start} + entry.size - 1;
      disk_->PutCdImage(entry.start, CdOfSize(300));
    }
    // Only partition 1 gets titles; partition 2's title sector stays as the disk was made, which
    // the fresh-sector test relies on.
    disk_->PutTitle(titleLba_[1], {"OLD TITLE", "OLD SUB 1", "OLD SUB 2", "old comment"});
    windows_ = OpenManagerOn(*disk_);
    // Row 0 is partition 1, the row BTN_EditTitle acts on unless a test selects another.
    Form_Manager->SelectRow(0);
  }

  void cleanup() {
    // The windows go before the disk they were opened on.
    windows_.reset();
    disk_.reset();
  }

  void dialogTextsAndLimits() {
    QCOMPARE(Form_Edit->windowTitle(), QStringLiteral("Image Information"));
    QCOMPARE(Form_Edit->size(), QSize(437, 275));
    QCOMPARE(Form_Edit->BTN_OK->text(), QStringLiteral("&OK"));
    QCOMPARE(Form_Edit->BTN_Cancel->text(), QStringLiteral("&Cancel"));
    QCOMPARE(Form_Edit->Label_Title1->text(), QStringLiteral("TITLE"));
    QCOMPARE(Form_Edit->Label_Comment->text(), QStringLiteral("Comment"));
    QVERIFY(Form_Edit->Memo_DiscInfo->isReadOnly());
    QCOMPARE(Form_Edit->Edit_Title1->font().family(), QStringLiteral("Arial"));
    QCOMPARE(Form_Edit->Edit_Title1->font().pixelSize(), 12);
    // The sector offsets checked later leave each field its maximum plus one NUL: 12 + 13 + 1 = 26
    // for subtitle 1, and 26 + 16 + 1 = 43 for subtitle 2.
    QCOMPARE(Form_Edit->Edit_Title1->maxLength(), 13);
    QCOMPARE(Form_Edit->Edit_Title2->maxLength(), 16);
    QCOMPARE(Form_Edit->Edit_Title3->maxLength(), 16);
    QCOMPARE(Form_Edit->Edit_Comment->maxLength(), 128);
  }

  // The limit counts UTF-8 bytes, and a character that would cross it is dropped whole. 100
  // two-byte characters keep 64, exactly 128 bytes; 50 three-byte ones keep 42, 126 bytes, since a
  // 43rd would make 129; 127 ASCII letters plus a three-byte character would make 130, so only the
  // letters stay.
  void commentBoxHoldsAtMost128BytesCutAtACharacter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    const QString e = QString::fromUtf8("\xc3\xa9");         // 2 bytes
    const QString han = QString::fromUtf8("\xe4\xb8\xad");  // 3 bytes
    QTest::newRow("ASCII") << QString(130, QLatin1Char('a')) << QString(128, QLatin1Char('a'));
    QTest::newRow("two-byte characters") << e.repeated(100) << e.repeated(64);
    QTest::newRow("three-byte characters") << han.repeated(50) << han.repeated(42);
    QTest::newRow("a character across the limit") << QString(127, QLatin1Char('a')) + han
                                                  << QString(127, QLatin1Char('a'));
  }
  void commentBoxHoldsAtMost128BytesCutAtACharacter() {
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    ModalDriver driver;
    QString shown;
    // The callback runs inside the dialog the click below opens; the box is cleared first because
    // it opens holding the stored comment.
    driver.Then([&](QDialog* dialog) {
      Form_Edit->Edit_Comment->clear();
      Form_Edit->Edit_Comment->setFocus();
      // As a paste or an input method delivers it: one edit of the whole text.
      Form_Edit->Edit_Comment->insert(typed);
      shown = Form_Edit->Edit_Comment->text();
      dialog->reject();
    });
    QTest::mouseClick(Form_Manager->BTN_EditTitle, Qt::LeftButton);
    QCOMPARE(shown, kept);
    QVERIFY(shown.toUtf8().size() <= 128);
  }

  void enterWalksTheBoxesAndOkWritesTheSector() {
    ModalDriver driver;
    QStringList shown;
    QList<QWidget*> focus;
    driver.Then([&](QDialog*) {
      shown << Form_Edit->Memo_DiscInfo->toPlainText() << Form_Edit->Edit_Title1->text()
            << Form_Edit->Edit_Comment->text();
      focus << Focused();
      // Ctrl+A selects the whole old title, so the typed text replaces it instead of being
      // inserted.
      QTest::keyClick(Form_Edit->Edit_Title1, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(Form_Edit->Edit_Title1, "NEW");
      // Return moves focus to the next box, ending on OK, instead of accepting; the focus after
      // each step is recorded for the order check.
      for (int i = 0; i < 4; ++i) {
        QTest::keyClick(Focused(), Qt::Key_Return);
        focus << Focused();
      }
      QTest::keyClick(Focused(), Qt::Key_Return);  // on OK: closes with OK
    });
    QTest::mouseClick(Form_Manager->BTN_EditTitle, Qt::LeftButton);

    QCOMPARE(driver.seen.size(), size_t{1});
    // The read-only memo describes the partition's 300-sector CD image placed by init.
    QCOMPARE(shown.value(0), QStringLiteral("CD\n[Sessions Information]\n  Session 01 : Track 01 - 01  Lead Out : "
                                            "000300\n\n[Track Information]\n  Track 01 : Start = 000000  Length "
                                            "= 000300  (Data)"));
    QCOMPARE(shown.value(1), QStringLiteral("OLD TITLE"));
    QCOMPARE(shown.value(2), QStringLiteral("old comment"));
    const QList<QWidget*> expected{Form_Edit->Edit_Title1, Form_Edit->Edit_Title2, Form_Edit->Edit_Title3,
                                   Form_Edit->Edit_Comment, Form_Edit->BTN_OK};
    QCOMPARE(focus, expected);

    const std::vector<uint8_t> sector = disk_->Read(titleLba_[1], 1);
    QCOMPARE(Field(sector, 0), std::string("MORVACOPIER"));
    // "NEW" and its NUL cover offsets 12 to 15 only: "OLD TITLE" had its space at 15, so its last
    // five letters still begin at 16.
    QCOMPARE(Field(sector, 12), std::string("NEW"));
    // The old title's tail stays behind the new NUL.
    QCOMPARE(Field(sector, 16), std::string("TITLE"));
    QCOMPARE(Field(sector, 26), std::string("OLD SUB 1"));
    QCOMPARE(Field(sector, 43), std::string("OLD SUB 2"));
    QCOMPARE(Field(sector, 256), std::string("old comment"));
    // OK also updates the list row, without a Refresh.
    QCOMPARE(Form_Manager->SubItem(0, 2), QStringLiteral("NEW"));
    QCOMPARE(Form_Manager->SubItem(0, 3), QStringLiteral("OLD SUB 1"));
  }

  // Each title box refuses a printable ASCII character only if it is 0x80 or above; the comment
  // box takes such characters.
  void titleBoxesRefuseCodesFrom0x80AndTheCommentTakesThem_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    for (const char* box : {"Edit_Title1", "Edit_Title2", "Edit_Title3"}) {
      QTest::addRow("%s 0x7E", box) << box << QStringLiteral("~") << true;
      QTest::addRow("%s 0xA1", box) << box << QString(QChar(0xA1)) << false;
      QTest::addRow("%s e-acute", box) << box << QString(QChar(0xE9)) << false;
      QTest::addRow("%s CJK", box) << box << QString::fromUtf8("光") << false;
    }
    QTest::newRow("Edit_Comment 0xA1") << "Edit_Comment" << QString(QChar(0xA1)) << true;
    QTest::newRow("Edit_Comment CJK") << "Edit_Comment" << QString::fromUtf8("光") << true;
  }
  // Works on the dialog object without opening it; the box is cleared first, so a refused
  // character leaves it empty.
  void titleBoxesRefuseCodesFrom0x80AndTheCommentTakesThem() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    auto* edit = Form_Edit->findChild<QLineEdit*>(box);
    QVERIFY(edit != nullptr);
    edit->clear();
    Type(edit, typed);
    QCOMPARE(edit->text(), accepted ? typed : QString());
  }

  void escapeWritesNothing() {
    const std::vector<uint8_t> before = disk_->Read(titleLba_[1], 1);
    // Commands are cleared so that only writes caused by the dialog are counted.
    LayerDisk(0, 0, 0)->ClearCommands();
    ModalDriver driver;
    driver.Then([](QDialog*) {
      QTest::keyClicks(Form_Edit->Edit_Title1, "X");
      // Escape cancels after a change was typed, so the typed X must reach neither the disk nor
      // the list.
      QTest::keyClick(Form_Edit->Edit_Title1, Qt::Key_Escape);
    });
    QTest::mouseClick(Form_Manager->BTN_EditTitle, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(WriteCommands(LayerDisk(0, 0, 0)), 0);
    QCOMPARE(disk_->Read(titleLba_[1], 1), before);
    QCOMPARE(Form_Manager->SubItem(0, 2), QStringLiteral("OLD TITLE"));
  }

  void okOnASectorWithoutTitlesWritesAFreshOne() {
    // Partition 2's title sector was never written: the boxes open empty.
    Form_Manager->SelectRow(1);
    ModalDriver driver;
    QString title = QStringLiteral("unset");
    driver.Then([&](QDialog*) {
      title = Form_Edit->Edit_Title1->text();
      QTest::mouseClick(Form_Edit->BTN_OK, Qt::LeftButton);
    });
    QTest::mouseClick(Form_Manager->BTN_EditTitle, Qt::LeftButton);
    QCOMPARE(title, QString());
    const std::vector<uint8_t> sector = disk_->Read(titleLba_[2], 1);
    // A fresh sector starts with the 12-byte marker and its NUL, followed by empty title and
    // comment fields.
    QCOMPARE(std::memcmp(sector.data(), "MORVACOPIER\0", 12), 0);
    QCOMPARE(Field(sector, 12), std::string());
    QCOMPARE(Field(sector, 256), std::string());
  }

  void textsThatAreNoUtf8SurviveAnUnchangedOk() {
    // A Big5 comment written by the copier; the editor must give back the same bytes.
    const std::string big5 = "\xA5\xFA\xBA\xD0 \xB4\xFA\xB8\xD5";
    // The comment is set behind the window's back, so Refresh is needed before the editor shows
    // it.
    disk_->PutTitle(titleLba_[1], {"T", "", "", big5});
    QTest::mouseClick(Form_Manager->BTN_Refresh, Qt::LeftButton);
    ModalDriver driver;
    driver.Then([](QDialog*) { QTest::mouseClick(Form_Edit->BTN_OK, Qt::LeftButton); });
    QTest::mouseClick(Form_Manager->BTN_EditTitle, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{1});
    // An OK with nothing changed must give back the comment's bytes unchanged, though they are no
    // UTF-8.
    QCOMPARE(Field(disk_->Read(titleLba_[1], 1), 256), big5);
  }

 private:
  std::unique_ptr<CopierDiskAtZero> disk_;
  // Indexed by partition number 1 or 2; slot 0 is never used.
  uint64_t titleLba_[3] = {};
  std::unique_ptr<Windows> windows_;
};

QTEST_MAIN(EditDialogTest)
#include "edit_dialog_test.moc"
