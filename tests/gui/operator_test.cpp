// The Image Manager as an operator drives it: the keyboard path (Tab, focus, access keys,
// Delete), the list while it is read and after what a command did, the questions a running
// transfer asks instead of closing, files given from outside (a drop, a waiting file), and
// a window that grows.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <set>

#include "gui/form_edit.h"
#include "gui/form_main.h"
#include "gui/form_manager.h"
#include "gui/forms.h"
#include "manager/transfer_progress.h"
#include "scsi/aspi.h"
#include "scsi/emulated_disk.h"
#include "scsi/transport.h"
#include "shell/message_catalogue.h"
#include "shell/system_helpers.h"
#include "support/cd_images.h"
#include "support/gui_fixture.h"
#include "support/temp_dir.h"

using namespace imgmgr;
using namespace imgmgr::testing;
using gui::Form_Edit;
using gui::Form_Main;
using gui::Form_Manager;

namespace {

// Collects one column's text for every row. SubItem counts from the list's second column, so the
// column is shifted down by one before the call: Column(0) asks SubItem for index -1 and gets the
// partition names ("1-A".."4-D"), while SubItem(row, 0) is the status ("Used (CD)") and
// SubItem(row, 2) is the title.
QStringList Column(int column) {
  QStringList texts;
  for (int row = 0; row < Form_Manager->RowCount(); ++row) texts << Form_Manager->SubItem(row, column - 1);
  return texts;
}

// The letter a caption marks, as the toolkit reads it ('&' before it), upper-cased.
QChar MarkedKey(const QString& caption) {
  // Stops one short of the end, so a trailing '&' with nothing after it marks no key. Example:
  // "Save && &Load" skips the escaped "&&" and returns 'L'; a caption with no marker returns a
  // null QChar.
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) continue;
    // "&&" is a literal ampersand, not a marker; stepping i past its second '&' keeps that '&'
    // from being read as a marker for the letter after it.
    if (caption[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return caption[i + 1].toUpper();
  }
  return {};
}

// Groups the captions of a window's buttons by the access key they mark and returns one "caption /
// caption" entry for each key that more than one button claims; an empty list means every marked
// key in the window is unique.
QStringList ClashingKeys(QWidget* window) {
  std::map<QChar, QStringList> owners;
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    // Dialogs parented to this window are among its children but are separate windows, and their
    // keys do not compete with this window's.
    if (button->window() != window) continue;  // another window's, owned by this one
    const QChar key = MarkedKey(button->text());
    // Buttons with no marker claim no key and so can never clash.
    if (!key.isNull()) owners[key] << button->text();
  }
  QStringList clashes;
  // std::map keeps the keys sorted, so the list of clashes comes out in the same order on every
  // run and compares stably.
  for (const auto& [key, captions] : owners) {
    if (captions.size() > 1) clashes << captions.join(QStringLiteral(" / "));
  }
  return clashes;
}

// Every caption of `window` that its widget cuts off: buttons, check boxes, labels, group
// box titles and the list's column headers, measured with the widget's own font.
QStringList ClippedCaptions(QWidget* window) {
  // Each widget kind gets its own room allowance on top of the text's width; a caption is reported
  // if text plus allowance exceeds what the widget has.
  QStringList clipped;
  // Markers are not drawn, so they are removed before measuring; a multi-line caption needs only
  // its widest line.
  const auto widest = [](const QFontMetrics& metrics, QString text) {
    text.remove(QLatin1Char('&'));
    int width = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) width = std::max(width, metrics.horizontalAdvance(line));
    return width;
  };
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    // isVisibleTo counts widgets that would show once the window is shown, so hidden progress
    // parts are left out unless the busy layout shows them.
    if (widget->window() != window || !widget->isVisibleTo(window)) continue;
    // QCheckBox must be tested before QAbstractButton: a check box is also an abstract button and
    // would otherwise be measured without its indicator and spacing.
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      QStyle* style = box->style();
      const int needed = widest(box->fontMetrics(), box->text()) +
                         style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
      if (!box->text().isEmpty() && needed > box->width()) clipped << box->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      // Plain buttons get a fixed 8 pixels of room beyond the text.
      if (!button->text().isEmpty() && widest(button->fontMetrics(), button->text()) + 8 > button->width()) {
        clipped << button->text();
      }
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      // Word-wrapped labels break their text onto new lines rather than cutting it, so only
      // single-line labels are checked, against the contents rect, which leaves out frame and
      // margins.
      if (!label->wordWrap() && !label->text().isEmpty() &&
          widest(label->fontMetrics(), label->text()) > label->contentsRect().width()) {
        clipped << label->text();
      }
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      if (widest(group->fontMetrics(), group->title()) + 16 > group->width()) clipped << group->title();
    } else if (auto* table = qobject_cast<QTableWidget*>(widget)) {
      // The header margin applies on both sides of a section, hence twice the metric. Hidden
      // columns and columns without a header item are skipped.
      QHeaderView* header = table->horizontalHeader();
      const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
      for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem* item = table->horizontalHeaderItem(column);
        if (table->isColumnHidden(column) || item == nullptr) continue;
        if (widest(header->fontMetrics(), item->text()) + margin > header->sectionSize(column)) clipped << item->text();
      }
    }
  }
  return clipped;
}

