#pragma once
// The message catalogue: every text the system shows, by id, in English, Traditional
// Chinese or Japanese (UTF-8), and the SCSI device-type names.
#include <cstdint>
#include <string>

namespace imgmgr {

// The text of a message id in the chosen language; an unknown id gives "?????".
// The first call checks once that the catalogue's ids ascend and reports the first
// disorder with an "Error MessageID = " box.
const char* MessageText(int32_t id);

// The device-type name for a peripheral type and subtype in the chosen language.
std::string DeviceTypeName(int32_t type, int32_t subtype);

// Language column of the catalogues: 0 English, 1 Traditional Chinese, 2 Japanese,
// chosen from the locale values that ReadLocale set.
int LanguageColumn(uint32_t primaryLanguage, uint32_t subLanguage);

}  // namespace imgmgr
