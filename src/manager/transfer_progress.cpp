/*
 * Keeps the one progress display a transfer shares. Begin resets the counters, gauges, abort flag
 * and start times. The transfer loop then reports tracks and units and calls ServeAndCheckAbort
 * after each piece, and End releases the inhibitor and leaves the busy state. TimerTick turns
 * units done and time elapsed into a remaining-time text. Pause and Resume move both start times
 * forward by the paused span, so neither that estimate nor ElapsedSeconds counts it.
 */
#include "manager/transfer_progress.h"

#include <cstdio>

#include "shell/message_ids.h"
#include "shell/messages.h"
#include "manager/session_inhibitor.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

bool AbortRequested = false;
int64_t TransferStartTime = 0;

void SetBusy(bool busy, bool showVerify) { Ui().ShowBusy(busy, showVerify); }

std::string RemainText(int64_t elapsedSeconds, int64_t min, int64_t max, int64_t progress) {
  // With nothing done yet the division below would be by zero; the empty result tells TimerTick to
  // keep the label's old text.
  if (progress <= min) return {};
  const double elapsed = static_cast<double>(elapsedSeconds);
  // Linear estimate of total time minus time spent, with max counted inclusively: 60 s elapsed,
  // range 0..99, progress 25 gives 60×100/25−60 = 180 s left.
  const double remaining =
      elapsed * (static_cast<double>(max - min) + 1) / static_cast<double>(progress - min) - elapsed;
  int hours = 0, minutes = 0, seconds = 0;
  SplitSeconds(remaining, &hours, &minutes, &seconds, nullptr);
  char text[96];
  std::snprintf(text, sizeof text, MessageText(msg::kRemain), hours, minutes, seconds);
  return text;
}

std::string TracksText(int done, int total) {
  return std::to_string(done) + "/" + std::to_string(total) + " " + MessageText(msg::kTracks);
}

void TransferProgress::Begin(bool showVerify, const std::string& fileName, int trackCount, int64_t totalUnits) {
  // Remembered so that End can give the Verify box back the state it had before this transfer.
  verifyShownBefore_ = Ui().VerifyBoxShown();
  SetBusy(true, showVerify);
  AbortRequested = false;
  Ui().ShowFileName(fileName);
  trackCount_ = trackCount;
  totalUnits_ = totalUnits;
  unitsDone_ = 0;
  bytesMoved_ = 0;
  Ui().ShowTrackGauge({0, trackCount, 0});
  Ui().ShowTracksText(TracksText(0, trackCount));
  Ui().ShowProgressGauge({0, totalUnits, 0});
  TransferStartTime = Now();
  beganAt_ = TransferStartTime;
  pausedAt_ = TransferStartTime;
  Ui().EnableRemainTimer(true);
  TransferInhibitor().Hold("A disc image is being transferred to or from the duplicator's disk");
}

void TransferProgress::SetTracksDone(int done) {
  Ui().ShowTrackGauge({0, trackCount_, done});
  Ui().ShowTracksText(TracksText(done, trackCount_));
}

void TransferProgress::FinishTrack(int done) { Ui().ShowTrackGauge({0, trackCount_, done}); }

void TransferProgress::SetUnitsDone(int64_t done) {
  unitsDone_ = done;
  Ui().ShowProgressGauge({0, totalUnits_, done});
}

void TransferProgress::StartUnits(int64_t totalUnits) {
  totalUnits_ = totalUnits;
  unitsDone_ = 0;
  Ui().ShowProgressGauge({0, totalUnits, 0});
  // Only the estimate's start restarts here; beganAt_ stays, so ElapsedSeconds keeps counting from
  // Begin.
  TransferStartTime = Now();
  Ui().EnableRemainTimer(true);
}

void TransferProgress::ShowTracksLabel(const std::string& text) { Ui().ShowTracksText(text); }

bool TransferProgress::ServeAndCheckAbort() {
  Ui().ProcessPendingMessages();
  return AbortRequested;
}

void TransferProgress::End() {
  TransferInhibitor().Release();
  Ui().EnableRemainTimer(false);
  SetBusy(false, verifyShownBefore_);
}

void TransferProgress::TimerTick() {
  if (Paused()) return;
  const std::string text = RemainText(Now() - TransferStartTime, 0, totalUnits_, unitsDone_);
  if (!text.empty()) Ui().ShowRemainText(text);
}

int64_t TransferProgress::Now() const { return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)); }

void TransferProgress::Pause() {
  // Only the outermost Pause takes the time; nested ones just deepen the count.
  if (pauseDepth_++ == 0) pausedAt_ = Now();
}

void TransferProgress::Resume() {
  // A Resume without a Pause is ignored, and only the last Resume of a nest moves the clocks.
  if (pauseDepth_ == 0 || --pauseDepth_ > 0) return;
  const int64_t stood = Now() - pausedAt_;
  // A clock that stood still or went back leaves the start times untouched.
  if (stood <= 0) return;
  TransferStartTime += stood;
  beganAt_ += stood;
}

// While paused, the elapsed time stays frozen at the moment the pause began.
int64_t TransferProgress::ElapsedSeconds() const { return (Paused() ? pausedAt_ : Now()) - beganAt_; }

TransferProgress& Progress() {
  static TransferProgress progress;
  return progress;
}

void BTN_AbortClick() {
  if (ShowMessageBox(MessageText(msg::kAbortQuestion), MessageText(msg::kQuestion), kFlagsQuestion) == kIdYes) AbortRequested = true;
}

}  // namespace imgmgr
