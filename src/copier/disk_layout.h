#pragma once
// The copier's own records at the start of its disk: the layout header, the partition
// table (two copies in one 16-sector block) and the 1 GiB slot table of the SimpleFS
// variant. Every number on the copier disk is big-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace imgmgr {

inline constexpr uint32_t kDiskSectorSize = 512;

enum class DiskKind { Fixed, AutoPartition, SimpleFs, FixedCdSize };

inline constexpr std::string_view kSignatureCopier = "MORVACOPIER";
inline constexpr std::string_view kSignatureDvdCopier = "MORVARUDEDEVUR";
inline constexpr std::string_view kSignatureAutoPartition = "AUTOPARTMORVACOPIER";
inline constexpr std::string_view kSimpleFsMark = "MORVA SimpleFS";

// Above this many sectors a "MORVARUDEDEVUR" partition is DVD sized (1 GiB).
inline constexpr uint32_t kCdPartitionLimit = 2097152;
// The block beyond 224 partitions lies this many sectors before the end of entry 0.
inline constexpr uint32_t kBeyondBlockDistance = 152;
// Entry 0 of this size puts a Fixed disk into autoSpan mode (10 GiB).
inline constexpr uint32_t kAutoSpanMarker = 20971520;
// Partitions larger than this hold a dual-layer image ("DL Partition").
inline constexpr uint32_t kDualLayerPartitionLabel = 9856616;

// True when `bytes` hold `text` followed by a NUL (the signatures are NUL-terminated texts).
bool HasText(std::span<const uint8_t> bytes, std::string_view text);

// The first 31 bytes of LBA 0 (or of the block beyond 224 partitions).
struct LayoutHeader {
  static constexpr size_t kSignatureOffset = 0;
  static constexpr size_t kSignatureWidth = 25;
  static constexpr size_t kCountOffset = 25;
  static constexpr size_t kSizeOffset = 27;
  static constexpr size_t kSize = 31;

  std::string signature;  // up to 25 characters, cut at its NUL
  uint16_t partitionCount = 0;
  uint32_t partitionSize = 0;

  static LayoutHeader Decode(std::span<const uint8_t> bytes);  // bytes.size() >= 31
  void Encode(std::span<uint8_t> bytes) const;                 // writes the 31 bytes
};

struct PartitionEntry {
  static constexpr size_t kSize = 16;
  static constexpr size_t kFlagOffset = 0;
  static constexpr size_t kSizeOffset = 1;
  static constexpr size_t kStartOffset = 5;
  static constexpr size_t kRunCountOffset = 15;

  uint8_t flag = 0;
  uint32_t size = 0;    // disk sectors
  uint32_t start = 0;   // first LBA
  int8_t runCount = 0;  // AutoPartition disks only

  static PartitionEntry Decode(std::span<const uint8_t> bytes);  // bytes.size() >= 16
  // Writes flag, size, start and RunCount; bytes 9 to 14 are left as they are.
  void Encode(std::span<uint8_t> bytes) const;
};

// The first 16 sectors: two copies of a header sector and 224 partition entries.
class LayoutBlock {
 public:
  static constexpr size_t kBytes = 8192;
  static constexpr uint16_t kSectors = 16;
  static constexpr size_t kCopyBytes = 4096;
  static constexpr int kEntriesPerCopy = 224;
  static constexpr size_t kEntriesOffset = 512;

  std::array<uint8_t, kBytes> bytes{};

  void Clear() { bytes.fill(0); }
  LayoutHeader Header() const { return LayoutHeader::Decode(bytes); }
  // Entry n of copy 1; nothing for n outside 0..223.
  std::optional<PartitionEntry> Entry(int n) const;
  // Writes an entry into both copies; false (and nothing written) outside the table.
  bool SetEntry(int n, const PartitionEntry& entry);
  // Changes one RunCount byte in both copies.
  bool SetRunCount(int n, int8_t runCount);
  bool HasSignature(std::string_view signature) const { return HasText(std::span(bytes).first(26), signature); }
};

struct SlotEntry {
  static constexpr size_t kSize = 16;
  static constexpr size_t kFlagOffset = 0;
  static constexpr size_t kSizeOffset = 1;
  static constexpr size_t kStartOffset = 5;
  static constexpr size_t kOwnerOffset = 10;
  static constexpr size_t kChainLengthOffset = 12;
  static constexpr size_t kSequenceOffset = 13;
  static constexpr size_t kNextOffset = 14;
  // Bytes 10 to 15 are what ties a slot to a chain.
  static constexpr size_t kChainFieldsOffset = 10;
  static constexpr size_t kChainFieldsWidth = 6;

  uint8_t flag = 0;
  uint32_t size = 0;
  uint32_t start = 0;
  uint16_t owner = 0;
  int8_t chainLength = 0;  // 0: the slot is free
  uint8_t sequence = 0;    // 1..chainLength
  uint16_t next = 0;       // 0 in the last slot of a chain

  bool Free() const { return flag == 0 && chainLength == 0; }

  static SlotEntry Decode(std::span<const uint8_t> bytes);  // bytes.size() >= 16
  void Encode(std::span<uint8_t> bytes) const;              // byte 9 is left as it is
};

inline constexpr uint32_t kSlotSectors = 2097152;  // one slot: 1 GiB
// SimpleFS disks hold no image data below this LBA (the table area and the first slot's
// front); AutoPartition disks none at LBA 0.
inline constexpr int64_t kLowestDataLba = 0x7FFE0;
inline constexpr uint32_t kSlotAreaSectors = 128;  // the table area in front of the grid

// First and last LBA of slot k on the grid, in 64 bits: slots past 2046 do not fit in
// a 32-bit LBA at all.
inline uint64_t SlotGridStart(uint64_t k) { return k * kSlotSectors + kSlotAreaSectors; }
inline uint64_t SlotGridEnd(uint64_t k) { return (k + 1) * kSlotSectors + kSlotAreaSectors - 1; }
// The slot whose cell holds `lba` (at or above kSlotAreaSectors): on a SimpleFS disk each
// cell is an extent of its own, and no command reaches from one into the next.
inline int64_t SlotCellOf(int64_t lba) { return (lba - kSlotAreaSectors) / kSlotSectors; }

// The 128 sectors from LBA 1 of a SimpleFS disk. Record 0 is the "MORVA SimpleFS" mark.
class SlotTable {
 public:
  static constexpr size_t kBytes = 65536;
  static constexpr uint16_t kSectors = 128;
  static constexpr uint32_t kFirstLba = 1;
  static constexpr int kRecords = 4096;  // record 0 and slots 1..4095

  std::array<uint8_t, kBytes> bytes{};

  // Record e; nothing outside 0..4095.
  std::optional<SlotEntry> Slot(int e) const;
  bool SetSlot(int e, const SlotEntry& entry);
  // Zeroes owner, chain length, sequence and next of record e.
  bool ClearChainFields(int e);
  bool HasMark() const;
};

}  // namespace imgmgr
