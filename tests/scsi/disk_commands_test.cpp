/*
 * Checks the sector, capacity, cache, inquiry and bridge-model commands by the command blocks they
 * send and by how they turn answers and failures into results and messages. DiskCommands runs each
 * test over both transports. Its table holds a sparse emulated disk on two LUNs that records its
 * commands, and a FakeDevice on two LUNs that records calls and returns a set reply and data.
 * ScriptedUi collects message boxes and log notes, so tests can check that a message appears once
 * or never. BridgeModels drives IdentifyModel through a table of EVPD byte patches, each on its
 * own layer and in-memory disk.
 */
#include "scsi/disk_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "scsi/bytes.h"
#include "scsi/emulated_disk.h"
#include "scsi/sense.h"
#include "scsi_fixtures.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace imgmgr {
namespace {

using testing::FakeDevice;
using testing::ScriptedUi;
using testing::ScsiLayerUnderTest;
using testing::TempDir;
using testing::TransportKind;

// LUNs 0 and 1 of this target reach the same emulated disk, so commands on either land in one
// recorded history.
constexpr uint8_t kTarget = 2;
// LUNs 0 and 7 of this target reach the same fake device; LUN 7 shows the top LUN bits of byte 1.
constexpr uint8_t kFakeTarget = 5;
// 0x01100000 sectors of 512 bytes are 9126805504 bytes, so LBAs from 0x00800000 up lie past 4 GiB.
constexpr uint64_t kDiskSectors = 0x01100000;  // 8.5 GiB, sparse

// Builds the text a failed command shows: its name, a blank line, the three codes as two-digit
// hex, a blank line and the sense text. For example, key 5, ASC 0x21, ASCQ 0 gives "Error Code =
// 05h / 21h / 00h" followed by SenseText(5, 0x21, 0).
std::string ExpectedMessage(const char* command, uint8_t key, uint8_t asc, uint8_t ascq) {
  char codes[64];
  std::snprintf(codes, sizeof codes, "\n\nError Code = %02xh / %02xh / %02xh\n\n", key, asc, ascq);
  std::string text = std::string(command) + codes + SenseText(key, asc, ascq);
  return text;
}

// Every test runs over both transports: the commands must not depend on which one is in use.
class DiskCommands : public ::testing::TestWithParam<TransportKind> {
 protected:
  // The table is filled before the layer starts. The READ CAPACITY(16) test keeps the same order
  // when it rebuilds the table: it stops the layer, changes the table, then starts the layer
  // again.
  void SetUp() override {
    std::string error;
    disk = std::shared_ptr<EmulatedDisk>(EmulatedDisk::CreateFile(dir.File("disk.img"), kDiskSectors, error));
    ASSERT_NE(disk, nullptr) << error;
    layer.table.AddAdapter("emulated");
    ASSERT_TRUE(layer.table.Attach(0, kTarget, 0, disk));
    ASSERT_TRUE(layer.table.Attach(0, kTarget, 1, disk));
    ASSERT_TRUE(layer.table.Attach(0, kFakeTarget, 0, fake));
    ASSERT_TRUE(layer.table.Attach(0, kFakeTarget, 7, fake));
    layer.Start();
  }

