/*
 * Supplies the quiet default front end and the shared helpers of the UserInterface seam. The quiet
 * one writes each box to stderr and answers every question with its refusing button. Notes are
 * folded into the text for front ends that take a single string.
 */
#include "shell/ui.h"

#include <cstdio>

namespace imgmgr {
namespace {

class QuietUi final : public UserInterface {
 public:
  int MessageBox(std::string_view text, std::string_view caption, uint32_t flags) override {
    // The %.*s format prints a string_view by length, since its data need not end in a null byte.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    // Yes/No gives No and OK/Cancel gives Cancel; for example, 0x124 & 0x0F = 0x04 gives kIdNo,
    // and every other button set gives OK.
    const uint32_t buttons = flags & kMbButtonMask;
    if (buttons == kMbYesNo) return kIdNo;
    if (buttons == kMbOkCancel) return kIdCancel;
    return kIdOk;
  }
  void BringToFront() override {}
  std::optional<std::string> ChooseFile(const FileDialogRequest&) override { return std::nullopt; }
  void ProcessPendingMessages() override {}
  void SetCursor(Cursor) override {}
};

QuietUi g_quiet;

UserInterface* g_ui = &g_quiet;

}  // namespace

std::string TextWithNotes(std::string_view text, const MessageNotes& notes) {
  std::string whole(text);
  if (!notes.reason.empty()) whole += "\n" + notes.reason;
  for (const std::string& detail : notes.details) whole += "\n\n" + detail;
  return whole;
}

int UserInterface::MessageBoxWithNotes(std::string_view text, std::string_view caption, uint32_t flags,
                                       const MessageNotes& notes) {
  // Without notes the text is passed on as it is, with no combined copy built.
  if (notes.Empty()) return MessageBox(text, caption, flags);
  return MessageBox(TextWithNotes(text, notes), caption, flags);
}

void UserInterface::LogNote(std::string_view text) {
  std::fprintf(stderr, "note: %.*s\n", static_cast<int>(text.size()), text.data());
}

UserInterface& Ui() { return *g_ui; }
// Null falls back to the quiet one, so Ui() always has an object to return.
void SetUi(UserInterface* ui) { g_ui = ui ? ui : &g_quiet; }

}  // namespace imgmgr
