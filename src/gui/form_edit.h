#pragma once
// The title editor: the image description above four edit boxes for the title, the two
// subtitles and the comment of an image, with OK and Cancel.
#include <QDialog>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace imgmgr::gui {

class TForm_Edit final : public QDialog {
  Q_OBJECT
 public:
  explicit TForm_Edit(QWidget* owner);
  ~TForm_Edit() override;

  // Fills the dialog from the disk's bytes; Texts() gives them back as bytes, keeping the
  // original bytes of a box whose text was not changed (a text that is not UTF-8 survives
  // an unchanged round trip).
  void Fill(const std::string& description, const std::string& title, const std::string& subtitle1,
            const std::string& subtitle2, const std::string& comment);
  std::string TextOf(const QLineEdit* box) const;
  // The keyboard limits of the four boxes.
  void SetMaxLengths(int title1, int title2, int title3, int comment);

  // Key rules of the boxes: true when the key was consumed (discarded).
  bool Edit_Title1KeyPress(QLineEdit* box, int key, const QString& text);
  bool Edit_CommentKeyPress(int key);

  QPlainTextEdit* Memo_DiscInfo = nullptr;
  QFrame* Panel_Control = nullptr;
  QLabel* Label_Title1 = nullptr;
  QLabel* Label_Title2 = nullptr;
  QLabel* Label_Title3 = nullptr;
  QLabel* Label_Comment = nullptr;
  QLineEdit* Edit_Title1 = nullptr;
  QLineEdit* Edit_Title2 = nullptr;
  QLineEdit* Edit_Title3 = nullptr;
  QLineEdit* Edit_Comment = nullptr;
  QPushButton* BTN_OK = nullptr;
  QPushButton* BTN_Cancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();

  struct Original {
    std::string bytes;
    QString shown;
  };
  Original originals_[4];
  int limits_[4] = {32767, 32767, 32767, 32767};
  // The comment is stored in bytes: typing or pasting stops at this many bytes of UTF-8.
  int commentBytes_ = 32767;
};

}  // namespace imgmgr::gui
