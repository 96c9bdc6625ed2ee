/*
 * Builds the modal title editor and enforces its input rules. The constructor lays out a read-only
 * description memo above a sunken panel that holds the four labelled boxes and the OK and Cancel
 * buttons. FormCreate then sets the fonts and captions. Callers set the keyboard limits with
 * SetMaxLengths, load the disk's texts with Fill, and read each box back through TextOf, which
 * returns the stored bytes for a box left unchanged. An event filter on the boxes sends keys and
 * input-method commits to the key-rule methods, and a textEdited handler trims the comment to its
 * UTF-8 byte budget.
 */
#include "gui/form_edit.h"

#include "gui/access_keys.h"

#include <QFrame>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "gui/forms.h"
#include "gui/qt_ui.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"

namespace imgmgr::gui {

namespace {

// Fixed client size. The memo gets whatever height the panel and the 5-pixel border leave: 275 -
// 2*5 - 109 = 156 pixels.
constexpr int kClientWidth = 437;
constexpr int kClientHeight = 275;
constexpr int kBorder = 5;
constexpr int kPanelHeight = 109;

QString Text(int id) { return QString::fromUtf8(MessageText(id)); }

// The longest start of `text` whose UTF-8 form fits `bytes`, never splitting a character.
QString CutToBytes(const QString& text, int bytes) {
  int used = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    // A high surrogate followed by a low one is one character, so it is taken or left whole. An
    // unpaired surrogate is measured alone by its own code unit.
    const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
    // Gives the UTF-8 length by code point range. Example: for "a", "é" and an emoji with bytes =
    // 4, 'a' uses 1 and 'é' brings the total to 3. The emoji's 4 bytes would make 7, so the loop
    // stops and "aé" is returned.
    const int size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (used + size > bytes) break;
    used += size;
    i += pair ? 2 : 1;
  }
  return text.left(i);
}

// True when any UTF-16 unit is 0x80 or above. An empty text gives false, so a key with no text
// passes.
bool HasNonAscii(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x80) return true;
  }
  return false;
}

// Right-aligned, so each caption sits against the box placed to its right.
QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// The "tag" property is the box's place in the Enter chain that Edit_Title1KeyPress follows: 0
// leads to 1, 1 to 2, and 2 to the comment box (tag 3).
QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& geometry, int tag) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(geometry);
  edit->setProperty("tag", tag);
  return edit;
}

}  // namespace

