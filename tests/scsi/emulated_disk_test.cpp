/*
 * Drives EmulatedDisk only through Execute with hand-built CDBs, checking status, fixed-format
 * sense and the bytes moved, then covers raw access, fault injection, the command record and
 * file-backed images. The helpers build 10-byte and INQUIRY CDBs, check sense data and make an
 * in-memory disk whose bytes differ from sector to sector. Output buffers are often prefilled with
 * 0xEE so that any write past the expected length shows up. The file tests work in a temporary
 * directory and use sparse files for the multi-gibibyte and tebibyte sizes.
 */
#include "scsi/emulated_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "scsi/bytes.h"
#include "support/temp_dir.h"

namespace imgmgr {
namespace {

using testing::TempDir;

// Lays out a 10-byte CDB: opcode in byte 0, big-endian LBA in bytes 2–5, big-endian count in bytes
// 7–8, all else zero. For example, Cdb10(0x28, 0x01020304, 2) gives 28 00 01 02 03 04 00 00 02 00.
std::vector<uint8_t> Cdb10(uint8_t opcode, uint32_t lba, uint16_t count) {
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = opcode;
  PutBe32(cdb.data() + 2, lba);
  PutBe16(cdb.data() + 7, count);
  return cdb;
}

// Six-byte INQUIRY: the EVPD bit is bit 0 of byte 1, the page code is byte 2 and the allocation
// length is the single byte 4, so it can ask for at most 255 bytes.
std::vector<uint8_t> Inquiry(bool evpd, uint8_t page, uint8_t allocation) {
  return {0x12, static_cast<uint8_t>(evpd ? 1 : 0), page, 0, allocation, 0};
}

// Fixed-format sense: 0x70 in byte 0, key in byte 2, additional length 10 in byte 7 (18 bytes in
// all), ASC and ASCQ in bytes 12 and 13. The ASSERT leaves only this helper, not the calling test.
void ExpectSense(const DeviceReply& reply, uint8_t key, uint8_t asc, uint8_t ascq = 0) {
  ASSERT_EQ(reply.outcome, DeviceReply::Outcome::Completed);
  EXPECT_EQ(reply.scsiStatus, kScsiStatusCheckCondition);
  EXPECT_EQ(reply.senseLength, 18);
  EXPECT_EQ(reply.sense[0], 0x70);
  EXPECT_EQ(reply.sense[2], key);
  EXPECT_EQ(reply.sense[7], 10);
  EXPECT_EQ(reply.sense[12], asc);
  EXPECT_EQ(reply.sense[13], ascq);
}

void ExpectGood(const DeviceReply& reply) {
  EXPECT_EQ(reply.outcome, DeviceReply::Outcome::Completed);
  EXPECT_EQ(reply.scsiStatus, kScsiStatusGood);
}

// Byte i is i*7 + i/512 truncated to 8 bits; since 512*7 = 3584 is a multiple of 256, the i/512
// term alone tells sectors apart, e.g. byte 0 of sector 0 is 0 and byte 0 of sector 1 is 1.
std::unique_ptr<EmulatedDisk> MemoryDisk(size_t sectors, EmulatedIdentity identity = {}) {
  std::vector<uint8_t> bytes(sectors * 512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
  return EmulatedDisk::InMemory(std::move(bytes), std::move(identity));
}

std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Expects 96 bytes of standard data, so additional length 91, with the vendor space-padded to 8
// bytes at 8, the product to 16 at 16 and the revision to 4 at 32.
TEST(EmulatedDisk, StandardInquiryIdentifiesADirectAccessDisk) {
  auto disk = MemoryDisk(4, {"VEND", "A PRODUCT", "7.1", {}, {}});
  uint8_t data[256];
  std::memset(data, 0xEE, sizeof data);
  ExpectGood(disk->Execute(Inquiry(false, 0, 248), DataDirection::In, data, sizeof data));
  EXPECT_EQ(data[0], 0) << "direct-access device";
  EXPECT_EQ(data[1] & 0x80, 0) << "not removable";
  EXPECT_EQ(data[4], 96 - 5) << "additional length";
  EXPECT_EQ(Text(data + 8, 8), "VEND    ");
  EXPECT_EQ(Text(data + 16, 16), "A PRODUCT       ");
  EXPECT_EQ(Text(data + 32, 4), "7.1 ");
  EXPECT_EQ(data[95], 0);
  EXPECT_EQ(data[96], 0xEE) << "nothing beyond the inquiry data";
}

// The shorter of allocation length and buffer length wins: 36 stops at byte 35, and a 20-byte
// buffer cuts the default product text after four characters. Allocation 0 with no buffer still
// completes GOOD.
TEST(EmulatedDisk, InquiryHonoursAllocationLengthAndBuffer) {
  auto disk = MemoryDisk(4);
  uint8_t data[64];
  std::memset(data, 0xEE, sizeof data);
  ExpectGood(disk->Execute(Inquiry(false, 0, 36), DataDirection::In, data, sizeof data));
  EXPECT_EQ(data[35], ' ');
  EXPECT_EQ(data[36], 0xEE);
  std::memset(data, 0xEE, sizeof data);
  ExpectGood(disk->Execute(Inquiry(false, 0, 248), DataDirection::In, data, 20));
  EXPECT_EQ(Text(data + 16, 4), "EMUL") << "the product text up to the buffer's end";
  EXPECT_EQ(data[20], 0xEE);
  ExpectGood(disk->Execute(Inquiry(false, 0, 0), DataDirection::None, nullptr, 0));
}

// Patches overwrite or extend the data at their offsets; the last one, 250 plus 14 characters, is
// clipped at 256 bytes, giving additional length 251. With allocation 255 only bytes up to 254
// arrive, hence five characters.
TEST(EmulatedDisk, StandardPatchesOverrideAndExtendTheData) {
  EmulatedIdentity identity;
  identity.standardBytes = {{44, "QX10-RA2B"}, {56, "TALVEN  "}, {120, "END"}, {250, "CLIPPED AT 256"}};
  auto disk = MemoryDisk(4, identity);
  uint8_t data[256] = {};
  ExpectGood(disk->Execute(Inquiry(false, 0, 255), DataDirection::In, data, sizeof data));
  EXPECT_EQ(Text(data + 44, 9), "QX10-RA2B");
  EXPECT_EQ(Text(data + 56, 8), "TALVEN  ");
  EXPECT_EQ(Text(data + 120, 3), "END");
  EXPECT_EQ(data[4], 255 - 4) << "additional length covers the last patch (256 bytes in all)";
  EXPECT_EQ(Text(data + 250, 5), "CLIPP");
}

// A patch without a page lands on every page asked for; the one tied to 0xC3 appears only there.
// Page length is the end of the furthest patch minus 4: 44+9 = 53 gives 49, and 60+7 = 67 gives 63
// on page 0xC3.
TEST(EmulatedDisk, VitalProductDataPagesCarryTheirPatches) {
  EmulatedIdentity identity;
  identity.evpdBytes = {{44, "QX60-RA8B"}, {60, "ONLY-C3", 0xC3}};
  auto disk = MemoryDisk(4, identity);
  for (uint8_t page : {uint8_t{0x83}, uint8_t{0x50}, uint8_t{0xC3}}) {
    SCOPED_TRACE(int{page});
    uint8_t data[248] = {};
    ExpectGood(disk->Execute(Inquiry(true, page, 248), DataDirection::In, data, sizeof data));
    EXPECT_EQ(data[1], page);
    EXPECT_EQ(Text(data + 44, 9), "QX60-RA8B");
    const uint16_t pageLength = GetBe16(data + 2);
    if (page == 0xC3) {
      EXPECT_EQ(Text(data + 60, 7), "ONLY-C3");
      EXPECT_EQ(pageLength, 67 - 4);
    } else {
      EXPECT_EQ(data[60], 0) << "a page-bound patch stays on its page";
      EXPECT_EQ(pageLength, 53 - 4);
    }
  }
}

TEST(EmulatedDisk, IllegalRequestsAnswerWithTheirAdditionalSenseCode) {
  auto disk = MemoryDisk(16);
  uint8_t data[8192];
  struct Case {
    const char* what;
    std::vector<uint8_t> cdb;
    DataDirection direction;
    uint32_t length;
    uint8_t asc;
  };
  // All cases expect ILLEGAL REQUEST (key 5). The ASCs are 0x20 for an unknown opcode, 0x21 for an
  // LBA out of range and 0x24 for an invalid CDB field. On 16 sectors, LBA 15 plus 2 ends at 17;
  // 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits; 2047 bytes cannot hold 4×512.
  const Case cases[] = {
      {"unknown opcode", {0x1A, 0, 0x3F, 0, 0xFC, 0}, DataDirection::In, 252, 0x20},
      {"empty CDB", {}, DataDirection::None, 0, 0x20},
      {"unsupported EVPD page", Inquiry(true, 0x80, 248), DataDirection::In, 248, 0x24},
      {"page code without EVPD", Inquiry(false, 0x83, 248), DataDirection::In, 248, 0x24},
      {"read past the end", Cdb10(0x28, 15, 2), DataDirection::In, 1024, 0x21},
      {"write past the end", Cdb10(0x2A, 16, 1), DataDirection::Out, 512, 0x21},
      {"LBA past the end with count 0", Cdb10(0x28, 17, 0), DataDirection::None, 0, 0x21},
      {"LBA near 2^32 does not wrap", Cdb10(0x28, 0xFFFFFFFF, 2), DataDirection::In, 1024, 0x21},
      {"buffer shorter than the count", Cdb10(0x28, 0, 4), DataDirection::In, 2047, 0x24},
      {"read with data going out", Cdb10(0x28, 0, 1), DataDirection::Out, 512, 0x24},
      {"short READ(10)", {0x28, 0, 0, 0, 0, 0}, DataDirection::In, 512, 0x24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSense(disk->Execute(c.cdb, c.direction, data, c.length), 5, c.asc);
  }
}

// READ CAPACITY(10) returns the last LBA, sectors minus 1, then the 512-byte block length; an
// empty disk reports 0 just like a one-sector disk.
TEST(EmulatedDisk, ReadCapacityReportsLastLbaAndBlockSize) {
  struct Case {
    size_t sectors;
    uint32_t lastLba;
  };
  for (const Case& c : {Case{1000, 999}, Case{1, 0}, Case{0, 0}}) {
    auto disk = MemoryDisk(c.sectors);
    uint8_t data[8] = {};
    ExpectGood(disk->Execute(Cdb10(0x25, 0, 0), DataDirection::In, data, sizeof data));
    EXPECT_EQ(GetBe32(data), c.lastLba) << c.sectors;
    EXPECT_EQ(GetBe32(data + 4), 512u);
  }
}

// Three sectors written at LBA 29 just fill a 32-sector disk. They are read back into a
// four-sector buffer, and ReadRaw at byte 30×512 must match the middle written sector.
TEST(EmulatedDisk, WriteThenReadRoundTripsAndCountZeroTransfersNothing) {
  auto disk = MemoryDisk(32);
  std::vector<uint8_t> out(3 * 512);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i ^ 0x5A);
  ExpectGood(disk->Execute(Cdb10(0x2A, 29, 3), DataDirection::Out, out.data(), static_cast<uint32_t>(out.size())));
  std::vector<uint8_t> in(4 * 512, 0xEE);
  ExpectGood(disk->Execute(Cdb10(0x28, 29, 3), DataDirection::In, in.data(), static_cast<uint32_t>(in.size())));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
  EXPECT_EQ(in[3 * 512], 0xEE) << "a longer buffer is filled only for the count";
  std::vector<uint8_t> raw(512);
  ASSERT_TRUE(disk->ReadRaw(30 * 512, raw.data(), raw.size()));
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), out.begin() + 512));

