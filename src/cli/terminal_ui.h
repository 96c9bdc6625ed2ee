#pragma once
// The user-interface seam on a terminal: message boxes go to stderr (information to
// stdout), questions are asked on the terminal, and Ctrl-C stands for the Abort button.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/ui.h"

namespace imgmgr::cli {

class TerminalUi final : public UserInterface {
 public:
  // assumeYes: answer Yes/OK to every question (--yes). Without it and without a
  // terminal on stdin, questions are answered No/Cancel and that is said on stderr.
  explicit TerminalUi(bool assumeYes);
  ~TerminalUi() override;

  int MessageBox(std::string_view text, std::string_view caption, uint32_t flags) override;
  void BringToFront() override {}
  std::optional<std::string> ChooseFile(const FileDialogRequest& request) override;
  void ProcessPendingMessages() override;
  void SetCursor(Cursor) override {}

  void ShowBusy(bool busy, bool showVerify) override;
  void ShowFileName(std::string_view name) override;
  void ShowTrackGauge(const Gauge& gauge) override;
  void ShowTracksText(std::string_view text) override;
  void ShowProgressGauge(const Gauge& gauge) override;
  void ShowRemainText(std::string_view text) override;
  void EnableRemainTimer(bool enabled) override;
  bool VerifyRequested() override { return verify_; }

  void SetVerify(bool verify) { verify_ = verify; }
  // With --json stdout carries the JSON alone: completions go to stderr as well, and are
  // kept for the JSON to carry.
  void SetJson(bool json) { json_ = json; }
  const std::vector<std::string>& Completions() const { return completions_; }
  // The texts of the warnings and errors shown so far.
  const std::vector<std::string>& Errors() const { return errors_; }
  // Set when the user (or the lack of a terminal) answered a question with No/Cancel.
  bool Declined() const { return declined_; }
  void ResetDeclined() { declined_ = false; }

  // Called at ProcessPendingMessages when Ctrl-C was pressed (the Abort button), and
  // every second while the remaining-time timer runs.
  void SetAbortHandler(std::function<void()> handler) { abortHandler_ = std::move(handler); }
  void SetTimerHandler(std::function<void()> handler) { timerHandler_ = std::move(handler); }

 private:
  int Ask(std::string_view text, std::string_view caption, uint32_t flags);
  void DrawProgress(bool force, std::chrono::steady_clock::time_point now);
  void EndProgressLine();

  bool assumeYes_;
  bool interactive_;
  // Asked once: a transfer draws after every piece, and the answer does not change.
  bool stderrTerminal_;
  bool verify_ = false;
  bool json_ = false;
  std::vector<std::string> completions_;
  std::vector<std::string> errors_;
  bool declined_ = false;
  std::function<void()> abortHandler_;
  std::function<void()> timerHandler_;

  bool busy_ = false;
  bool timerEnabled_ = false;
  bool progressDrawn_ = false;
  std::string fileName_;
  Gauge track_, progress_;
  std::string tracksText_, remainText_;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::chrono::steady_clock::time_point lastTick_{};
  std::chrono::steady_clock::time_point busySince_{};
  std::chrono::steady_clock::time_point transferSince_{};
  int64_t progressAtBusy_ = 0;
};

// Ctrl-C and SIGTERM handling: the first is recorded; the transfer asks and stops at the
// next piece. A second one while the first is pending ends the program.
void InstallInterruptHandler();
bool TakeInterrupt();
// True once SIGTERM came: nobody may be there to answer the Abort question.
bool TerminationRequested();

// Ctrl-C is the Abort button. On a terminal it asks as the button does; with --yes, with
// nobody to ask, or on SIGTERM, it aborts at once. Either way the transfer stops at its next piece.
void WireAbortAndTimer(TerminalUi& ui, bool assumeYes);

}  // namespace imgmgr::cli
