#pragma once
// What lies in an occupied partition: the image header in its first sectors and the title
// sector at the end of its space; and the in-memory image descriptions built from the
// headers, which are also the .RUR and .DVM file headers byte for byte (little-endian).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace imgmgr {

enum class ImageKind : int { NoImage = -1, CdImage = 0, DvdImage = 1, IsoImage = 2 };

// Readers always fetch the first 4 disk sectors of an image space.
inline constexpr uint16_t kImageHeaderSectors = 4;
inline constexpr size_t kImageHeaderReadBytes = 2048;
// The largest image a load accepts, in 2048-byte sectors (a dual-layer disc).
inline constexpr uint32_t kLargestImageSectors = 4927488;
// Image sizes above this many 2048-byte sectors need a dual-layer disc.
inline constexpr uint32_t kSingleLayerSectors = 2298496;
// A partition of at least this many disk sectors holds a dual-layer image alone.
inline constexpr uint32_t kDualLayerPartitionSectors = 19713232;

// Per-session and per-track tables of a CD image hold this many entries.
inline constexpr int kCdTableEntries = 101;
// A DVD image description has room for this many tracks.
inline constexpr int kDvdMaxTracks = 99;

// The kind of image whose first sectors are `bytes` (NoImage without "MORVACOPIER").
ImageKind ImageKindOfHeader(std::span<const uint8_t> bytes);

// True when `bytes` (the first 4 sectors of a space) begin with an image header whose
// description decodes: a CD or ISO header with 1..101 sessions and 1..101 tracks, or a
// DVD header with 1..99 tracks.
bool HeaderDescribesImage(std::span<const uint8_t> bytes);

// Layout of the CD / ISO image header (1535 bytes).
struct CdImageHeader {
  static constexpr size_t kSize = 1535;
  static constexpr size_t kSignatureOffset = 0;  // "MORVACOPIER" and a NUL
  static constexpr size_t kKindTagOffset = 12;   // "100" or "ISO" and a NUL
  static constexpr size_t kDiscTypeOffset = 16;
  static constexpr size_t kSessionCountOffset = 17;
  static constexpr size_t kTrackCountOffset = 18;
  static constexpr size_t kReservedOffset = 19;
  static constexpr size_t kSessionFirstTrackOffset = 20;
  static constexpr size_t kSessionLastTrackOffset = 121;
  static constexpr size_t kTrackTypeOffset = 222;
  static constexpr size_t kSessionLeadOutOffset = 323;
  static constexpr size_t kTrackStartOffset = 727;
  static constexpr size_t kTrackEndOffset = 1131;

  std::array<uint8_t, kSize> bytes{};
  bool Valid() const;  // begins with "MORVACOPIER" and its NUL
};

// Layout of the DVD image header (1139 bytes).
struct DvdImageHeader {
  static constexpr size_t kSize = 1139;
  static constexpr size_t kSignatureOffset = 0;
  static constexpr size_t kDvdTagOffset = 16;  // "DVD", no NUL
  static constexpr size_t kImageSizeOffset = 19;
  static constexpr size_t kTrackCountOffset = 23;
  static constexpr size_t kTrackCountCopyOffset = 24;
  static constexpr size_t kMultiTrackOffset = 25;
  static constexpr size_t kZeroByteOffset = 26;
  static constexpr size_t kTrackNumberOffset = 27;
  static constexpr size_t kTrackNumberCopyOffset = 128;
  static constexpr size_t kTrackOneOffset = 229;
  static constexpr size_t kTrackStartOffset = 330;
  static constexpr size_t kTrackEndOffset = 734;
  static constexpr size_t kBookTypeOffset = 1138;

  std::array<uint8_t, kSize> bytes{};
  bool Valid() const;
};

struct TitleTexts {
  std::string title;
  std::string subtitle1;
  std::string subtitle2;
  std::string comment;
};

// The one sector at the end of an image space that carries its titles and comment.
class TitleSector {
 public:
  static constexpr size_t kSize = 512;
  static constexpr size_t kAcceptedPrefix = 11;  // "MORVACOPIER" without its NUL

  enum class Field { Title, Subtitle1, Subtitle2, Comment };
  struct FieldPlace {
    size_t offset;
    size_t width;  // including the NUL
  };
  static constexpr FieldPlace Place(Field field) {
    switch (field) {
      case Field::Title: return {12, 14};
      case Field::Subtitle1: return {26, 17};
      case Field::Subtitle2: return {43, 17};
      case Field::Comment: return {256, 129};
    }
    return {0, 0};
  }

