#include "shell/ui.h"

#include <cstdio>

namespace imgmgr {
namespace {

class QuietUi final : public UserInterface {
 public:
  int MessageBox(std::string_view text, std::string_view caption, uint32_t flags) override {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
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

void UserInterface::LogNote(std::string_view text) {
  std::fprintf(stderr, "note: %.*s\n", static_cast<int>(text.size()), text.data());
}

UserInterface& Ui() { return *g_ui; }
void SetUi(UserInterface* ui) { g_ui = ui ? ui : &g_quiet; }

}  // namespace imgmgr
