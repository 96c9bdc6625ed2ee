// Feeds arbitrary title sectors and texts to the title records: reading the four texts of
// any sector, and writing texts of any length and encoding, which must stay inside their
// fields, keep every other byte, read back as a prefix of what was written and never split
// a UTF-8 character.
//
// Input: 512 bytes of sector (zero padded), then the four texts separated by 0xFF bytes.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "copier/image_records.h"

namespace {

using imgmgr::TitleSector;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

constexpr TitleSector::Field kFields[] = {TitleSector::Field::Title, TitleSector::Field::Subtitle1,
                                          TitleSector::Field::Subtitle2, TitleSector::Field::Comment};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TitleSector sector;
  std::memcpy(sector.bytes.data(), data, std::min(size, sector.bytes.size()));

  // Reading: every text ends at its NUL or its field's width.
  const imgmgr::TitleTexts read = sector.Texts();
  const std::string* readTexts[] = {&read.title, &read.subtitle1, &read.subtitle2, &read.comment};
  for (size_t f = 0; f < 4; ++f) {
    const auto place = TitleSector::Place(kFields[f]);
    Require(readTexts[f]->size() <= place.width);
    Require(std::memcmp(readTexts[f]->data(), sector.bytes.data() + place.offset, readTexts[f]->size()) == 0);
  }

  std::vector<std::string> texts(4);
  size_t f = 0;
  for (size_t i = sector.bytes.size(); i < size && f < 4; ++i) {
    if (data[i] == 0xFF) {
      ++f;
    } else {
      texts[f].push_back(static_cast<char>(data[i]));
    }
  }

  const std::array<uint8_t, TitleSector::kSize> before = sector.bytes;
  sector.Stamp({texts[0], texts[1], texts[2], texts[3]});
  Require(sector.Accepted());
  std::array<bool, TitleSector::kSize> inField{};
  for (size_t b = 0; b < 12; ++b) inField[b] = true;
  for (size_t k = 0; k < 4; ++k) {
    const auto place = TitleSector::Place(kFields[k]);
    for (size_t b = place.offset; b < place.offset + place.width; ++b) inField[b] = true;
    const std::string back = sector.Text(kFields[k]);
    Require(back.size() < place.width);  // its NUL lies inside the field
    Require(sector.bytes[place.offset + back.size()] == 0);
    const std::string& given = texts[k];
    // What reads back is the text itself, or a prefix of it ending before a NUL it held
    // or where the field is full.
    Require(given.compare(0, back.size(), back) == 0);
    if (back.size() < given.size() && given[back.size()] != '\0') {
      Require(back.size() + 4 > place.width - 1);  // cut only for lack of room
      if (ValidUtf8(given)) Require(ValidUtf8(back));
    }
  }
  for (size_t b = 0; b < TitleSector::kSize; ++b) {
    if (!inField[b]) Require(sector.bytes[b] == before[b]);
  }
  return 0;
}