  // With count 0, READ(10) moves no data, so the prefilled byte stays.
  std::fill(in.begin(), in.end(), 0xEE);
  ExpectGood(disk->Execute(Cdb10(0x28, 5, 0), DataDirection::In, in.data(), 512));
  EXPECT_EQ(in[0], 0xEE);
}

// Fault fields by position: command kind, which occurrence of that kind fails, sense key, ASC,
// ASCQ. Here the first write fails with key 4 and the second read with key 3, 0x11/0x05; later
// reads and writes succeed, since each fault fires once.
TEST(EmulatedDisk, InjectedFaultsFailTheNthCommandOfTheirKindOnce) {
  auto disk = MemoryDisk(8);
  disk->InjectFault({InjectedFault::On::Read, 2, 3, 0x11, 0x05});
  disk->InjectFault({InjectedFault::On::Write, 1, 4, 0x44, 0x00});
  uint8_t data[512];
  ExpectGood(disk->Execute(Cdb10(0x28, 0, 1), DataDirection::In, data, 512));
  ExpectSense(disk->Execute(Cdb10(0x2A, 0, 1), DataDirection::Out, data, 512), 4, 0x44);
  ExpectSense(disk->Execute(Cdb10(0x28, 0, 1), DataDirection::In, data, 512), 3, 0x11, 0x05);
  ExpectGood(disk->Execute(Cdb10(0x28, 0, 1), DataDirection::In, data, 512));
  ExpectGood(disk->Execute(Cdb10(0x2A, 0, 1), DataDirection::Out, data, 512));

  // A flush fault counts flushes only: reads and writes in between leave it waiting.
  disk->InjectFault({InjectedFault::On::Flush, 2, 5, 0x20, 0});
  ExpectGood(disk->Execute(Cdb10(0x35, 0, 0), DataDirection::None, nullptr, 0));
  ExpectGood(disk->Execute(Cdb10(0x2A, 0, 1), DataDirection::Out, data, 512));
  ExpectSense(disk->Execute(Cdb10(0x35, 0, 0), DataDirection::None, nullptr, 0), 5, 0x20);
  ExpectGood(disk->Execute(Cdb10(0x35, 0, 0), DataDirection::None, nullptr, 0));

  // ClearFaults drops the pending fault, so the next read is GOOD.
  disk->InjectFault({InjectedFault::On::Read, 1, 3, 0x11, 0});
  disk->ClearFaults();
  ExpectGood(disk->Execute(Cdb10(0x28, 0, 1), DataDirection::In, data, 512));
}