  TempDir dir;
  ScriptedUi ui;
  // Built from the test parameter, so each test runs once per transport kind.
  ScsiLayerUnderTest layer{GetParam()};
  std::shared_ptr<EmulatedDisk> disk;
  std::shared_ptr<FakeDevice> fake = std::make_shared<FakeDevice>();
};

INSTANTIATE_TEST_SUITE_P(Transports, DiskCommands,
                         ::testing::Values(TransportKind::PassThrough, TransportKind::Aspi),
                         [](const auto& info) { return std::string(testing::TransportName(info.param)); });

// READ(10) holds the LUN in the top three bits of byte 1 (LUN 1 gives 0x20), the LBA big-endian in
// bytes 2 to 5 and the sector count in bytes 7 and 8. Four sectors of 512 bytes make the 2048-byte
// data length.
TEST_P(DiskCommands, ReadSendsRead10WithTheLunInByteOne) {
  struct Case {
    uint8_t lun;
    uint8_t byte1;
  };
  for (const Case& c : {Case{0, 0x00}, Case{1, 0x20}}) {
    SCOPED_TRACE(int{c.lun});
    disk->ClearCommands();
    std::vector<uint8_t> buffer(2048);
    ASSERT_EQ(ReadDiskSector(0, kTarget, c.lun, 512, 0x01020304, 4, buffer.data(), buffer.size(), 1), 0);
    const auto commands = disk->Commands();
    ASSERT_EQ(commands.size(), 1u);
    const std::vector<uint8_t> expected = {0x28, c.byte1, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x04, 0x00};
    EXPECT_EQ(commands[0].cdb, expected);
    EXPECT_EQ(commands[0].dataLength, 2048u);
  }
  // LUN 7 fills the top three bits; the fake device shows the flags reached it as data-in.
  std::vector<uint8_t> buffer(512);
  ReadDiskSector(0, kFakeTarget, 7, 512, 0, 1, buffer.data(), buffer.size(), 0);
  ASSERT_EQ(fake->Calls().size(), 1u);
  EXPECT_EQ(fake->Calls()[0].cdb[1], 0xE0);
  EXPECT_EQ(fake->Calls()[0].direction, DataDirection::In);
  EXPECT_TRUE(ui.boxes.empty());
}

// LBA 0x00A00000 times 512 is 5 GiB. The raw check reads at byte offset (lba + 127) × 512 as a
// 64-bit value, beyond what 32 bits hold, to show that the last written sector landed where its
// LBA says.
TEST_P(DiskCommands, WriteThenReadRoundTripsAboveFourGibibytes) {
  const uint32_t lba = 0x00A00000;  // 5 GiB in
  std::vector<uint8_t> out(128 * 512);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31 + i / 512);
  ASSERT_EQ(WriteDiskSector(0, kTarget, 0, 512, lba, 128, out.data(), out.size()), 0);
  EXPECT_EQ(disk->Commands().back().cdb[0], 0x2A);
  EXPECT_EQ(disk->Commands().back().cdb[1], 0x00);
  EXPECT_EQ(GetBe32(disk->Commands().back().cdb.data() + 2), lba);
  EXPECT_EQ(GetBe16(disk->Commands().back().cdb.data() + 7), 128);

  std::vector<uint8_t> in(out.size(), 0xEE);
  ASSERT_EQ(ReadDiskSector(0, kTarget, 0, 512, lba, 128, in.data(), in.size(), 1), 0);
  EXPECT_EQ(in, out);
  std::vector<uint8_t> raw(512);
  ASSERT_TRUE(disk->ReadRaw(uint64_t{lba + 127} * 512, raw.data(), raw.size()));
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), out.end() - 512));
  EXPECT_TRUE(ui.boxes.empty());
}

// Sector commands grow to what the disk takes, within 64 KiB and 1 MiB; the ASPI-style
// transport carries 64 KiB whatever the disk says, and the disk refuses a larger command.
TEST_P(DiskCommands, CommandSizeFollowsTheDiskWithinItsBounds) {
  // The disk's limit is clamped to between 64 KiB and 1 MiB and divided into 512-byte sectors: 0
  // and 32768 give 128, 262144 gives 512, and 1048576 and 4194304 give 2048. Over the ASPI-style
  // transport every case answers 128.
  const bool aspi = GetParam() == TransportKind::Aspi;
  const struct {
    uint32_t diskBytes;
    uint16_t sectors;
  } cases[] = {{0, 128}, {32768, 128}, {262144, 512}, {1048576, 2048}, {4194304, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diskBytes);
    disk->SetMaxTransferBytes(c.diskBytes);
    EXPECT_EQ(DiskCommandSectors(0, kTarget, 0), aspi ? 128 : c.sectors);
  }
  EXPECT_EQ(DiskCommandSectors(0, 9, 0), 128);  // no device there

  // With a 262144-byte limit, 512 sectors fit exactly. The disk refuses 513, and the write reports
  // that in a box; a read of 512 sectors still succeeds afterwards.
  disk->SetMaxTransferBytes(262144);
  std::vector<uint8_t> data(1024 * 512, 0x6B);
  EXPECT_EQ(WriteDiskSector(0, kTarget, 0, 512, 4096, 512, data.data(), data.size()), 0);
  EXPECT_EQ(WriteDiskSector(0, kTarget, 0, 512, 4096, 513, data.data(), data.size()), -1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ReadDiskSector(0, kTarget, 0, 512, 4096, 512, data.data(), data.size(), 0), 0);
}

// Reading 2 sectors from the last LBA runs past the end, which the emulated disk refuses with key
// 5, ASC 0x21. A failed write shows the same caption and flags.
TEST_P(DiskCommands, FailedReadWithShowErrorShowsTheSenseMessageOnce) {
  std::vector<uint8_t> buffer(1024, 0xEE);
  EXPECT_EQ(ReadDiskSector(0, kTarget, 0, 512, kDiskSectors - 1, 2, buffer.data(), buffer.size(), 1), -1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, ExpectedMessage("ReadDiskSector", 5, 0x21, 0));
  EXPECT_EQ(ui.boxes[0].caption, "Error");
  EXPECT_EQ(ui.boxes[0].flags, 0x10u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0)) << "the read clears its buffer first";

  // The injected read fault carries key 3, ASC 0x11, and the second box shows those codes and the
  // sense text in the ExpectedMessage layout.
  disk->InjectFault({InjectedFault::On::Read, 1, 3, 0x11, 0});
  EXPECT_EQ(ReadDiskSector(0, kTarget, 0, 512, 0, 1, buffer.data(), buffer.size(), 1), -1);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].text, "ReadDiskSector\n\nError Code = 03h / 11h / 00h\n\nUNRECOVERED READ ERROR");
}