  std::array<uint8_t, kSize> bytes{};

  void Clear() { bytes.fill(0); }
  bool Accepted() const;
  // The text of a field up to its NUL, never beyond the field's width.
  std::string Text(Field field) const;
  TitleTexts Texts() const;
  // Writes the text and its NUL. A text too long for the field is cut so that the NUL
  // still lies inside it, before any UTF-8 character that would not fit whole; the bytes
  // after the NUL keep what they held.
  void SetText(Field field, std::string_view text);
  // "MORVACOPIER" and its NUL at 0, then the four texts in field order.
  void Stamp(const TitleTexts& texts);
};

// The book-type byte of a DVD header as the code the .DVM header carries.
enum class DiscTypeCode : int32_t {
  DvdRom = 100,
  DvdRam = 101,
  DvdMinusR = 102,
  DvdMinusRw = 103,
  DvdPlusR = 104,
  DvdPlusRw = 105,
  DvdMinusRCategory = 106,  // written as 0x20, so it reads back as DvdMinusR
  DvdPlusRDl = 108,
  // Any book-type byte outside the table reads as this code, which writes back as 0xFF.
  Unknown = 255,
};
DiscTypeCode DiscTypeFromBookType(uint8_t bookType);
uint8_t BookTypeFromDiscType(int32_t code);

// The description of a CD or ISO image; the .RUR file header (2456 bytes).
struct CdImageInfo {
  static constexpr size_t kSize = 2456;
  static constexpr std::string_view kSignature = "RUR Image V1.00 ";  // 16 characters, no NUL

  std::array<char, 16> signature{};
  int32_t discType = 0;
  int32_t sessionCount = 0;
  int32_t trackCount = 0;
  int32_t reserved = 0;
  // Entry i is session i + 1, entry t is track t + 1.
  std::array<int32_t, kCdTableEntries> sessionFirstTrack{};
  std::array<int32_t, kCdTableEntries> sessionLastTrack{};
  std::array<int32_t, kCdTableEntries> trackType{};
  std::array<int32_t, kCdTableEntries> sessionLeadOut{};
  std::array<int32_t, kCdTableEntries> trackStart{};
  std::array<int32_t, kCdTableEntries> trackEnd{};

  std::array<uint8_t, kSize> ToBytes() const;
  // False when fewer than 2456 bytes are given (info then untouched).
  static bool FromBytes(std::span<const uint8_t> bytes, CdImageInfo& info);
  bool operator==(const CdImageInfo&) const = default;
};

// The description of a DVD image; the .DVM file header (4124 bytes).
struct DvdImageInfo {
  static constexpr size_t kSize = 4124;
  static constexpr size_t kSignatureWidth = 24;
  static constexpr std::string_view kSignature = "RUDEDEVUR IMAGE 1.00";  // zero padded to 24
  static constexpr size_t kReservedOffset = 828;

  std::array<char, kSignatureWidth> signature{};
  uint32_t imageSize = 0;  // 2048-byte blocks
  int32_t discType = 0;    // a DiscTypeCode
  int32_t trackCount = 0;
  // Entry i is track i + 1; ends are inclusive.
  std::array<int32_t, kDvdMaxTracks> trackStart{};
  std::array<int32_t, kDvdMaxTracks> trackEnd{};
  // Bytes 828 to 4123 are reserved: written as zeros, ignored on reading.

  std::array<uint8_t, kSize> ToBytes() const;
  static bool FromBytes(std::span<const uint8_t> bytes, DvdImageInfo& info);
  bool operator==(const DvdImageInfo&) const = default;
};

void HeaderToInfo(const CdImageHeader& header, CdImageInfo& info);
// A header with more tracks than the description holds keeps its first 99.
void HeaderToInfo(const DvdImageHeader& header, DvdImageInfo& info);
// `kind` chooses the tag: "ISO" for IsoImage, "100" otherwise.
void InfoToHeader(ImageKind kind, const CdImageInfo& info, CdImageHeader& header);
// A track count outside 0..99 is written as the nearest of the two.
void InfoToHeader(const DvdImageInfo& info, DvdImageHeader& header);

// The size the partition list shows for an image, in 2048-byte image sectors: the lead-out
// of the last session (0 when the session count is outside the table) or the DVD size.
int64_t ImageSizeOf(const CdImageInfo& info);

}  // namespace imgmgr
