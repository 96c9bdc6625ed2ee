/*
 * Encodes and decodes the copier's on-disk records: the layout header, 16-byte partition entries
 * in a two-copy LayoutBlock, and 16-byte slot records in a SlotTable. Each record type has a
 * Decode/Encode pair built on the big-endian byte helpers. The block and table classes add indexed
 * access that checks bounds and returns nullopt or false outside the table without touching any
 * bytes. Writes through LayoutBlock go to both copies, so the copies stay identical.
 */
#include "copier/disk_layout.h"

#include <algorithm>
#include <cstring>

#include "scsi/bytes.h"

namespace imgmgr {

// One byte past the text must exist and be NUL. With the 26 bytes that HasSignature passes, a
// 19-character signature needs byte 19 to be 0.
bool HasText(std::span<const uint8_t> bytes, std::string_view text) {
  if (bytes.size() <= text.size()) return false;
  return std::memcmp(bytes.data(), text.data(), text.size()) == 0 && bytes[text.size()] == 0;
}

LayoutHeader LayoutHeader::Decode(std::span<const uint8_t> bytes) {
  LayoutHeader header;
  const auto* text = reinterpret_cast<const char*>(bytes.data() + kSignatureOffset);
  // strnlen stops at 25, so a signature that fills all 25 bytes decodes without a NUL.
  header.signature.assign(text, strnlen(text, kSignatureWidth));
  header.partitionCount = GetBe16(bytes.data() + kCountOffset);
  header.partitionSize = GetBe32(bytes.data() + kSizeOffset);
  return header;
}

void LayoutHeader::Encode(std::span<uint8_t> bytes) const {
  // The field is zeroed first, so a short signature is NUL-padded and a long one is cut at 25
  // bytes.
  std::fill_n(bytes.begin() + kSignatureOffset, kSignatureWidth, uint8_t{0});
  std::memcpy(bytes.data() + kSignatureOffset, signature.data(), std::min(signature.size(), kSignatureWidth));
  PutBe16(bytes.data() + kCountOffset, partitionCount);
  PutBe32(bytes.data() + kSizeOffset, partitionSize);
}

PartitionEntry PartitionEntry::Decode(std::span<const uint8_t> bytes) {
  PartitionEntry entry;
  entry.flag = bytes[kFlagOffset];
  entry.size = GetBe32(bytes.data() + kSizeOffset);
  entry.start = GetBe32(bytes.data() + kStartOffset);
  entry.runCount = static_cast<int8_t>(bytes[kRunCountOffset]);
  return entry;
}

void PartitionEntry::Encode(std::span<uint8_t> bytes) const {
  bytes[kFlagOffset] = flag;
  PutBe32(bytes.data() + kSizeOffset, size);
  PutBe32(bytes.data() + kStartOffset, start);
  bytes[kRunCountOffset] = static_cast<uint8_t>(runCount);
}

namespace {
// Entry n of copy 1 starts at 512 + 16 * n. Entry 223 ends at byte 4096, exactly where copy 2
// begins.
size_t EntryOffset(int n) { return LayoutBlock::kEntriesOffset + PartitionEntry::kSize * static_cast<size_t>(n); }
bool InLayoutTable(int n) { return n >= 0 && n < LayoutBlock::kEntriesPerCopy; }
}  // namespace

std::optional<PartitionEntry> LayoutBlock::Entry(int n) const {
  if (!InLayoutTable(n)) return std::nullopt;
  return PartitionEntry::Decode(std::span(bytes).subspan(EntryOffset(n), PartitionEntry::kSize));
}

bool LayoutBlock::SetEntry(int n, const PartitionEntry& entry) {
  if (!InLayoutTable(n)) return false;
  entry.Encode(std::span(bytes).subspan(EntryOffset(n), PartitionEntry::kSize));
  // Copy 2 uses the same offset plus 4096.
  entry.Encode(std::span(bytes).subspan(EntryOffset(n) + kCopyBytes, PartitionEntry::kSize));
  return true;
}

bool LayoutBlock::SetRunCount(int n, int8_t runCount) {
  if (!InLayoutTable(n)) return false;
  const size_t offset = EntryOffset(n) + PartitionEntry::kRunCountOffset;
  // Only byte 15 changes; flag, size and start in both copies stay as they were.
  bytes[offset] = static_cast<uint8_t>(runCount);
  bytes[offset + kCopyBytes] = static_cast<uint8_t>(runCount);
  return true;
}

SlotEntry SlotEntry::Decode(std::span<const uint8_t> bytes) {
  SlotEntry entry;
  entry.flag = bytes[kFlagOffset];
  entry.size = GetBe32(bytes.data() + kSizeOffset);
  entry.start = GetBe32(bytes.data() + kStartOffset);
  entry.owner = GetBe16(bytes.data() + kOwnerOffset);
  entry.chainLength = static_cast<int8_t>(bytes[kChainLengthOffset]);
  entry.sequence = bytes[kSequenceOffset];
  entry.next = GetBe16(bytes.data() + kNextOffset);
  return entry;
}

void SlotEntry::Encode(std::span<uint8_t> bytes) const {
  bytes[kFlagOffset] = flag;
  PutBe32(bytes.data() + kSizeOffset, size);
  PutBe32(bytes.data() + kStartOffset, start);
  PutBe16(bytes.data() + kOwnerOffset, owner);
  bytes[kChainLengthOffset] = static_cast<uint8_t>(chainLength);
  bytes[kSequenceOffset] = sequence;
  PutBe16(bytes.data() + kNextOffset, next);
}

namespace {
bool InSlotTable(int e) { return e >= 0 && e < SlotTable::kRecords; }
}  // namespace

std::optional<SlotEntry> SlotTable::Slot(int e) const {
  if (!InSlotTable(e)) return std::nullopt;
  // Records start at byte 0, 16 bytes each, so record 4095 is the last 16 bytes of the 64 KiB
  // table.
  return SlotEntry::Decode(std::span(bytes).subspan(SlotEntry::kSize * static_cast<size_t>(e), SlotEntry::kSize));
}

bool SlotTable::SetSlot(int e, const SlotEntry& entry) {
  if (!InSlotTable(e)) return false;
  entry.Encode(std::span(bytes).subspan(SlotEntry::kSize * static_cast<size_t>(e), SlotEntry::kSize));
  return true;
}

bool SlotTable::ClearChainFields(int e) {
  if (!InSlotTable(e)) return false;
  // Bytes 10..15 are zeroed, so flag, size and start survive and the chain length becomes 0.
  std::fill_n(bytes.begin() + SlotEntry::kSize * static_cast<size_t>(e) + SlotEntry::kChainFieldsOffset,
              SlotEntry::kChainFieldsWidth, uint8_t{0});
  return true;
}

// Only the 14 mark bytes are compared; unlike HasText, no NUL is required after them.
bool SlotTable::HasMark() const { return std::memcmp(bytes.data(), kSimpleFsMark.data(), kSimpleFsMark.size()) == 0; }

}  // namespace imgmgr