// Only a flag of exactly 1 shows a box: 2 and 255 are as silent as 0. The buffer is still cleared
// before each failing read.
TEST_P(DiskCommands, FailedReadIsSilentUnlessTheFlagIsOne) {
  for (uint8_t flag : {uint8_t{0}, uint8_t{2}, uint8_t{255}}) {
    std::vector<uint8_t> buffer(512, 0xEE);
    disk->InjectFault({InjectedFault::On::Read, 1, 3, 0x11, 0});
    EXPECT_EQ(ReadDiskSector(0, kTarget, 0, 512, 0, 1, buffer.data(), buffer.size(), flag), -1);
    EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0));
  }
  EXPECT_TRUE(ui.boxes.empty());
}

// Writes take no flag and show every device failure, including a refusal from the fake device that
// carries no sense.
TEST_P(DiskCommands, FailedWriteAlwaysShowsItsMessage) {
  std::vector<uint8_t> buffer(512, 1);
  disk->InjectFault({InjectedFault::On::Write, 1, 3, 0x0C, 0x02});
  EXPECT_EQ(WriteDiskSector(0, kTarget, 0, 512, 0, 1, buffer.data(), buffer.size()), -1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, ExpectedMessage("WriteDiskSector", 3, 0x0C, 0x02));
  EXPECT_EQ(ui.boxes[0].caption, "Error");
  EXPECT_EQ(ui.boxes[0].flags, 0x10u);
  // Refusals without device sense carry the made-up key: 0xE6 → ILLEGAL REQUEST.
  fake->reply.outcome = DeviceReply::Outcome::Refused;
  EXPECT_EQ(WriteDiskSector(0, kFakeTarget, 0, 512, 0, 1, buffer.data(), buffer.size()), -1);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].text, ExpectedMessage("WriteDiskSector", 5, 0, 0));
}

// Each case is refused before any command reaches the device: a zero count or sector size, a null
// buffer, a buffer smaller than size × count (2047 < 4 × 512), and 0x80000000 × 2, which is 2^32
// and does not fit the 32-bit data length. Unlike a device failure, a refused write shows no box.
TEST_P(DiskCommands, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  std::vector<uint8_t> buffer(4096, 0xEE);
  struct Case {
    const char* what;
    uint32_t sectorSize;
    uint16_t count;
    void* buffer;
    size_t bufferSize;
  };
  const Case cases[] = {
      {"count 0", 512, 0, buffer.data(), buffer.size()},
      {"no buffer", 512, 1, nullptr, 512},
      {"buffer one byte short", 512, 4, buffer.data(), 2047},
      {"sector size 0", 0, 1, buffer.data(), buffer.size()},
      {"size x count beyond the 32-bit data length", 0x80000000, 2, buffer.data(), SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadDiskSector(0, kTarget, 0, c.sectorSize, 0, c.count, c.buffer, c.bufferSize, 1), -1);
    EXPECT_EQ(WriteDiskSector(0, kTarget, 0, c.sectorSize, 0, c.count, c.buffer, c.bufferSize), -1);
  }
  EXPECT_TRUE(disk->Commands().empty());
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0xEE)) << "a refused read leaves the buffer alone";
}

// Adapter 40 and target 9 have no device, and reads with flag 0 stay silent. A write to unattached
// LUN 6 shows a box with codes 0 / 0 / 0. ReadCapacity on an empty address sets both outputs to 0.
TEST_P(DiskCommands, AddressWithoutDeviceFails) {
  std::vector<uint8_t> buffer(512, 0xEE);
  EXPECT_EQ(ReadDiskSector(40, kTarget, 0, 512, 0, 1, buffer.data(), buffer.size(), 0), -1);
  EXPECT_EQ(ReadDiskSector(0, 9, 0, 512, 0, 1, buffer.data(), buffer.size(), 0), -1);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(WriteDiskSector(0, kTarget, 6, 512, 0, 1, buffer.data(), buffer.size()), -1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, ExpectedMessage("WriteDiskSector", 0, 0, 0));
  uint64_t sectors = 7;
  uint32_t blockSize = 7;
  ReadCapacity(31, 0, 0, &sectors, &blockSize);
  EXPECT_EQ(sectors, 0u);
  EXPECT_EQ(blockSize, 0u);
}

