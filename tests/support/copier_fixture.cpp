/*
 * Gives tests a copier disk whose emulated device is backed by a file in a temporary folder. The
 * device is attached at 0:0:0 and reached through a pass-through transport, installed process-wide
 * for the fixture's lifetime. The layout, header, title and table helpers write straight into the
 * backing store with raw reads and writes, so they record no SCSI commands. SectorCommands reports
 * only the READ(10) and WRITE(10) traffic that the code under test sent through the transport.
 */
#include "support/copier_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "copier/disk_layout.h"
#include "scsi/bytes.h"
#include "scsi/scsi_layer.h"

namespace imgmgr::testing {

// dir_ is built before disk_ by member order, so the folder exists when the file is made.
CopierDiskAtZero::CopierDiskAtZero(uint64_t sectors) {
  std::string error;
  disk_ = std::shared_ptr<EmulatedDisk>(EmulatedDisk::CreateFile(dir_.File("copier.img"), sectors, error));
  // On failure the test is marked failed, and nothing is attached and no transport is installed.
  if (!disk_) {
    ADD_FAILURE() << error;
    return;
  }
  table_.AddAdapter("emulated");
  table_.Attach(0, 0, 0, disk_);
  transport_ = MakePassThroughTransport(table_);
  SetActiveTransport(transport_.get());
}

CopierDiskAtZero::~CopierDiskAtZero() { SetActiveTransport(nullptr); }

void CopierDiskAtZero::Format(FormatOptions options) {
  // A capacity of 0 means the whole disk.
  if (options.capacity == 0) options.capacity = static_cast<uint32_t>(disk_->SectorCount());
  std::vector<SectorWrite> writes;
  std::string error;
  // The plan is computed first and written only when it succeeds; on failure the ASSERT returns
  // with nothing written.
  ASSERT_TRUE(PlanCopierLayout(options, writes, error)) << error;
  for (const SectorWrite& write : writes) Write(write.lba, write.bytes);
}

std::vector<uint8_t> CopierDiskAtZero::Read(uint64_t lba, size_t sectors) const {
  std::vector<uint8_t> bytes(sectors * kDiskSectorSize);
  // The buffer starts zeroed and is returned even when the read fails.
  EXPECT_TRUE(disk_->ReadRaw(lba * kDiskSectorSize, bytes.data(), bytes.size())) << "raw read at " << lba;
  return bytes;
}

void CopierDiskAtZero::Write(uint64_t lba, std::span<const uint8_t> bytes) {
  EXPECT_TRUE(disk_->WriteRaw(lba * kDiskSectorSize, bytes.data(), bytes.size())) << "raw write at " << lba;
}

void CopierDiskAtZero::WriteByte(uint64_t byteOffset, uint8_t value) {
  EXPECT_TRUE(disk_->WriteRaw(byteOffset, &value, 1));
}

void CopierDiskAtZero::PutCdImage(uint32_t start, const CdImageInfo& info, ImageKind kind) {
  CdImageHeader header;
  InfoToHeader(kind, info, header);
  std::vector<uint8_t> sectors(kImageHeaderReadBytes, 0);
  std::memcpy(sectors.data(), header.bytes.data(), header.bytes.size());
  Write(start, sectors);
}

void CopierDiskAtZero::PutDvdImage(uint32_t start, const DvdImageInfo& info) {
  DvdImageHeader header;
  InfoToHeader(info, header);
  std::vector<uint8_t> sectors(kImageHeaderReadBytes, 0);
  std::memcpy(sectors.data(), header.bytes.data(), header.bytes.size());
  Write(start, sectors);
}

void CopierDiskAtZero::PutTitle(uint64_t titleLba, const TitleTexts& texts) {
  TitleSector sector;
  sector.Stamp(texts);
  Write(titleLba, sector.bytes);
}

void CopierDiskAtZero::SetRunCount(int n, int8_t runCount) {
  const uint64_t offset = LayoutBlock::kEntriesOffset + PartitionEntry::kSize * static_cast<uint64_t>(n) +
                          PartitionEntry::kRunCountOffset;
  WriteByte(offset, static_cast<uint8_t>(runCount));
  // The same byte goes into the second layout copy, kCopyBytes further on, so both copies agree.
  WriteByte(offset + LayoutBlock::kCopyBytes, static_cast<uint8_t>(runCount));
}

int8_t CopierDiskAtZero::RunCountOnDisk(int n) const {
  // Reads only the first copy, taking 32 entries per sector from sector 1: n = 33 is entry 1 of
  // sector 2.
  const auto bytes = Read(1 + static_cast<uint64_t>(n) / 32, 1);
  return static_cast<int8_t>(bytes[PartitionEntry::kSize * (static_cast<size_t>(n) % 32) + PartitionEntry::kRunCountOffset]);
}

void CopierDiskAtZero::SetSlot(int e, const SlotEntry& slot) {
  std::array<uint8_t, SlotEntry::kSize> bytes{};
  slot.Encode(bytes);
  // Slots start one sector into the disk, SlotEntry::kSize bytes apart.
  EXPECT_TRUE(disk_->WriteRaw(uint64_t{kDiskSectorSize} + SlotEntry::kSize * static_cast<uint64_t>(e), bytes.data(),
                              bytes.size()));
}

SlotEntry CopierDiskAtZero::Slot(int e) const {
  std::array<uint8_t, SlotEntry::kSize> bytes{};
  EXPECT_TRUE(disk_->ReadRaw(uint64_t{kDiskSectorSize} + SlotEntry::kSize * static_cast<uint64_t>(e), bytes.data(),
                             bytes.size()));
  return SlotEntry::Decode(bytes);
}

std::vector<CopierDiskAtZero::SectorCommand> CopierDiskAtZero::SectorCommands() const {
  std::vector<SectorCommand> out;
  for (const RecordedCommand& command : disk_->Commands()) {
    // Shorter CDBs cannot be 10-byte commands, so they are skipped, as are all other opcodes.
    if (command.cdb.size() < 10) continue;
    const uint8_t op = command.cdb[0];
    // 0x28 is READ(10) and 0x2A is WRITE(10). The LBA is big-endian at bytes 2-5 and the sector
    // count at bytes 7-8.
    if (op != 0x28 && op != 0x2A) continue;
    out.push_back({op == 0x2A, GetBe32(command.cdb.data() + 2), GetBe16(command.cdb.data() + 7)});
  }
  return out;
}

CdImageInfo CdOfSize(int32_t leadOut) {
  CdImageInfo info;
  std::memcpy(info.signature.data(), CdImageInfo::kSignature.data(), info.signature.size());
  info.sessionCount = 1;
  info.trackCount = 1;
  info.sessionFirstTrack[0] = 1;
  info.sessionLastTrack[0] = 1;
  info.trackType[0] = 1;
  // Here the lead-out equals the size, unlike RurInfo's 150 extra: CdOfSize(1000) gives track
  // 0..999 and lead-out 1000.
  info.sessionLeadOut[0] = leadOut;
  info.trackStart[0] = 0;
  info.trackEnd[0] = leadOut - 1;
  return info;
}

DvdImageInfo DvdOfSize(uint32_t imageSize) {
  DvdImageInfo info;
  std::memcpy(info.signature.data(), DvdImageInfo::kSignature.data(), DvdImageInfo::kSignature.size());
  info.imageSize = imageSize;
  info.discType = static_cast<int32_t>(DiscTypeCode::DvdRom);
  info.trackCount = 1;
  info.trackStart[0] = 0;
  // A single track ending at the last block: DvdOfSize(500) spans 0..499.
  info.trackEnd[0] = static_cast<int32_t>(imageSize) - 1;
  return info;
}

}  // namespace imgmgr::testing
