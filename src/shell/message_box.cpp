/*
 * Shows message boxes through the user-interface seam, holding back error boxes while any
 * MessageGroup is open. The first held error keeps its own text, and later ones join its details.
 * The held box is shown when the depth returns to zero, or just before any box that is not held.
 */
#include <optional>
#include <string>

#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {

struct HeldBox {
  std::string text;
  std::string caption;
  uint32_t flags = 0;
  MessageNotes notes;
};

// Counts nested open groups; only the outermost one's destructor releases the held box.
int g_groupDepth = 0;
std::optional<HeldBox> g_held;

int Show(std::string_view text, std::string_view caption, uint32_t flags, const MessageNotes& notes) {
  // Messages raised during long transfers must be seen even when the user switched away.
  Ui().BringToFront();
  return Ui().MessageBoxWithNotes(text, caption, flags, notes);
}

void ShowHeld() {
  if (!g_held) return;
  // The held box is emptied before it is shown, so an error raised while it is open starts a new
  // held box.
  const HeldBox held = std::move(*g_held);
  g_held.reset();
  Show(held.text, held.caption, held.flags, held.notes);
}

}  // namespace

int ShowMessageBox(std::string_view text, std::string_view caption, uint32_t flags) {
  return ShowMessageBox(text, caption, flags, MessageNotes{});
}

int ShowMessageBox(std::string_view text, std::string_view caption, uint32_t flags, const MessageNotes& notes) {
  // Only OK-only stop boxes such as kFlagsError (0x10) are held; kFlagsQuestion (0x124) has
  // buttons 0x04 and is shown at once.
  if (g_groupDepth > 0 && (flags & kMbButtonMask) == kMbOk && (flags & kMbIconMask) == kMbIconStop) {
    if (!g_held) {
      g_held = HeldBox{std::string(text), std::string(caption), flags, notes};
    } else {
      g_held->notes.details.push_back(TextWithNotes(text, notes));
    }
    return kIdOk;
  }
  ShowHeld();
  return Show(text, caption, flags, notes);
}

MessageGroup::MessageGroup() { ++g_groupDepth; }

MessageGroup::~MessageGroup() {
  if (--g_groupDepth == 0) ShowHeld();
}

}  // namespace imgmgr
