/*
 * Tests turn the locale variables into a language, then look up catalogue texts and device-type
 * names in that language. MessagesTest saves LC_ALL, LC_MESSAGES and LANG before each test and
 * restores them afterwards, rereading the locale and resetting the catalogue, because the message
 * language is fixed at the first lookup and would otherwise leak into later tests. FindMessageRow
 * is also driven directly on altered copies of the catalogue. These tests show that its order
 * check runs once, reports a disorder in a message box, and still returns the row asked for.
 */
#include "shell/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/message_catalogue.h"
#include "shell/system_helpers.h"
#include "support/scripted_ui.h"

namespace imgmgr {
namespace {

using testing::ScriptedUi;

// An unset variable becomes nullopt, which is distinct from a variable set to an empty string, so
// the saved state can be put back exactly.
std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// setenv overwrites an existing value, and nullopt removes the variable rather than leaving it set
// but empty.
void SetEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Each test picks its locale through the environment, as the program does at start-up.
class MessagesTest : public ::testing::Test {
 protected:
  // Saves all three variables before the test changes any of them.
  void SetUp() override {
    for (const char* name : kVariables) saved_.emplace_back(name, GetEnv(name));
  }
  // Restoring the variables is not enough on its own: the locale must be read again and the
  // catalogue reset, so that its cached language is dropped before the next test.
  void TearDown() override {
    for (const auto& [name, value] : saved_) SetEnv(name, value);
    ReadLocale();
    ResetMessageCatalogueForTests();
  }
  // Each step is needed for a new language to show: the variables feed ReadLocale, and the
  // catalogue reset makes the next MessageText call choose its language again.
  static void UseLocale(std::optional<std::string> lcAll, std::optional<std::string> lcMessages,
                        std::optional<std::string> lang) {
    SetEnv("LC_ALL", lcAll);
    SetEnv("LC_MESSAGES", lcMessages);
    SetEnv("LANG", lang);
    ReadLocale();
    ResetMessageCatalogueForTests();
  }
  static void UseLang(const char* lang) { UseLocale(std::nullopt, std::nullopt, std::string(lang)); }

