/*
 * Exercises the SCSI layer through request blocks. A DeviceTable holds devices by adapter, target
 * and LUN. ScsiLayerUnderTest builds a transport over the table and makes it active, and SendSrb,
 * WaitSrb, SrbPending, HostAdapterCount and HostAdapterName go to that active transport. The
 * pass-through transport answers inside SendSrb; the ASPI-style transport returns pending and
 * completes blocks on a worker, so its tests wait with WaitSrb, poll SrbPending or gate the fake
 * device. FakeDevice records every call, which shows when a request never reached the device.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "scsi/bytes.h"
#include "scsi/emulated_disk.h"
#include "scsi/request_block.h"
#include "scsi/scsi_layer.h"
#include "scsi/transport.h"
#include "scsi_fixtures.h"

namespace imgmgr {
namespace {

using testing::FakeDevice;
using testing::ScsiLayerUnderTest;
using testing::TransportKind;

// Shared so the table and the test both hold the device and the test can read its calls
// afterwards.
std::shared_ptr<FakeDevice> Fake() { return std::make_shared<FakeDevice>(); }

// ---- Device table ----

TEST(DeviceTable, RefusesAddressesOutsideItsRange) {
  DeviceTable table;
  ASSERT_EQ(table.AddAdapter("a0"), 0);
  ASSERT_EQ(table.AddAdapter("a1"), 1);
  struct Case {
    int adapter, target, lun;
  };
  // The cases pin adapters 0..31 and only those added (2 was never added), targets 0..127 and LUNs
  // 0..7; a null device is refused as well.
  for (const Case& c : {Case{-1, 0, 0}, Case{32, 0, 0}, Case{2, 0, 0}, Case{0, -1, 0}, Case{0, 128, 0},
                        Case{0, 0, -1}, Case{0, 0, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.adapter << "/" << c.target << "/" << c.lun);
    EXPECT_FALSE(table.Attach(c.adapter, c.target, c.lun, Fake()));
    EXPECT_EQ(table.Find(c.adapter, c.target, c.lun), nullptr);
  }
  EXPECT_FALSE(table.Attach(0, 0, 0, nullptr));
}

TEST(DeviceTable, FindsEachDeviceAtItsOwnAddressOnly) {
  DeviceTable table;
  table.AddAdapter("a0");
  table.AddAdapter("a1");
  auto first = Fake();
  auto second = Fake();
  ASSERT_TRUE(table.Attach(0, 127, 7, first));
  ASSERT_TRUE(table.Attach(1, 3, 0, second));
  EXPECT_FALSE(table.Attach(1, 3, 0, Fake())) << "an address holds one device";
  EXPECT_EQ(table.Find(0, 127, 7), first.get());
  EXPECT_EQ(table.Find(1, 3, 0), second.get());
  EXPECT_EQ(table.Find(0, 3, 0), nullptr);
  EXPECT_EQ(table.Find(1, 3, 1), nullptr);
  // Clear drops the adapters along with the devices.
  table.Clear();
  EXPECT_EQ(table.AdapterCount(), 0);
  EXPECT_EQ(table.Find(0, 127, 7), nullptr);
}

TEST(DeviceTable, HoldsAtMost32Adapters) {
  DeviceTable table;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(table.AddAdapter("a" + std::to_string(i)), i);
  // A 33rd adapter gets -1 and leaves the count at 32; names outside 0..31 read as empty.
  EXPECT_EQ(table.AddAdapter("one too many"), -1);
  EXPECT_EQ(table.AdapterCount(), 32);
  EXPECT_EQ(table.AdapterName(31), "a31");
  EXPECT_EQ(table.AdapterName(32), "");
  EXPECT_EQ(table.AdapterName(-1), "");
}

// ---- Pass-through status mapping ----

class PassThroughTest : public ::testing::Test {
 protected:
  // Adapter 0, target 3, LUN 0 is the only address holding a device, which the address tests below
  // rely on.
  void SetUp() override {
    layer.table.AddAdapter("sg");
    ASSERT_TRUE(layer.table.Attach(0, 3, 0, device));
    layer.Start();
  }

  // A 10-byte READ into `data`, with the sense area filled with a marker so that what the
  // transport writes (and what it leaves) shows.
  void PrepareRead(uint8_t adapter = 0, uint8_t target = 3) {
    // The last argument is the CDB length, 10 here, which the fake sees as cdb.size().
    block.PrepareExecute(adapter, target, 0, srb::kDataIn, data, sizeof data, 10);
    block.Cdb()[0] = 0x28;
    std::memset(block.Sense(), 0xAA, srb::kSenseCapacity);
  }

  ScsiLayerUnderTest layer;
  std::shared_ptr<FakeDevice> device = Fake();
  RequestBlock block;
  uint8_t data[512] = {};
};

TEST_F(PassThroughTest, GoodStatusCompletesWithStatus1AndPassesDirectionAndData) {
  device->dataIn = {1, 2, 3};
  PrepareRead();
  EXPECT_EQ(SendSrb(block), srb::kCompleted);
  EXPECT_EQ(block.Status(), srb::kCompleted);
  EXPECT_EQ(block.TargetStatus(), 0);
  // The host status byte in the block stays 0 on success.
  EXPECT_EQ(block.bytes[srb::kHostStatusOffset], 0);
  EXPECT_EQ(data[2], 3);
  ASSERT_EQ(device->Calls().size(), 1u);
  EXPECT_EQ(device->Calls()[0].direction, DataDirection::In);
  EXPECT_EQ(device->Calls()[0].length, 512u);
  EXPECT_EQ(device->Calls()[0].cdb.size(), 10u);

  struct Case {
    uint8_t flags;
    uint32_t length;
    DataDirection expected;
  };
  // Per these cases, a flag of 0 with data counts as out, and a zero length gives None even with
  // the data-in flag.
  for (const Case& c : {Case{srb::kDataOut, 512, DataDirection::Out}, Case{0, 512, DataDirection::Out},
                        Case{srb::kDataIn, 0, DataDirection::None}}) {
    block.PrepareExecute(0, 3, 0, c.flags, data, c.length, 6);
    EXPECT_EQ(SendSrb(block), srb::kCompleted);
    EXPECT_EQ(device->Calls().back().direction, c.expected);
    EXPECT_EQ(device->Calls().back().cdb.size(), 6u);
  }
}

TEST_F(PassThroughTest, CheckConditionCopiesTheAskedNumberOfSenseBytes) {
  device->reply.scsiStatus = kScsiStatusCheckCondition;
  // The fake's sense reads 0x70, 0x71, ...; only srb::kSenseLength bytes reach the block although
  // 18 were reported.
  for (size_t i = 0; i < device->reply.sense.size(); ++i) device->reply.sense[i] = static_cast<uint8_t>(0x70 + i);
  device->reply.senseLength = 18;
  PrepareRead();
  EXPECT_EQ(SendSrb(block), srb::kError);
  EXPECT_EQ(block.TargetStatus(), 2);
  for (size_t i = 0; i < srb::kSenseLength; ++i) EXPECT_EQ(block.Sense()[i], 0x70 + i) << i;
  EXPECT_EQ(block.Sense()[14], 0xAA) << "only the 14 asked-for sense bytes are written";
  EXPECT_EQ(block.Sense()[15], 0xAA);
}

// A status other than good or check condition fails the block with that status and writes no
// sense.
TEST_F(PassThroughTest, OtherDeviceStatusIsAnErrorWithoutSense) {
  device->reply.scsiStatus = 0x08;  // BUSY
  PrepareRead();
  EXPECT_EQ(SendSrb(block), srb::kError);
  EXPECT_EQ(block.TargetStatus(), 0x08);
  EXPECT_EQ(block.Sense()[0], 0xAA);
}

TEST_F(PassThroughTest, OperatingSystemRefusalsMakeTheirOwnSense) {
  struct Case {
    DeviceReply::Outcome outcome;
    uint8_t status;
    uint8_t key;
  };
  // Refused becomes kRefused with key 5, Failed becomes kError with key 4; the transport writes a
  // fresh fixed header with ASC/ASCQ 0 and ignores the device's 0x55 bytes.
  for (const Case& c : {Case{DeviceReply::Outcome::Refused, srb::kRefused, 5},
                        Case{DeviceReply::Outcome::Failed, srb::kError, 4}}) {
    device->reply = DeviceReply{};
    device->reply.outcome = c.outcome;
    device->reply.sense.fill(0x55);  // a refused request has no device sense to copy
    PrepareRead();
    EXPECT_EQ(SendSrb(block), c.status);
    EXPECT_EQ(block.Status(), c.status);
    EXPECT_EQ(block.Sense()[0], 0x70);
    EXPECT_EQ(block.Sense()[2], c.key);
    for (size_t i : {1u, 3u, 7u, 12u, 13u}) EXPECT_EQ(block.Sense()[i], 0) << i;
    EXPECT_EQ(block.Sense()[14], 0xAA) << "the made sense covers the sense length only";
  }
}

TEST_F(PassThroughTest, AddressWithoutDeviceGives0x82) {
  // Adapters 5, 40 and 255 lie past the single one added, and target 4 below has no device; none
  // of these reaches the fake.
  for (uint8_t adapter : {uint8_t{5}, uint8_t{40}, uint8_t{255}}) {
    PrepareRead(adapter, 3);
    EXPECT_EQ(SendSrb(block), srb::kNoDevice) << int{adapter};
  }
  PrepareRead(0, 4);
  EXPECT_EQ(SendSrb(block), srb::kNoDevice);
  EXPECT_TRUE(device->Calls().empty());
}

TEST_F(PassThroughTest, TransferWithoutBufferIsRefusedBeforeTheDevice) {
  // A transfer with a null buffer is refused with key-5 sense before the device sees it.
  block.PrepareExecute(0, 3, 0, srb::kDataIn, nullptr, 512, 10);
  EXPECT_EQ(SendSrb(block), srb::kRefused);
  EXPECT_EQ(block.Sense()[2], 5);
  EXPECT_TRUE(device->Calls().empty());
}

TEST_F(PassThroughTest, AbortDoesNothingAndUnknownCommandsFail) {
  PrepareRead();
  // Abort answers pending and sends nothing; 7 is not a known command code and gives error.
  block.bytes[srb::kCommandOffset] = srb::kAbort;
  EXPECT_EQ(SendSrb(block), srb::kPending);
  EXPECT_EQ(block.Status(), srb::kPending);
  block.bytes[srb::kCommandOffset] = 7;
  EXPECT_EQ(SendSrb(block), srb::kError);
  EXPECT_TRUE(device->Calls().empty());
}

TEST(PassThroughFromEmulatedDisk, CheckConditionSurfacesWithItsSense) {
  ScsiLayerUnderTest layer;
  layer.table.AddAdapter("emulated");
  auto disk = std::shared_ptr<EmulatedDisk>(EmulatedDisk::InMemory(std::vector<uint8_t>(16 * 512)));
  ASSERT_TRUE(layer.table.Attach(0, 0, 0, disk));
  layer.Start();
  uint8_t data[1024];
  RequestBlock block;

  struct Case {
    uint32_t lba;
    bool injectFault;
    uint8_t key, asc, ascq;
  };
  // Case one reads LBAs 15 and 16 of a 16-sector disk and so runs off its end (key 5, ASC 0x21);
  // case two injects a read fault reported with key 3 and 0x11/0x04.
  for (const Case& c : {Case{15, false, 5, 0x21, 0}, Case{0, true, 3, 0x11, 0x04}}) {
    if (c.injectFault) disk->InjectFault({InjectedFault::On::Read, 1, 3, 0x11, 0x04});
    block.PrepareExecute(0, 0, 0, srb::kDataIn, data, sizeof data, 10);
    block.Cdb()[0] = 0x28;
    // CDB bytes 2..5 hold the big-endian LBA and 7..8 the block count: 2 blocks of 512 fill the
    // 1024-byte buffer.
    PutBe32(block.Cdb() + 2, c.lba);
    PutBe16(block.Cdb() + 7, 2);
    EXPECT_EQ(SendSrb(block), srb::kError);
    EXPECT_EQ(block.TargetStatus(), kScsiStatusCheckCondition);
    EXPECT_EQ(block.Sense()[0], 0x70);
    EXPECT_EQ(block.Sense()[2], c.key);
    // Additional length 10 marks the 18-byte fixed form.
    EXPECT_EQ(block.Sense()[7], 10);
    EXPECT_EQ(block.Sense()[12], c.asc);
    EXPECT_EQ(block.Sense()[13], c.ascq);
  }
}

// ---- Host adapter inquiry ----

TEST(HostAdapterInquiry, EmulationFillsTheAspiLayout) {
  ScsiLayerUnderTest layer;
  layer.table.AddAdapter("first");
  layer.table.AddAdapter("a-driver-name-longer-than-16");
  layer.table.AddAdapter("third");
  layer.Start();

  HostAdapterInquiryBlock block;
  // Filled with 0xEE so that any byte the inquiry leaves unwritten shows.
  block.bytes.fill(0xEE);
  block.bytes[srb::kCommandOffset] = srb::kHostAdapterInquiry;
  block.bytes[srb::kAdapterOffset] = 1;
  EXPECT_EQ(SendSrb(block), srb::kCompleted);
  const uint8_t* p = block.bytes.data();
  EXPECT_EQ(p[8], 3) << "adapter count";
  EXPECT_EQ(p[9], 7) << "own SCSI id";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 10), 16), std::string("ASPI for WIN32\0\0", 16));
  // Adapter 1's name is cut at 16 bytes with no terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 26), 16), "a-driver-name-lo");
  EXPECT_EQ(GetLe16(p + 42), 7) << "alignment mask";
  EXPECT_EQ(p[44], 0) << "residual support";
  EXPECT_EQ(p[45], 8) << "maximum targets";
  // 0x40000 = 262144 bytes, whatever the table holds.
  EXPECT_EQ(GetLe32(p + 46), 0x40000u) << "maximum transfer";
  for (size_t i = 50; i < 58; ++i) EXPECT_EQ(p[i], 0) << i;

  // An adapter the system does not know still answers, with an empty name.
  block.bytes.fill(0);
  block.bytes[srb::kAdapterOffset] = 9;
  EXPECT_EQ(SendSrb(block), srb::kCompleted);
  EXPECT_EQ(p[26], 0);
  // The unknown adapter still gets the manager name.
  EXPECT_EQ(p[10], 'A');
}

TEST(HostAdapterInquiry, CountAndNamesThroughTheLayer) {
  for (TransportKind kind : {TransportKind::PassThrough, TransportKind::Aspi}) {
    SCOPED_TRACE(testing::TransportName(kind));
    ScsiLayerUnderTest layer(kind);
    // Names are cut to 16 characters and end at the first byte outside printable ASCII: 0x80 and
    // 0x1F cut there, and a name starting with a UTF-8 byte comes out empty.
    layer.table.AddAdapter("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    layer.table.AddAdapter("ab\x80z");
    layer.table.AddAdapter("ctl\x1Fz");
    layer.table.AddAdapter("\xC3\xA9t\xC3\xA9");
    layer.table.AddAdapter("qla2xxx");
    layer.Start();
    EXPECT_EQ(HostAdapterCount(), 5);
    EXPECT_EQ(HostAdapterName(0), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(HostAdapterName(1), "ab");
    EXPECT_EQ(HostAdapterName(2), "ctl");
    EXPECT_EQ(HostAdapterName(3), "");
    EXPECT_EQ(HostAdapterName(4), "qla2xxx");
    EXPECT_EQ(HostAdapterName(5), "");
    EXPECT_EQ(HostAdapterName(-1), "");
    EXPECT_EQ(HostAdapterName(40), "");
  }
}

// A transport whose host adapter inquiry ends in failure.
class FailingInquiryTransport : public Transport {
 public:
  uint8_t Send(RequestBlock& block) override {
    block.SetStatus(srb::kError);
    return srb::kError;
  }
  uint8_t Send(HostAdapterInquiryBlock& block) override {
    block.bytes[srb::kInquiryAdapterCountOffset] = 4;
    block.SetStatus(srb::kError);
    return srb::kError;
  }
  ScsiDevice* DeviceAt(int, int, int) const override { return nullptr; }
};

TEST(HostAdapterInquiry, CountIsZeroWhenTheInquiryFails) {
  // With no active transport, the count is 0, names are empty and SendSrb answers kNoDevice.
  SetActiveTransport(nullptr);
  EXPECT_EQ(HostAdapterCount(), 0);
  EXPECT_EQ(HostAdapterName(0), "");
  RequestBlock block;
  block.PrepareExecute(0, 0, 0, srb::kDataIn, nullptr, 0, 6);
  EXPECT_EQ(SendSrb(block), srb::kNoDevice) << "no transport, no device";
  EXPECT_EQ(block.Status(), srb::kNoDevice);

  FailingInquiryTransport failing;
  SetActiveTransport(&failing);
  EXPECT_EQ(HostAdapterCount(), 0);
  SetActiveTransport(nullptr);
}

// ---- Asynchronous transport ----

TEST(AspiTransport, BlockIsPendingUntilTheWorkerCompletesIt) {
  ScsiLayerUnderTest layer(TransportKind::Aspi);
  layer.table.AddAdapter("aspi");
  auto device = Fake();
  // Gated, the worker's Execute waits for Release, so the block can be seen pending while its
  // command is inside the device.
  device->gated = true;
  device->dataIn = {9, 8, 7, 6};
  ASSERT_TRUE(layer.table.Attach(0, 1, 0, device));
  layer.Start();

  uint8_t data[4] = {};
  RequestBlock block;
  block.PrepareExecute(0, 1, 0, srb::kDataIn, data, sizeof data, 6);
  EXPECT_EQ(SendSrb(block), srb::kPending);
  // Only once the worker is inside Execute does a pending status show that completion waits on the
  // device.
  device->WaitUntilEntered();
  EXPECT_EQ(block.Status(), srb::kPending) << "the device has not answered yet";
  EXPECT_TRUE(SrbPending(block));
  device->Release();
  while (SrbPending(block)) std::this_thread::yield();
  EXPECT_EQ(block.Status(), srb::kCompleted);
  EXPECT_EQ(data[0], 9);
  EXPECT_EQ(data[3], 6);
}

TEST(AspiTransport, WaitSrbReturnsWithTheFinalStatus) {
  ScsiLayerUnderTest layer(TransportKind::Aspi);
  layer.table.AddAdapter("aspi");
  auto disk = std::shared_ptr<EmulatedDisk>(EmulatedDisk::InMemory(std::vector<uint8_t>(8 * 512)));
  disk->SetRecording(false);
  ASSERT_TRUE(layer.table.Attach(0, 0, 0, disk));
  layer.Start();
  uint8_t data[512];
  RequestBlock block;
  // Many rounds of good and failing commands: the status must never be seen before the
  // sense bytes and the data it vouches for.
  for (int round = 0; round < 400; ++round) {
    // Odd rounds read LBA 8 of an 8-sector disk, past its end, to fail with key 5 ASC 0x21; even
    // rounds read LBA 0, rewritten each round with the round number so stale data shows.
    const bool fail = round % 2 == 1;
    ASSERT_TRUE(disk->WriteRaw(0, std::vector<uint8_t>(512, static_cast<uint8_t>(round)).data(), 512));
    block.PrepareExecute(0, 0, 0, srb::kDataIn, data, sizeof data, 10);
    block.Cdb()[0] = 0x28;
    PutBe32(block.Cdb() + 2, fail ? 8 : 0);
    PutBe16(block.Cdb() + 7, 1);
    WaitSrb(block);
    if (fail) {
      ASSERT_EQ(block.Status(), srb::kError) << round;
      ASSERT_EQ(block.TargetStatus(), 2);
      ASSERT_EQ(block.Sense()[2], 5);
      ASSERT_EQ(block.Sense()[12], 0x21);
    } else {
      ASSERT_EQ(block.Status(), srb::kCompleted) << round;
      ASSERT_EQ(data[0], static_cast<uint8_t>(round));
      ASSERT_EQ(data[511], static_cast<uint8_t>(round));
    }
  }
}

TEST(AspiTransport, DestroyingTheTransportFinishesQueuedBlocks) {
  DeviceTable table;
  table.AddAdapter("aspi");
  auto device = Fake();
  ASSERT_TRUE(table.Attach(0, 0, 0, device));
  RequestBlock blocks[8];
  {
    auto transport = MakeAspiTransport(table, 2000);
    for (RequestBlock& block : blocks) {
      // Flags 0 with no buffer and length 0: a command that moves no data.
      block.PrepareExecute(0, 0, 0, 0, nullptr, 0, 6);
      EXPECT_EQ(transport->Send(block), srb::kPending);
    }
  }
  // The transport was destroyed when the scope ended; each queued block must still have reached
  // the device and completed.
  for (const RequestBlock& block : blocks) EXPECT_EQ(block.Status(), srb::kCompleted);
  EXPECT_EQ(device->Calls().size(), 8u);
}

TEST(AspiTransport, NoDeviceAndRefusalsCompleteLater) {
  ScsiLayerUnderTest layer(TransportKind::Aspi);
  layer.table.AddAdapter("aspi");
  auto device = Fake();
  device->reply.outcome = DeviceReply::Outcome::Refused;
  ASSERT_TRUE(layer.table.Attach(0, 0, 0, device));
  layer.Start();
  RequestBlock block;
  // Adapter 5 does not exist. Through the asynchronous transport the kNoDevice status still
  // arrives by completion, as does the refusal below with its key-5 sense.
  block.PrepareExecute(5, 3, 0, srb::kDataIn, nullptr, 0, 6);
  WaitSrb(block);
  EXPECT_EQ(block.Status(), srb::kNoDevice);
  block.PrepareExecute(0, 0, 0, srb::kDataIn, nullptr, 0, 6);
  WaitSrb(block);
  EXPECT_EQ(block.Status(), srb::kRefused);
  EXPECT_EQ(block.Sense()[0], 0x70);
  EXPECT_EQ(block.Sense()[2], 5);
}

}  // namespace
}  // namespace imgmgr