TForm_Edit::TForm_Edit(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("Form_Edit"));
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);

  Memo_DiscInfo = new QPlainTextEdit(this);
  Memo_DiscInfo->setObjectName(QStringLiteral("Memo_DiscInfo"));
  // Full width inside the border, and 156 pixels high above the panel.
  Memo_DiscInfo->setGeometry(kBorder, kBorder, kClientWidth - 2 * kBorder, kClientHeight - 2 * kBorder - kPanelHeight);
  Memo_DiscInfo->setReadOnly(true);
  Memo_DiscInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo_DiscInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  QPalette memoPalette = Memo_DiscInfo->palette();
  // The base is painted in the button colour so the read-only memo does not look editable.
  // ClickFocus keeps it out of the Tab chain.
  memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Button));
  Memo_DiscInfo->setPalette(memoPalette);
  Memo_DiscInfo->setFocusPolicy(Qt::ClickFocus);

  Panel_Control = new QFrame(this);
  Panel_Control->setObjectName(QStringLiteral("Panel_Control"));
  // The panel sits under the memo at y = 275 - 5 - 109 = 161, so the two meet at the memo's bottom
  // edge.
  Panel_Control->setGeometry(kBorder, kClientHeight - kBorder - kPanelHeight, kClientWidth - 2 * kBorder,
                             kPanelHeight);
  Panel_Control->setFrameShape(QFrame::Panel);
  Panel_Control->setFrameShadow(QFrame::Sunken);

  Label_Title1 = MakeLabel(Panel_Control, "Label_Title1", QRect(4, 10, 72, 22));
  Edit_Title1 = MakeEdit(Panel_Control, "Edit_Title1", QRect(80, 10, 93, 22), 0);
  Label_Title2 = MakeLabel(Panel_Control, "Label_Title2", QRect(4, 40, 72, 22));
  Edit_Title2 = MakeEdit(Panel_Control, "Edit_Title2", QRect(80, 40, 121, 22), 1);
  Label_Title3 = MakeLabel(Panel_Control, "Label_Title3", QRect(205, 40, 72, 22));
  Edit_Title3 = MakeEdit(Panel_Control, "Edit_Title3", QRect(281, 40, 121, 22), 2);
  Label_Comment = MakeLabel(Panel_Control, "Label_Comment", QRect(4, 70, 72, 22));
  Edit_Comment = MakeEdit(Panel_Control, "Edit_Comment", QRect(80, 70, 237, 22), 3);
  // The dialog sees the boxes' events before the boxes do, so eventFilter can consume keys.
  for (QLineEdit* edit : {Edit_Title1, Edit_Title2, Edit_Title3, Edit_Comment}) edit->installEventFilter(this);
  connect(Edit_Comment, &QLineEdit::textEdited, this, [this](const QString& text) {
    // The byte budget is the larger of the comment limit and the byte length of the comment Fill
    // loaded, so a longer comment from the disk is not cut when edited. Example: with a limit of
    // 40, twenty-one two-byte characters (42 bytes) are cut to twenty (40 bytes), and the cursor
    // is clamped to the shorter text.
    const int limit = std::max(commentBytes_, static_cast<int>(originals_[3].bytes.size()));
    // textEdited is emitted only for user edits, so the setText below does not come back into this
    // handler.
    if (static_cast<int>(text.toUtf8().size()) <= limit) return;
    const int cursor = Edit_Comment->cursorPosition();
    const QString cut = CutToBytes(text, limit);
    Edit_Comment->setText(cut);
    Edit_Comment->setCursorPosition(std::min<int>(cursor, static_cast<int>(cut.size())));
  });

  BTN_OK = new QPushButton(Panel_Control);
  BTN_OK->setObjectName(QStringLiteral("BTN_OK"));
  BTN_OK->setGeometry(232, 8, 90, 26);
  BTN_Cancel = new QPushButton(Panel_Control);
  BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));
  BTN_Cancel->setGeometry(328, 8, 90, 26);
  connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Tab runs through the three title boxes, then the comment, OK and Cancel.
  setTabOrder(Edit_Title1, Edit_Title2);
  setTabOrder(Edit_Title2, Edit_Title3);
  setTabOrder(Edit_Title3, Edit_Comment);
  setTabOrder(Edit_Comment, BTN_OK);
  setTabOrder(BTN_OK, BTN_Cancel);

  // Runs last, once every control it touches exists.
  FormCreate();
}

TForm_Edit::~TForm_Edit() = default;

void TForm_Edit::FormCreate() {
  QFont dialogFont = font();
  // The CJK fallback comes after the UI face, so characters that face lacks still render.
  dialogFont.setFamilies({QString::fromStdString(UiFontName()), CjkFallbackFamily()});
  dialogFont.setPixelSize(12);
  setFont(dialogFont);
  // The title box keeps a face of its own, as the copier's display shows the title.
  QFont titleFont(QStringLiteral("Arial"));
  titleFont.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), CjkFallbackFamily()});
  titleFont.setPixelSize(12);
  Edit_Title1->setFont(titleFont);

  setWindowTitle(Text(msg::kImageInformation));
  BTN_OK->setText(Text(msg::kOk));
  BTN_Cancel->setText(Text(msg::kCancel));
  // Accessible names take PlainCaption's form of each button's caption.
  for (QPushButton* button : {BTN_OK, BTN_Cancel}) button->setAccessibleName(PlainCaption(button->text()));
  Label_Title1->setText(Text(msg::kTitle));
  Label_Title2->setText(Text(msg::kSubtitle1));
  Label_Title3->setText(Text(msg::kSubtitle2));
  Label_Comment->setText(Text(msg::kComment));
}

