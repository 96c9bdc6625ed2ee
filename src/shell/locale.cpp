// The language choice works on Windows-style locale ids (primary language in the low
// ten bits, sublanguage above), so the POSIX locale is translated into one.
#include <cctype>
#include <cstdlib>
#include <string>

#include "shell/system_helpers.h"

namespace imgmgr {
namespace {

// Windows-style ids keep the primary language in the low ten bits and the sublanguage above them;
// for 0x0409 that is primary 0x09 and sublanguage 1.
constexpr uint32_t kLcidEnglishUs = 0x0409;
constexpr uint32_t kLcidJapanese = 0x0411;
constexpr uint32_t kLcidChineseTaiwan = 0x0404;
constexpr uint32_t kLcidChinesePrc = 0x0804;
constexpr uint32_t kLcidChineseHongKong = 0x0C04;
constexpr uint32_t kLcidChineseSingapore = 0x1004;
constexpr uint32_t kLcidChineseMacau = 0x1404;

// These hold English (US) until ReadLocale runs, so lookups made before it still get a valid
// language.
uint32_t g_primaryLanguage = kLcidEnglishUs & 0x3FF;
uint32_t g_subLanguage = (kLcidEnglishUs & 0xFFFF) >> 10;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127, so "ZH_TW" and
  // "zh_tw" match alike.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

uint32_t LocaleIdFromName(std::string_view localeName) {
  // language[_territory][.codeset][@modifier]
  const std::size_t languageEnd = localeName.find_first_of("_.@");
  const std::string language = Lower(localeName.substr(0, languageEnd));
  std::string territory;
  // A territory is read only after '_'; "zh.UTF-8" has none and gives the PRC id, while
  // "zh_TW.UTF-8" gives territory "tw" and 0x0404.
  if (languageEnd != std::string_view::npos && localeName[languageEnd] == '_') {
    const std::string_view rest = localeName.substr(languageEnd + 1);
    territory = Lower(rest.substr(0, rest.find_first_of(".@")));
  }
  if (language == "ja") return kLcidJapanese;
  if (language == "zh") {
    if (territory == "tw") return kLcidChineseTaiwan;
    if (territory == "hk") return kLcidChineseHongKong;
    if (territory == "sg") return kLcidChineseSingapore;
    if (territory == "mo") return kLcidChineseMacau;
    // Mainland China, and Chinese without a territory, as Windows defaults it.
    return kLcidChinesePrc;
  }
  return kLcidEnglishUs;
}

void ReadLocale() {
  std::string_view name;
  // Earlier variables win, and an empty value counts as unset; with none set the name stays empty
  // and gives English.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  const uint32_t id = LocaleIdFromName(name);
  // For 0x0404 this gives primary 0x04 and sublanguage 1, which LanguageColumn turns into column
  // 1.
  g_primaryLanguage = id & 0x3FF;
  g_subLanguage = (id & 0xFFFF) >> 10;
}

uint32_t LocalePrimaryLanguage() { return g_primaryLanguage; }
uint32_t LocaleSubLanguage() { return g_subLanguage; }

}  // namespace imgmgr
