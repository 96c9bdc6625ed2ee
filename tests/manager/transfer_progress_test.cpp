#include "manager/transfer_progress.h"

#include <gtest/gtest.h>

#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::ScriptedUi;

TEST(RemainText, EstimatesFromTheRateSinceTheStart) {
  struct Case {
    int64_t elapsed, min, max, progress;
    const char* text;
  };
  const Case cases[] = {
      {60, 0, 100, 25, "Remain:00:03:02"},   // 60 x 101 / 25 - 60 = 182.4 s
      {99, 0, 99, 99, "Remain:00:00:01"},    // at the end: elapsed / (max - min), not zero
      {10, 50, 150, 60, "Remain:00:01:31"},  // 10 x 101 / 10 - 10 = 91 s from a minimum above 0
      {3600, 0, 1000, 1, "Remain:1000:00:00"},  // more than 99 hours: the hour field grows
      {7, 0, 100, 0, ""},                    // nothing counted yet
      {7, 20, 100, 20, ""},                  // still at the minimum
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemainText(c.elapsed, c.min, c.max, c.progress), c.text) << c.elapsed << " " << c.progress;
  }
}

TEST(TracksText, CountsDoneOfTotal) { EXPECT_EQ(TracksText(3, 12), "3/12 Tracks"); }

TEST(TransferProgress, TickBeforeTheFirstUnitLeavesTheLabelAlone) {
  ScriptedUi ui;
  Progress().Begin(true, "a.rur", 2, 100);
  Progress().TimerTick();
  EXPECT_TRUE(ui.remainTexts.empty());
  Progress().SetUnitsDone(50);
  TransferStartTime -= 10;  // ten seconds have passed
  Progress().TimerTick();
  ASSERT_EQ(ui.remainTexts.size(), 1u);
  EXPECT_EQ(ui.remainTexts[0], "Remain:00:00:10");  // 10 x 101 / 50 - 10 = 10.2
  Progress().End();
  EXPECT_EQ(ui.remainTimer, (std::vector<bool>{true, false}));
}

TEST(TransferProgress, BeginAndEndFollowTheContract) {
  ScriptedUi ui;
  AbortRequested = true;  // left over from an abort confirmed after an earlier transfer
  Progress().Begin(false, "/tmp/x.iso", 3, 400);
  EXPECT_FALSE(AbortRequested);
  EXPECT_EQ(ui.busyStates, (std::vector<std::pair<bool, bool>>{{true, false}}));
  EXPECT_EQ(ui.fileNames, (std::vector<std::string>{"/tmp/x.iso"}));
  EXPECT_EQ(ui.trackGauge.max, 3);
  EXPECT_EQ(ui.trackGauge.position, 0);
  EXPECT_EQ(ui.tracksTexts.back(), "0/3 Tracks");
  EXPECT_EQ(ui.progressGauge.max, 400);
  Progress().SetTracksDone(1);
  EXPECT_EQ(ui.tracksTexts.back(), "1/3 Tracks");
  Progress().FinishTrack(2);
  EXPECT_EQ(ui.trackGauge.position, 2);
  EXPECT_EQ(ui.tracksTexts.back(), "1/3 Tracks");
  Progress().StartUnits(5000000000);  // a gauge beyond 32 bits
  EXPECT_EQ(ui.progressGauge.max, 5000000000);
  EXPECT_EQ(ui.progressGauge.position, 0);
  Progress().End();
  EXPECT_EQ(ui.busyStates.back(), std::make_pair(false, false));
}

TEST(TransferProgress, TheVerifyBoxReturnsToItsStateBeforeTheTransfer) {
  for (const bool shownBefore : {false, true}) {
    ScriptedUi ui;
    ui.verifyShown = shownBefore;
    Progress().Begin(true, "a.rur", 1, 10);  // a load shows the box while it runs
    Progress().End();
    EXPECT_EQ(ui.busyStates, (std::vector<std::pair<bool, bool>>{{true, true}, {false, shownBefore}}));
    ui.busyStates.clear();
    Progress().Begin(false, "a.rur", 1, 10);  // an export hides it
    Progress().End();
    EXPECT_EQ(ui.busyStates, (std::vector<std::pair<bool, bool>>{{true, false}, {false, shownBefore}}));
  }
}

TEST(AbortButton, RaisesTheFlagOnlyOnYes) {
  ScriptedUi ui;
  AbortRequested = false;
  ui.answers = {kIdNo};
  BTN_AbortClick();
  EXPECT_FALSE(AbortRequested);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Do you really want to abort this job ?");
  EXPECT_EQ(ui.boxes[0].caption, "Question");
  EXPECT_EQ(ui.boxes[0].flags, 0x124u);
  ui.answers = {kIdYes};
  BTN_AbortClick();
  EXPECT_TRUE(AbortRequested);
  // The loop sees it at its next test, after the pending messages ran.
  int served = 0;
  ui.onPendingMessages = [&] { ++served; };
  EXPECT_TRUE(Progress().ServeAndCheckAbort());
  EXPECT_EQ(served, 1);
  AbortRequested = false;
}

}  // namespace
}  // namespace imgmgr
