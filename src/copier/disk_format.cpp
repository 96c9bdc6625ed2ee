/*
 * Turns FormatOptions into an ordered list of sector writes for a fresh copier layout, and can
 * send them to a disk. FormatCopierDisk reads the disk's capacity and fills in options.capacity
 * when it is 0. It then calls PlanCopierLayout, which checks the options. For SimpleFS it builds a
 * header sector and a slot table through PlanSimpleFs; for the other kinds it builds one 16-sector
 * LayoutBlock. Nothing is written to the disk until the whole plan has succeeded.
 */
#include "copier/disk_format.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "copier/copier_disk.h"

namespace imgmgr {

namespace {

// Slots past this one do not fit in a 32-bit LBA.
constexpr uint32_t kLastAddressableSlot = 2046;
constexpr int kCachedSlotRecords = 4064;

bool Fail(std::string& error, std::string reason) {
  error = std::move(reason);
  return false;
}

// AutoPartition, FixedCdSize and SimpleFs each have a fixed signature; only Fixed chooses by
// dvdSignature.
std::string_view SignatureOf(const FormatOptions& options) {
  switch (options.kind) {
    case DiskKind::AutoPartition: return kSignatureAutoPartition;
    case DiskKind::FixedCdSize:
    case DiskKind::SimpleFs: return kSignatureDvdCopier;
    case DiskKind::Fixed: break;
  }
  return options.dvdSignature ? kSignatureDvdCopier : kSignatureCopier;
}

bool PlanSimpleFs(const FormatOptions& options, std::vector<SectorWrite>& writes, std::string& error) {
  // count includes the mark record 0, so count records give count - 1 usable slots, numbered
  // 1..count-1.
  uint64_t count = options.partitionCount;
  // Slot k ends at (k + 1) * 2097152 + 127.
  const uint64_t fitting = options.capacity >= kSlotSectors + kSlotAreaSectors
                               ? (uint64_t{options.capacity} - kSlotAreaSectors) / kSlotSectors
                               : 0;
  // tableLimit is min(2047, 4064) = 2047 records, which allows slots up to 2046. By the formula
  // above, capacity 4194432 gives fitting 2: one slot, at LBAs 2097280..4194431.
  const uint64_t tableLimit = std::min<uint64_t>(kLastAddressableSlot + 1, kCachedSlotRecords);
  // An unset count takes every record that fits, and the checks below still apply, so a disk under
  // 2097280 sectors fails as too small.
  if (count == 0) count = std::min(fitting, tableLimit);
  if (count < 2) return Fail(error, "a SimpleFS disk needs room for at least one 1 GiB slot");
  if (count > fitting) return Fail(error, "the slots do not fit on the disk");
  if (count > tableLimit) return Fail(error, "too many slots for the slot table");

  // LBA 0 is a single zeroed sector holding only the header; its size field holds the slot size.
  SectorWrite header{0, std::vector<uint8_t>(kDiskSectorSize, 0)};
  LayoutHeader{std::string(kSignatureDvdCopier), static_cast<uint16_t>(count), kSlotSectors}.Encode(header.bytes);
  writes.push_back(std::move(header));

  auto table = std::make_unique<SlotTable>();
  // Only record 0 carries the mark; records from count on stay zero.
  std::memcpy(table->bytes.data(), kSimpleFsMark.data(), kSimpleFsMark.size());
  for (uint32_t k = 1; k < count; ++k) {
    SlotEntry slot;
    slot.size = kSlotSectors;
    // Slot k starts at k * 2097152 + 128. The cast fits because k is at most 2046.
    slot.start = static_cast<uint32_t>(SlotGridStart(k));
    table->SetSlot(static_cast<int>(k), slot);
  }
  // The whole 64 KiB table goes out as one 128-sector write at LBA 1, right behind the header
  // sector.
  writes.push_back({SlotTable::kFirstLba, std::vector<uint8_t>(table->bytes.begin(), table->bytes.end())});
  return true;
}

}  // namespace

bool PlanCopierLayout(const FormatOptions& options, std::vector<SectorWrite>& writes, std::string& error) {
  writes.clear();
  if (options.capacity == 0) return Fail(error, "the disk has no capacity");
  if (options.kind == DiskKind::SimpleFs) return PlanSimpleFs(options, writes, error);

  const bool autoPartition = options.kind == DiskKind::AutoPartition;
  const uint32_t size = options.partitionSize;
  if (size == 0) return Fail(error, "the partition size must be above 0");
  if (options.kind == DiskKind::FixedCdSize && size > kCdPartitionLimit) {
    return Fail(error, "a CD-sized layout has partitions of at most 2097152 sectors");
  }
  if (options.kind == DiskKind::Fixed && options.dvdSignature && size <= kCdPartitionLimit) {
    return Fail(error, "a DVD-sized layout has partitions above 2097152 sectors");
  }
  if (options.autoSpan && autoPartition) return Fail(error, "autoSpan is a mode of the fixed layouts");

  // Fixed kinds: entry 0 covers the area in front of partition 1. AutoPartition: entry 0
  // is the first partition, behind the reserved area.
  const uint64_t front = options.autoSpan ? kAutoSpanMarker : options.reservedSectors;
  // front is where the first data partition begins. With autoSpan it is 20971520 and
  // reservedSectors is ignored.
  if (front < LayoutBlock::kSectors) return Fail(error, "the reserved area must hold the 16-sector layout block");
  // Fixed kinds keep entry 0 for the front area, so their data partitions start at entry 1.
  const uint64_t firstPartition = autoPartition ? 0 : 1;
  // Example: capacity 10000000, front 2048 and size 2097152 give room 9997952 / 2097152 = 4.
  const uint64_t room = options.capacity > front ? (options.capacity - front) / size : 0;
  uint64_t count = options.partitionCount;
  // In that example an unset count becomes 5 on Fixed (entry 0 plus four partitions) and 4 on
  // AutoPartition.
  if (count == 0) count = std::min<uint64_t>(room + firstPartition, LayoutBlock::kEntriesPerCopy);
  if (count <= firstPartition) return Fail(error, "no partition fits on the disk");
  if (count > UINT16_MAX) return Fail(error, "the partition count must fit in 16 bits");
  if (count - firstPartition > room) return Fail(error, "the partitions do not fit on the disk");

  auto block = std::make_unique<LayoutBlock>();
  const LayoutHeader header{std::string(SignatureOf(options)), static_cast<uint16_t>(count), size};
  header.Encode(block->bytes);
  // The same header goes into both 4096-byte copies; SetEntry also writes both.
  header.Encode(std::span(block->bytes).subspan(LayoutBlock::kCopyBytes));
  if (!autoPartition) block->SetEntry(0, PartitionEntry{0, static_cast<uint32_t>(front), 0, 0});
  // Entries past 223 get no record; only the header count says they exist.
  for (uint64_t n = firstPartition; n < count && n < LayoutBlock::kEntriesPerCopy; ++n) {
    // Partitions follow each other from front. With front 2048 and size 2097152, entry 1 starts at
    // 2048 and entry 2 at 2099200.
    const uint64_t start = front + (n - firstPartition) * size;
    block->SetEntry(static_cast<int>(n), PartitionEntry{0, size, static_cast<uint32_t>(start), 0});
  }

  const std::vector<uint8_t> bytes(block->bytes.begin(), block->bytes.end());
  writes.push_back({0, bytes});
  if (count > LayoutBlock::kEntriesPerCopy) {
    // Readers take a layout of more than 224 partitions from the end of entry 0.
    const PartitionEntry entry0 = *block->Entry(0);
    // On a Fixed disk with front 2048, entry 0 ends at 2048, so the block goes to LBAs 1896..1911.
    const uint64_t beyond = uint64_t{entry0.start} + entry0.size - kBeyondBlockDistance;
    // beyond is written only when entry 0 ends at or past LBA 168, which leaves room for all 16
    // sectors.
    if (uint64_t{entry0.start} + entry0.size < kBeyondBlockDistance + LayoutBlock::kSectors) {
      return Fail(error, "entry 0 is too small to hold the layout of more than 224 partitions");
    }
    writes.push_back({static_cast<uint32_t>(beyond), bytes});
  }
  return true;
}

bool FormatCopierDisk(const DeviceAddress& address, FormatOptions options, std::string& error) {
  uint64_t sectors = 0;
  uint32_t blockSize = 0;
  // sectors starts at 0, so a capacity that never arrives is caught by the next check.
  ReadCapacity(address.adapter, address.target, address.lun, &sectors, &blockSize);
  if (sectors == 0) return Fail(error, "the disk does not report its capacity");
  if (blockSize != kDiskSectorSize) return Fail(error, UnsupportedBlockSizeText(blockSize));
  // A layout records its capacity in 32 bits; on a disk of 2^32 sectors it ends one short.
  if (options.capacity == 0) options.capacity = static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX));
  // A smaller explicit capacity leaves the disk's tail unused.
  if (options.capacity > sectors) return Fail(error, "the layout is larger than the disk");

  std::vector<SectorWrite> writes;
  if (!PlanCopierLayout(options, writes, error)) return false;
  for (const SectorWrite& write : writes) {
    // Each write is whole sectors: 16 for a LayoutBlock, 1 for the SimpleFS header, 128 for the
    // slot table.
    const auto count = static_cast<uint16_t>(write.bytes.size() / kDiskSectorSize);
    // Writes go in plan order, and the first failure stops the rest, so the writes made before it
    // stay on the disk.
    if (WriteDiskSector(address.adapter, address.target, address.lun, kDiskSectorSize, write.lba, count,
                        write.bytes.data(), write.bytes.size()) != 0) {
      return Fail(error, "writing the layout at LBA " + std::to_string(write.lba) + " failed");
    }
  }
  return true;
}

}  // namespace imgmgr
