#include "shell/messages.h"

#include <string>

#include "shell/message_catalogue.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {
namespace {

constexpr uint32_t kLangChinese = 0x04;
constexpr uint32_t kSubLangChineseTaiwan = 0x01;
constexpr uint32_t kLangJapanese = 0x11;

// Both are decided on the first lookup and kept for the rest of the run.
bool g_orderChecked = false;
int g_messageColumn = -1;

// A broken catalogue still works for most ids, so this only tells the developer and
// lets the lookups go on.
void CheckOrder(std::span<const MessageRow> rows) {
  for (std::size_t i = 0; i < rows.size() && rows[i].id != kCatalogueEndId; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].id >= rows[i].id) {
        ShowMessageBox("Error MessageID = " + std::to_string(rows[i].id), "Error", kFlagsError);
        return;
      }
    }
  }
}

}  // namespace

int LanguageColumn(uint32_t primaryLanguage, uint32_t subLanguage) {
  if (primaryLanguage == kLangChinese && subLanguage == kSubLangChineseTaiwan) return 1;
  if (primaryLanguage == kLangJapanese) return 2;
  // Simplified Chinese and Hong Kong get English: the catalogue has Taiwan's texts only.
  return 0;
}

std::size_t FindMessageRow(std::span<const MessageRow> rows, int32_t id, bool& orderChecked) {
  if (rows.empty()) return 0;
  if (!orderChecked) {
    // Set first so that a box raised by the check cannot start it again.
    orderChecked = true;
    CheckOrder(rows);
  }
  const std::size_t closing = rows.size() - 1;
  std::ptrdiff_t low = 0;
  std::ptrdiff_t high = static_cast<std::ptrdiff_t>(closing);
  while (low <= high) {
    const std::ptrdiff_t middle = (low + high) / 2;
    const int32_t here = rows[static_cast<std::size_t>(middle)].id;
    if (here == id) return static_cast<std::size_t>(middle);
    if (id > here) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return closing;
}

void ResetMessageCatalogueForTests() {
  g_orderChecked = false;
  g_messageColumn = -1;
}

const char* MessageText(int32_t id) {
  const std::size_t row = FindMessageRow(kMessageRows, id, g_orderChecked);
  if (g_messageColumn < 0) g_messageColumn = LanguageColumn(LocalePrimaryLanguage(), LocaleSubLanguage());
  return kMessageRows[row].text[g_messageColumn];
}

std::string DeviceTypeName(int32_t type, int32_t subtype) {
  static const DeviceTypeRow* const kTables[] = {kDeviceTypesEnglish, kDeviceTypesChinese, kDeviceTypesJapanese};
  // Unlike the messages, the device names follow the locale values at every call.
  const DeviceTypeRow* table = kTables[LanguageColumn(LocalePrimaryLanguage(), LocaleSubLanguage())];
  for (std::size_t i = 0; i < kDeviceTypeRowCount; ++i) {
    const DeviceTypeRow& row = table[i];
    if (row.type == kAnyDeviceType ||
        (row.type == type && (row.subtype == kAnyDeviceType || row.subtype == subtype))) {
      return row.name;
    }
  }
  return table[kDeviceTypeRowCount - 1].name;
}

}  // namespace imgmgr
