#pragma once
// Internals of the message catalogue, shared by messages.cpp, its data file and the
// tests; the rest of the system uses messages.h only.
#include <cstddef>
#include <cstdint>
#include <span>

namespace imgmgr {

struct MessageRow {
  int32_t id;
  const char* text[3];  // English, Traditional Chinese, Japanese
};

struct DeviceTypeRow {
  int32_t type;     // 255 matches any type
  int32_t subtype;  // 255 matches any subtype
  const char* name;
};

inline constexpr int32_t kCatalogueEndId = -1;
inline constexpr int32_t kAnyDeviceType = 255;

// 69 messages sorted by id, then the closing row (-1, "?????" in every language).
inline constexpr std::size_t kMessageRowCount = 70;
inline constexpr std::size_t kDeviceTypeRowCount = 13;
extern const MessageRow kMessageRows[kMessageRowCount];
extern const DeviceTypeRow kDeviceTypesEnglish[kDeviceTypeRowCount];
extern const DeviceTypeRow kDeviceTypesChinese[kDeviceTypeRowCount];
extern const DeviceTypeRow kDeviceTypesJapanese[kDeviceTypeRowCount];

// The index of the row holding id in rows (whose last row is the closing row), or the
// closing row's index when the id is missing. While orderChecked is false the rows'
// order is checked first, the flag set, and the first disorder reported once.
std::size_t FindMessageRow(std::span<const MessageRow> rows, int32_t id, bool& orderChecked);

// Forgets the order check and the language column, so that the next lookup redoes both.
void ResetMessageCatalogueForTests();

}  // namespace imgmgr