 private:
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Case, codeset and modifier are ignored, and a bare "zh" gives the same id as zh_CN. "jam_JM"
// shows that the language part must be exactly "ja". Every other name, including "C", "POSIX" and
// the empty name, gives 0x0409.
TEST(LocaleIdFromNameTest, MapsPosixNamesToLocaleIds) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"zh_TW.UTF-8", 0x0404}, {"zh_TW", 0x0404},    {"zh_tw.utf8", 0x0404},      {"zh_TW.Big5@stroke", 0x0404},
      {"zh_CN.UTF-8", 0x0804}, {"zh_HK.UTF-8", 0x0C04}, {"zh_SG", 0x1004},        {"zh_MO", 0x1404},
      {"zh", 0x0804},          {"ja_JP.UTF-8", 0x0411}, {"ja", 0x0411},           {"jam_JM", 0x0409},
      {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0409},    {"de_DE@euro", 0x0409},      {"C", 0x0409},
      {"C.UTF-8", 0x0409},     {"POSIX", 0x0409},    {"", 0x0409},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(LocaleIdFromName(name), id) << name;
}

// Column 1 is used only for primary 4 with sub 1, and column 2 for primary 0x11 with any sub;
// everything else is 0. A primary of 0x404 is not 4, so it also gives 0.
TEST(LanguageColumnTest, OnlyTaiwanChineseAndJapaneseLeaveEnglish) {
  struct Case {
    uint32_t primary, sub;
    int column;
  };
  const Case cases[] = {{4, 1, 1}, {4, 2, 0}, {4, 3, 0}, {4, 0, 0}, {0x11, 1, 2},
                        {0x11, 0, 2}, {9, 1, 0}, {1, 1, 0}, {0, 0, 0}, {0x404, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(LanguageColumn(c.primary, c.sub), c.column) << c.primary << "/" << c.sub;
}

// Only zh_TW and ja_JP get their own text for id 1; zh_CN, zh_HK and an unset LANG all read the
// English text.
TEST_F(MessagesTest, LanguageFollowsTheLocale) {
  struct Case {
    std::optional<std::string> lang;
    uint32_t primary, sub;
    const char* error;
  };
  const Case cases[] = {
      {"zh_TW.UTF-8", 4, 1, "錯誤"}, {"zh_CN.UTF-8", 4, 2, "Error"}, {"zh_HK.UTF-8", 4, 3, "Error"},
      {"ja_JP.UTF-8", 0x11, 1, "エラー"}, {"en_US.UTF-8", 9, 1, "Error"}, {"C", 9, 1, "Error"},
      {std::nullopt, 9, 1, "Error"},
  };
  for (const Case& c : cases) {
    const std::string label = c.lang.value_or("(unset)");
    UseLocale(std::nullopt, std::nullopt, c.lang);
    EXPECT_EQ(LocalePrimaryLanguage(), c.primary) << label;
    EXPECT_EQ(LocaleSubLanguage(), c.sub) << label;
    EXPECT_STREQ(MessageText(1), c.error) << label;
  }
}

// LC_ALL is checked before LC_MESSAGES, which is checked before LANG, and an empty value counts as
// unset, so the third call falls through to LANG.
TEST_F(MessagesTest, FirstNonEmptyLocaleVariableWins) {
  UseLocale("ja_JP.UTF-8", "en_US.UTF-8", "zh_TW.UTF-8");
  EXPECT_STREQ(MessageText(4), "質問");
  UseLocale(std::nullopt, "zh_TW.UTF-8", "ja_JP.UTF-8");
  EXPECT_STREQ(MessageText(4), "詢問");
  UseLocale("", "", "ja_JP.UTF-8");
  EXPECT_STREQ(MessageText(4), "質問");
}

// ReadLocale alone changes the device name but not the message, because MessageText keeps the
// language it chose at its first lookup until the catalogue is reset.
TEST_F(MessagesTest, MessageLanguageIsKeptAfterTheFirstLookupButDeviceNamesFollowTheLocale) {
  UseLang("ja_JP.UTF-8");
  EXPECT_STREQ(MessageText(3), "メッセージ");
  EXPECT_EQ(DeviceTypeName(0, 0), "ディスク");
  SetEnv("LANG", "en_US.UTF-8");
  ReadLocale();
  EXPECT_STREQ(MessageText(3), "メッセージ");
  EXPECT_EQ(DeviceTypeName(0, 0), "Hard Disk");
}

TEST_F(MessagesTest, TextsInEveryLanguage) {
  struct Case {
    const char* lang;
    int32_t id;
    const char* text;
  };
  const Case cases[] = {
      {"en_US.UTF-8", 6,
       "System error !\n\nASPI driver initial fail or can't find any CDR(W) devices !\n\nProgram abort !"},
      {"en_US.UTF-8", 117, "This partition has been used !\n\nDo you want to replace it ?"},
      {"en_US.UTF-8", 125, "\n  Session %02d : Track %02d - %02d  Lead Out : %06ld"},
      {"en_US.UTF-8", 127, "\n  Track %02d : Start = %06ld  Length = %06ld  "},
      {"en_US.UTF-8", 132, "rur File (*.rur)|*.rur"},
      {"en_US.UTF-8", 135, "iso File (*.iso)|*.iso"},
      {"en_US.UTF-8", 150, "dvm File (*.dvm)|*.dvm"},
      {"en_US.UTF-8", 157, "Remain:%02d:%02d:%02d"},
      {"en_US.UTF-8", 1101, "Export .&ISO file"},
      {"zh_TW.UTF-8", 127, "\n  碟軌 %02d : 開始 = %06ld  長度 = %06ld  "},
      {"zh_TW.UTF-8", 132, "rur 檔案 (*.rur)|*.rur"},
      {"zh_TW.UTF-8", 139, "標題１"},
      {"zh_TW.UTF-8", 142, "說明　"},
      {"zh_TW.UTF-8", 110, "[&E]輸入 .RUR 檔案到ＰＣ"},
      {"zh_TW.UTF-8", 153, "此分割區的空間太小！\n\n請選擇其他的分割區！"},
      {"zh_TW.UTF-8", 1101, "[&I]輸入 .ISO 檔案到ＰＣ"},
      {"ja_JP.UTF-8", 108, "[&C]クロ－ズ"},
      {"ja_JP.UTF-8", 125, "\n　セッション %02d： トラック %02d - %02d リードアウト： %06ld"},
      {"ja_JP.UTF-8", 127, "\n トラック %02d： スタート = %06ld 長さ = %06ld "},
      {"ja_JP.UTF-8", 150, "dvm ファイル(*.dvm)|*.dvm"},
      {"ja_JP.UTF-8", 153, "This partition is too small to load !\n\nPlease select another partition !"},
      {"ja_JP.UTF-8", 1101, "[&I]ISO ファイルを書き出す"},
  };
  for (const Case& c : cases) {
    UseLang(c.lang);
    EXPECT_STREQ(MessageText(c.id), c.text) << c.lang << " " << c.id;
  }
}

TEST_F(MessagesTest, UnknownIdsGiveQuestionMarksInEveryLanguage) {
  for (const char* lang : {"en_US.UTF-8", "zh_TW.UTF-8", "ja_JP.UTF-8"}) {
    UseLang(lang);
    for (int32_t id : {0, 7, 155, 156, 2000, -1, 100, 1100, 1102}) {
      EXPECT_STREQ(MessageText(id), "?????") << lang << " " << id;
    }
  }
}

// The loop stops before the last row, because that row's id of -1 would break the ascending order
// it checks.
TEST(MessageCatalogueTest, SixtyEightAscendingRowsThenTheClosingRow) {
  for (std::size_t i = 1; i + 1 < kMessageRowCount; ++i) {
    EXPECT_LT(kMessageRows[i - 1].id, kMessageRows[i].id) << "row " << i;
  }
  EXPECT_EQ(kMessageRows[0].id, 1);
  EXPECT_EQ(kMessageRows[kMessageRowCount - 2].id, 1101);
  const MessageRow& closing = kMessageRows[kMessageRowCount - 1];
  EXPECT_EQ(closing.id, -1);
  for (const char* text : closing.text) EXPECT_STREQ(text, "?????");
}

// EXPECT_EQ on two const char* compares pointers, so each id must return the very string in its
// own row's column 1, which is the column zh_TW reads.
TEST_F(MessagesTest, EveryCatalogueIdIsFoundInItsOwnRow) {
  UseLang("zh_TW.UTF-8");
  for (std::size_t i = 0; i + 1 < kMessageRowCount; ++i) {
    EXPECT_EQ(MessageText(kMessageRows[i].id), kMessageRows[i].text[1]) << kMessageRows[i].id;
  }
}

TEST_F(MessagesTest, TheBuiltInCatalogueRaisesNoOrderError) {
  // The ScriptedUi would catch a box from the order check; the built-in table must raise none.
  ScriptedUi ui;
  UseLang("en_US.UTF-8");
  EXPECT_STREQ(MessageText(1), "Error");
  EXPECT_STREQ(MessageText(204), "Load HDD Partition No.");
  EXPECT_TRUE(ui.boxes.empty());
}

// The test works on a copy, so rows can be swapped or edited without touching the shared
// catalogue.
std::vector<MessageRow> CatalogueCopy() { return {std::begin(kMessageRows), std::end(kMessageRows)}; }

// Swapping rows 6 and 7 leaves 102 before 101, so 101 is the first id not above its predecessor.
// Swapping rows 0 and 68 puts 1101 first with 2 after it, and swapping rows 67 and 68 puts 204
// after 1101. A second lookup with checked already true shows no further box.
TEST(MessageOrderCheckTest, ReportsTheFirstRowOutOfOrderOnceAndLookupsGoOn) {
  struct Case {
    std::size_t first, second;  // rows to swap
    int32_t reported;
  };
  // Rows 6 and 7 hold 101 and 102; rows 0 and 68 hold 1 and 1101.
  const Case cases[] = {{6, 7, 101}, {0, 68, 2}, {67, 68, 204}};
  for (const Case& c : cases) {
    ScriptedUi ui;
    std::vector<MessageRow> rows = CatalogueCopy();
    std::swap(rows[c.first], rows[c.second]);
    bool checked = false;
    const std::size_t found = FindMessageRow(rows, 3, checked);
    EXPECT_TRUE(checked);
    ASSERT_EQ(ui.boxes.size(), 1u) << c.reported;
    EXPECT_EQ(ui.boxes[0].text, "Error MessageID = " + std::to_string(c.reported));
    EXPECT_EQ(ui.boxes[0].caption, "Error");
    EXPECT_EQ(ui.boxes[0].flags, 0x10u);
    EXPECT_EQ(rows[found].id, 3);
    EXPECT_EQ(rows[FindMessageRow(rows, 145, checked)].id, 145);
    EXPECT_EQ(ui.boxes.size(), 1u) << "the check runs once";
  }
}

// An id equal to its neighbour counts as out of order, and the repeated id is the one reported.
TEST(MessageOrderCheckTest, ARepeatedIdIsADisorder) {
  ScriptedUi ui;
  std::vector<MessageRow> rows = CatalogueCopy();
  rows[10].id = rows[9].id;
  bool checked = false;
  FindMessageRow(rows, 1, checked);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Error MessageID = " + std::to_string(rows[9].id));
}

// With checked already true, the disorder goes unreported and the lookup still finds 1101.
TEST(MessageOrderCheckTest, AnAlreadyCheckedTableIsNotCheckedAgain) {
  ScriptedUi ui;
  std::vector<MessageRow> rows = CatalogueCopy();
  std::swap(rows[6], rows[7]);
  bool checked = true;
  EXPECT_EQ(rows[FindMessageRow(rows, 1101, checked)].id, 1101);
  EXPECT_TRUE(ui.boxes.empty());
}

// Ids below, between or above those present all return index 2, the closing row, so a miss always
// yields the last row of whatever table is given.
TEST(MessageOrderCheckTest, MissingIdsGiveTheClosingRowOfAnyTable) {
  const MessageRow rows[] = {{5, {"a", "b", "c"}}, {9, {"d", "e", "f"}}, {-1, {"x", "y", "z"}}};
  bool checked = false;
  for (int32_t id : {0, 4, 6, 10}) EXPECT_EQ(FindMessageRow(rows, id, checked), 2u) << id;
  EXPECT_EQ(FindMessageRow(rows, 5, checked), 0u);
  EXPECT_EQ(FindMessageRow(rows, 9, checked), 1u);
}

// For type 4, subtype 2 is CD-RW and any other subtype is CD-R, while type 0 ignores its subtype.
// Types with no name, such as 31, -1 and 255, give Unknown. zh_CN has no column of its own and
// reads English.
TEST_F(MessagesTest, DeviceTypeNames) {
  struct Case {
    const char* lang;
    int32_t type, subtype;
    const char* name;
  };
  const Case cases[] = {
      {"en_US.UTF-8", 4, 2, "CD-RW"},         {"en_US.UTF-8", 4, 1, "CD-R"},
      {"en_US.UTF-8", 4, 7, "CD-R"},          {"en_US.UTF-8", 4, 255, "CD-R"},
      {"en_US.UTF-8", 0, 0, "Hard Disk"},     {"en_US.UTF-8", 0, 42, "Hard Disk"},
      {"en_US.UTF-8", 5, 0, "CDROM"},         {"en_US.UTF-8", 8, 0, "Medium Changer"},
      {"en_US.UTF-8", 9, 0, "Communication"}, {"en_US.UTF-8", 31, 0, "Unknown"},
      {"en_US.UTF-8", -1, 0, "Unknown"},      {"en_US.UTF-8", 255, 255, "Unknown"},
      {"zh_TW.UTF-8", 4, 2, "可抹寫光碟機"},  {"zh_TW.UTF-8", 4, 7, "光碟燒錄器"},
      {"zh_TW.UTF-8", 31, 0, "未知"},         {"zh_CN.UTF-8", 4, 2, "CD-RW"},
      {"ja_JP.UTF-8", 0, 0, "ディスク"},      {"ja_JP.UTF-8", 5, 0, "CD-ROM"},
      {"ja_JP.UTF-8", 7, 0, "Optical Disk"},  {"ja_JP.UTF-8", 31, 0, "未知"},
  };
  for (const Case& c : cases) {
    UseLang(c.lang);
    EXPECT_EQ(DeviceTypeName(c.type, c.subtype), c.name) << c.lang << " " << c.type << "/" << c.subtype;
  }
}

}  // namespace
}  // namespace imgmgr