// The READ at LBA 0x01020304 is past the end of 8 sectors and fails, yet it is still recorded with
// its CDB bytes and data length.
TEST(EmulatedDisk, RecordsEveryCommandUntilToldNotTo) {
  auto disk = MemoryDisk(8);
  uint8_t data[1024];
  disk->Execute(Cdb10(0x28, 0x01020304, 2), DataDirection::In, data, 1024);
  disk->Execute(Inquiry(false, 0, 36), DataDirection::In, data, 36);
  auto commands = disk->Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].cdb, Cdb10(0x28, 0x01020304, 2)) << "failing commands are recorded too";
  EXPECT_EQ(commands[0].dataLength, 1024u);
  EXPECT_EQ(commands[1].cdb.size(), 6u);
  disk->ClearCommands();
  disk->SetRecording(false);
  disk->Execute(Cdb10(0x28, 0, 1), DataDirection::In, data, 512);
  EXPECT_TRUE(disk->Commands().empty());
}

// A raw range must lie within the 1024 bytes: 1023+1 fits, 1023+2 does not, an offset of
// UINT64_MAX must not wrap, and a zero-length write at the very end succeeds.
TEST(EmulatedDisk, RawAccessStaysInsideTheDisk) {
  auto disk = MemoryDisk(2);
  uint8_t byte = 0;
  EXPECT_TRUE(disk->ReadRaw(1023, &byte, 1));
  EXPECT_FALSE(disk->ReadRaw(1023, &byte, 2));
  EXPECT_FALSE(disk->ReadRaw(UINT64_MAX, &byte, 1));
  EXPECT_FALSE(disk->WriteRaw(1024, &byte, 1));
  EXPECT_TRUE(disk->WriteRaw(1024, &byte, 0));
  EXPECT_EQ(EmulatedDisk::InMemory(std::vector<uint8_t>(513))->SectorCount(), 2u) << "padded to whole sectors";
}

