#include "scsi/disk_commands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>

#include "scsi/bytes.h"
#include "scsi/device.h"
#include "scsi/request_block.h"
#include "scsi/scsi_layer.h"
#include "scsi/sense.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {

constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpReadCapacity10 = 0x25;
constexpr uint8_t kOpRead10 = 0x28;
constexpr uint8_t kOpWrite10 = 0x2A;
constexpr uint8_t kOpSynchronizeCache10 = 0x35;
constexpr uint8_t kOpServiceActionIn16 = 0x9E;
constexpr uint8_t kServiceActionReadCapacity16 = 0x10;
constexpr uint32_t kReadCapacity16Length = 32;

constexpr uint8_t kSenseKeyIllegalRequest = 0x05;
constexpr uint8_t kAscInvalidOpcode = 0x20;

constexpr uint32_t kInquiryLength = 248;

// One request block per kind of command for the whole run; commands of one kind are
// therefore not re-entrant.
RequestBlock g_readBlock;
RequestBlock g_writeBlock;
RequestBlock g_capacityBlock;
RequestBlock g_inquiryBlock;
RequestBlock g_modelBlock;
RequestBlock g_syncBlock;

// Devices already noted as having no cache to flush, so that the note appears once.
std::set<std::tuple<uint8_t, uint8_t, uint8_t>> g_noCacheNoted;

uint8_t LunBits(uint8_t lun) { return static_cast<uint8_t>(lun << 5); }

// Sector transfers poll without a fixed delay: a 64 KiB piece should not wait a tick.
void PollUntilEnded(const RequestBlock& block) {
  while (SrbPending(block)) std::this_thread::yield();
  SettleSrb(block);
}

bool SectorArgumentsValid(uint32_t sectorSize, uint16_t count, const void* buffer, size_t bufferSize,
                          uint32_t& dataLength) {
  if (count == 0 || sectorSize == 0 || buffer == nullptr) return false;
  const uint64_t bytes = uint64_t{sectorSize} * count;
  if (bytes > bufferSize || bytes > UINT32_MAX) return false;
  dataLength = static_cast<uint32_t>(bytes);
  return true;
}

void BuildSectorCdb(RequestBlock& block, uint8_t opcode, uint8_t lun, uint32_t lba, uint16_t count) {
  uint8_t* cdb = block.Cdb();
  cdb[0] = opcode;
  cdb[1] = LunBits(lun);
  PutBe32(cdb + 2, lba);
  cdb[6] = 0;
  PutBe16(cdb + 7, count);
  cdb[9] = 0;
}

// Text fields are copied byte for byte, padding kept, but a NUL ends them.
std::string TextAt(const uint8_t* data, size_t dataSize, size_t offset, size_t length) {
  if (offset >= dataSize) return {};
  length = std::min(length, dataSize - offset);
  const auto* begin = reinterpret_cast<const char*>(data + offset);
  return std::string(begin, strnlen(begin, length));
}

bool BytesAt(const uint8_t* data, size_t offset, std::string_view text) {
  return std::memcmp(data + offset, text.data(), text.size()) == 0;
}

struct ModelMatch {
  int model = 0;
  size_t nameOffset = 44;
  size_t nameLength = 0;
};

// The bridge model table. Every row is applied in order and a later match overrides an
// earlier one; a matching board code sets the name even when no variant code matches.
struct VariantRule {
  std::string_view code;
  size_t offset;
  int model;
  // Some variants are further told apart by one more byte (0 = no such condition).
  size_t extraOffset = 0;
  char extraByte = 0;
  // Some variants report a longer name than their board's rows (0 = the board's length).
  size_t nameLength = 0;
};

struct BoardRow {
  std::string_view board;
  size_t boardOffset;
  // Offsets at which the same board code must NOT appear for this row to apply (0 = unused).
  std::array<size_t, 2> notAt;
  size_t nameOffset;
  size_t nameLength;
  std::array<VariantRule, 4> variants;  // unused entries have an empty code
};

constexpr BoardRow kBridgeModels[] = {
    {"QX10", 44, {}, 44, 12, {{{"RA1B", 49, 1}, {"RA2B", 49, 2}, {"RA3B", 49, 3}}}},
    {"QX20", 44, {}, 44, 14, {{{"RA4B", 49, 10}}}},
    {"QX30", 44, {}, 44, 14, {{{"RA5B", 49, 11}}}},
    {"QX40", 44, {}, 44, 12, {{{"RA6", 49, 4}}}},
    {"QX50", 44, {}, 44, 14, {{{"RA1B", 49, 5}, {"RA1B", 49, 21, 56, 'A'}, {"RA1B", 49, 22, 56, 'C'}, {"RA7B", 49, 5}}}},
    {"QX60", 44, {}, 44, 14, {{{"RA1B", 49, 6}, {"RA8B", 49, 20}}}},
    {"QX70", 44, {}, 44, 14, {{{"RB2B", 48, 7}, {"RB3 ", 48, 7}, {"RA9B", 49, 8}, {"RB1B", 49, 9}}}},
    {"QX70", 56, {44}, 24, 12, {{{"RB4B", 60, 7}, {"RB2B", 60, 7}, {"RB3 ", 60, 7}}}},
    {"QX70", 24, {44, 56}, 24, 12, {{{"RB4B", 28, 7}, {"RB2B", 28, 7}, {"RB3 ", 28, 7}, {"RA9B", 29, 8, 0, 0, 13}}}},
};

