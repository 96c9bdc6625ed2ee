/*
 * Tests the byte codecs for the copier's on-disk records and image headers. Layout header,
 * partition entries and the 8192-byte layout block are big-endian, and the block keeps two
 * 4096-byte copies. The SimpleFS slot table holds 4096 records of 16 bytes. CD and DVD image
 * headers convert to and from info structs, which in turn serialise to fixed-size little-endian
 * file headers. The remaining tests cover the title sector's NUL-padded fields with UTF-8-aware
 * cutting, header validation and image size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "copier/disk_layout.h"
#include "copier/image_records.h"
#include "scsi/bytes.h"

namespace imgmgr {
namespace {

// Copies text without a terminating NUL; cases that need one put it inside the string.
void Put(std::span<uint8_t> bytes, size_t offset, std::string_view text) {
  std::memcpy(bytes.data() + offset, text.data(), text.size());
}

// ---- Layout records ----

TEST(LayoutHeader, DecodesSignatureCountAndSizeBigEndian) {
  std::array<uint8_t, 512> sector{};
  Put(sector, 0, "AUTOPARTMORVACOPIER");
  // Count 0x012C = 300 goes in bytes 25-26, and size 0x00900000 = 9437184 in bytes 27-30.
  const uint8_t numbers[] = {0x01, 0x2C, 0x00, 0x90, 0x00, 0x00};  // 300, 9437184
  std::memcpy(sector.data() + 25, numbers, sizeof numbers);
  const LayoutHeader header = LayoutHeader::Decode(sector);
  EXPECT_EQ(header.signature, "AUTOPARTMORVACOPIER");
  EXPECT_EQ(header.partitionCount, 300);
  EXPECT_EQ(header.partitionSize, 9437184u);

  std::array<uint8_t, 512> encoded{};
  header.Encode(encoded);
  // Encoding reproduces the 31 header bytes; nothing beyond them is compared.
  EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.begin() + 31),
            std::vector<uint8_t>(sector.begin(), sector.begin() + 31));
}

TEST(LayoutHeader, SignatureIsCutAtTwentyFiveCharactersWithoutANul) {
  std::array<uint8_t, 512> sector{};
  Put(sector, 0, "ABCDEFGHIJKLMNOPQRSTUVWXY");  // 25 characters, the count follows at once
  sector[25] = 0x00;
  sector[26] = 0x07;
  const LayoutHeader header = LayoutHeader::Decode(sector);
  EXPECT_EQ(header.signature, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(header.partitionCount, 7);
}

TEST(PartitionEntry, SizeComesBeforeStartAndRunCountIsSigned) {
  // Byte 0 is the flag, bytes 1-4 the size, 5-8 the start, 9-14 the copier's own and byte 15 the
  // run count; 0xFE reads as -2.
  const std::array<uint8_t, 16> bytes = {0x05, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                         0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xFE};
  const PartitionEntry entry = PartitionEntry::Decode(bytes);
  EXPECT_EQ(entry.flag, 5);
  EXPECT_EQ(entry.size, 0x200000u);
  EXPECT_EQ(entry.start, 0x800u);
  EXPECT_EQ(entry.runCount, -2);

  // Bytes 9 to 14 belong to the copier and are left alone.
  std::array<uint8_t, 16> target = bytes;
  // The aggregate order is flag, size, start, run count, so 0x01020304 lands in bytes 1-4.
  PartitionEntry{0, 0x01020304, 0x0A0B0C0D, 3}.Encode(target);
  const std::array<uint8_t, 16> expected = {0x00, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D,
                                            0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x03};
  EXPECT_EQ(target, expected);
}

TEST(LayoutBlock, EntriesAndRunCountsLiveInBothCopiesAndStopAt224) {
  LayoutBlock block;
  ASSERT_TRUE(block.SetEntry(33, PartitionEntry{0, 100, 200, 0}));
  ASSERT_TRUE(block.SetRunCount(33, 4));
  // Entry 33 lies at LBA 1 + 33 / 32 = 2, offset 16 x 1, i.e. byte 512 + 528 = 1040.
  EXPECT_EQ(GetBe32(block.bytes.data() + 1040 + 1), 100u);
  EXPECT_EQ(GetBe32(block.bytes.data() + 1040 + 5), 200u);
  // SetRunCount writes byte 15 of the entry in both copies, 4096 bytes apart.
  EXPECT_EQ(block.bytes[1040 + 15], 4);
  EXPECT_EQ(block.bytes[1040 + 4096 + 15], 4);
  EXPECT_EQ(GetBe32(block.bytes.data() + 1040 + 4096 + 5), 200u);
  EXPECT_EQ(block.Entry(33)->runCount, 4);

  // Valid indexes are 0 to 223, the 7 × 32 entries of sectors 1 to 7. Reads out of range give no
  // value, and writes out of range return false.
  EXPECT_TRUE(block.Entry(223).has_value());
  EXPECT_FALSE(block.Entry(224).has_value());
  EXPECT_FALSE(block.Entry(-1).has_value());
  EXPECT_FALSE(block.SetRunCount(224, 1));
}

TEST(SlotEntry, DecodesEveryChainField) {
  // Size in bytes 1-4 is 0x00200000 = 2097152, and start in bytes 5-8 is 0x00400080. Byte 9 (0x77)
  // is not a decoded field; owner, chain length, sequence and next come from bytes 10 to 15.
  const std::array<uint8_t, 16> bytes = {0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80,
                                         0x77, 0x00, 0x03, 0x02, 0x01, 0x00, 0x05};
  const SlotEntry slot = SlotEntry::Decode(bytes);
  EXPECT_EQ(slot.size, 2097152u);
  EXPECT_EQ(slot.start, 0x400080u);
  EXPECT_EQ(slot.owner, 3);
  EXPECT_EQ(slot.chainLength, 2);
  EXPECT_EQ(slot.sequence, 1);
  EXPECT_EQ(slot.next, 5);
  EXPECT_FALSE(slot.Free());

  std::array<uint8_t, 16> encoded{};
  // Byte 9 is preset because Encode leaves it alone, so the round trip only matches if it already
  // holds 0x77.
  encoded[9] = 0x77;
  slot.Encode(encoded);
  EXPECT_EQ(encoded, bytes);
}

TEST(SlotTable, HoldsRecordsZeroTo4095AndClearsOnlyChainFields) {
  SlotTable table;
  // The fields run flag, size, start, owner, chain length, sequence, next; start 4194432 is 2 ×
  // 2097152 + 128.
  SlotEntry slot{0, 2097152, 4194432, 7, 3, 2, 9};
  // 4095 is the last of 65536 / 16 = 4096 records.
  ASSERT_TRUE(table.SetSlot(4095, slot));
  EXPECT_EQ(table.Slot(4095)->start, 4194432u);
  EXPECT_FALSE(table.Slot(4096).has_value());
  // Clearing drops owner and chain links but keeps the slot's start and size.
  ASSERT_TRUE(table.ClearChainFields(4095));
  const SlotEntry cleared = *table.Slot(4095);
  EXPECT_EQ(cleared.start, 4194432u);
  EXPECT_EQ(cleared.size, 2097152u);
  EXPECT_EQ(cleared.owner, 0);
  EXPECT_EQ(cleared.chainLength, 0);
  EXPECT_EQ(cleared.sequence, 0);
  EXPECT_EQ(cleared.next, 0);
}

// ---- Image headers ----

TEST(ImageKindOfHeader, FollowsTheTagOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, std::string>> texts;
    ImageKind expected;
  };
  // The signature includes its NUL at byte 11; the CD or ISO tag follows at byte 12, and the DVD
  // tag sits at byte 16.
  const std::string signature("MORVACOPIER\0", 12);
  // ISO at byte 12 is checked before DVD at byte 16. Without the NUL at byte 11 nothing matches.
  // In the "iso wins" case, the zeroed sector supplies the NUL after ISO.
  const Case cases[] = {
      {"cd", {{0, signature}, {12, std::string("100\0", 4)}}, ImageKind::CdImage},
      {"iso", {{0, signature}, {12, std::string("ISO\0", 4)}}, ImageKind::IsoImage},
      {"dvd", {{0, signature}, {16, "DVD"}}, ImageKind::DvdImage},
      {"iso wins over dvd", {{0, signature}, {12, "ISO"}, {16, "DVD"}}, ImageKind::IsoImage},
      {"no nul after signature", {{0, "MORVACOPIERX"}, {12, "ISO"}}, ImageKind::NoImage},
      {"empty", {}, ImageKind::NoImage},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 2048> sectors{};
    for (const auto& [offset, text] : c.texts) Put(sectors, offset, text);
    EXPECT_EQ(ImageKindOfHeader(sectors), c.expected) << c.name;
  }
}

TEST(CdHeaderToInfo, WidensBytesSignedAndDecodesBigEndianTables) {
  CdImageHeader header;
  // The header keeps disc type at 16, session count at 17, track count at 18 and reserved at 19.
  // Six tables of 101 entries follow: first track at 20, last track at 121, type at 222, then
  // big-endian lead-out, start and end at 323, 727 and 1131.
  Put(header.bytes, 0, std::string("MORVACOPIER\0" "100\0", 16));
  header.bytes[16] = 0x20;
  header.bytes[17] = 2;
  header.bytes[18] = 0xFF;  // read back as -1
  header.bytes[19] = 0x7E;
  header.bytes[20 + 1] = 3;       // session 2 first track
  header.bytes[121 + 100] = 101;  // session 101 last track
  header.bytes[222 + 2] = 2;      // track 3 type
  PutBe32(header.bytes.data() + 323 + 4, 123456);         // session 2 lead-out
  PutBe32(header.bytes.data() + 727 + 4 * 100, 0x01020304);  // track 101 start
  PutBe32(header.bytes.data() + 1131, 0xFFFFFFFF);        // track 1 end

  CdImageInfo info;
  // The conversion resets the whole info before filling it.
  info.trackStart[5] = 99;  // cleared by the conversion
  HeaderToInfo(header, info);
  // The info signature is a fixed text set by the conversion, not copied from the header.
  EXPECT_EQ(std::string(info.signature.data(), 16), "RUR Image V1.00 ");
  EXPECT_EQ(info.discType, 0x20);
  EXPECT_EQ(info.sessionCount, 2);
  EXPECT_EQ(info.trackCount, -1);
  EXPECT_EQ(info.reserved, 0x7E);
  EXPECT_EQ(info.sessionFirstTrack[1], 3);
  EXPECT_EQ(info.sessionLastTrack[100], 101);
  EXPECT_EQ(info.trackType[2], 2);
  EXPECT_EQ(info.sessionLeadOut[1], 123456);
  EXPECT_EQ(info.trackStart[100], 0x01020304);
  EXPECT_EQ(info.trackEnd[0], -1);
  EXPECT_EQ(info.trackStart[5], 0);
  // With two sessions, the image size is the lead-out of session 2.
  EXPECT_EQ(ImageSizeOf(info), 123456);
}

TEST(CdInfoToHeader, WritesTagAndLowBytesAndRoundTrips) {
  CdImageInfo info;
  std::memcpy(info.signature.data(), "RUR Image V1.00 ", 16);
  info.discType = 0x20;
  info.sessionCount = 1;
  info.trackCount = 2;
  info.reserved = 0x1FF;  // only the low byte is kept
  info.sessionFirstTrack[0] = 1;
  info.sessionLastTrack[0] = 2;
  info.trackType = {};
  info.trackType[1] = 2;
  info.sessionLeadOut[0] = 5000;
  info.trackStart[1] = 2500;
  info.trackEnd[1] = 4999;

  CdImageHeader header;
  // Filling with 0xEE shows that InfoToHeader rewrites every byte, not only the fields it sets.
  header.bytes.fill(0xEE);
  InfoToHeader(ImageKind::IsoImage, info, header);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes.data()), 16), std::string("MORVACOPIER\0ISO\0", 16));
  // 0x1FF keeps only its low byte, 0xFF.
  EXPECT_EQ(header.bytes[19], 0xFF);
  EXPECT_EQ(header.bytes[222 + 1], 2);
  EXPECT_EQ(GetBe32(header.bytes.data() + 323), 5000u);
  EXPECT_EQ(GetBe32(header.bytes.data() + 727 + 4), 2500u);
  EXPECT_EQ(GetBe32(header.bytes.data() + 1131 + 4), 4999u);
  // 1534 is the last byte of the end table, 1131 + 4 × 101 − 1.
  EXPECT_EQ(header.bytes[1534], 0);  // cleared, not left at 0xEE
  EXPECT_EQ(ImageKindOfHeader(header.bytes), ImageKind::IsoImage);

  // Rewriting as CdImage changes the tag at byte 12 to the CD tag.
  InfoToHeader(ImageKind::CdImage, info, header);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes.data()) + 12, 4), std::string("100\0", 4));

  CdImageInfo back;
  HeaderToInfo(header, back);
  info.reserved = -1;  // 0xFF widened signed
  // The whole struct compares equal because every other field fits in its byte.
  EXPECT_EQ(back, info);
}

TEST(DiscTypeCode, BookTypeTableBothWays) {
  // Each pair must map both ways.
  const std::pair<uint8_t, DiscTypeCode> table[] = {
      {0x00, DiscTypeCode::DvdRom},    {0x10, DiscTypeCode::DvdRam},    {0x20, DiscTypeCode::DvdMinusR},
      {0x30, DiscTypeCode::DvdMinusRw}, {0xA0, DiscTypeCode::DvdPlusR}, {0x90, DiscTypeCode::DvdPlusRw},
      {0xE0, DiscTypeCode::DvdPlusRDl},
  };
  for (const auto& [byte, code] : table) {
    EXPECT_EQ(DiscTypeFromBookType(byte), code) << int(byte);
    EXPECT_EQ(BookTypeFromDiscType(static_cast<int32_t>(code)), byte) << int(byte);
  }
  EXPECT_EQ(static_cast<int>(DiscTypeFromBookType(0xA0)), 104);
  // Code 106 also maps to 0x20, so it reads back as DvdMinusR.
  EXPECT_EQ(BookTypeFromDiscType(106), 0x20);
  EXPECT_EQ(DiscTypeFromBookType(BookTypeFromDiscType(106)), DiscTypeCode::DvdMinusR);
  // Codes outside the table give 0xFF, and unknown bytes give Unknown, which maps back to 0xFF.
  for (int code : {0, 99, 107, 109, 255}) EXPECT_EQ(BookTypeFromDiscType(code), 0xFF) << code;
  for (uint8_t byte : {0x50, 0xFF, 0x01}) EXPECT_EQ(DiscTypeFromBookType(byte), DiscTypeCode::Unknown) << int(byte);
  EXPECT_EQ(BookTypeFromDiscType(static_cast<int32_t>(DiscTypeCode::Unknown)), 0xFF);
}

TEST(DvdInfoToHeader, WritesTheTrackTablesAndFlags) {
  DvdImageInfo info;
  info.imageSize = 3000000;
  info.discType = 108;
  info.trackCount = 3;
  for (int i = 0; i < 3; ++i) {
    info.trackStart[i] = i * 1000000;
    info.trackEnd[i] = i * 1000000 + 999999;
  }
  DvdImageHeader header;
  InfoToHeader(info, header);
  const uint8_t* h = header.bytes.data();
  // The signature with its NUL is followed by four zero bytes and the DVD tag at 16 to 18; the
  // image size is big-endian at 19.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 19), std::string("MORVACOPIER\0\0\0\0\0DVD", 19));
  EXPECT_EQ(GetBe32(h + 19), 3000000u);
  // Byte 24 also reads 3 here. Byte 25 is 1 with three tracks and 0 with one, as the single-track
  // rewrite below shows.
  EXPECT_EQ(h[23], 3);
  EXPECT_EQ(h[24], 3);
  EXPECT_EQ(h[25], 1);
  EXPECT_EQ(h[26], 0);
  for (int i = 0; i < 3; ++i) {
    // Tables of 101 bytes at 27, 128 and 229 hold the track number, the track number again, and 1.
    // Starts and ends follow as big-endian words at 330 and 734.
    EXPECT_EQ(h[27 + i], i + 1);
    EXPECT_EQ(h[128 + i], i + 1);
    EXPECT_EQ(h[229 + i], 1);
    EXPECT_EQ(GetBe32(h + 330 + 4 * i), static_cast<uint32_t>(i * 1000000));
    EXPECT_EQ(GetBe32(h + 734 + 4 * i), static_cast<uint32_t>(i * 1000000 + 999999));
  }
  EXPECT_EQ(h[27 + 3], 0);
  // Byte 1138 holds the book type written for disc type 108.
  EXPECT_EQ(h[1138], 0xE0);
  EXPECT_EQ(ImageKindOfHeader(header.bytes), ImageKind::DvdImage);

  DvdImageInfo back;
  HeaderToInfo(header, back);
  // The signature is a fixed 20-byte text set by the conversion.
  EXPECT_EQ(std::string(back.signature.data(), 20), "RUDEDEVUR IMAGE 1.00");
  EXPECT_EQ(back.imageSize, 3000000u);
  EXPECT_EQ(back.discType, 108);
  EXPECT_EQ(back.trackCount, 3);
  EXPECT_EQ(back.trackStart, info.trackStart);
  EXPECT_EQ(back.trackEnd, info.trackEnd);

  info.trackCount = 1;
  InfoToHeader(info, header);
  EXPECT_EQ(header.bytes[25], 0);
}

TEST(DvdHeaderToInfo, KeepsTheFirst99TracksOfALongerTable) {
  DvdImageHeader header;
  // A count of 200 is clamped to 99 tracks. trackStart[98] comes from byte 330 + 4 × 98 and holds
  // 98 + 10 = 108.
  header.bytes[23] = 200;
  for (int i = 0; i < 101; ++i) PutBe32(header.bytes.data() + 330 + 4 * i, static_cast<uint32_t>(i + 10));
  DvdImageInfo info;
  HeaderToInfo(header, info);
  EXPECT_EQ(info.trackCount, 99);
  EXPECT_EQ(info.trackStart[98], 108);

  DvdImageInfo tooMany = info;
  tooMany.trackCount = 150;
  // Writing clamps the count into 0 to 99. At -4 the count becomes 0 and no track number is
  // written at byte 27.
  InfoToHeader(tooMany, header);
  EXPECT_EQ(header.bytes[23], 99);
  tooMany.trackCount = -4;
  InfoToHeader(tooMany, header);
  EXPECT_EQ(header.bytes[23], 0);
  EXPECT_EQ(header.bytes[27], 0);
}

// ---- File headers ----

TEST(CdImageInfoBytes, IsTheLittleEndianRurHeader) {
  CdImageInfo info;
  std::memcpy(info.signature.data(), "RUR Image V1.00 ", 16);
  info.discType = 0x20;
  info.sessionCount = 2;
  info.trackCount = 3;
  // -2 is written as the word 0xFFFFFFFE.
  info.reserved = -2;
  info.sessionFirstTrack[0] = 1;
  info.sessionLastTrack[1] = 3;
  info.trackType[2] = 2;
  info.sessionLeadOut[1] = 0x12345678;
  info.trackStart[100] = 77;
  info.trackEnd[0] = 0x0A0B0C0D;
  // The 2456-byte little-endian header has a 16-byte signature and four words at 16 to 31. Six
  // tables of 101 words follow at 32, 436, 840, 1244, 1648 and 2052.
  const auto bytes = info.ToBytes();
  ASSERT_EQ(bytes.size(), 2456u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 16), "RUR Image V1.00 ");
  const std::pair<size_t, uint32_t> fields[] = {
      {16, 0x20},         {20, 2},           {24, 3},           {28, 0xFFFFFFFE},
      {32, 1},            {436 + 4, 3},      {840 + 8, 2},      {1244 + 4, 0x12345678},
      {1648 + 400, 77},   {2052, 0x0A0B0C0D},
  };
  for (const auto& [offset, value] : fields) EXPECT_EQ(GetLe32(bytes.data() + offset), value) << offset;
  EXPECT_EQ(bytes[1244 + 4], 0x78);  // low byte first

  CdImageInfo back;
  ASSERT_TRUE(CdImageInfo::FromBytes(bytes, back));
  EXPECT_EQ(back, info);
  // A buffer one byte short of 2456 is refused.
  EXPECT_FALSE(CdImageInfo::FromBytes(std::span(bytes).first(2455), back));
}

TEST(DvdImageInfoBytes, IsTheLittleEndianDvmHeaderWithAZeroReservedArea) {
  DvdImageInfo info;
  std::memcpy(info.signature.data(), "RUDEDEVUR IMAGE 1.00", 20);
  info.imageSize = 0x80000001;
  info.discType = 104;
  info.trackCount = 2;
  info.trackStart[1] = 500;
  info.trackEnd[98] = 0x01020304;
  // The 4124 bytes hold a 24-byte signature field (20 text bytes, 4 zeros) and size, type and
  // count words at 24, 28 and 32. Start and end tables of 99 words follow at 36 and 432, then
  // zeros from 828.
  const auto bytes = info.ToBytes();
  ASSERT_EQ(bytes.size(), 4124u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 24), std::string("RUDEDEVUR IMAGE 1.00\0\0\0\0", 24));
  EXPECT_EQ(GetLe32(bytes.data() + 24), 0x80000001u);
  EXPECT_EQ(GetLe32(bytes.data() + 28), 104u);
  EXPECT_EQ(GetLe32(bytes.data() + 32), 2u);
  EXPECT_EQ(GetLe32(bytes.data() + 36 + 4), 500u);
  EXPECT_EQ(GetLe32(bytes.data() + 432 + 4 * 98), 0x01020304u);
  for (size_t i = 828; i < 4124; ++i) ASSERT_EQ(bytes[i], 0) << i;

  auto withReserved = bytes;
  withReserved[1000] = 0x55;  // ignored on reading
  DvdImageInfo back;
  ASSERT_TRUE(DvdImageInfo::FromBytes(withReserved, back));
  EXPECT_EQ(back, info);
  // Writing again zeroes the reserved area, so the output matches the original bytes, not
  // withReserved.
  EXPECT_EQ(back.ToBytes(), bytes);
}

// ---- Title sector ----

TEST(TitleSector, AcceptsOnElevenBytesAndReadsFieldsUpToTheirNul) {
  TitleSector sector;
  Put(sector.bytes, 0, "MORVACOPIERX");  // only 11 bytes are compared
  Put(sector.bytes, 12, "Title");
  Put(sector.bytes, 26, "Sub one");
  Put(sector.bytes, 43, "Sub two");
  // The title is at 12 (14 bytes), the subtitles at 26 and 43 (17 bytes each), and the comment at
  // 256 (129 bytes).
  Put(sector.bytes, 256, "A comment");
  EXPECT_TRUE(sector.Accepted());
  const TitleTexts texts = sector.Texts();
  EXPECT_EQ(texts.title, "Title");
  EXPECT_EQ(texts.subtitle1, "Sub one");
  EXPECT_EQ(texts.subtitle2, "Sub two");
  EXPECT_EQ(texts.comment, "A comment");

  // Changing byte 10, inside the 11 compared bytes, rejects the sector.
  sector.bytes[10] = 'x';
  EXPECT_FALSE(sector.Accepted());
}

TEST(TitleSector, AFieldWithoutNulIsReadOnlyToItsWidth) {
  TitleSector sector;
  std::fill(sector.bytes.begin(), sector.bytes.end(), uint8_t{'Z'});
  // With no NUL, a field reads to its full width: 14, 17 and 129 bytes.
  EXPECT_EQ(sector.Text(TitleSector::Field::Title).size(), 14u);
  EXPECT_EQ(sector.Text(TitleSector::Field::Subtitle2).size(), 17u);
  EXPECT_EQ(sector.Text(TitleSector::Field::Comment).size(), 129u);
}

TEST(TitleSector, StampWritesTextsInsideTheirFieldsAndKeepsTheRest) {
  TitleSector sector;
  std::fill(sector.bytes.begin(), sector.bytes.end(), uint8_t{0xAA});
  // The order is title, subtitle 1, subtitle 2, comment. Each text keeps at most width − 1 bytes
  // and is followed by a NUL.
  sector.Stamp({"ABCDEFGHIJKLM", "0123456789abcdefXYZ", "", std::string(200, 'c')});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector.bytes.data()), 12), std::string("MORVACOPIER\0", 12));
  // A 13-character title ends at byte 24 with its NUL at 25; Subtitle 1 starts at 26.
  EXPECT_EQ(sector.bytes[24], 'M');
  EXPECT_EQ(sector.bytes[25], 0);
  // A longer text is cut to the field with the NUL as its last byte.
  EXPECT_EQ(sector.Text(TitleSector::Field::Subtitle1), "0123456789abcdef");
  EXPECT_EQ(sector.bytes[42], 0);
  EXPECT_EQ(sector.bytes[43], 0);  // empty Subtitle 2
  EXPECT_EQ(sector.bytes[44], 0xAA);
  EXPECT_EQ(sector.Text(TitleSector::Field::Comment), std::string(128, 'c'));
  EXPECT_EQ(sector.bytes[384], 0);
  // Bytes between fields, 60 after subtitle 2 and 385 after the comment, keep 0xAA.
  EXPECT_EQ(sector.bytes[60], 0xAA);
  EXPECT_EQ(sector.bytes[385], 0xAA);

  // Shortening leaves the old characters after the new NUL.
  sector.SetText(TitleSector::Field::Title, "AB");
  EXPECT_EQ(sector.bytes[14], 0);
  EXPECT_EQ(sector.bytes[15], 'D');
  EXPECT_EQ(sector.Text(TitleSector::Field::Title), "AB");
}

TEST(TitleSector, ALongTextIsCutBeforeAUtf8CharacterThatWouldNotFitWhole) {
  struct Case {
    const char* name;
    TitleSector::Field field;
    std::string text;
    std::string kept;
  };
  const std::string a127(127, 'a');
  const std::string a128(128, 'a');
  // The title keeps at most 13 bytes and the comment at most 128. A character that would need
  // bytes past that limit is dropped whole, even with part of it inside. A character ending
  // exactly at the limit stays. Stray continuation bytes give no boundary, so the text is cut at
  // the width.
  const Case cases[] = {
      {"two-byte character across the comment's last byte", TitleSector::Field::Comment, a127 + "\xC3\xA9", a127},
      {"three-byte character across the title's end", TitleSector::Field::Title, "ABCDEFGHIJKL\xE2\x82\xAC", "ABCDEFGHIJKL"},
      {"four-byte character, two bytes inside", TitleSector::Field::Title, "ABCDEFGHIJK\xF0\x9F\x98\x80", "ABCDEFGHIJK"},
      {"a character that ends exactly at the field's end", TitleSector::Field::Comment, a127.substr(1) + "\xC3\xA9x",
       a127.substr(1) + "\xC3\xA9"},
      {"bytes that are no UTF-8 are cut at the width", TitleSector::Field::Comment, a128 + "\x80\x80", a128},
  };
  for (const Case& c : cases) {
    TitleSector sector;
    sector.SetText(c.field, c.text);
    EXPECT_EQ(sector.Text(c.field), c.kept) << c.name;
  }
}

TEST(HeaderDescribesImage, NeedsTheSignatureAndCountsThatDecode) {
  // The CD header has the signature and tag, the session count at byte 17 and the track count at
  // byte 18, read signed.
  auto cd = [](int sessions, int tracks) {
    std::vector<uint8_t> bytes(2048, 0);
    std::memcpy(bytes.data(), "MORVACOPIER\0" "100", 16);
    bytes[17] = static_cast<uint8_t>(sessions);
    bytes[18] = static_cast<uint8_t>(tracks);
    return bytes;
  };
  auto dvd = [](int tracks) {
    std::vector<uint8_t> bytes(2048, 0);
    std::memcpy(bytes.data(), "MORVACOPIER", 12);
    std::memcpy(bytes.data() + 16, "DVD", 3);
    bytes[23] = static_cast<uint8_t>(tracks);
    return bytes;
  };
  std::vector<uint8_t> noSignature = cd(1, 1);
  std::vector<uint8_t> tooShort = cd(1, 1);
  tooShort.resize(100);
  noSignature[3] = 'X';
  // CD sessions and tracks must lie in 1 to 101, and DVD tracks in 1 to 99. 0xFF reads as -1 and
  // fails, and a 100-byte buffer is refused.
  const std::pair<const char*, std::vector<uint8_t>> describes[] = {
      {"CD 1/1", cd(1, 1)}, {"CD 101/101", cd(101, 101)}, {"DVD 1", dvd(1)}, {"DVD 99", dvd(99)}};
  const std::pair<const char*, std::vector<uint8_t>> doesNot[] = {
      {"CD without sessions", cd(0, 1)}, {"CD with 102 tracks", cd(1, 102)}, {"CD with -1 sessions", cd(0xFF, 1)},
      {"DVD without tracks", dvd(0)},    {"DVD with 100 tracks", dvd(100)},  {"no signature", noSignature},
      {"too short", tooShort}};
  for (const auto& [name, bytes] : describes) EXPECT_TRUE(HeaderDescribesImage(bytes)) << name;
  for (const auto& [name, bytes] : doesNot) EXPECT_FALSE(HeaderDescribesImage(bytes)) << name;
}

TEST(ImageSizeOf, IsTheLeadOutOfTheLastSessionWithinTheTable) {
  CdImageInfo info;
  info.sessionLeadOut[0] = 100;
  info.sessionLeadOut[1] = 200;
  info.sessionLeadOut[100] = 300;
  // The size is sessionLeadOut[sessionCount − 1]; counts outside 1 to 101 give 0 instead of
  // reading outside the table.
  const std::pair<int32_t, int64_t> cases[] = {{1, 100}, {2, 200}, {101, 300}, {0, 0}, {-1, 0}, {102, 0}};
  for (const auto& [sessions, size] : cases) {
    info.sessionCount = sessions;
    EXPECT_EQ(ImageSizeOf(info), size) << sessions;
  }
}

}  // namespace
}  // namespace imgmgr
