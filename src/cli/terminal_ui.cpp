#include "cli/terminal_ui.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "manager/transfer_progress.h"

namespace imgmgr::cli {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_terminationRequested{false};

extern "C" void OnInterrupt(int signal) {
  if (signal == SIGTERM) g_terminationRequested.store(true);
  // A second Ctrl-C (or SIGTERM) while the first has not been served yet ends the program at
  // once; the commit order leaves the disk readable either way.
  if (g_interrupts.fetch_add(1) >= 1) _exit(130);
}

std::string_view ButtonsHint(uint32_t flags) {
  switch (flags & kMbButtonMask) {
    case kMbYesNo:
      return "[y/N]";
    case kMbOkCancel:
      return "[o/C] (OK / Cancel)";
    default:
      return "";
  }
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  // A termination request (logout, system shutdown, kill) stops a job the way Ctrl-C does,
  // between two commands, so the disk is left as an abort leaves it.
  sigaction(SIGTERM, &action, nullptr);
}

bool TerminationRequested() { return g_terminationRequested.load(); }

bool TakeInterrupt() {
  int pending = g_interrupts.load();
  while (pending > 0) {
    if (g_interrupts.compare_exchange_weak(pending, 0)) return true;
  }
  return false;
}

TerminalUi::TerminalUi(bool assumeYes)
    : assumeYes_(assumeYes), interactive_(isatty(STDIN_FILENO) == 1), stderrTerminal_(isatty(STDERR_FILENO) == 1) {
  SetUi(this);
}

TerminalUi::~TerminalUi() {
  EndProgressLine();
  SetUi(nullptr);
}

int TerminalUi::MessageBox(std::string_view text, std::string_view caption, uint32_t flags) {
  EndProgressLine();
  const uint32_t buttons = flags & kMbButtonMask;
  if (buttons == kMbYesNo || buttons == kMbOkCancel) return Ask(text, caption, flags);
  // Completions go to stdout so that scripts can read them; everything else is a warning
  // or an error and goes to stderr.
  const bool completion = (flags & kMbIconMask) == kMbIconInformation;
  (completion ? completions_ : errors_).emplace_back(text);
  FILE* out = completion && !json_ ? stdout : stderr;
  std::fprintf(out, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(out);
  return kIdOk;
}

int TerminalUi::Ask(std::string_view text, std::string_view caption, uint32_t flags) {
  const bool yesNo = (flags & kMbButtonMask) == kMbYesNo;
  const int yes = yesNo ? kIdYes : kIdOk;
  const int no = yesNo ? kIdNo : kIdCancel;
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
  if (assumeYes_) {
    std::fprintf(stderr, "(answered %s: --yes)\n", yesNo ? "Yes" : "OK");
    return yes;
  }
  if (!interactive_) {
    std::fprintf(stderr, "(answered %s: no terminal to ask on; use --yes to agree)\n", yesNo ? "No" : "Cancel");
    declined_ = true;
    return no;
  }
  std::fprintf(stderr, "%.*s ", static_cast<int>(ButtonsHint(flags).size()), ButtonsHint(flags).data());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) answer.clear();
  const bool agreed = !answer.empty() && (yesNo ? (answer[0] == 'y' || answer[0] == 'Y')
                                                : (answer[0] == 'o' || answer[0] == 'O' || answer[0] == 'y' ||
                                                   answer[0] == 'Y'));
  if (!agreed) declined_ = true;
  return agreed ? yes : no;
}

// Commands take their files from the command line; nothing here opens a file dialog.
std::optional<std::string> TerminalUi::ChooseFile(const FileDialogRequest&) {
  declined_ = true;
  return std::nullopt;
}

void TerminalUi::ProcessPendingMessages() {
  if (TakeInterrupt() && abortHandler_) abortHandler_();
  const auto now = std::chrono::steady_clock::now();
  if (timerEnabled_ && timerHandler_ && now - lastTick_ >= std::chrono::seconds(1)) {
    lastTick_ = now;
    timerHandler_();
  }
  if (busy_) DrawProgress(false, now);
}

void TerminalUi::ShowBusy(bool busy, bool) {
  if (!busy) {
    DrawProgress(true, std::chrono::steady_clock::now());
    EndProgressLine();
  }
  busy_ = busy;
  if (busy) {
    busySince_ = std::chrono::steady_clock::now();
    transferSince_ = busySince_;
    tracksText_.clear();
    remainText_.clear();
  }
}

void TerminalUi::ShowFileName(std::string_view name) { fileName_ = name; }
void TerminalUi::ShowTrackGauge(const Gauge& gauge) { track_ = gauge; }
void TerminalUi::ShowTracksText(std::string_view text) { tracksText_ = text; }
void TerminalUi::ShowProgressGauge(const Gauge& gauge) {
  if (gauge.position == gauge.min) {
    busySince_ = std::chrono::steady_clock::now();
    progressAtBusy_ = gauge.position;
  }
  progress_ = gauge;
}
void TerminalUi::ShowRemainText(std::string_view text) { remainText_ = text; }
void TerminalUi::EnableRemainTimer(bool enabled) {
  timerEnabled_ = enabled;
  lastTick_ = std::chrono::steady_clock::now();
}

void TerminalUi::DrawProgress(bool force, std::chrono::steady_clock::time_point now) {
  // A few redraws a second are enough for a person and cost nothing measurable; a log
  // (stderr not a terminal) gets a plain line now and then instead of a redrawn one.
  const bool terminal = stderrTerminal_;
  const auto interval = terminal ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000);
  if (!force && now - lastDraw_ < interval) return;
  lastDraw_ = now;
  const double span = static_cast<double>(progress_.max) - progress_.min;
  const double percent = span > 0 ? 100.0 * (progress_.position - progress_.min) / span : 0.0;
  const double seconds = std::chrono::duration<double>(now - busySince_).count();
  const double rate = seconds > 0 ? (progress_.position - progressAtBusy_) / seconds : 0.0;
  // Transfers that count their bytes get a throughput in MB/s, whatever their gauge counts.
  const uint64_t bytes = Progress().BytesMoved();
  const double transferSeconds = std::chrono::duration<double>(now - transferSince_).count();
  char throughput[48];
  if (bytes > 0 && transferSeconds > 0) {
    std::snprintf(throughput, sizeof throughput, "%.1f MB/s", static_cast<double>(bytes) / transferSeconds / 1e6);
  } else {
    std::snprintf(throughput, sizeof throughput, "%.0f units/s", rate);
  }
  std::fprintf(stderr, terminal ? "\r%s  %5.1f%%  %s  %s  %s\x1b[K" : "%s  %5.1f%%  %s  %s  %s\n",
               tracksText_.c_str(), percent, throughput, remainText_.c_str(), fileName_.c_str());
  std::fflush(stderr);
  progressDrawn_ = terminal;
}

void TerminalUi::EndProgressLine() {
  if (!progressDrawn_) return;
  std::fputc('\n', stderr);
  progressDrawn_ = false;
}

void WireAbortAndTimer(TerminalUi& ui, bool assumeYes) {
  InstallInterruptHandler();
  const bool ask = !assumeYes && isatty(STDIN_FILENO) == 1;
  ui.SetAbortHandler([ask] {
    if (ask && !TerminationRequested()) {
      BTN_AbortClick();
    } else {
      AbortRequested = true;
    }
  });
  ui.SetTimerHandler([] { Progress().TimerTick(); });
}

}  // namespace imgmgr::cli
