// The Qt side of the user-interface seam: message boxes by flags, file dialogs, the
// pending-event pump, cursors and the conversion of disk texts.
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <fstream>

#include "gui/qt_ui.h"
#include "shell/system_helpers.h"
#include "support/gui_fixture.h"
#include "support/temp_dir.h"

using imgmgr::testing::ModalDriver;

// Each private slot is one Qt Test case; a slot whose name ends in _data supplies the rows for the
// slot of the same name without it.
class SeamTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // init registers ui_ as the current seam before every case; cleanup unregisters it and pops
  // every override cursor, so a cursor left by a failing case cannot leak into the next.
  void init() { imgmgr::SetUi(&ui_); }
  void cleanup() {
    imgmgr::SetUi(nullptr);
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  }

  // Each row pairs a flag word with the icon, button set and default button the shown box must
  // have; only the question row expects No as the default.
  void messageBoxFlags_data() {
    QTest::addColumn<uint>("flags");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QList<QMessageBox::StandardButton>>("buttons");
    QTest::addColumn<int>("defaultButton");
    using B = QMessageBox::StandardButton;
    QTest::newRow("error 0x10") << 0x10u << int(QMessageBox::Critical) << QList<B>{QMessageBox::Ok}
                                << int(QMessageBox::Ok);
    QTest::newRow("information 0x40") << 0x40u << int(QMessageBox::Information) << QList<B>{QMessageBox::Ok}
                                      << int(QMessageBox::Ok);
    QTest::newRow("confirmation 0x41") << 0x41u << int(QMessageBox::Information)
                                       << QList<B>{QMessageBox::Ok, QMessageBox::Cancel} << int(QMessageBox::Ok);
    QTest::newRow("question 0x124") << 0x124u << int(QMessageBox::Question)
                                    << QList<B>{QMessageBox::Yes, QMessageBox::No} << int(QMessageBox::No);
  }
  void messageBoxFlags() {
    QFETCH(uint, flags);
    QFETCH(int, icon);
    QFETCH(QList<QMessageBox::StandardButton>, buttons);
    QFETCH(int, defaultButton);
    ModalDriver driver;
    // The queued answer must match a button the box has, Yes for the Yes/No row and OK otherwise,
    // so the box closes; the driver records the box before acting on it.
    driver.Answer(buttons.front() == QMessageBox::Yes ? imgmgr::kIdYes : imgmgr::kIdOk);
    imgmgr::ShowMessageBox("line one\n\nline two", "Caption", flags);
    QCOMPARE(driver.seen.size(), size_t{1});
    const ModalDriver::Seen& box = driver.seen.front();
    QCOMPARE(box.text, QStringLiteral("line one\n\nline two"));
    QCOMPARE(box.title, QStringLiteral("Caption"));
    QCOMPARE(int(box.icon), icon);
    // The driver stores the box's buttons sorted, so the expected list is sorted too and layout
    // order does not matter.
    std::sort(buttons.begin(), buttons.end());
    QCOMPARE(box.buttons, buttons);
    QCOMPARE(int(box.defaultButton), defaultButton);
  }

  void messageBoxReturnsThePressedButton_data() {
    QTest::addColumn<uint>("flags");
    QTest::addColumn<int>("answer");
    QTest::newRow("OK") << 0x10u << imgmgr::kIdOk;
    QTest::newRow("OK of OK/Cancel") << 0x41u << imgmgr::kIdOk;
    QTest::newRow("Cancel") << 0x41u << imgmgr::kIdCancel;
    QTest::newRow("Yes") << 0x124u << imgmgr::kIdYes;
    QTest::newRow("No") << 0x124u << imgmgr::kIdNo;
  }
  void messageBoxReturnsThePressedButton() {
    QFETCH(uint, flags);
    QFETCH(int, answer);
    ModalDriver driver;
    driver.Answer(answer);
    QCOMPARE(imgmgr::ShowMessageBox("text", "caption", flags), answer);
    // unexpected stays zero only if no modal dialog appeared without a queued action.
    QCOMPARE(driver.unexpected, 0);
  }

  void escapeOnAQuestionAnswersNo() {
    ModalDriver driver;
    // Escape on a Yes/No box, which has no Cancel button, must still come back as No.
    driver.Then([](QDialog* box) { QTest::keyClick(box, Qt::Key_Escape); });
    QCOMPARE(imgmgr::ShowMessageBox("Delete?", "Question", imgmgr::kFlagsQuestion), imgmgr::kIdNo);
  }

  // Filters come as description|patterns pairs; Qt wants "description (patterns)" with pairs
  // joined by ";;". The rur row keeps its description unchanged because it already ends in the
  // pattern; in the last row the semicolon list is appended again with spaces because the
  // description only holds it with semicolons.
  void fileFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("qt");
    QTest::newRow("rur") << "rur File (*.rur)|*.rur"
                         << "rur File (*.rur)";
    QTest::newRow("pattern not in the description") << "DVD images|*.dvm"
                                                    << "DVD images (*.dvm)";
    QTest::newRow("two pairs, several patterns") << "Images (*.iso;*.rur)|*.iso;*.rur|All|*.*"
                                                 << "Images (*.iso;*.rur) (*.iso *.rur);;All (*.*)";
  }
  void fileFilters() {
    QFETCH(QString, filter);
    QFETCH(QString, qt);
    QCOMPARE(imgmgr::gui::QtFileFilter(filter.toStdString()), qt);
  }

  void openDialogTakesAnExistingFile() {
    imgmgr::testing::TempDir dir;
    const std::string path = dir.File("disc.rur");
    // The file must exist because the open dialog runs in ExistingFile mode.
    std::ofstream(path) << "x";
    ModalDriver driver;
    QFileDialog::FileMode mode{};
    QString filters;
    // The dialog's settings are captured before PickFile accepts and closes it.
    driver.Then([&](QDialog* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      mode = files->fileMode();
      filters = files->nameFilters().join(QStringLiteral(";;"));
      imgmgr::testing::PickFile(dialog, path);
    });
    const auto chosen = ui_.ChooseFile({imgmgr::FileDialogRequest::Kind::Open, "rur File (*.rur)|*.rur", "*.rur"});
    QVERIFY(chosen.has_value());
    QCOMPARE(*chosen, path);
    QCOMPARE(mode, QFileDialog::ExistingFile);
    QCOMPARE(filters, QStringLiteral("rur File (*.rur)"));
  }

  void saveDialogAddsTheExtensionAndAsksBeforeOverwriting() {
    imgmgr::testing::TempDir dir;
    ModalDriver driver;
    bool confirms = false;
    QFileDialog::AcceptMode acceptMode{};
    driver.Then([&](QDialog* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      // Overwrite confirmation is on exactly when the DontConfirmOverwrite option is clear.
      confirms = !files->testOption(QFileDialog::DontConfirmOverwrite);
      acceptMode = files->acceptMode();
      // The name is typed without an extension; the expected result gains ".iso" from the
      // request's default extension.
      imgmgr::testing::PickFile(dialog, dir.File("export"));
    });
    const auto chosen = ui_.ChooseFile({imgmgr::FileDialogRequest::Kind::Save, "iso File (*.iso)|*.iso", "*.iso"});
    QVERIFY(chosen.has_value());
    QCOMPARE(*chosen, dir.File("export.iso"));
    QCOMPARE(acceptMode, QFileDialog::AcceptSave);
    QVERIFY(confirms);
  }

  void cancelledDialogGivesNothing() {
    ModalDriver driver;
    // Rejecting the dialog must make ChooseFile return an empty optional.
    driver.Then([](QDialog* dialog) { dialog->reject(); });
    QVERIFY(!ui_.ChooseFile({imgmgr::FileDialogRequest::Kind::Open, "rur File (*.rur)|*.rur", "*.rur"}).has_value());
  }

  void pendingMessagesAreHandled() {
    bool ran = false;
    // A queued call runs only when the event loop handles pending events, so ran turns true only
    // if ProcessPendingMessages does that.
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    ui_.ProcessPendingMessages();
    QVERIFY(ran);
  }

  void cursors() {
    ui_.SetCursor(imgmgr::Cursor::Hourglass);
    QVERIFY(QApplication::overrideCursor() != nullptr);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // After a second Hourglass, a single Default must leave no override cursor, so repeated
    // Hourglass calls must not leave an extra one behind.
    ui_.SetCursor(imgmgr::Cursor::Hourglass);
    ui_.SetCursor(imgmgr::Cursor::Default);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  void diskTexts() {
    QCOMPARE(imgmgr::gui::DiskText("TITLE 1"), QStringLiteral("TITLE 1"));
    // Valid UTF-8 is decoded as UTF-8.
    QCOMPARE(imgmgr::gui::DiskText("\xE5\x85\x89\xE7\x9B\xA4"), QString::fromUtf8("光盤"));
    // Big5 bytes are no UTF-8: shown byte for byte, and they come back unchanged.
    const std::string big5 = "\xA5\xFA\xBA\xD0";
    const QString shown = imgmgr::gui::DiskText(big5);
    // Each byte becomes one character, so the length equals the byte count and toLatin1 gives back
    // the same bytes.
    QCOMPARE(shown.size(), qsizetype{4});
    QCOMPARE(shown.toLatin1().toStdString(), big5);
  }

 private:
  // One QtUi per test object; init registers it as the seam for each case.
  imgmgr::gui::QtUi ui_;
};

// QTEST_MAIN creates the QApplication and runs the slots; the moc include is needed because
// Q_OBJECT sits in this .cpp file.
QTEST_MAIN(SeamTest)
#include "seam_test.moc"
