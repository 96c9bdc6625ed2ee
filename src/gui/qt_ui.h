#pragma once
// The Qt side of the user-interface seam: message boxes, file dialogs, cursors and the
// pending-event pump, plus the progress display, which it hands to the Image Manager window.
#include <QString>
#include <memory>
#include <string>

#include "shell/ui.h"

class QMessageBox;
class QWidget;

namespace imgmgr::gui {

// The Retry button of a Retry/Cancel box, beside the shell's kIdOk and kin.
inline constexpr int kIdRetry = 4;

class TForm_Main;
class TForm_Manager;

// "rur File (*.rur)|*.rur" -> "rur File (*.rur)"; several description|pattern pairs become
// several Qt filters. A description that does not show its pattern gets it appended.
QString QtFileFilter(std::string_view filter);
// "*.rur" -> "rur"
QString DefaultSuffix(std::string_view defaultExtension);

// A message box for the platform flags the system uses (0x10, 0x40, 0x41, 0x124 and their
// parts): buttons from the low nibble, icon from the next one, 0x100 makes the second
// button the default. Not shown yet.
std::unique_ptr<QMessageBox> MakeMessageBox(std::string_view text, std::string_view caption, uint32_t flags,
                                            QWidget* parent);
// The identifier (kIdOk, kIdCancel, kIdYes, kIdNo) of the button that closed `box`.
int PressedButtonId(const QMessageBox& box);

// Texts on the copier disk are bytes: shown as UTF-8 when they are valid UTF-8 and byte
// for byte (Latin-1) otherwise, so that nothing is lost on the way to the screen.
QString DiskText(const std::string& bytes);

class QtUi final : public UserInterface {
 public:
  QtUi() = default;
  // The windows the seam reaches: the main window owns message boxes when nothing else is
  // active; the Image Manager window shows the progress of transfers.
  void Attach(TForm_Main* main, TForm_Manager* manager);
  int MessageBox(std::string_view text, std::string_view caption, uint32_t flags) override;
  // The reason is the box's second line (informative text), the details its detailed text.
  int MessageBoxWithNotes(std::string_view text, std::string_view caption, uint32_t flags,
                          const MessageNotes& notes) override;
  void BringToFront() override;
  std::optional<std::string> ChooseFile(const FileDialogRequest& request) override;
  void ProcessPendingMessages() override;
  void SetCursor(Cursor cursor) override;

  void ShowBusy(bool busy, bool showVerify) override;
  void ShowFileName(std::string_view name) override;
  void ShowTrackGauge(const Gauge& gauge) override;
  void ShowTracksText(std::string_view text) override;
  void ShowProgressGauge(const Gauge& gauge) override;
  void ShowRemainText(std::string_view text) override;
  void EnableRemainTimer(bool enabled) override;
  bool VerifyRequested() override;
  bool VerifyBoxShown() override;

 private:
  QWidget* DialogOwner() const;

  TForm_Main* main_ = nullptr;
  TForm_Manager* manager_ = nullptr;
};

}  // namespace imgmgr::gui