// A null value removes the variable, so a test can clear an override; a non-null one replaces any
// earlier value (third argument 1).
void SetEnv(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// Drops `path` on `target` (the list's viewport unless given) at `point`, as a file
// manager would.
void DropFile(const std::string& path, QPoint point, QWidget* target = nullptr) {
  // Sends the drag-enter and the drop straight to the widget, in the order a real drag delivers
  // them, with no drag loop in between. The point is in the target's own coordinates. The mime
  // data lives on the stack, which holds because sendEvent delivers each event before it returns.
  QWidget* viewport = target != nullptr ? target : Form_Manager->ListView_Partitions->viewport();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
}

}  // namespace

// QtTest runs each private slot as a test, calling init before it and cleanup after it. Each test
// builds its windows itself, after changing the disk, the locale or the device list where it needs
// to.
class OperatorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // Tests close the manager and the main window between steps; with quitting on the last close
    // switched off, those closes do not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    // Saved so cleanup can undo the large font that the caption test sets for the whole
    // application.
    appFont_ = QApplication::font();
  }

  // The fixture disk has four partitions: 1 holds a CD image titled "CD ONE" with "first comment",
  // 2 an ISO image "ISO TWO", 3 is empty and 4 holds a DVD image. entries_ is indexed 1..4 by
  // partition number; slot 0 stays unused.
  void init() {
    disk_ = MakeDvdDisk();
    for (int n = 1; n <= 4; ++n) entries_[n] = EntryOnDisk(*disk_, n);
    disk_->PutCdImage(entries_[1].start, CdOfSize(1024));
    disk_->PutTitle(TitleLba(entries_[1]), {"CD ONE", "", "", "first comment"});
    disk_->PutCdImage(entries_[2].start, CdOfSize(2048), ImageKind::IsoImage);
    disk_->PutTitle(TitleLba(entries_[2]), {"ISO TWO", "", "", ""});
    disk_->PutDvdImage(entries_[4].start, DvdOfSize(5000));
    // Only this disk is offered to the device layer; tests that need a second disk call this again
    // with both locations.
    UseEmulatedDisks({disk_->Disk().Location()});
  }

  // Windows go first, while the disk they read still exists. LANG goes back to C.UTF-8 and the
  // catalogue is reset, so a language set by one data row does not carry over to the next test.
  void cleanup() {
    windows_.reset();
    QApplication::setFont(appFont_);
    disk_.reset();
    SetEnv("LANG", "C.UTF-8");
    ReadLocale();
    ResetMessageCatalogueForTests();
  }

  // ---- Keyboard ----

  void tabLeavesTheListWithoutChangingTheSelection() {
    Open();
    QTableWidget* list = Form_Manager->ListView_Partitions;
    Form_Manager->SelectRow(0);
    list->setFocus();
    // An active window is needed for key presses to go through focus handling as they would for a
    // user.
    QApplication::setActiveWindow(Form_Manager);
    QVERIFY(Form_Manager->BTN_Export_RUR->isEnabled());
    // Tab must move focus out of the list rather than step between its cells.
    QTest::keyClick(list, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != list);
    // However far Tab walks, the selected partition and its commands stay.
    for (int i = 0; i < 12; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(Form_Manager->SelectedRow(), 0);
    QVERIFY(Form_Manager->BTN_Export_RUR->isEnabled());
    // Row 0 holds a CD image, so its RUR export is on and its ISO export off; the pair proves the
    // commands still belong to row 0.
    QVERIFY(!Form_Manager->BTN_Export_ISO->isEnabled());
    // Back in the list, the arrows move between rows.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(Form_Manager->SelectedRow(), 1);
  }

  void focusReturnsToTheListAfterRefreshAndCommands() {
    Open();
    QApplication::setActiveWindow(Form_Manager);
    Form_Manager->SelectRow(1);
    QTest::mouseClick(Form_Manager->BTN_Refresh, Qt::LeftButton);
    QCOMPARE(Form_Manager->focusWidget(), Form_Manager->ListView_Partitions);
    // Refresh puts the selection back on the first row even though row 1 was selected.
    QCOMPARE(Form_Manager->SelectedRow(), 0);
    QTest::keyClick(Form_Manager->ListView_Partitions, Qt::Key_Down);
    QCOMPARE(Form_Manager->SelectedRow(), 1);

    // After Image Information, on the row it was on.
    ModalDriver driver;
    // ModalDriver answers each modal box in the order its answers were queued and records every
    // box it saw in seen.
    driver.Answer(kIdOk);
    QTest::mouseClick(Form_Manager->BTN_ImageInfo, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(Form_Manager->focusWidget(), Form_Manager->ListView_Partitions);
    // The current row is 1 again, the row that was selected before the box was shown.
    QCOMPARE(Form_Manager->ListView_Partitions->currentRow(), 1);
  }

  void mainWindowStartsOnTheFirstDiskAndEnterOpensIt() {
    windows_ = std::make_unique<Windows>();
    QApplication::setActiveWindow(Form_Main);
    ShowMainWindow();
    // The first target button is expected to hold focus as soon as the main window shows.
    QToolButton* first = Form_Main->targetButtons[0];
    QCOMPARE(QApplication::focusWidget(), first);
    bool opened = false;
    // Return opens the manager, and keyClick returns only after it has closed again, so the check
    // has to run from inside: PostWhen waits until the list has been read, records the result,
    // then closes the manager so the key press can return.
    PostWhen([] { return Form_Manager->ManagerOpen() && !Form_Manager->Reading(); },
             [&opened] {
               // The manager starts with the keyboard in its list.
               opened = Form_Manager->ManagerOpen() && Form_Manager->RowCount() == 4 &&
                        Form_Manager->focusWidget() == Form_Manager->ListView_Partitions;
               Form_Manager->BTN_Close->click();
             });
    QTest::keyClick(first, Qt::Key_Return);
    QVERIFY(opened);
    QVERIFY(!Form_Manager->ManagerOpen());
  }

  // Three locales, each used to build all three windows in its own language.
  void accessKeysAreUniqueInEveryLanguage_data() {
    QTest::addColumn<QString>("lang");
    QTest::newRow("English") << "C.UTF-8";
    QTest::newRow("Traditional Chinese") << "zh_TW.UTF-8";
    QTest::newRow("Japanese") << "ja_JP.UTF-8";
  }
  void accessKeysAreUniqueInEveryLanguage() {
    QFETCH(QString, lang);
    // LC_ALL and LC_MESSAGES take precedence over LANG in locale lookup, so they are cleared for
    // LANG to decide the language.
    SetEnv("LC_ALL", nullptr);
    SetEnv("LC_MESSAGES", nullptr);
    SetEnv("LANG", lang.toUtf8().constData());
    ReadLocale();
    ResetMessageCatalogueForTests();
    windows_ = std::make_unique<Windows>();
    // A key only has to be unique inside one window, so each window is checked separately.
    for (QWidget* window : std::initializer_list<QWidget*>{Form_Main, Form_Manager, Form_Edit}) {
      QCOMPARE(ClashingKeys(window), QStringList());
    }
    // The captions themselves are kept: only a clashing marker moved.
    QVERIFY(!MarkedKey(Form_Manager->BTN_Export_ISO->text()).isNull());
    QVERIFY(!MarkedKey(Form_Manager->BTN_ImageInfo->text()).isNull());
  }

  void deleteKeyAsksThenDeletesTheSelectedImage() {
    Open();
    Form_Manager->SelectRow(1);
    ModalDriver driver;
    // The first Delete is answered No and must leave the image in place; the second is answered
    // Yes and removes it.
    driver.Answer(kIdNo);
    driver.Answer(kIdYes);
    QTest::keyClick(Form_Manager->ListView_Partitions, Qt::Key_Delete);
    QCOMPARE(Form_Manager->SubItem(1, 0), QStringLiteral("Used (ISO)"));
    QTest::keyClick(Form_Manager->ListView_Partitions, Qt::Key_Delete);
    QCOMPARE(driver.seen.size(), size_t{2});
    // Both questions carry the same text and the same detail naming partition 2, its title and its
    // size.
    for (const auto& seen : driver.seen) {
      QCOMPARE(seen.text, QStringLiteral("Do you want to delete the image of this partition ?"));
      QCOMPARE(seen.detail, QStringLiteral("Partition 2-B \u2014 ISO TWO, 4.0 MB"));
    }
    QCOMPARE(Form_Manager->SubItem(1, 0), QString());
    // Only the selected row is cleared; row 0's CD image stays.
    QCOMPARE(Form_Manager->SubItem(0, 0), QStringLiteral("Used (CD)"));
    QCOMPARE(Form_Manager->focusWidget(), Form_Manager->ListView_Partitions);
  }

  // ---- Finding the disks ----

  void noCopierDiskOffersRetry() {
    // The disk has lost its layout when the program starts; the user fixes it and retries.
    const std::vector<uint8_t> layout = disk_->Read(0, 1);
    // Sector 0 is zeroed so the program finds no copier layout at start; the saved copy is written
    // back from inside the box.
    disk_->Write(0, std::vector<uint8_t>(512, 0));
    windows_ = std::make_unique<Windows>();
    ModalDriver driver;
    // The layout is restored before Retry is clicked, so the retried scan finds the disk. Without
    // a Retry button the box is rejected, so the test fails on the button check instead of waiting
    // forever.
    driver.Then([this, &layout](QDialog* dialog) {
      disk_->Write(0, layout);
      QAbstractButton* retry = static_cast<QMessageBox*>(dialog)->button(QMessageBox::Retry);
      if (retry != nullptr) {
        retry->click();
      } else {
        dialog->reject();
      }
    });
    ShowMainWindow();
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(driver.seen[0].text, QStringLiteral("No Duplicators connect to PC, or HD has not been formatted "
                                                 "correctly !\n\nPlease check it !"));
    QCOMPARE(driver.seen[0].buttons, (QList<QMessageBox::StandardButton>{QMessageBox::Retry, QMessageBox::Cancel}));
    QVERIFY(Form_Main->isVisible());
    // After the retry the disk's host and target buttons show and the manager can be opened.
    QVERIFY(!Form_Main->hostButtons[0]->isHidden());
    QVERIFY(!Form_Main->targetButtons[0]->isHidden());
    QVERIFY(Form_Main->BTN_ImageManager->isEnabled());
  }

  void rescanFindsADiskAttachedSinceTheStart() {
    windows_ = std::make_unique<Windows>();
    ShowMainWindow();
    QVERIFY(Form_Main->targetButtons[1]->isHidden());
    auto second = MakeDvdDisk();
    // The second disk is offered only after the main window has listed the first; F5 must pick it
    // up.
    UseEmulatedDisks({disk_->Disk().Location(), second->Disk().Location()});
    QApplication::setActiveWindow(Form_Main);
    QTest::keyClick(Form_Main, Qt::Key_F5);
    QVERIFY(!Form_Main->targetButtons[1]->isHidden());
    QCOMPARE(Form_Main->ListBox_Target->count(), 2);
    // Not while the manager is open: the disk it works on stays where it is.
    OpenManager();
    // Rescan is off while the manager is open.
    QVERIFY(!Form_Main->BTN_Rescan->isEnabled());
    windows_.reset();
  }

  void aFileGivenAtStartWaitsInTheOpenedManager() {
    TempDir dir;
    const std::string in = dir.File("given.iso");
    WriteWholeFile(in, std::vector<uint8_t>(2048 * 20, 0));
    windows_ = std::make_unique<Windows>();
    ShowMainWindow();
    QString waiting, status;
    PostWhen([] { return Form_Manager->ManagerOpen() && !Form_Manager->Reading(); },
             [&] {
               waiting = Form_Manager->PendingLoad();
               status = Form_Manager->StatusBar_Panel0->text();
               Form_Manager->BTN_Close->click();
             });
    // The manager opens with the file waiting to be loaded; the posted action reads what it shows
    // and closes it.
    gui::OpenManagerWithFile(QString::fromStdString(in));
    // QTRY_VERIFY keeps processing events until the posted action has run or the timeout ends.
    QTRY_VERIFY(!waiting.isEmpty());
    QCOMPARE(waiting, QString::fromStdString(in));
    QVERIFY(status.contains(QStringLiteral("given.iso")));
  }

  // ---- The list and what commands leave in it ----

  void listIsRebuiltBeforeTheSuccessMessage() {
    Open();
    TempDir dir;
    const std::string in = dir.File("in.rur");
    WriteWholeFile(in, RurFile(RurInfo({{1, 300}}), 5));
    Form_Manager->SelectRow(2);
    ModalDriver driver;
    driver.Then([&in](QDialog* dialog) { PickFile(dialog, in); });
    driver.Answer(kIdOk);  // the image description
    QString statusBehindTheBox;
    // This handler runs on the success box, so it reads row 2's status while the box is still up;
    // "Used (CD)" there shows the list was rebuilt before the message appeared.
    driver.Then([&statusBehindTheBox](QDialog* dialog) {
      statusBehindTheBox = Form_Manager->SubItem(2, 0);
      dialog->accept();
    });
    QTest::mouseClick(Form_Manager->BTN_Load_RUR, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{3});
    QCOMPARE(driver.seen[2].text, QStringLiteral("Import file successfully !"));
    QCOMPARE(statusBehindTheBox, QStringLiteral("Used (CD)"));
  }

  void failedTitleWriteShowsWhatIsOnTheDisk() {
    Open();
    Form_Manager->SelectRow(0);
    // Every write fails with DATA PROTECT, so the title sector cannot be written.
    InjectedFault protect;
    protect.on = InjectedFault::On::Write;
    protect.senseKey = 0x07;  // DATA PROTECT
    protect.asc = 0x27;       // write protected
    LayerDisk(0, 0, 0)->InjectFault(protect);
    ModalDriver driver;
    // The first box is the edit form: new title and comment are typed and accepted, so the write
    // is attempted; the queued OK answers the failure.
    driver.Then([](QDialog* dialog) {
      Form_Edit->Edit_Title1->setText(QStringLiteral("NEW TITLE"));
      Form_Edit->Edit_Comment->setText(QStringLiteral("new comment"));
      dialog->accept();
    });
    driver.Answer(kIdOk);  // the write failure
    QTest::mouseClick(Form_Manager->BTN_EditTitle, Qt::LeftButton);
    // At least two boxes: the form and the failure.
    QVERIFY(driver.seen.size() >= 2);
    // The row shows the old title and comment read back from the disk, not the text typed into the
    // form.
    QCOMPARE(Form_Manager->SubItem(0, 2), QStringLiteral("CD ONE"));
    QCOMPARE(Form_Manager->SubItem(0, 5), QStringLiteral("first comment"));
    QCOMPARE(Form_Manager->SelectedRow(), 0);
  }

  void readingHoldsTheListAndRefreshCannotNest() {
    Open();
    bool heldWhileReading = false;
    int rowsWhileReading = -1;
    // Runs while the list is being read: the list, the command panel and Refresh are all off, and
    // the list is empty until the read ends.
    PostWhen([] { return Form_Manager->Reading(); },
             [&] {
               heldWhileReading = !Form_Manager->ListView_Partitions->isEnabled() &&
                                  !Form_Manager->Panel_BTN->isEnabled() && !Form_Manager->BTN_Refresh->isEnabled();
               rowsWhileReading = Form_Manager->RowCount();
               // A second Refresh from inside the reading (a queued click, a key) does nothing.
               Form_Manager->BTN_RefreshClick();
             });
    // The nested click from inside the read must not start a second read; four rows at the end,
    // each name once, show the list was built a single time.
    Form_Manager->BTN_RefreshClick();
    QVERIFY(heldWhileReading);
    QCOMPARE(rowsWhileReading, 0);
    QCOMPARE(Form_Manager->RowCount(), 4);
    QCOMPARE(Column(0), (QStringList{"1-A", "2-B", "3-C", "4-D"}));
  }

  void afterAnUnrecognisedLayoutNothingCanWrite() {
    Open();
    Form_Manager->SelectRow(0);
    // Zeroing sector 0 makes the next Refresh find no layout on a disk whose rows are already on
    // screen.
    disk_->Write(0, std::vector<uint8_t>(512, 0));
    ModalDriver driver;
    driver.Answer(kIdOk);
    QTest::mouseClick(Form_Manager->BTN_Refresh, Qt::LeftButton);
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(driver.seen[0].text, QStringLiteral("The image hard disk in copier is not initialized !"));
    // The rows of the disk as it was are gone, and nothing is left to act on them.
    QCOMPARE(Form_Manager->RowCount(), 0);
    for (QPushButton* button : {Form_Manager->BTN_Load_RUR, Form_Manager->BTN_Load_ISO, Form_Manager->BTN_Load_DVM,
                                Form_Manager->BTN_Export_RUR, Form_Manager->BTN_Export_ISO,
                                Form_Manager->BTN_Export_DVM, Form_Manager->BTN_Delete, Form_Manager->BTN_EditTitle,
                                Form_Manager->BTN_ImageInfo}) {
      QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
    }
    // The command log is cleared, so WriteCommands counts only what the calls below send.
    LayerDisk(0, 0, 0)->ClearCommands();
    // The slots and the Delete key are called directly, past the disabled buttons; they must
    // neither write nor show a box, which the unchanged count of one box confirms.
    Form_Manager->BTN_DeleteClick();
    Form_Manager->BTN_EditTitleClick();
    QTest::keyClick(Form_Manager->ListView_Partitions, Qt::Key_Delete);
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(WriteCommands(LayerDisk(0, 0, 0)), 0);
  }

  void aRowOfThePreviousDiskIsNeverDeletedOnTheNext() {
    // Two copier disks; the second loses its layout after listing.
    auto second = MakeDvdDisk();
    UseEmulatedDisks({disk_->Disk().Location(), second->Disk().Location()});
    windows_ = std::make_unique<Windows>();
    ShowMainWindow();
    OpenManager();
    QCOMPARE(Form_Manager->RowCount(), 4);
    // Row 0 of the first disk is left selected before the manager closes.
    Form_Manager->SelectRow(0);
    QTest::mouseClick(Form_Manager->BTN_Close, Qt::LeftButton);

    second->Write(0, std::vector<uint8_t>(512, 0));
    QTest::mouseClick(Form_Main->targetButtons[1], Qt::LeftButton);
    QCOMPARE(gui::SelectedDevice.target, 1);
    ModalDriver driver;
    // Queued before the manager opens, for the not-initialised box the second disk produces.
    driver.Answer(kIdOk);  // not initialised
    OpenManager();
    QCOMPARE(Form_Manager->RowCount(), 0);
    LayerDisk(0, 1, 0)->ClearCommands();
    // The Delete slot must not act on the row still remembered from the first disk; nothing is
    // written to the second.
    Form_Manager->BTN_DeleteClick();
    QCOMPARE(driver.seen.size(), size_t{1});
    QCOMPARE(WriteCommands(LayerDisk(0, 1, 0)), 0);
  }

  void readOnlyDiskOffersNoWritingCommand() {
    // Created first, so any box shown while the windows start is counted in unexpected.
    ModalDriver driver;
    const std::string file = disk_->Disk().Location();
    // A writable disk on the first adapter, the read-only one on a second.
    auto writable = MakeCopierDisk(2048 + 4 * 4000, [] {
      FormatOptions options;
      options.kind = DiskKind::Fixed;
      options.partitionCount = 4;
      options.partitionSize = 4000;
      return options;
    }());
    UseEmulatedDisks({writable->Disk().Location()});
    windows_ = std::make_unique<Windows>();
    // The device layer is started with a second adapter named "read-only" that carries the fixture
    // disk opened read-only; the function returns the adapter count the main window shows host
    // buttons for.
    Form_Main->startScsiLayer = [file] {
      AspiStart();
      std::string error;
      std::shared_ptr<EmulatedDisk> disk = EmulatedDisk::OpenFile(file, error, {}, /*readOnly=*/true);
      const int adapter = ScsiDeviceTable().AddAdapter("read-only");
      ScsiDeviceTable().Attach(adapter, 0, 0, disk);
      return ScsiDeviceTable().AdapterCount();
    };
    ShowMainWindow();
    // The second host button selects adapter 1, the one carrying the read-only disk.
    QTest::mouseClick(Form_Main->hostButtons[1], Qt::LeftButton);
    QCOMPARE(gui::SelectedDevice.adapter, 1);
    OpenManager();
    QCOMPARE(Form_Manager->RowCount(), 4);
    Form_Manager->SelectRow(0);
    // Every command that writes to the disk is off for the read-only disk.
    for (QPushButton* button : {Form_Manager->BTN_Load_RUR, Form_Manager->BTN_Load_ISO, Form_Manager->BTN_Load_DVM,
                                Form_Manager->BTN_Delete, Form_Manager->BTN_EditTitle}) {
      QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
    }
    // Reading stays possible.
    QVERIFY(Form_Manager->BTN_Export_RUR->isEnabled());
    QVERIFY(Form_Manager->BTN_ImageInfo->isEnabled());
    // The status bar shows and names the disk as read-only.
    QVERIFY(!Form_Manager->StatusBar_File->isHidden());
    QVERIFY(Form_Manager->StatusBar_Panel0->text().contains(QStringLiteral("Read-only")));
    QCOMPARE(driver.unexpected, 0);
  }

  // ---- A running transfer ----

  void closingDuringATransferAsksToAbortAndNeverCloses() {
    Open();
    TempDir dir;
    const std::string in = dir.File("long.rur");
    WriteWholeFile(in, RurFile(RurInfo({{1, 600}}), 9));
    Form_Manager->SelectRow(2);
    ModalDriver driver;
    driver.Then([&in](QDialog* dialog) { PickFile(dialog, in); });
    driver.Answer(kIdOk);  // the image description
    bool timerStoodStill = false;
    // This handler answers the abort question that the close raises mid-transfer; it records
    // whether the remaining-time timer was stopped while the question waited.
    driver.Then([&timerStoodStill](QDialog* dialog) {
      // The clock does not run while the question waits.
      timerStoodStill = !Form_Manager->Timer_Remain->isActive();
      if (QAbstractButton* yes = static_cast<QMessageBox*>(dialog)->button(QMessageBox::Yes)) yes->click();
    });
    driver.Answer(kIdOk);  // the abort is reported
    bool closed = true;
    // Once the load is running, close() is attempted; it must be refused (return false) and ask
    // the abort question instead.
    PostWhen([] { return Form_Manager->Busy(); },
             [&closed] { closed = Form_Manager->close(); });
    QTest::mouseClick(Form_Manager->BTN_Load_RUR, Qt::LeftButton);
    // The close was refused even though the abort was confirmed: the manager stays open and
    // visible.
    QVERIFY(!closed);
    QCOMPARE(driver.seen.size(), size_t{4});
    QCOMPARE(driver.seen[2].text, QStringLiteral("Do you really want to abort this job ?"));
    QCOMPARE(driver.seen[3].text, QStringLiteral("Process has been aborted !"));
    QVERIFY(timerStoodStill);
    QVERIFY(Form_Manager->isVisible());
    QVERIFY(Form_Manager->ManagerOpen());
    // After the abort, partition 3 (row 2) is empty, as it was before the load.
    QCOMPARE(Form_Manager->SubItem(2, 0), QString());
  }

  void progressShowsElapsedTimeAndRate() {
    Open();
    int64_t now = 1'000'000;
    // The clock returns now, captured by reference, so each now += advances the progress clock by
    // that many seconds.
    Progress().SetClock([&now] { return now; });
    Progress().Begin(false, "/tmp/disc.rur", 1, 100);
    now += 65;
    Progress().CountBytes(130'000'000);
    Progress().SetUnitsDone(50);
    Form_Manager->Timer_RemainTimer();
    // 65 s gives "00:01:05"; 130,000,000 bytes in 65 s is 2,000,000 bytes per second, shown as 2.0
    // MB/s.
    QCOMPARE(Form_Manager->Label_Rate->text(), QStringLiteral("00:01:05  2.0 MB/s"));
    QVERIFY(!Form_Manager->Label_Remain->text().isEmpty());
    // A new track restarts the remaining-time estimate, not the elapsed time or the rate.
    Progress().StartUnits(100);
    now += 65;
    Progress().CountBytes(130'000'000);
    Form_Manager->Timer_RemainTimer();
    // Elapsed time and byte count run on across the new track: 260,000,000 bytes in 130 s is still
    // 2.0 MB/s, at "00:02:10".
    QCOMPARE(Form_Manager->Label_Rate->text(), QStringLiteral("00:02:10  2.0 MB/s"));
    Progress().End();
    // Removing the fake clock lets later tests use the real one.
    Progress().SetClock(nullptr);
  }

  // ---- Files from outside ----

  void droppingAFileOnARowLoadsItWithTheButtonsQuestions() {
    Open();
    TempDir dir;
    const std::string in = dir.File("dropped.rur");
    WriteWholeFile(in, RurFile(RurInfo({{1, 200}}), 4));
    ModalDriver driver;
    driver.Answer(kIdOk);  // the image description
    driver.Answer(kIdOk);  // done
    QTableWidget* list = Form_Manager->ListView_Partitions;
    // visualItemRect is in viewport coordinates, which is where DropFile delivers the drop by
    // default: the center of a cell in row 2.
    DropFile(in, list->visualItemRect(list->item(2, 1)).center());
    // The drop loads through the event loop, so the count is polled until both boxes have been
    // seen.
    QTRY_COMPARE(driver.seen.size(), size_t{2});
    // The first box is the description, not a file dialog: the dropped file takes the file
    // dialog's place.
    QCOMPARE(driver.seen[0].className, QStringLiteral("QMessageBox"));  // no file dialog
    QCOMPARE(driver.seen[1].text, QStringLiteral("Import file successfully !"));
    QCOMPARE(Form_Manager->SubItem(2, 0), QStringLiteral("Used (CD)"));
    QCOMPARE(Form_Manager->SelectedRow(), 2);

    // On a used row, the replace question comes first, as with the button.
    const std::string iso = dir.File("other.rur");
    WriteWholeFile(iso, RurFile(RurInfo({{1, 100}}), 6));
    driver.Answer(kIdOk);  // the image description
    driver.Answer(kIdNo);  // keep the image that is there
    // A drop on row 0, which holds a CD image; after the description, the replace question is
    // answered No.
    DropFile(iso, list->visualItemRect(list->item(0, 1)).center());
    QTRY_COMPARE(driver.seen.size(), size_t{4});
    QCOMPARE(driver.seen[3].text, QStringLiteral("This partition has been used !\n\nDo you want to replace it ?"));
    QVERIFY(driver.seen[3].detail.startsWith(QStringLiteral("Partition 1-A \u2014 CD ONE, ")));
    QVERIFY(driver.seen[3].detail.contains(QStringLiteral("gone once the load starts")));
    // The answer No keeps row 0's image.
    QCOMPARE(Form_Manager->SubItem(0, 0), QStringLiteral("Used (CD)"));
    QCOMPARE(driver.unexpected, 0);
  }

  void aWaitingFileIsLoadedIntoTheRowTheUserPicks() {
    Open();
    TempDir dir;
    const std::string in = dir.File("given.rur");
    WriteWholeFile(in, RurFile(RurInfo({{1, 200}}), 4));
    // A waiting file shows in the status bar and replaces the file dialog on the next load.
    Form_Manager->SetPendingLoad(QString::fromStdString(in));
    QVERIFY(!Form_Manager->StatusBar_File->isHidden());
    QVERIFY(Form_Manager->StatusBar_Panel0->text().contains(QStringLiteral("given.rur")));
    Form_Manager->SelectRow(2);
    ModalDriver driver;
    driver.Answer(kIdOk);  // the image description
    driver.Answer(kIdOk);  // done
    QTest::mouseClick(Form_Manager->BTN_Load_RUR, Qt::LeftButton);
    // Two boxes, no file dialog: the waiting file was used.
    QCOMPARE(driver.seen.size(), size_t{2});
    QCOMPARE(driver.seen[1].text, QStringLiteral("Import file successfully !"));
    QCOMPARE(Form_Manager->SubItem(2, 0), QStringLiteral("Used (CD)"));
    // Used once: the next load asks for its file again.
    QVERIFY(Form_Manager->PendingLoad().isEmpty());
    QVERIFY(Form_Manager->StatusBar_File->isHidden());
  }

  void droppingAFileBesideTheRowsAsksWhichRow() {
    Open();
    TempDir dir;
    const std::string in = dir.File("beside.rur");
    WriteWholeFile(in, RurFile(RurInfo({{1, 200}}), 4));
    ModalDriver driver;
    QStringList offered;
    QString question;
    // Handles the row chooser: records the offered rows and the question, picks the third row
    // (partition 3) and accepts. Any other dialog here is rejected.
    driver.Then([&](QDialog* dialog) {
      auto* chooser = qobject_cast<QInputDialog*>(dialog);
      if (chooser == nullptr) return dialog->reject();
      offered = chooser->comboBoxItems();
      question = chooser->labelText();
      chooser->setTextValue(offered.value(2));
      chooser->accept();
    });
    driver.Answer(kIdOk);  // the image description
    driver.Answer(kIdOk);  // done
    QTableWidget* list = Form_Manager->ListView_Partitions;
    const QRect last = list->visualItemRect(list->item(3, 1));
    // There must be free space below the last row for the drop to land beside the rows rather than
    // on one.
    QVERIFY(last.bottom() + 20 < list->viewport()->height());
    DropFile(in, QPoint(last.center().x(), last.bottom() + 20));  // below the rows
    QTRY_COMPARE(driver.seen.size(), size_t{3});
    QCOMPARE(driver.seen[0].className, QStringLiteral("QInputDialog"));
    QCOMPARE(question, QStringLiteral("Load beside.rur into which partition?"));
    // One choice for each of the four partitions.
    QCOMPARE(offered.size(), 4);
    QVERIFY2(offered[0].startsWith(QStringLiteral("Partition 1-A \u2014 CD ONE, ")), qPrintable(offered[0]));
    QCOMPARE(driver.seen[2].text, QStringLiteral("Import file successfully !"));
    QCOMPARE(Form_Manager->SubItem(2, 0), QStringLiteral("Used (CD)"));
    QCOMPARE(Form_Manager->SelectedRow(), 2);

    // Dropped on the window's command panel and the chooser cancelled: nothing is loaded.
    const std::string other = dir.File("other.rur");
    WriteWholeFile(other, RurFile(RurInfo({{1, 100}}), 6));
    Form_Manager->SelectRow(1);
    // The chooser for the second drop is cancelled.
    driver.Then([](QDialog* dialog) { dialog->reject(); });
    // Dropped on the manager window itself, at the center of the command panel, not on the list.
    DropFile(other, Form_Manager->Panel_Control->geometry().center(), Form_Manager);
    QTRY_COMPARE(driver.seen.size(), size_t{4});
    QCOMPARE(driver.seen[3].className, QStringLiteral("QInputDialog"));
    // After the cancel, rows 1 and 2 keep what they held, so nothing was loaded.
    QCOMPARE(Form_Manager->SubItem(1, 0), QStringLiteral("Used (ISO)"));
    QCOMPARE(Form_Manager->SubItem(2, 0), QStringLiteral("Used (CD)"));
    QCOMPARE(driver.unexpected, 0);
    // AllUsed checks that every queued answer was consumed.
    QVERIFY(driver.AllUsed());
  }

  // ---- A window that grows ----

  void theListAndTheCommentColumnGrowWithTheWindow() {
    Open();
    QTableWidget* list = Form_Manager->ListView_Partitions;
    // 545 by 411 is the size the manager opens with.
    QCOMPARE(Form_Manager->size(), QSize(545, 411));
    QVERIFY(Form_Manager->minimumWidth() <= 545);
    const int listWidth = list->width();
    const int listHeight = list->height();
    const int commentWidth = list->columnWidth(gui::TForm_Manager::kCommentColumn);
    Form_Manager->resize(900, 650);
    // Processing events lets the layouts apply the new size before the widths are measured.
    QApplication::processEvents();
    QVERIFY(list->width() > listWidth + 300);
    QVERIFY(list->height() > listHeight + 200);
    QVERIFY(list->columnWidth(gui::TForm_Manager::kCommentColumn) > commentWidth + 150);
    // The columns fill the list: no strip of nothing at its right.
    int total = 0;
    for (int column = 0; column < list->columnCount(); ++column) {
      if (!list->isColumnHidden(column)) total += list->columnWidth(column);
    }
    // The visible column widths add up to exactly the viewport width.
    QCOMPARE(total, list->viewport()->width());

    // Remembered for the next opening.
    QTest::mouseClick(Form_Manager->BTN_Close, Qt::LeftButton);
    // Reopened after closing, the manager comes back at the size it had when closed.
    OpenManager();
    QCOMPARE(Form_Manager->size(), QSize(900, 650));
  }

  // Uses the same three locales as the access-key test.
  void everyCaptionFitsAtALargeFont_data() { accessKeysAreUniqueInEveryLanguage_data(); }
  void everyCaptionFitsAtALargeFont() {
    QFETCH(QString, lang);
    SetEnv("LC_ALL", nullptr);
    SetEnv("LC_MESSAGES", nullptr);
    SetEnv("LANG", lang.toUtf8().constData());
    ReadLocale();
    ResetMessageCatalogueForTests();
    QFont large = QApplication::font();
    large.setPointSize(15);
    // The large font is set before the windows are built, so each widget sizes itself for it.
    QApplication::setFont(large);
    windows_ = std::make_unique<Windows>();
    ShowMainWindow();
    OpenManager();
    // The busy layout shows the progress widgets, so their captions are measured too.
    Form_Manager->SetBusy(true, true);
    QApplication::processEvents();
    QCOMPARE(ClippedCaptions(Form_Manager), QStringList());
    // The progress texts at their widest.
    Form_Manager->ShowTracksText(QString::fromStdString(TracksText(99, 99)));
    Form_Manager->ShowRemainText(QString::fromStdString(RemainText(359999, 0, 1, 1)));
    Form_Manager->Label_Rate->setText(QStringLiteral("99:59:59  999.9 MB/s"));
    QApplication::processEvents();
    QCOMPARE(ClippedCaptions(Form_Manager), QStringList());
    Form_Manager->SetBusy(false, true);
    QApplication::processEvents();
    QCOMPARE(ClippedCaptions(Form_Manager), QStringList());
    QCOMPARE(ClippedCaptions(Form_Main).join(QStringLiteral(" | ")), QString());
    // The checks themselves see a clipped caption.
    Form_Manager->BTN_Refresh->setFixedWidth(20);
    QApplication::processEvents();
    QVERIFY(!ClippedCaptions(Form_Manager).isEmpty());
  }

  void windowSizeAndColumnWidthsAreKeptForTheNextTime() {
    Open();
    QCOMPARE(Form_Manager->size(), QSize(545, 411));
    Form_Manager->resize(700, 500);                             // inside the offscreen screen
    Form_Manager->ListView_Partitions->setColumnWidth(3, 222);  // the user widens TITLE
    QApplication::processEvents();
    Form_Manager->close();
    // Opened again (the same settings serve the next run of the program).
    Form_Manager->resize(545, 411);
    OpenManager();
    QCOMPARE(Form_Manager->size(), QSize(700, 500));
    // The TITLE column keeps the 222 pixels it was given.
    QCOMPARE(Form_Manager->ListView_Partitions->columnWidth(3), 222);
  }

  void screenReadersHearTheNameOfEveryControl() {
    Open();
    QStringList unnamed;
    // The list, both progress bars, every named button of the manager and every shown disk button
    // of the main window must each carry a non-blank accessible name.
    QList<QWidget*> controls{Form_Manager->ListView_Partitions, Form_Manager->PercentBar_Track,
                             Form_Manager->PercentBar_Progress};
    // The toolkit's own parts (the list's corner button) have no object name and are left out.
    for (QAbstractButton* button : Form_Manager->findChildren<QAbstractButton*>()) {
      if (!button->objectName().isEmpty()) controls << button;
    }
    for (QToolButton* button : Form_Main->targetButtons) {
      if (!button->isHidden()) controls << button;
    }
    for (QToolButton* button : Form_Main->hostButtons) {
      if (!button->isHidden()) controls << button;
    }
    for (QWidget* control : controls) {
      if (control->accessibleName().trimmed().isEmpty()) unnamed << control->objectName();
    }
    QCOMPARE(unnamed.join(QStringLiteral(", ")), QString());
    // A disk button says which disk it is, not only what kind.
    QVERIFY2(Form_Main->targetButtons[0]->accessibleName().contains(QStringLiteral(".img")),
             qPrintable(Form_Main->targetButtons[0]->accessibleName()));
  }

 private:
  // Goes the user's way: main window first, then the manager, and expects the four partitions that
  // init put on the fixture disk.
  void Open() {
    windows_ = std::make_unique<Windows>();
    ShowMainWindow();
    OpenManager();
    QCOMPARE(Form_Manager->RowCount(), 4);
  }

  // The fixture disk each test reads and changes, rebuilt by init and released by cleanup after
  // the windows.
  std::unique_ptr<CopierDiskAtZero> disk_;
  // Partition entries indexed by partition number 1..4; slot 0 is unused.
  PartitionEntry entries_[5];
  // Owns the program's windows; resetting it closes and destroys them, which cleanup does before
  // releasing the disk.
  std::unique_ptr<Windows> windows_;
  // The application font before any test ran, restored after each one.
  QFont appFont_;
};

// QTEST_MAIN supplies main, which creates the application object and runs every test slot; the moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(OperatorTest)
#include "operator_test.moc"