TEST(EmulatedDiskFile, RoundTripBeyondFourGibibytesOnASparseFile) {
  TempDir dir;
  std::string error;
  const uint64_t sectors = (10ull << 30) / 512;  // 10 GiB
  auto disk = EmulatedDisk::CreateFile(dir.File("big.img"), sectors, error);
  ASSERT_NE(disk, nullptr) << error;
  EXPECT_EQ(disk->SectorCount(), sectors);
  EXPECT_EQ(std::filesystem::file_size(dir.File("big.img")), 10ull << 30);

  // 0x00900000 sectors × 512 is 4,831,838,208 bytes, i.e. 4.5 GiB, above the 32-bit range.
  const uint32_t lba = 0x00900000;  // 4.5 GiB in
  std::vector<uint8_t> out(8 * 512);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + 1);
  ExpectGood(disk->Execute(Cdb10(0x2A, lba, 8), DataDirection::Out, out.data(), static_cast<uint32_t>(out.size())));
  std::vector<uint8_t> in(out.size());
  ExpectGood(disk->Execute(Cdb10(0x28, lba, 8), DataDirection::In, in.data(), static_cast<uint32_t>(in.size())));
  EXPECT_EQ(in, out);

  // The data really sits at LBA × 512 in the file, not at a truncated 32-bit offset.
  std::ifstream file(dir.File("big.img"), std::ios::binary);
  file.seekg(static_cast<std::streamoff>(uint64_t{lba} * 512));
  std::vector<uint8_t> fromFile(out.size());
  file.read(reinterpret_cast<char*>(fromFile.data()), static_cast<std::streamsize>(fromFile.size()));
  EXPECT_EQ(fromFile, out);
  std::vector<uint8_t> low(512);
  // Masking the offset to 32 bits gives 0.5 GiB, which must still be zero; it would hold the data
  // had the offset been truncated.
  ASSERT_TRUE(disk->ReadRaw((uint64_t{lba} * 512) & 0xFFFFFFFFu, low.data(), low.size()));
  EXPECT_EQ(low, std::vector<uint8_t>(512, 0));

  struct stat st {};
  ASSERT_EQ(stat(dir.File("big.img").c_str(), &st), 0);
  // st_blocks counts 512-byte units, so the allocated size must stay below 16 MiB of the 10 GiB.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 16ull << 20) << "the image stays sparse";
}