void TForm_Edit::showEvent(QShowEvent* event) {
  // The base handler runs first. Every show then puts the keyboard on the first title box.
  QDialog::showEvent(event);
  FormShow();
}

void TForm_Edit::FormShow() { Edit_Title1->setFocus(Qt::OtherFocusReason); }

void TForm_Edit::Fill(const std::string& description, const std::string& title, const std::string& subtitle1,
                      const std::string& subtitle2, const std::string& comment) {
  Memo_DiscInfo->setPlainText(QString::fromUtf8(description));
  const std::string* texts[4] = {&title, &subtitle1, &subtitle2, &comment};
  QLineEdit* boxes[4] = {Edit_Title1, Edit_Title2, Edit_Title3, Edit_Comment};
  for (int i = 0; i < 4; ++i) {
    // Keeps both the disk's bytes and their displayed form from DiskText. TextOf compares the box
    // against the shown form to decide whether to return the bytes.
    originals_[i] = {*texts[i], DiskText(*texts[i])};
    // Texts from the disk are not held to the limits of the keyboard: a longer one widens
    // its box's limit for this run only.
    boxes[i]->setMaxLength(std::max(limits_[i], static_cast<int>(originals_[i].shown.size())));
    boxes[i]->setText(originals_[i].shown);
  }
}

// Applies the limits to the boxes at once. Called after Fill, it would replace any limits Fill
// widened, so it belongs before Fill. The comment figure serves both as the character limit and as
// the byte budget.
void TForm_Edit::SetMaxLengths(int title1, int title2, int title3, int comment) {
  limits_[0] = title1;
  limits_[1] = title2;
  limits_[2] = title3;
  limits_[3] = comment;
  commentBytes_ = comment;
  QLineEdit* boxes[4] = {Edit_Title1, Edit_Title2, Edit_Title3, Edit_Comment};
  for (int i = 0; i < 4; ++i) boxes[i]->setMaxLength(limits_[i]);
}

std::string TForm_Edit::TextOf(const QLineEdit* box) const {
  const QLineEdit* boxes[4] = {Edit_Title1, Edit_Title2, Edit_Title3, Edit_Comment};
  for (int i = 0; i < 4; ++i) {
    // A box whose text still equals its shown original returns the disk's bytes unchanged. An
    // edited box, or any other line edit, returns its text as UTF-8.
    if (boxes[i] == box && box->text() == originals_[i].shown) return originals_[i].bytes;
  }
  return box->text().toStdString();
}

bool TForm_Edit::Edit_Title1KeyPress(QLineEdit* box, int key, const QString& text) {
  // Enter moves along the tag chain and is consumed even where there is no next box.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    switch (box->property("tag").toInt()) {
      case 0: Edit_Title2->setFocus(Qt::TabFocusReason); break;
      case 1: Edit_Title3->setFocus(Qt::TabFocusReason); break;
      case 2: Edit_Comment->setFocus(Qt::TabFocusReason); break;
      default: break;
    }
    return true;
  }
  // Any other key is consumed only when it would type a character at or above 0x80. Keys with no
  // text, such as arrows, pass.
  return HasNonAscii(text);
}

bool TForm_Edit::Edit_CommentKeyPress(int key) {
  // Enter in the comment moves focus to OK instead of accepting the dialog, and is consumed.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    BTN_OK->setFocus(Qt::TabFocusReason);
    return true;
  }
  return false;
}

bool TForm_Edit::eventFilter(QObject* watched, QEvent* event) {
  auto* box = qobject_cast<QLineEdit*>(watched);
  // Only the four boxes are watched. Anything else goes to the base filter.
  if (box == nullptr) return QDialog::eventFilter(watched, event);
  const bool titleBox = box != Edit_Comment;
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    return titleBox ? Edit_Title1KeyPress(box, key->key(), key->text()) : Edit_CommentKeyPress(key->key());
  }
  // Characters composed by an input method reach the box without a key press; the title
  // boxes refuse them the same way.
  if (titleBox && event->type() == QEvent::InputMethod) {
    return HasNonAscii(static_cast<QInputMethodEvent*>(event)->commitString());
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace imgmgr::gui
