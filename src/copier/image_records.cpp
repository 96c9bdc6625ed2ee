/*
 * Reads and writes the copier's image records: the big-endian CD/ISO and DVD image headers, the
 * title sector with its four text fields, and the little-endian .RUR and .DVM info records.
 * ImageKindOfHeader and HeaderDescribesImage classify and sanity-check raw header bytes.
 * HeaderToInfo and InfoToHeader translate between a header and its info struct, and ToBytes and
 * FromBytes serialize that struct. A DVD header holds a book type byte where its info holds a
 * DiscTypeCode, so two lookups over kBookTypes map between them.
 */
#include "copier/image_records.h"

#include <algorithm>
#include <cstring>

#include "copier/disk_layout.h"
#include "scsi/bytes.h"

namespace imgmgr {

namespace {

constexpr std::string_view kCdTag = "100";
constexpr std::string_view kIsoTag = "ISO";
constexpr std::string_view kDvdTag = "DVD";

// The bounds check comes first, so a span that is too short reads as no match instead of being
// read past its end.
bool BytesEqual(std::span<const uint8_t> bytes, size_t offset, std::string_view text) {
  return bytes.size() >= offset + text.size() && std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

void PutText(uint8_t* p, std::string_view text) { std::memcpy(p, text.data(), text.size()); }

}  // namespace

ImageKind ImageKindOfHeader(std::span<const uint8_t> bytes) {
  // The first 12 bytes must hold the 11-character copier signature and its NUL; anything else is
  // NoImage.
  if (!HasText(bytes.first(std::min<size_t>(bytes.size(), 12)), kSignatureCopier)) return ImageKind::NoImage;
  // The ISO tag is tested before the DVD tag. A signed header with neither tag counts as a CD
  // image, and the CD tag itself is never checked.
  if (BytesEqual(bytes, CdImageHeader::kKindTagOffset, kIsoTag)) return ImageKind::IsoImage;
  if (BytesEqual(bytes, DvdImageHeader::kDvdTagOffset, kDvdTag)) return ImageKind::DvdImage;
  return ImageKind::CdImage;
}

bool HeaderDescribesImage(std::span<const uint8_t> bytes) {
  // Even a DVD header must be at least CdImageHeader::kSize bytes long to pass.
  if (bytes.size() < CdImageHeader::kSize) return false;
  switch (ImageKindOfHeader(bytes)) {
    case ImageKind::CdImage:
    case ImageKind::IsoImage: {
      // The counts are signed bytes on the disk.
      const int sessions = static_cast<int8_t>(bytes[CdImageHeader::kSessionCountOffset]);
      const int tracks = static_cast<int8_t>(bytes[CdImageHeader::kTrackCountOffset]);
      // Read as signed bytes, any value from 0x80 up is negative and fails. Both counts must lie
      // in 1..kCdTableEntries.
      return sessions >= 1 && sessions <= kCdTableEntries && tracks >= 1 && tracks <= kCdTableEntries;
    }
    case ImageKind::DvdImage: {
      // The DVD track count is read unsigned, so only 0 and values above kDvdMaxTracks fail.
      const int tracks = bytes[DvdImageHeader::kTrackCountOffset];
      return tracks >= 1 && tracks <= kDvdMaxTracks;
    }
    case ImageKind::NoImage: break;
  }
  return false;
}

bool CdImageHeader::Valid() const { return HasText(std::span(bytes).first(12), kSignatureCopier); }
bool DvdImageHeader::Valid() const { return HasText(std::span(bytes).first(12), kSignatureCopier); }

bool TitleSector::Accepted() const {
  // Only the first kAcceptedPrefix bytes are compared, with no NUL required, unlike the Valid
  // checks on the image headers.
  return std::memcmp(bytes.data(), kSignatureCopier.data(), kAcceptedPrefix) == 0;
}

std::string TitleSector::Text(Field field) const {
  const FieldPlace place = Place(field);
  const auto* text = reinterpret_cast<const char*>(bytes.data() + place.offset);
  // A field with no NUL is read up to its full width.
  return std::string(text, strnlen(text, place.width));
}

TitleTexts TitleSector::Texts() const {
  return {Text(Field::Title), Text(Field::Subtitle1), Text(Field::Subtitle2), Text(Field::Comment)};
}

void TitleSector::SetText(Field field, std::string_view text) {
  const FieldPlace place = Place(field);
  // One byte of each field is kept for the NUL, so at most width - 1 bytes of text fit.
  size_t length = std::min(text.size(), place.width - 1);
  if (length < text.size()) {
    // Cut before a UTF-8 character that would not fit whole, never inside it.
    size_t lead = length;
    while (lead > 0 && length - lead < 3 && (static_cast<uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
    // When the cut falls on an ASCII or lead byte, lead equals length and nothing changes.
    if (lead < length && (static_cast<uint8_t>(text[lead]) & 0xC0) == 0xC0) length = lead;
  }
  std::memcpy(bytes.data() + place.offset, text.data(), length);
  // Bytes after the NUL keep whatever the field held before.
  bytes[place.offset + length] = 0;
}

void TitleSector::Stamp(const TitleTexts& texts) {
  // The signature and its NUL fill bytes 0..11, so Accepted holds afterwards.
  PutText(bytes.data(), kSignatureCopier);
  bytes[kSignatureCopier.size()] = 0;
  SetText(Field::Title, texts.title);
  SetText(Field::Subtitle1, texts.subtitle1);
  SetText(Field::Subtitle2, texts.subtitle2);
  SetText(Field::Comment, texts.comment);
}

namespace {

struct BookTypeRow {
  uint8_t bookType;
  DiscTypeCode code;
};
// Reading direction; 106 is missing on purpose (it shares 0x20 with 102).
constexpr BookTypeRow kBookTypes[] = {
    {0x00, DiscTypeCode::DvdRom},    {0x10, DiscTypeCode::DvdRam},    {0x20, DiscTypeCode::DvdMinusR},
    {0x30, DiscTypeCode::DvdMinusRw}, {0xA0, DiscTypeCode::DvdPlusR}, {0x90, DiscTypeCode::DvdPlusRw},
    {0xE0, DiscTypeCode::DvdPlusRDl},
};
constexpr uint8_t kUnknownBookType = 0xFF;

}  // namespace

// Linear search in which the first matching row wins. A byte not in the table, including 0xFF,
// gives Unknown.
DiscTypeCode DiscTypeFromBookType(uint8_t bookType) {
  for (const BookTypeRow& row : kBookTypes) {
    if (row.bookType == bookType) return row.code;
  }
  return DiscTypeCode::Unknown;
}

uint8_t BookTypeFromDiscType(int32_t code) {
  // DvdMinusRCategory has no row of its own and is written as 0x20, so it reads back as DvdMinusR.
  if (code == static_cast<int32_t>(DiscTypeCode::DvdMinusRCategory)) return 0x20;
  for (const BookTypeRow& row : kBookTypes) {
    if (static_cast<int32_t>(row.code) == code) return row.bookType;
  }
  // DiscTypeFromBookType turns this 0xFF back into Unknown.
  return kUnknownBookType;
}

// ---- CdImageInfo as the .RUR header ----

namespace {

constexpr size_t kCdTablesOffset = 32;
constexpr size_t kCdTableBytes = 4 * kCdTableEntries;

void PutTable(uint8_t* p, const std::array<int32_t, kCdTableEntries>& table) {
  for (int32_t v : table) {
    // The .RUR record is little-endian, unlike the big-endian header on the copier disk.
    PutLe32(p, static_cast<uint32_t>(v));
    p += 4;
  }
}
// Templated on N so that one reader serves both the CD tables and the kDvdMaxTracks DVD tables.
template <size_t N>
void GetTable(const uint8_t* p, std::array<int32_t, N>& table) {
  for (int32_t& v : table) {
    v = static_cast<int32_t>(GetLe32(p));
    p += 4;
  }
}

}  // namespace

std::array<uint8_t, CdImageInfo::kSize> CdImageInfo::ToBytes() const {
  // out starts zeroed, so any bytes not written below are 0.
  std::array<uint8_t, kSize> out{};
  std::memcpy(out.data(), signature.data(), signature.size());
  PutLe32(out.data() + 16, static_cast<uint32_t>(discType));
  PutLe32(out.data() + 20, static_cast<uint32_t>(sessionCount));
  PutLe32(out.data() + 24, static_cast<uint32_t>(trackCount));
  PutLe32(out.data() + 28, static_cast<uint32_t>(reserved));
  uint8_t* p = out.data() + kCdTablesOffset;
  // The six tables follow each other from byte 32 in this order. FromBytes reads them in the same
  // order, so the two lists must change together.
  for (const auto* table : {&sessionFirstTrack, &sessionLastTrack, &trackType, &sessionLeadOut, &trackStart, &trackEnd}) {
    PutTable(p, *table);
    p += kCdTableBytes;
  }
  return out;
}

bool CdImageInfo::FromBytes(std::span<const uint8_t> bytes, CdImageInfo& info) {
  // Only a short span fails; the signature and the values are copied without being checked.
  if (bytes.size() < kSize) return false;
  std::memcpy(info.signature.data(), bytes.data(), info.signature.size());
  info.discType = static_cast<int32_t>(GetLe32(bytes.data() + 16));
  info.sessionCount = static_cast<int32_t>(GetLe32(bytes.data() + 20));
  info.trackCount = static_cast<int32_t>(GetLe32(bytes.data() + 24));
  info.reserved = static_cast<int32_t>(GetLe32(bytes.data() + 28));
  const uint8_t* p = bytes.data() + kCdTablesOffset;
  for (auto* table : {&info.sessionFirstTrack, &info.sessionLastTrack, &info.trackType, &info.sessionLeadOut,
                      &info.trackStart, &info.trackEnd}) {
    GetTable(p, *table);
    p += kCdTableBytes;
  }
  return true;
}

// ---- DvdImageInfo as the .DVM header ----

namespace {
constexpr size_t kDvdSizeOffset = 24;
constexpr size_t kDvdDiscTypeOffset = 28;
constexpr size_t kDvdTrackCountOffset = 32;
constexpr size_t kDvdStartsOffset = 36;
constexpr size_t kDvdEndsOffset = 432;
}  // namespace

std::array<uint8_t, DvdImageInfo::kSize> DvdImageInfo::ToBytes() const {
  std::array<uint8_t, kSize> out{};
  std::memcpy(out.data(), signature.data(), signature.size());
  PutLe32(out.data() + kDvdSizeOffset, imageSize);
  PutLe32(out.data() + kDvdDiscTypeOffset, static_cast<uint32_t>(discType));
  PutLe32(out.data() + kDvdTrackCountOffset, static_cast<uint32_t>(trackCount));
  // All kDvdMaxTracks slots are written, whatever trackCount says.
  for (int i = 0; i < kDvdMaxTracks; ++i) {
    PutLe32(out.data() + kDvdStartsOffset + 4 * i, static_cast<uint32_t>(trackStart[i]));
    PutLe32(out.data() + kDvdEndsOffset + 4 * i, static_cast<uint32_t>(trackEnd[i]));
  }
  return out;
}

bool DvdImageInfo::FromBytes(std::span<const uint8_t> bytes, DvdImageInfo& info) {
  if (bytes.size() < kSize) return false;
  std::memcpy(info.signature.data(), bytes.data(), info.signature.size());
  info.imageSize = GetLe32(bytes.data() + kDvdSizeOffset);
  info.discType = static_cast<int32_t>(GetLe32(bytes.data() + kDvdDiscTypeOffset));
  info.trackCount = static_cast<int32_t>(GetLe32(bytes.data() + kDvdTrackCountOffset));
  GetTable(bytes.data() + kDvdStartsOffset, info.trackStart);
  GetTable(bytes.data() + kDvdEndsOffset, info.trackEnd);
  return true;
}

// ---- header <-> info ----

void HeaderToInfo(const CdImageHeader& header, CdImageInfo& info) {
  // Resetting info first clears every field not set below.
  info = CdImageInfo{};
  std::memcpy(info.signature.data(), CdImageInfo::kSignature.data(), info.signature.size());
  const uint8_t* h = header.bytes.data();
  // The byte fields are widened as signed values.
  info.discType = static_cast<int8_t>(h[CdImageHeader::kDiscTypeOffset]);
  // A session count byte of 0xFF becomes -1, not 255.
  info.sessionCount = static_cast<int8_t>(h[CdImageHeader::kSessionCountOffset]);
  info.trackCount = static_cast<int8_t>(h[CdImageHeader::kTrackCountOffset]);
  info.reserved = static_cast<int8_t>(h[CdImageHeader::kReservedOffset]);
  for (int i = 0; i < kCdTableEntries; ++i) {
    info.sessionFirstTrack[i] = static_cast<int8_t>(h[CdImageHeader::kSessionFirstTrackOffset + i]);
    info.sessionLastTrack[i] = static_cast<int8_t>(h[CdImageHeader::kSessionLastTrackOffset + i]);
    info.trackType[i] = static_cast<int8_t>(h[CdImageHeader::kTrackTypeOffset + i]);
    // Lead-outs, starts and ends are big-endian 32-bit values in the header and are turned into
    // native ints.
    info.sessionLeadOut[i] = static_cast<int32_t>(GetBe32(h + CdImageHeader::kSessionLeadOutOffset + 4 * i));
    info.trackStart[i] = static_cast<int32_t>(GetBe32(h + CdImageHeader::kTrackStartOffset + 4 * i));
    info.trackEnd[i] = static_cast<int32_t>(GetBe32(h + CdImageHeader::kTrackEndOffset + 4 * i));
  }
}

void HeaderToInfo(const DvdImageHeader& header, DvdImageInfo& info) {
  info = DvdImageInfo{};
  std::memcpy(info.signature.data(), DvdImageInfo::kSignature.data(), DvdImageInfo::kSignature.size());
  const uint8_t* h = header.bytes.data();
  info.imageSize = GetBe32(h + DvdImageHeader::kImageSizeOffset);
  info.discType = static_cast<int32_t>(DiscTypeFromBookType(h[DvdImageHeader::kBookTypeOffset]));
  // Tracks past kDvdMaxTracks are dropped, and the entries beyond tracks stay zero from the reset.
  const int tracks = std::min<int>(h[DvdImageHeader::kTrackCountOffset], kDvdMaxTracks);
  info.trackCount = tracks;
  for (int i = 0; i < tracks; ++i) {
    info.trackStart[i] = static_cast<int32_t>(GetBe32(h + DvdImageHeader::kTrackStartOffset + 4 * i));
    info.trackEnd[i] = static_cast<int32_t>(GetBe32(h + DvdImageHeader::kTrackEndOffset + 4 * i));
  }
}

void InfoToHeader(ImageKind kind, const CdImageInfo& info, CdImageHeader& header) {
  header.bytes.fill(0);
  uint8_t* h = header.bytes.data();
  PutText(h, kSignatureCopier);
  // Any kind other than IsoImage gets the CD tag.
  PutText(h + CdImageHeader::kKindTagOffset, kind == ImageKind::IsoImage ? kIsoTag : kCdTag);
  // Only the low byte is kept, and HeaderToInfo reads it back signed, so only values in -128..127
  // survive a round trip.
  h[CdImageHeader::kDiscTypeOffset] = static_cast<uint8_t>(info.discType);
  h[CdImageHeader::kSessionCountOffset] = static_cast<uint8_t>(info.sessionCount);
  h[CdImageHeader::kTrackCountOffset] = static_cast<uint8_t>(info.trackCount);
  h[CdImageHeader::kReservedOffset] = static_cast<uint8_t>(info.reserved);
  for (int i = 0; i < kCdTableEntries; ++i) {
    h[CdImageHeader::kSessionFirstTrackOffset + i] = static_cast<uint8_t>(info.sessionFirstTrack[i]);
    h[CdImageHeader::kSessionLastTrackOffset + i] = static_cast<uint8_t>(info.sessionLastTrack[i]);
    h[CdImageHeader::kTrackTypeOffset + i] = static_cast<uint8_t>(info.trackType[i]);
    PutBe32(h + CdImageHeader::kSessionLeadOutOffset + 4 * i, static_cast<uint32_t>(info.sessionLeadOut[i]));
    PutBe32(h + CdImageHeader::kTrackStartOffset + 4 * i, static_cast<uint32_t>(info.trackStart[i]));
    PutBe32(h + CdImageHeader::kTrackEndOffset + 4 * i, static_cast<uint32_t>(info.trackEnd[i]));
  }
}

void InfoToHeader(const DvdImageInfo& info, DvdImageHeader& header) {
  header.bytes.fill(0);
  uint8_t* h = header.bytes.data();
  PutText(h, kSignatureCopier);
  PutText(h + DvdImageHeader::kDvdTagOffset, kDvdTag);
  PutBe32(h + DvdImageHeader::kImageSizeOffset, info.imageSize);
  h[DvdImageHeader::kBookTypeOffset] = BookTypeFromDiscType(info.discType);
  h[DvdImageHeader::kZeroByteOffset] = 0;
  // A negative trackCount is clamped to 0, so no tracks are written.
  const int tracks = std::clamp(info.trackCount, 0, kDvdMaxTracks);
  // The multi-track byte is 1 only when there are two or more tracks.
  h[DvdImageHeader::kMultiTrackOffset] = tracks > 1 ? 1 : 0;
  h[DvdImageHeader::kTrackCountOffset] = static_cast<uint8_t>(tracks);
  h[DvdImageHeader::kTrackCountCopyOffset] = static_cast<uint8_t>(tracks);
  for (int i = 0; i < tracks; ++i) {
    // Track numbers are 1-based and stored twice, like the count.
    h[DvdImageHeader::kTrackNumberOffset + i] = static_cast<uint8_t>(i + 1);
    h[DvdImageHeader::kTrackNumberCopyOffset + i] = static_cast<uint8_t>(i + 1);
    h[DvdImageHeader::kTrackOneOffset + i] = 1;
    PutBe32(h + DvdImageHeader::kTrackStartOffset + 4 * i, static_cast<uint32_t>(info.trackStart[i]));
    PutBe32(h + DvdImageHeader::kTrackEndOffset + 4 * i, static_cast<uint32_t>(info.trackEnd[i]));
  }
}

int64_t ImageSizeOf(const CdImageInfo& info) {
  // A session count outside 1..kCdTableEntries gives 0 instead of indexing the table.
  if (info.sessionCount < 1 || info.sessionCount > kCdTableEntries) return 0;
  // The size is the lead-out of the last session: with sessionCount 2 it is sessionLeadOut[1].
  return info.sessionLeadOut[info.sessionCount - 1];
}

}  // namespace imgmgr