TEST(EmulatedDiskFile, OpenTakesWholeSectorsAndAnswersLikeABigDriveBeyondTwoTebibytes) {
  TempDir dir;
  std::string error;
  {
    std::ofstream(dir.File("odd.img")) << std::string(1000, 'x');
  }
  auto odd = EmulatedDisk::OpenFile(dir.File("odd.img"), error);
  ASSERT_NE(odd, nullptr) << error;
  // The 1000-byte file counts as one sector; the trailing 488 bytes are not part of the disk.
  EXPECT_EQ(odd->SectorCount(), 1u);
  EXPECT_EQ(odd->Location(), dir.File("odd.img"));

  {
    std::ofstream(dir.File("huge.img")).put('\0');
  }
  std::filesystem::resize_file(dir.File("huge.img"), 3ull << 40);  // 3 TiB, sparse
  auto huge = EmulatedDisk::OpenFile(dir.File("huge.img"), error);
  ASSERT_NE(huge, nullptr) << error;
  EXPECT_EQ(huge->SectorCount(), (3ull << 40) / 512);
  uint8_t data[32];
  ExpectGood(huge->Execute(Cdb10(0x25, 0, 0), DataDirection::In, data, 8));
  // 3 TiB is 6,442,450,944 sectors, more than 32 bits can name, so READ CAPACITY(10) answers
  // 0xFFFFFFFF.
  EXPECT_EQ(GetBe32(data), 0xFFFFFFFFu) << "too large for READ CAPACITY(10)";
  // READ CAPACITY(16): opcode 0x9E, service action 0x10 in byte 1, allocation length 32 in bytes
  // 10–13.
  const std::vector<uint8_t> rc16 = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
  std::memset(data, 0xEE, sizeof data);
  ExpectGood(huge->Execute(rc16, DataDirection::In, data, sizeof data));
  // The eight-byte last LBA is split across two big-endian 32-bit reads.
  EXPECT_EQ((uint64_t{GetBe32(data)} << 32) | GetBe32(data + 4), (3ull << 40) / 512 - 1);
  EXPECT_EQ(GetBe32(data + 8), 512u);
  EXPECT_EQ(data[12], 0);
  // The last LBA READ(10)/WRITE(10) can name is on this disk.
  uint8_t sector[512] = {1};
  ExpectGood(huge->Execute(Cdb10(0x2A, 0xFFFFFFFF, 1), DataDirection::Out, sector, 512));
  uint8_t back[512] = {};
  ExpectGood(huge->Execute(Cdb10(0x28, 0xFFFFFFFF, 1), DataDirection::In, back, 512));
  EXPECT_EQ(back[0], 1);
  // Service action 0x11 under the same opcode must be refused as an invalid field.
  std::vector<uint8_t> otherAction = rc16;
  otherAction[1] = 0x11;
  ExpectSense(huge->Execute(otherAction, DataDirection::In, data, sizeof data), 5, 0x24);
}