// The 8-byte answer holds the last LBA and the block length, both big-endian, and sectors is the
// last LBA plus 1: 0x0009FFFF gives 655360 and 0xFFFFFFFE gives 0xFFFFFFFF. A last LBA of 0,
// however, yields 0 sectors, not 1.
TEST_P(DiskCommands, ReadCapacityConvertsTheLastLba) {
  struct Case {
    std::vector<uint8_t> answer;
    uint64_t sectors;
    uint32_t blockSize;
  };
  const Case cases[] = {
      {{0x00, 0x09, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}, 655360, 512},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, 0, 512},
      {{0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x08, 0x00}, 0xFFFFFFFF, 2048},
  };
  for (const Case& c : cases) {
    fake->dataIn = c.answer;
    uint64_t sectors = 1;
    uint32_t blockSize = 1;
    ReadCapacity(0, kFakeTarget, 7, &sectors, &blockSize);
    EXPECT_EQ(sectors, c.sectors);
    EXPECT_EQ(blockSize, c.blockSize);
  }
  const auto call = fake->Calls().back();
  // READ CAPACITY(10) for LUN 7: opcode 0x25, the LUN in byte 1, and every other byte zero.
  EXPECT_EQ(call.cdb, (std::vector<uint8_t>{0x25, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(call.length, 8u);
  EXPECT_EQ(call.direction, DataDirection::In);
  EXPECT_EQ(fake->Calls().size(), 3u) << "READ CAPACITY(16) only follows a last LBA of 0xFFFFFFFF";

  // Either output may be null; the emulated disk reports its full sector count.
  uint64_t sectors = 0;
  ReadCapacity(0, kTarget, 0, &sectors, nullptr);
  EXPECT_EQ(sectors, kDiskSectors);
  ReadCapacity(0, kTarget, 0, nullptr, nullptr);

  // A check-condition reply zeroes both outputs and shows nothing.
  fake->reply.scsiStatus = kScsiStatusCheckCondition;
  uint32_t blockSize = 9;
  ReadCapacity(0, kFakeTarget, 0, &sectors, &blockSize);
  EXPECT_EQ(sectors, 0u);
  EXPECT_EQ(blockSize, 0u);
  EXPECT_TRUE(ui.boxes.empty());
}

// A disk of 2 TiB or more answers READ CAPACITY(10) with 0xFFFFFFFF; READ CAPACITY(16) then
// gives the size, and the count is what 32-bit LBAs reach.
TEST_P(DiskCommands, ReadCapacitySixteenForDisksBeyondTwoTebibytes) {
  // The count is capped at 2^32: 3 TiB of 512-byte sectors is 3 << 31 sectors, yet it still gives
  // 1 << 32. The block size comes from the (16) answer when one is given, and from the (10)
  // answer, 2048, when (16) is refused.
  struct Case {
    const char* name;
    uint64_t lastLba;  // what READ CAPACITY(16) reports
    uint32_t blockSize;
    bool sixteenFails;
    uint64_t sectors;
    uint32_t expectedBlockSize;
  };
  const Case cases[] = {
      {"exactly 2^32 sectors", 0xFFFFFFFFull, 512, false, 1ull << 32, 512},
      {"3 TiB", (3ull << 31) - 1, 512, false, 1ull << 32, 512},
      {"4096-byte blocks reported by (16)", 0x1FFFFFFFFull, 4096, false, 1ull << 32, 4096},
      {"READ CAPACITY(16) refused: at least 2^32", 0, 0, true, 1ull << 32, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One device answering both commands: (10) with the 8-byte "too large" answer, (16)
    // with its 32-byte answer, told apart by the operation code.
    struct BigDisk : FakeDevice {
      Case c;
      // Calls the base Execute first so the call is recorded, even for the refusal. It then fills
      // a 32-byte answer and copies no more than the requested length.
      DeviceReply Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                          uint32_t length) override {
        FakeDevice::Execute(cdb, direction, data, length);
        std::vector<uint8_t> answer(32, 0);
        if (cdb[0] == 0x25) {
          PutBe32(answer.data(), 0xFFFFFFFF);
          PutBe32(answer.data() + 4, 2048);
        } else if (cdb[0] == 0x9E && !c.sixteenFails) {
          PutBe32(answer.data(), static_cast<uint32_t>(c.lastLba >> 32));
          PutBe32(answer.data() + 4, static_cast<uint32_t>(c.lastLba));
          PutBe32(answer.data() + 8, c.blockSize);
        } else {
          DeviceReply refused;
          refused.scsiStatus = kScsiStatusCheckCondition;
          refused.sense[0] = 0x70;
          refused.sense[2] = 0x05;
          refused.sense[12] = 0x20;
          refused.senseLength = 18;
          return refused;
        }
        std::memcpy(data, answer.data(), std::min<size_t>(length, answer.size()));
        return DeviceReply{};
      }
    };
    auto big = std::make_shared<BigDisk>();
    big->c = c;
    ASSERT_TRUE(layer.table.Attach(0, 20, 0, big));
    uint64_t sectors = 0;
    uint32_t blockSize = 0;
    ReadCapacity(0, 20, 0, &sectors, &blockSize);
    EXPECT_EQ(sectors, c.sectors);
    EXPECT_EQ(blockSize, c.expectedBlockSize);
    const auto calls = big->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // READ CAPACITY(16): opcode 0x9E, service action 0x10 in byte 1, and allocation length 32 in
    // byte 13.
    const std::vector<uint8_t> sixteen = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
    EXPECT_EQ(calls[1].cdb, sixteen);
    EXPECT_EQ(calls[1].length, 32u);
    // Each case attaches its own device at target 20 to a fresh table: the layer is stopped, the
    // table is rebuilt with one empty adapter, and the layer is started again. The disk and fake
    // from SetUp are gone for the rest of this test.
    layer.Stop();
    layer.table.Clear();
    layer.table.AddAdapter("emulated");
    layer.Start();
  }
  EXPECT_TRUE(ui.boxes.empty());
}

// SYNCHRONIZE CACHE(10) with LUN 1 in byte 1 and a zero LBA and block count, which covers the
// whole medium; it moves no data.
TEST_P(DiskCommands, SynchronizeCacheFlushesTheWholeMedium) {
  disk->ClearCommands();
  EXPECT_EQ(SynchronizeCache(0, kTarget, 1), CacheFlush::Done);
  const auto commands = disk->Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].cdb, (std::vector<uint8_t>{0x35, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(commands[0].dataLength, 0u);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.notes.empty());
}

// A device without a write cache refuses the command as unknown: that is no failure, and
// the log says so once per device. Any other answer is a failure with the sense message.
TEST_P(DiskCommands, SynchronizeCacheRefusedAsUnknownIsNotedOnceAndOtherFailuresShown) {
  // The note is kept once per address for the whole process: each transport gets its own.
  const uint8_t target = GetParam() == TransportKind::PassThrough ? 40 : 41;
  // Key 5 with ASC 0x20 is the refusal that counts as an unknown command and is answered
  // NotSupported. The second call adds no second note.
  auto bridge = std::make_shared<FakeDevice>();
  bridge->reply.scsiStatus = kScsiStatusCheckCondition;
  bridge->reply.sense[0] = 0x70;
  bridge->reply.sense[2] = 0x05;
  bridge->reply.sense[12] = 0x20;
  bridge->reply.senseLength = 18;
  ASSERT_TRUE(layer.table.Attach(0, target, 0, bridge));
  EXPECT_EQ(SynchronizeCache(0, target, 0), CacheFlush::NotSupported);
  EXPECT_EQ(SynchronizeCache(0, target, 0), CacheFlush::NotSupported);
  ASSERT_EQ(ui.notes.size(), 1u);
  EXPECT_NE(ui.notes[0].find("0:" + std::to_string(target) + ":0"), std::string::npos) << ui.notes[0];
  EXPECT_TRUE(ui.boxes.empty());

  struct Case {
    const char* name;
    uint8_t key, asc;
    DeviceReply::Outcome outcome;
    uint8_t shownKey;
  };
  // Key 5 with ASC 0x24 differs from the not-supported answer only in the ASC, yet it is a
  // failure. A transport failure, which has no sense, is shown with key 4.
  const Case failures[] = {
      {"invalid field: the command is known", 0x05, 0x24, DeviceReply::Outcome::Completed, 0x05},
      {"write error", 0x03, 0x0C, DeviceReply::Outcome::Completed, 0x03},
      {"transport failure", 0, 0, DeviceReply::Outcome::Failed, 0x04},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    ui.boxes.clear();
    // The reply is reset for each case so that one case's sense bytes do not carry into the next.
    bridge->reply = DeviceReply{};
    bridge->reply.outcome = c.outcome;
    if (c.outcome == DeviceReply::Outcome::Completed) {
      bridge->reply.scsiStatus = kScsiStatusCheckCondition;
      bridge->reply.sense[0] = 0x70;
      bridge->reply.sense[2] = c.key;
      bridge->reply.sense[12] = c.asc;
      bridge->reply.senseLength = 18;
    } else {
      bridge->reply.osError = EIO;
      bridge->reply.reason = "operating system: Input/output error (EIO)";
    }
    EXPECT_EQ(SynchronizeCache(0, target, 0), CacheFlush::Failed);
    ASSERT_EQ(ui.boxes.size(), 1u);
    // rfind at position 0 checks that the text starts with the expected message, which leaves room
    // for a reason after it.
    EXPECT_EQ(ui.boxes[0].text.rfind(ExpectedMessage("SynchronizeCache", c.shownKey, c.asc, 0), 0), 0u)
        << ui.boxes[0].text;
  }
  // Boxes are cleared at the start of each case, so box 0 here belongs to the last case, the
  // transport failure.
  EXPECT_NE(ui.boxes[0].text.find("\n\n(operating system: Input/output error (EIO))"), std::string::npos)
      << "a transport failure says why beside the sense text";
  // None of the failures added a note; the one from the refused command is still the only one.
  EXPECT_EQ(ui.notes.size(), 1u);
}

// INQUIRY with LUN 1 in byte 1 and allocation length 248. The texts keep their space padding at
// widths of 8, 16 and 4 bytes, and a device that names no bridge leaves bridgeName as it was.
TEST_P(DiskCommands, InquiryReadsTheStandardTexts) {
  InquiryResult result;
  result.bridgeName = "kept";
  InquiryDevice(0, kTarget, 1, result);
  EXPECT_EQ(result.type, 0);
  EXPECT_EQ(result.removable, 0);
  EXPECT_EQ(result.modelCode, 0);
  EXPECT_EQ(result.vendor, "IMGMGR  ");
  EXPECT_EQ(result.product, "EMULATED DISK   ");
  EXPECT_EQ(result.revision, "1.0 ");
  EXPECT_EQ(result.bridgeName, "kept");
  EXPECT_EQ(disk->Commands().back().cdb, (std::vector<uint8_t>{0x12, 0x20, 0, 0, 248, 0}));
  EXPECT_EQ(disk->Commands().back().dataLength, 248u);
}

// A known board code at byte 44 sets modelCode and takes bridgeName as the 12 bytes from 44.
// Vendor, product and revision are then read at 56, 64 and 80 instead of their standard places.
TEST_P(DiskCommands, InquiryRecognisesTheFirstBridgeBoard) {
  EmulatedIdentity identity;
  identity.standardBytes = {{44, "QX10ZRA2B   "}, {56, "TALVEN  "}, {64, "IDE BRIDGE DISK "}, {80, "2.10"}};
  disk->SetIdentity(identity);
  InquiryResult result;
  InquiryDevice(0, kTarget, 0, result);
  EXPECT_EQ(result.modelCode, 2);
  EXPECT_EQ(result.bridgeName, "QX10ZRA2B   ");
  EXPECT_EQ(result.vendor, "TALVEN  ");
  EXPECT_EQ(result.product, "IDE BRIDGE DISK ");
  EXPECT_EQ(result.revision, "2.10");

  // Only the first board is known to the standard inquiry; texts then come from the standard places.
  identity.standardBytes = {{44, "QX60ZRA8B"}, {56, "TALVEN  "}};
  disk->SetIdentity(identity);
  InquiryDevice(0, kTarget, 0, result);
  EXPECT_EQ(result.modelCode, 0);
  EXPECT_EQ(result.vendor, "IMGMGR  ");
}

// The low five bits of byte 0 give the type (0xE5 gives 5), and bit 7 of byte 1 sets removable. A
// NUL ends a text, so the vendor is "AB", and an all-zero revision becomes empty.
TEST_P(DiskCommands, InquiryTypeRemovableAndNulInTexts) {
  fake->dataIn.assign(96, 0);
  fake->dataIn[0] = 0xE5;  // qualifier bits set, type 5
  fake->dataIn[1] = 0x80;
  std::memcpy(fake->dataIn.data() + 8, "AB\0DEFGH", 8);
  std::memcpy(fake->dataIn.data() + 16, "CD-ROM DRIVE XYZ", 16);
  InquiryResult result;
  InquiryDevice(0, kFakeTarget, 0, result);
  EXPECT_EQ(result.type, 5);
  EXPECT_EQ(result.removable, 1);
  EXPECT_EQ(result.vendor, "AB");
  EXPECT_EQ(result.product, "CD-ROM DRIVE XYZ");
  EXPECT_EQ(result.revision, "");
}

// Target 40 has no device: type becomes -1 and removable, modelCode and vendor are reset, while
// product, revision and bridgeName keep what they held.
TEST_P(DiskCommands, InquiryOfASilentDeviceMarksItMissing) {
  InquiryResult result;
  result.type = 0;
  result.removable = 1;
  result.modelCode = 3;
  result.vendor = "old";
  result.product = "old product";
  result.revision = "old";
  result.bridgeName = "old bridge";
  InquiryDevice(0, 40, 0, result);
  EXPECT_EQ(result.type, -1);
  EXPECT_EQ(result.removable, 0);
  EXPECT_EQ(result.modelCode, 0);
  EXPECT_EQ(result.vendor, "");
  EXPECT_EQ(result.product, "old product");
  EXPECT_EQ(result.revision, "old");
  EXPECT_EQ(result.bridgeName, "old bridge");
}

// ---- Bridge model identification ----

struct ModelCase {
  // Each patch places text at an EVPD byte offset; a third value, where given, limits it to that
  // one page. model and name are what IdentifyModel must leave behind.
  const char* what;
  std::vector<EmulatedIdentity::Patch> patches;
  int model;
  const char* name;  // nullptr: the name is left as it was
};

// "QX10-RA1B-ABCDEF" at 44 puts board QX10 at 44 and variant RA1B at 49, which gives model 1 and a
// 12-byte name. With "QX70-XXXX-ABCD" at 44 and "QX70RB2B" at 56, only the row for 44 applies and
// no variant matches, so the 14-byte name runs into the bytes at 56: "QX70-XXXX-ABQX". When no
// page matches, the name follows the last page read, so a board on page 0x83 alone leaves the name
// untouched.
class BridgeModels : public ::testing::TestWithParam<ModelCase> {};

// model starts at -5, so the test sees it written even when the answer is 0. The name starts as
// "untouched" to tell a name left alone from one that was set.
TEST_P(BridgeModels, IdentifyModelAppliesTheTable) {
  TempDir dir;
  ScriptedUi ui;
  ScsiLayerUnderTest layer;
  layer.table.AddAdapter("emulated");
  EmulatedIdentity identity;
  identity.evpdBytes = GetParam().patches;
  auto disk = std::shared_ptr<EmulatedDisk>(EmulatedDisk::InMemory(std::vector<uint8_t>(512), identity));
  ASSERT_TRUE(layer.table.Attach(0, 0, 0, disk));
  layer.Start();
  int model = -5;
  std::string name = "untouched";
  IdentifyModel(0, 0, 0, model, name);
  EXPECT_EQ(model, GetParam().model);
  EXPECT_EQ(name, GetParam().name ? GetParam().name : "untouched");
}

// Offsets: board code at 44 (or 56, 24), variants at 49 (48, 60, 28, 29).
const ModelCase kModelCases[] = {
    {"QX10 RA1B", {{44, "QX10-RA1B-ABCDEF"}}, 1, "QX10-RA1B-AB"},
    {"QX10 RA2B", {{44, "QX10-RA2B-ABCDEF"}}, 2, "QX10-RA2B-AB"},
    {"QX10 RA3B", {{44, "QX10-RA3B-ABCDEF"}}, 3, "QX10-RA3B-AB"},
    {"QX20 RA4B", {{44, "QX20-RA4B-ABCDEF"}}, 10, "QX20-RA4B-ABCD"},
    {"QX30 RA5B", {{44, "QX30-RA5B-ABCDEF"}}, 11, "QX30-RA5B-ABCD"},
    {"QX40 RA6", {{44, "QX40-RA6X-ABCDEF"}}, 4, "QX40-RA6X-AB"},
    {"QX50 RA1B", {{44, "QX50-RA1B-ABXDEF"}}, 5, "QX50-RA1B-ABXD"},
    {"QX50 RA1B with A at 56", {{44, "QX50-RA1B-ABAD"}}, 21, "QX50-RA1B-ABAD"},
    {"QX50 RA1B with C at 56", {{44, "QX50-RA1B-ABCD"}}, 22, "QX50-RA1B-ABCD"},
    {"QX50 RA7B ignores byte 56", {{44, "QX50-RA7B-ABAD"}}, 5, "QX50-RA7B-ABAD"},
    {"QX60 RA1B", {{44, "QX60-RA1B-ABCDEF"}}, 6, "QX60-RA1B-ABCD"},
    {"QX60 RA8B", {{44, "QX60-RA8B-V1.2Z"}}, 20, "QX60-RA8B-V1.2"},
    {"QX70 RB2B at 48", {{44, "QX70RB2B-ABCDEF"}}, 7, "QX70RB2B-ABCDE"},
    {"QX70 'RB3 ' at 48", {{44, "QX70RB3 -ABCDEF"}}, 7, "QX70RB3 -ABCDE"},
    {"QX70 RA9B", {{44, "QX70-RA9B-ABCDEF"}}, 8, "QX70-RA9B-ABCD"},
    {"QX70 RB1B", {{44, "QX70-RB1B-ABCDEF"}}, 9, "QX70-RB1B-ABCD"},
    {"QX70 at 56 with RB4B at 60", {{24, "NAME-AT-24-XYZ"}, {56, "QX70RB4B"}}, 7, "NAME-AT-24-X"},
    {"QX70 at 56 with 'RB3 ' at 60", {{24, "NAME-AT-24-XYZ"}, {56, "QX70RB3 "}}, 7, "NAME-AT-24-X"},
    {"QX70 at 24 with RB2B at 28", {{24, "QX70RB2B-XYZW"}}, 7, "QX70RB2B-XYZ"},
    {"QX70 at 24 with RB4B at 28", {{24, "QX70RB4B-XYZW"}}, 7, "QX70RB4B-XYZ"},
    {"QX70 at 24 with RA9B at 29 names 13 bytes", {{24, "QX70-RA9B-XYZW"}}, 8, "QX70-RA9B-XYZ"},
    {"QX70 at 24 and 56: the row for 56 wins", {{24, "QX70-RA9B-XYZW"}, {56, "QX70RB2B"}}, 7, "QX70-RA9B-XY"},
    {"QX70 at 44 and 56: only the row for 44", {{44, "QX70-XXXX-ABCD"}, {56, "QX70RB2B"}}, 0, "QX70-XXXX-ABQX"},
    {"QX70 at 44 excludes the row for 24", {{24, "QX70RB2B"}, {44, "QX70-XXXX-ABCD"}}, 0, "QX70-XXXX-ABCD"},
    {"board without variant still names", {{44, "QX60-RZZB-ABCDEF"}}, 0, "QX60-RZZB-ABCD"},
    {"a NUL ends the name", {{44, "QX20"}}, 0, "QX20"},
    {"variant without board", {{49, "RA8B"}}, 0, nullptr},
    {"unknown board", {{44, "QX99-RA1B-ABCDEF"}}, 0, nullptr},
    {"variant on the last page only", {{44, "QX60-RZZB-ABCDEF"}, {49, "RA8B", 0xC3}}, 20, "QX60-RA8B-ABCD"},
    {"board on the first page only: no name", {{44, "QX60-RZZB-ABCDEF", 0x83}}, 0, nullptr},
    {"board and variant on the middle page", {{44, "QX20-RA4B-ABCDEF", 0x50}}, 10, "QX20-RA4B-ABCD"},
};

// Parameter names may hold only letters, digits and underscores, so every other character of the
// description becomes '_'.
INSTANTIATE_TEST_SUITE_P(Table, BridgeModels, ::testing::ValuesIn(kModelCases), [](const auto& info) {
  std::string name = info.param.what;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// The EVPD INQUIRY sets bit 0 of byte 1 beside the LUN bits (LUN 1 gives 0x21) and asks for pages
// 0x83, 0x50 and 0xC3 in turn, 248 bytes each. A board without a variant matches on none of them,
// so all three are read and model stays 0.
TEST_P(DiskCommands, IdentifyModelTriesThePagesInOrderAndStopsAtAMatch) {
  EmulatedIdentity identity;
  identity.evpdBytes = {{44, "QX60-RZZB-ABCDEF"}};
  disk->SetIdentity(identity);
  disk->ClearCommands();
  int model = 0;
  std::string name;
  IdentifyModel(0, kTarget, 1, model, name);
  auto commands = disk->Commands();
  ASSERT_EQ(commands.size(), 3u);
  const uint8_t pages[] = {0x83, 0x50, 0xC3};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(commands[i].cdb, (std::vector<uint8_t>{0x12, 0x21, pages[i], 0, 248, 0}));
    EXPECT_EQ(commands[i].dataLength, 248u);
  }
  EXPECT_EQ(model, 0);
  EXPECT_EQ(name, "QX60-RZZB-ABCD");

  // A match on page 0x83 ends the search after a single command.
  identity.evpdBytes = {{44, "QX60-RA8B-ABCDEF"}};
  disk->SetIdentity(identity);
  disk->ClearCommands();
  IdentifyModel(0, kTarget, 0, model, name);
  EXPECT_EQ(model, 20);
  EXPECT_EQ(disk->Commands().size(), 1u);

  // An absent device sets model to 0, keeps the name and shows no box.
  name = "kept";
  IdentifyModel(0, 40, 0, model, name);
  EXPECT_EQ(model, 0);
  EXPECT_EQ(name, "kept");
  EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace
}  // namespace imgmgr
