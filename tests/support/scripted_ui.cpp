/*
 * Stands in for the user. It records every box, dialog and pending-messages call, and answers from
 * the queued answers and files, falling back to refusing answers when they run out.
 */
#include "support/scripted_ui.h"

namespace imgmgr::testing {

ScriptedUi::ScriptedUi() { SetUi(this); }
ScriptedUi::~ScriptedUi() { SetUi(nullptr); }

int ScriptedUi::MessageBoxWithNotes(std::string_view text, std::string_view caption, uint32_t flags,
                                    const MessageNotes& notes) {
  const int answer = MessageBox(text, caption, flags);
  // MessageBox has just pushed this box, so back() is this box.
  boxes.back().notes = notes;
  return answer;
}

int ScriptedUi::MessageBox(std::string_view text, std::string_view caption, uint32_t flags) {
  boxes.push_back({std::string(text), std::string(caption), flags, {}});
  if (!answers.empty()) {
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // With no queued answer, the box gets the refusing choice its buttons allow.
  switch (flags & kMbButtonMask) {
    case kMbYesNo:
      return kIdNo;
    case kMbOkCancel:
      return kIdCancel;
    default:
      return kIdOk;
  }
}

std::optional<std::string> ScriptedUi::ChooseFile(const FileDialogRequest& request) {
  dialogs.push_back(request);
  // An empty queue acts like a cancelled dialog.
  if (files.empty()) return std::nullopt;
  auto file = files.front();
  files.pop_front();
  return file;
}

void ScriptedUi::ProcessPendingMessages() {
  ++pendingMessageCalls;
  if (onPendingMessages) onPendingMessages();
}

}  // namespace imgmgr::testing