TEST(EmulatedDiskFile, SynchronizeCacheFlushesTheImageAndChecksItsRange) {
  TempDir dir;
  std::string error;
  auto disk = EmulatedDisk::CreateFile(dir.File("sync.img"), 64, error);
  ASSERT_NE(disk, nullptr) << error;
  uint8_t sector[512] = {7};
  ExpectGood(disk->Execute(Cdb10(0x2A, 3, 1), DataDirection::Out, sector, 512));
  ExpectGood(disk->Execute(Cdb10(0x35, 0, 0), DataDirection::None, nullptr, 0));
  // Range check: LBA 60 + 4 ends exactly at 64 sectors; 61 + 4 goes one past, and LBA 65 with
  // count 0 is out of range too.
  ExpectGood(disk->Execute(Cdb10(0x35, 60, 4), DataDirection::None, nullptr, 0));
  ExpectSense(disk->Execute(Cdb10(0x35, 61, 4), DataDirection::None, nullptr, 0), 5, 0x21);
  ExpectSense(disk->Execute(Cdb10(0x35, 65, 0), DataDirection::None, nullptr, 0), 5, 0x21);
  const auto commands = disk->Commands();
  // All five commands are recorded, the two refused flushes included.
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[1].cdb, Cdb10(0x35, 0, 0)) << "the flush is in the command record";
  ExpectGood(EmulatedDisk::InMemory(std::vector<uint8_t>(512))->Execute(Cdb10(0x35, 0, 0), DataDirection::None,
                                                                         nullptr, 0));
}

