#pragma once
// The progress display every transfer shares: track gauge and counter, overall gauge,
// remaining-time estimate, file name, and the abort flag that the Abort button raises and
// the transfer loop polls after each piece.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace imgmgr {

// Set by the Abort button after confirmation; reset by the next transfer's start.
extern bool AbortRequested;
// Wall-clock seconds at which the current transfer started.
extern int64_t TransferStartTime;

// The Image Manager's idle/transfer switch: the front end hides or shows its controls.
void SetBusy(bool busy, bool showVerify);

// "Remain:%02d:%02d:%02d" for the time left when `progress` of [min, max] units are done
// after `elapsedSeconds`; empty when nothing has been done yet (the label keeps its text).
std::string RemainText(int64_t elapsedSeconds, int64_t min, int64_t max, int64_t progress);

// "3/12 Tracks"
std::string TracksText(int done, int total);

class TransferProgress {
 public:
  // Steps that open every transfer: busy state, abort flag cleared, file name shown,
  // gauges set to zero, start time taken, remaining-time timer on.
  void Begin(bool showVerify, const std::string& fileName, int trackCount, int64_t totalUnits);
  // Track gauge and counter: `done` tracks finished (at the start of each track).
  void SetTracksDone(int done);
  // The track gauge alone, when a track is finished: the counter changes with the next track.
  void FinishTrack(int done);
  void SetUnitsDone(int64_t done);
  // A new stretch of the overall gauge (each track of a CD image restarts it): maximum
  // `totalUnits`, nothing done, start time taken afresh, remaining-time timer on.
  void StartUnits(int64_t totalUnits);
  // A track counter text of the transfer's own making (the ISO export shows "1 Tracks").
  void ShowTracksLabel(const std::string& text);
  // After each piece: let pending events run (Abort, timer ticks), then report whether
  // the user asked to abort.
  bool ServeAndCheckAbort();
  // Closes every transfer, however it ended: timer off, busy state left.
  // The Verify box returns to what it was before the transfer (loads show it meanwhile).
  void End();

  // The one-second timer's tick: recompute the remaining time.
  void TimerTick();
  int64_t UnitsDone() const { return unitsDone_; }
  // Bytes moved since Begin, counted by the transfers that report them: a front end can
  // show a throughput that does not depend on the unit of the gauge.
  void CountBytes(uint64_t bytes) { bytesMoved_ += bytes; }
  uint64_t BytesMoved() const { return bytesMoved_; }

  // The clocks stand still while the user answers a question or picks a file during a
  // transfer: that time is no part of its rate or of the time it has left. Pauses nest;
  // the clocks run again when the last one ends.
  void Pause();
  void Resume();
  bool Paused() const { return pauseDepth_ > 0; }
  // Seconds the transfer has run since Begin, pauses left out (the tracks of a CD image
  // restart the remaining-time estimate, not this).
  int64_t ElapsedSeconds() const;
  // Wall-clock seconds; a test may put its own clock in (nullptr: the system's).
  void SetClock(std::function<int64_t()> now) { clock_ = std::move(now); }
  int64_t Now() const;

 private:
  bool verifyShownBefore_ = false;
  int trackCount_ = 0;
  int64_t totalUnits_ = 0;
  int64_t unitsDone_ = 0;
  uint64_t bytesMoved_ = 0;
  int64_t beganAt_ = 0;
  int64_t pausedAt_ = 0;
  int pauseDepth_ = 0;
  std::function<int64_t()> clock_;
};

// The process-wide display shared by all transfers.
TransferProgress& Progress();

// The Abort button: asks message 133 and raises AbortRequested on Yes.
void BTN_AbortClick();

}  // namespace imgmgr
