// Message boxes beside their text: the reason and details a box carries, and one box for
// the failures of one command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/system_helpers.h"
#include "shell/ui.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::ScriptedUi;

// Three error boxes inside one group, one of them nested, come out as a single box when the outer
// group ends. The first failure gives the box its text, flags and reason. Each later failure
// becomes a detail: its text, then its reason on a new line. The second call has the same text as
// the first and no reason, yet it still adds a detail of its own.
TEST(MessageGroupTest, FailuresOfOneCommandBecomeOneBoxWithDetails) {
  ScriptedUi ui;
  {
    const MessageGroup command;
    ShowMessageBox("WriteDiskSector\n\nwrite error", "Error", kFlagsError, {"sector 4", {}});
    {
      const MessageGroup inner;  // a step of the command: still the same box
      ShowMessageBox("WriteDiskSector\n\nwrite error", "Error", kFlagsError);
    }
    ShowMessageBox("Can't write", "Error", kFlagsError, {"disk full", {}});
    EXPECT_TRUE(ui.boxes.empty()) << "held until the command ends";
  }
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "WriteDiskSector\n\nwrite error");
  EXPECT_EQ(ui.boxes[0].flags, kFlagsError);
  EXPECT_EQ(ui.boxes[0].notes.reason, "sector 4");
  EXPECT_EQ(ui.boxes[0].notes.details,
            (std::vector<std::string>{"WriteDiskSector\n\nwrite error", "Can't write\ndisk full"}));
}

// A box that is not an error is shown at once, and a failure held before it is shown first. So the
// held failure takes the first scripted answer, kIdOk, and the question, as the second box, takes
// kIdYes.
TEST(MessageGroupTest, OtherBoxesAreShownAtOnceAndAfterTheFailureBeforeThem) {
  ScriptedUi ui;
  ui.answers = {kIdOk, kIdYes};
  int answer = 0;
  {
    const MessageGroup command;
    ShowMessageBox("first failure", "Error", kFlagsError);
    answer = ShowMessageBox("Go on ?", "Question", kFlagsQuestion);
    ASSERT_EQ(ui.boxes.size(), 2u);
    ShowMessageBox("Done", "Information", kFlagsInformation);
    ASSERT_EQ(ui.boxes.size(), 3u);
  }
  EXPECT_EQ(answer, kIdYes);
  EXPECT_EQ(ui.boxes[0].text, "first failure");
  EXPECT_TRUE(ui.boxes[0].notes.details.empty());
  EXPECT_EQ(ui.boxes[1].text, "Go on ?");
  EXPECT_EQ(ui.boxes[2].text, "Done");
}

TEST(MessageGroupTest, WithoutAGroupEveryFailureIsItsOwnBox) {
  ScriptedUi ui;
  ShowMessageBox("one", "Error", kFlagsError);
  ShowMessageBox("two", "Error", kFlagsError);
  ASSERT_EQ(ui.boxes.size(), 2u);
  // A box shown on its own brings the window to the front once, so two boxes give two calls.
  EXPECT_EQ(ui.bringToFrontCalls, 2);
}

// A front end that shows only a text (a terminal) gets the reason as its second line.
class TextOnlyUi final : public UserInterface {
 public:
  // Keeps only the text and always answers OK, so notes can reach this front end only inside the
  // text.
  int MessageBox(std::string_view text, std::string_view, uint32_t) override {
    texts.emplace_back(text);
    return kIdOk;
  }
  void BringToFront() override {}
  std::optional<std::string> ChooseFile(const FileDialogRequest&) override { return std::nullopt; }
  void ProcessPendingMessages() override {}
  void SetCursor(Cursor) override {}
  std::vector<std::string> texts;
};

// The reason follows the text on a new line, and each detail follows after a blank line; empty
// notes leave the text alone.
TEST(MessageNotesTest, AFrontEndWithoutNotesGetsThemAfterTheText) {
  TextOnlyUi ui;
  SetUi(&ui);
  ShowMessageBox("This file can not be used !", "Error", kFlagsError, {"not a RUR file", {"more", "and more"}});
  ShowMessageBox("plain", "Error", kFlagsError, {});
  // Clears the front end before the local ui is destroyed, so that no later box reaches it.
  SetUi(nullptr);
  ASSERT_EQ(ui.texts.size(), 2u);
  EXPECT_EQ(ui.texts[0], "This file can not be used !\nnot a RUR file\n\nmore\n\nand more");
  EXPECT_EQ(ui.texts[1], "plain");
}

}  // namespace
}  // namespace imgmgr