TEST(EmulatedDiskFile, ReadOnlyImageIsAnnouncedBeforeAnyWrite) {
  TempDir dir;
  std::string error;
  ASSERT_NE(EmulatedDisk::CreateFile(dir.File("w.img"), 4, error), nullptr) << error;
  // OpenForWriting must clear a stale notice when it succeeds.
  std::string notice = "stale";
  EXPECT_TRUE(EmulatedDisk::OpenFile(dir.File("w.img"), error)->OpenForWriting(notice));
  EXPECT_TRUE(notice.empty());
  // The fourth argument asks for a read-only open; OpenForWriting then fails and fills the notice
  // naming the image.
  auto readOnly = EmulatedDisk::OpenFile(dir.File("w.img"), error, {}, true);
  ASSERT_NE(readOnly, nullptr) << error;
  EXPECT_FALSE(readOnly->OpenForWriting(notice));
  EXPECT_EQ(notice, "the disk image " + dir.File("w.img") + " could only be opened read-only: nothing can be written to it");
}

TEST(EmulatedDiskFile, OpenAndCreateFailuresAreReported) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(EmulatedDisk::OpenFile(dir.File("missing.img"), error), nullptr);
  EXPECT_NE(error.find("missing.img"), std::string::npos);
  error.clear();
  EXPECT_EQ(EmulatedDisk::OpenFile(dir.path().string(), error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  // One sector over kMaxSectors must fail before any file is created.
  EXPECT_EQ(EmulatedDisk::CreateFile(dir.File("too-big.img"), EmulatedDisk::kMaxSectors + 1, error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("too-big.img")));
  error.clear();
  EXPECT_EQ(EmulatedDisk::CreateFile(dir.File("no/such/dir.img"), 1, error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(EmulatedDiskFile, ReadOnlyImageRefusesWritesWithDataProtect) {
  TempDir dir;
  std::string error;
  ASSERT_NE(EmulatedDisk::CreateFile(dir.File("ro.img"), 4, error), nullptr) << error;
  auto disk = EmulatedDisk::OpenFile(dir.File("ro.img"), error, {}, true);
  ASSERT_NE(disk, nullptr) << error;
  uint8_t data[512] = {};
  // A write to a read-only image gets DATA PROTECT (key 7) with ASC 0x27, while reads still work.
  ExpectSense(disk->Execute(Cdb10(0x2A, 0, 1), DataDirection::Out, data, 512), 7, 0x27);
  ExpectGood(disk->Execute(Cdb10(0x28, 0, 1), DataDirection::In, data, 512));
  EXPECT_FALSE(disk->WriteRaw(0, data, 1));

  // Without write permission the image falls back to read-only by itself (root ignores the mode).
  if (geteuid() != 0) {
    chmod(dir.File("ro.img").c_str(), 0444);
    auto fallback = EmulatedDisk::OpenFile(dir.File("ro.img"), error);
    ASSERT_NE(fallback, nullptr) << error;
    ExpectSense(fallback->Execute(Cdb10(0x2A, 0, 1), DataDirection::Out, data, 512), 7, 0x27);
  }
}

TEST(EmulatedDiskFile, ImageShrunkBehindTheDiskGivesMediumError) {
  TempDir dir;
  std::string error;
  auto disk = EmulatedDisk::CreateFile(dir.File("shrink.img"), 64, error);
  ASSERT_NE(disk, nullptr) << error;
  // The file is cut to 8 sectors while the disk still reports 64: LBA 7 reads fine, but LBA 40,
  // inside the reported capacity yet past the file's end, must give MEDIUM ERROR (key 3, ASC
  // 0x11).
  ASSERT_EQ(truncate(dir.File("shrink.img").c_str(), 8 * 512), 0);
  uint8_t data[512];
  ExpectGood(disk->Execute(Cdb10(0x28, 7, 1), DataDirection::In, data, 512));
  ExpectSense(disk->Execute(Cdb10(0x28, 40, 1), DataDirection::In, data, 512), 3, 0x11);
}

}  // namespace
}  // namespace imgmgr
