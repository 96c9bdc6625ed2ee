#pragma once
// A user-interface seam for tests: answers questions and file dialogs from queues and
// records everything it was shown.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/ui.h"

namespace imgmgr::testing {

struct ShownBox {
  std::string text;
  std::string caption;
  uint32_t flags;
  MessageNotes notes;  // the reason and details shown beside the text
};

class ScriptedUi : public UserInterface {
 public:
  // Installs itself as the process-wide seam for its lifetime.
  ScriptedUi();
  ~ScriptedUi() override;

  // Answers for the next message boxes, in order. When the queue is empty a box is
  // answered with OK (OK-only boxes), Cancel (OK/Cancel) or No (Yes/No).
  std::deque<int> answers;
  // Answers for the next file dialogs; an empty optional is a cancelled dialog.
  std::deque<std::optional<std::string>> files;
  // Called at every ProcessPendingMessages, e.g. to press Abort in the middle of a transfer.
  std::function<void()> onPendingMessages;
  bool verify = false;
  bool verifyShown = false;

  std::vector<ShownBox> boxes;
  std::vector<FileDialogRequest> dialogs;
  int pendingMessageCalls = 0;
  int bringToFrontCalls = 0;
  std::vector<Cursor> cursors;
  std::vector<std::pair<bool, bool>> busyStates;  // (busy, showVerify)
  std::vector<std::string> fileNames;
  Gauge trackGauge, progressGauge;
  std::vector<std::string> tracksTexts, remainTexts;
  std::vector<bool> remainTimer;
  std::vector<std::string> notes;  // log lines

  int MessageBox(std::string_view text, std::string_view caption, uint32_t flags) override;
  int MessageBoxWithNotes(std::string_view text, std::string_view caption, uint32_t flags,
                          const MessageNotes& notes) override;
  void BringToFront() override { ++bringToFrontCalls; }
  void LogNote(std::string_view text) override { notes.emplace_back(text); }
  std::optional<std::string> ChooseFile(const FileDialogRequest& request) override;
  void ProcessPendingMessages() override;
  void SetCursor(Cursor cursor) override { cursors.push_back(cursor); }
  void ShowBusy(bool busy, bool showVerify) override { busyStates.emplace_back(busy, showVerify); }
  void ShowFileName(std::string_view name) override { fileNames.emplace_back(name); }
  void ShowTrackGauge(const Gauge& gauge) override { trackGauge = gauge; }
  void ShowTracksText(std::string_view text) override { tracksTexts.emplace_back(text); }
  void ShowProgressGauge(const Gauge& gauge) override { progressGauge = gauge; }
  void ShowRemainText(std::string_view text) override { remainTexts.emplace_back(text); }
  void EnableRemainTimer(bool enabled) override { remainTimer.push_back(enabled); }
  bool VerifyRequested() override { return verify; }
  bool VerifyBoxShown() override { return verifyShown; }
};

}  // namespace imgmgr::testing