ModelMatch MatchBridgeModel(const uint8_t* data) {
  ModelMatch match;
  for (const BoardRow& row : kBridgeModels) {
    if (!BytesAt(data, row.boardOffset, row.board)) continue;
    bool excluded = false;
    for (size_t other : row.notAt) excluded = excluded || (other != 0 && BytesAt(data, other, row.board));
    if (excluded) continue;
    match.nameOffset = row.nameOffset;
    match.nameLength = row.nameLength;
    for (const VariantRule& variant : row.variants) {
      if (variant.code.empty()) continue;
      if (!BytesAt(data, variant.offset, variant.code)) continue;
      if (variant.extraOffset != 0 && data[variant.extraOffset] != static_cast<uint8_t>(variant.extraByte)) continue;
      match.model = variant.model;
      match.nameLength = variant.nameLength != 0 ? variant.nameLength : row.nameLength;
    }
  }
  return match;
}

void PrepareInquiry(RequestBlock& block, uint8_t adapter, uint8_t target, uint8_t lun, uint8_t* data,
                    bool evpd, uint8_t pageCode) {
  std::memset(data, 0, kInquiryLength);
  block.PrepareExecute(adapter, target, lun, srb::kDataIn, data, kInquiryLength, 6);
  uint8_t* cdb = block.Cdb();
  cdb[0] = kOpInquiry;
  cdb[1] = static_cast<uint8_t>(LunBits(lun) + (evpd ? 1 : 0));
  cdb[2] = pageCode;
  cdb[4] = static_cast<uint8_t>(kInquiryLength);
}

}  // namespace

int ReadDiskSector(uint8_t adapter, uint8_t target, uint8_t lun, uint32_t sectorSize, uint32_t lba,
                   uint16_t count, void* buffer, size_t bufferSize, uint8_t showError) {
  uint32_t dataLength = 0;
  if (!SectorArgumentsValid(sectorSize, count, buffer, bufferSize, dataLength)) return -1;
  RequestBlock& block = g_readBlock;
  block.PrepareExecute(adapter, target, lun, srb::kDataIn, buffer, dataLength, 10);
  BuildSectorCdb(block, kOpRead10, lun, lba, count);
  std::memset(buffer, 0, dataLength);
  SendSrb(block);
  PollUntilEnded(block);
  if (block.Status() == srb::kCompleted) return 0;
  if (showError == 1) ShowSenseError(block, "ReadDiskSector");
  return -1;
}

int WriteDiskSector(uint8_t adapter, uint8_t target, uint8_t lun, uint32_t sectorSize, uint32_t lba,
                    uint16_t count, const void* buffer, size_t bufferSize) {
  uint32_t dataLength = 0;
  if (!SectorArgumentsValid(sectorSize, count, buffer, bufferSize, dataLength)) return -1;
  RequestBlock& block = g_writeBlock;
  // The block carries one buffer pointer for both directions; a data-out command never writes through it.
  block.PrepareExecute(adapter, target, lun, srb::kDataOut, const_cast<void*>(buffer), dataLength, 10);
  BuildSectorCdb(block, kOpWrite10, lun, lba, count);
  SendSrb(block);
  PollUntilEnded(block);
  if (block.Status() == srb::kCompleted) return 0;
  ShowSenseError(block, "WriteDiskSector");
  return -1;
}

uint16_t DiskCommandSectors(uint8_t adapter, uint8_t target, uint8_t lun) {
  return static_cast<uint16_t>(CommandBytesFor(DeviceMaxTransferBytes(adapter, target, lun)) / 512);
}

CacheFlush SynchronizeCache(uint8_t adapter, uint8_t target, uint8_t lun) {
  RequestBlock& block = g_syncBlock;
  block.PrepareExecute(adapter, target, lun, 0, nullptr, 0, 10);
  // LBA 0 and a block count of 0: the whole medium.
  block.Cdb()[0] = kOpSynchronizeCache10;
  block.Cdb()[1] = LunBits(lun);
  WaitSrb(block);
  if (block.Status() == srb::kCompleted) return CacheFlush::Done;
  const uint8_t* sense = block.Sense();
  if (block.TargetStatus() == kScsiStatusCheckCondition && (sense[2] & 0x0F) == kSenseKeyIllegalRequest &&
      sense[12] == kAscInvalidOpcode) {
    if (g_noCacheNoted.insert({adapter, target, lun}).second) {
      Ui().LogNote("the disk at " + std::to_string(adapter) + ":" + std::to_string(target) + ":" +
                   std::to_string(lun) + " does not take SYNCHRONIZE CACHE; it has no write cache to flush");
    }
    return CacheFlush::NotSupported;
  }
  ShowSenseError(block, "SynchronizeCache");
  return CacheFlush::Failed;
}

