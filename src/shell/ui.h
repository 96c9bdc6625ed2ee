#pragma once
// The one seam between the core and whoever talks to the user: the Qt GUI, the
// command-line tool and the tests each implement UserInterface. The core never
// reaches a window system any other way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imgmgr {

// Message box flags, with the platform's values so that callers can pass them through.
inline constexpr uint32_t kMbOk = 0x00;
inline constexpr uint32_t kMbOkCancel = 0x01;
inline constexpr uint32_t kMbYesNo = 0x04;
inline constexpr uint32_t kMbIconStop = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbDefaultButton2 = 0x100;
inline constexpr uint32_t kMbButtonMask = 0x0F;
inline constexpr uint32_t kMbIconMask = 0xF0;

// The combinations the system uses.
inline constexpr uint32_t kFlagsError = kMbOk | kMbIconStop;                                // 0x10
inline constexpr uint32_t kFlagsInformation = kMbOk | kMbIconInformation;                   // 0x40
inline constexpr uint32_t kFlagsConfirm = kMbOkCancel | kMbIconInformation;                 // 0x41
inline constexpr uint32_t kFlagsQuestion = kMbYesNo | kMbIconQuestion | kMbDefaultButton2;  // 0x124

// Pressed buttons; callers test for kIdOk and kIdYes only.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

enum class Cursor { Default, Hourglass };

struct FileDialogRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string filter;            // "description|pattern", e.g. "rur File (*.rur)|*.rur"
  std::string defaultExtension;  // e.g. "*.rur"
};

// Gauge values are 64-bit: a transfer counted in disk sectors can pass 2^31 units.
struct Gauge {
  int64_t min = 0;
  int64_t max = 0;
  int64_t position = 0;
};

// What a message box carries beside its text: the reason (which check refused what, shown
// as the box's second line) and the messages that followed from the same cause.
struct MessageNotes {
  std::string reason;
  std::vector<std::string> details;
  bool Empty() const { return reason.empty() && details.empty(); }
};

// The text with its notes as one text: the reason on the second line, each detail after
// a blank line. For front ends that have no separate place for them.
std::string TextWithNotes(std::string_view text, const MessageNotes& notes);

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // A modal message box; returns the pressed button (kIdOk, kIdCancel, kIdYes, kIdNo).
  virtual int MessageBox(std::string_view text, std::string_view caption, uint32_t flags) = 0;
  // The same box with notes. Unless a front end shows them apart, they follow the text
  // (TextWithNotes).
  virtual int MessageBoxWithNotes(std::string_view text, std::string_view caption, uint32_t flags,
                                  const MessageNotes& notes);
  // Restore the application when minimised and make it the foreground, active window.
  virtual void BringToFront() = 0;
  // The chosen full file name, or nothing when the user cancelled.
  virtual std::optional<std::string> ChooseFile(const FileDialogRequest& request) = 0;
  // Handle every queued event (clicks, key presses, timer ticks) and return without waiting.
  virtual void ProcessPendingMessages() = 0;
  virtual void SetCursor(Cursor cursor) = 0;

  // The progress display of a running transfer. Front ends without one may ignore these.
  virtual void ShowBusy(bool /*busy*/, bool /*showVerify*/) {}
  virtual void ShowFileName(std::string_view /*name*/) {}
  virtual void ShowTrackGauge(const Gauge& /*gauge*/) {}
  virtual void ShowTracksText(std::string_view /*text*/) {}
  virtual void ShowProgressGauge(const Gauge& /*gauge*/) {}
  virtual void ShowRemainText(std::string_view /*text*/) {}
  virtual void EnableRemainTimer(bool /*enabled*/) {}
  // State of the "Verify data" box, and whether it is shown (the debug gesture shows it).
  virtual bool VerifyRequested() { return false; }
  virtual bool VerifyBoxShown() { return false; }

  // A line for the log: something worth knowing that is neither an error nor a question
  // (a device without a write cache to flush, say). Written to stderr unless a front end
  // keeps a log of its own.
  virtual void LogNote(std::string_view text);
};

// The process-wide seam. Until a front end installs its own, a quiet one answers
// every question with No/Cancel and writes what it was shown to stderr.
UserInterface& Ui();
void SetUi(UserInterface* ui);  // nullptr restores the quiet default

}  // namespace imgmgr