void ReadCapacity(uint8_t adapter, uint8_t target, uint8_t lun, uint64_t* sectorCount, uint32_t* blockSize) {
  if (sectorCount) *sectorCount = 0;
  if (blockSize) *blockSize = 0;
  uint8_t data[kReadCapacity16Length] = {};
  RequestBlock& block = g_capacityBlock;
  block.PrepareExecute(adapter, target, lun, srb::kDataIn, data, 8, 10);
  block.Cdb()[0] = kOpReadCapacity10;
  block.Cdb()[1] = LunBits(lun);
  WaitSrb(block);
  if (block.Status() != srb::kCompleted) return;
  const uint32_t lastLba = GetBe32(data);
  uint32_t size = GetBe32(data + 4);
  // A last LBA of 0 is taken as "no medium" rather than as a one-sector disk.
  uint64_t sectors = lastLba == 0 ? 0 : uint64_t{lastLba} + 1;
  if (lastLba == 0xFFFFFFFFu) {
    // The disk holds more sectors than 32 bits can count; READ CAPACITY(16) says how many.
    // Should it fail, the disk still has at least 2^32 sectors of the size given above.
    std::memset(data, 0, sizeof data);
    block.PrepareExecute(adapter, target, lun, srb::kDataIn, data, kReadCapacity16Length, 16);
    block.Cdb()[0] = kOpServiceActionIn16;
    block.Cdb()[1] = kServiceActionReadCapacity16;
    PutBe32(block.Cdb() + 10, kReadCapacity16Length);
    WaitSrb(block);
    if (block.Status() == srb::kCompleted) {
      const uint64_t last = (uint64_t{GetBe32(data)} << 32) | GetBe32(data + 4);
      sectors = last == UINT64_MAX ? last : last + 1;
      size = GetBe32(data + 8);
    }
  }
  if (sectorCount) *sectorCount = std::min(sectors, kMaxAddressableSectors);
  if (blockSize) *blockSize = size;
}

void InquiryDevice(uint8_t adapter, uint8_t target, uint8_t lun, InquiryResult& result) {
  static uint8_t data[kInquiryLength];
  RequestBlock& block = g_inquiryBlock;
  PrepareInquiry(block, adapter, target, lun, data, false, 0);
  WaitSrb(block);
  result.modelCode = 0;
  if (block.Status() != srb::kCompleted) {
    result.vendor.clear();
    result.type = -1;
    result.removable = 0;
    return;
  }
  if (BytesAt(data, 44, "QX10")) {
    if (BytesAt(data, 49, "RA1B")) result.modelCode = 1;
    if (BytesAt(data, 49, "RA2B")) result.modelCode = 2;
    if (BytesAt(data, 49, "RA3B")) result.modelCode = 3;
  }
  if (result.modelCode > 0) {
    result.vendor = TextAt(data, kInquiryLength, 56, 8);
    result.product = TextAt(data, kInquiryLength, 64, 16);
    result.revision = TextAt(data, kInquiryLength, 80, 4);
    result.bridgeName = TextAt(data, kInquiryLength, 44, 12);
  } else {
    result.vendor = TextAt(data, kInquiryLength, 8, 8);
    result.product = TextAt(data, kInquiryLength, 16, 16);
    result.revision = TextAt(data, kInquiryLength, 32, 4);
  }
  result.type = data[0] & 0x1F;
  result.removable = (data[1] & 0x80) ? 1 : 0;
}

void IdentifyModel(uint8_t adapter, uint8_t target, uint8_t lun, int& modelCode, std::string& modelName) {
  static uint8_t data[kInquiryLength];
  static constexpr uint8_t kPages[] = {0x83, 0x50, 0xC3};
  RequestBlock& block = g_modelBlock;
  ModelMatch match;
  for (uint8_t page : kPages) {
    PrepareInquiry(block, adapter, target, lun, data, true, page);
    WaitSrb(block);
    match = ModelMatch{};
    if (block.Status() == srb::kCompleted) match = MatchBridgeModel(data);
    if (match.model != 0) break;
  }
  modelCode = match.model;
  if (match.nameLength > 0) modelName = TextAt(data, kInquiryLength, match.nameOffset, match.nameLength);
}

}  // namespace imgmgr
