#include "copier/copier_disk.h"

#include <algorithm>
#include <cstring>

#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {


// Sectors a loaded image needs beyond its data (header and title).
constexpr uint64_t kImageOverheadSectors = 152;
// The older title position that ChainEnd looks for before the end of a slot.
constexpr int64_t kOldTitleDistance = 112;
constexpr uint64_t kLbaLimit = uint64_t{1} << 32;

const std::array<uint8_t, size_t{kImageHeaderSectors} * kDiskSectorSize> kZeroHeader{};
const std::array<uint8_t, kDiskSectorSize> kZeroSector{};

}  // namespace

std::string UnsupportedBlockSizeText(uint32_t blockSize) {
  return "the disk has " + std::to_string(blockSize) +
         "-byte logical blocks; only disks with 512-byte blocks can hold a copier layout";
}

CopierDisk::CopierDisk()
    : layout_(std::make_unique<LayoutBlock>()), cache_(kCacheBytes, 0), scratch_(kScratchBytes, 0) {}
CopierDisk::~CopierDisk() = default;

CopierDisk& TheCopierDisk() {
  static CopierDisk disk;
  return disk;
}

// ---- Guarded sector access ----

bool CopierDisk::RangeOnDisk(int64_t lba, uint64_t count) const {
  if (lba < 0 || count == 0) return false;
  const uint64_t end = static_cast<uint64_t>(lba) + count;
  if (end > kLbaLimit) return false;
  return capacity_ == 0 || end <= capacity_;
}

std::vector<SectorRange> CopierDisk::ProtectedRanges() const {
  const uint64_t tablesEnd = kind_ == DiskKind::SimpleFs ? 1 + SlotTable::kSectors : LayoutBlock::kSectors;
  std::vector<SectorRange> ranges{{0, tablesEnd}};
  if (beyondLba_) ranges.push_back({*beyondLba_, LayoutBlock::kSectors});
  return ranges;
}

bool CopierDisk::ImageRangeWritable(int64_t lba, uint64_t count) const {
  if (!RangeOnDisk(lba, count)) return false;
  const auto ranges = ProtectedRanges();
  return std::none_of(ranges.begin(), ranges.end(), [&](const SectorRange& r) { return r.Overlaps(lba, count); });
}

void CopierDisk::ReportBadLocation() const {
  ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
}

bool CopierDisk::ReadSectors(int64_t lba, uint16_t count, uint8_t* buffer, size_t bufferSize, bool report) {
  // A read past the end of the disk is still sent: the device's own sense tells the user
  // which table points where it should not. Only LBAs that 32 bits cannot carry stay home.
  if (lba < 0 || count == 0 || static_cast<uint64_t>(lba) + count > kLbaLimit) {
    std::fill_n(buffer, std::min(bufferSize, size_t{count} * kDiskSectorSize), uint8_t{0});
    return false;
  }
  return ReadDiskSector(address_.adapter, address_.target, address_.lun, kDiskSectorSize,
                        static_cast<uint32_t>(lba), count, buffer, bufferSize, report ? 1 : 0) == 0;
}

bool CopierDisk::WriteSectors(int64_t lba, uint16_t count, const uint8_t* buffer, size_t bufferSize) {
  if (!RangeOnDisk(lba, count)) {
    ReportBadLocation();
    return false;
  }
  return WriteDiskSector(address_.adapter, address_.target, address_.lun, kDiskSectorSize,
                         static_cast<uint32_t>(lba), count, buffer, bufferSize) == 0;
}

bool CopierDisk::FlushCache() {
  return SynchronizeCache(address_.adapter, address_.target, address_.lun) != CacheFlush::Failed;
}

// ---- Recognition ----

LayoutReading CopierDisk::ReadLayoutBlocks() {
  uint64_t sectors = 0;
  uint32_t blockSize = 0;
  ReadCapacity(address_.adapter, address_.target, address_.lun, &sectors, &blockSize);
  capacity_ = sectors;
  blockSize_ = blockSize;
  if (sectors == 0) return LayoutReading::NoCapacity;
  // Every record and every transfer counts 512-byte sectors: on other blocks each LBA
  // would land somewhere else, so such a disk is neither read further nor written.
  if (blockSize != kDiskSectorSize) {
    ShowMessageBox(UnsupportedBlockSizeText(blockSize), MessageText(msg::kError), kFlagsError);
    return LayoutReading::UnsupportedBlockSize;
  }

  // A failed read leaves its buffer cleared and the reading goes on: an unreadable
  // layout simply matches no signature.
  layout_->Clear();
  layoutLba_ = 0;
  ReadSectors(0, LayoutBlock::kSectors, layout_->bytes.data(), LayoutBlock::kBytes, true);
  std::fill(cache_.begin(), cache_.end(), uint8_t{0});
  ReadSectors(0, kCacheSectors, cache_.data(), cache_.size(), true);
  header_ = LayoutHeader::Decode(cache_);

  kind_ = DiskKind::Fixed;
  if (header_.signature == kSignatureDvdCopier) {
    std::fill_n(scratch_.begin(), 16, uint8_t{0});
    ReadSectors(SlotTable::kFirstLba, 1, scratch_.data(), scratch_.size(), true);
    if (std::memcmp(scratch_.data(), kSimpleFsMark.data(), kSimpleFsMark.size()) == 0) kind_ = DiskKind::SimpleFs;
  }

  beyondLba_.reset();
  if (kind_ != DiskKind::SimpleFs && header_.partitionCount > LayoutBlock::kEntriesPerCopy) {
    // Entry 0 says where the block lies; a block that would overlap the tables at LBA 0 or
    // another partition's images is not the copier's, so the table at LBA 0 stays in use.
    if (const auto beyond = FindBeyondBlock(*layout_)) {
      auto block = std::make_unique<LayoutBlock>();
      if (!ReadSectors(*beyond, LayoutBlock::kSectors, block->bytes.data(), LayoutBlock::kBytes, true)) {
        // Unreadable: the cleared block matches no signature.
        layout_ = std::move(block);
        header_ = layout_->Header();
      } else if (BlockClearOfPartitions(*block, *beyond)) {
        layout_ = std::move(block);
        layoutLba_ = *beyond;
        beyondLba_ = beyond;
        header_ = layout_->Header();
      }
    }
  }

  bool recognised = false;
  if (header_.signature == kSignatureCopier) {
    recognised = true;
  } else if (header_.signature == kSignatureDvdCopier) {
    recognised = true;
    if (header_.partitionSize <= kCdPartitionLimit && kind_ != DiskKind::SimpleFs) kind_ = DiskKind::FixedCdSize;
  } else if (header_.signature == kSignatureAutoPartition) {
    recognised = true;
    kind_ = DiskKind::AutoPartition;
  }

  autoSpan_ = kind_ != DiskKind::AutoPartition && layout_->Entry(0).value_or(PartitionEntry{}).size == kAutoSpanMarker;
  return recognised ? LayoutReading::Recognised : LayoutReading::Unrecognised;
}

bool CopierDisk::BlockClearOfPartitions(const LayoutBlock& table, int64_t lba) const {
  const int limit = std::min<int>(table.Header().partitionCount, LayoutBlock::kEntriesPerCopy);
  for (int n = 1; n < limit; ++n) {
    const PartitionEntry entry = *table.Entry(n);
    if (SectorRange{entry.start, entry.size}.Overlaps(lba, LayoutBlock::kSectors)) return false;
  }
  return true;
}

std::optional<uint32_t> CopierDisk::FindBeyondBlock(const LayoutBlock& atZero) const {
  const PartitionEntry entry0 = atZero.Entry(0).value_or(PartitionEntry{});
  if (entry0.size < kBeyondBlockDistance) return std::nullopt;  // not inside partition 0
  const int64_t beyond = int64_t{entry0.start} + entry0.size - kBeyondBlockDistance;
  if (beyond < LayoutBlock::kSectors || !RangeOnDisk(beyond, LayoutBlock::kSectors)) return std::nullopt;
  if (!BlockClearOfPartitions(atZero, beyond)) return std::nullopt;
  return static_cast<uint32_t>(beyond);
}

bool CopierDisk::RecogniseQuietly(const DeviceAddress& address) {
  address_ = address;
  beyondLba_.reset();
  uint64_t sectors = 0;
  uint32_t blockSize = 0;
  ReadCapacity(address_.adapter, address_.target, address_.lun, &sectors, &blockSize);
  capacity_ = sectors;
  blockSize_ = blockSize;
  if (sectors == 0 || blockSize != kDiskSectorSize) return false;
  layout_->Clear();
  layoutLba_ = 0;
  ReadSectors(0, LayoutBlock::kSectors, layout_->bytes.data(), LayoutBlock::kBytes, false);
  std::fill(cache_.begin(), cache_.end(), uint8_t{0});
  ReadSectors(0, kCacheSectors, cache_.data(), cache_.size(), false);
  header_ = LayoutHeader::Decode(cache_);
  kind_ = header_.signature == kSignatureAutoPartition ? DiskKind::AutoPartition : DiskKind::Fixed;
  autoSpan_ = false;
  const bool known = header_.signature == kSignatureCopier || header_.signature == kSignatureDvdCopier ||
                     header_.signature == kSignatureAutoPartition;
  return known && header_.partitionCount > 0;
}

int8_t CopierDisk::RunCount(int n) const {
  const auto entry = layout_->Entry(n);
  return entry ? entry->runCount : 0;
}

std::optional<SlotEntry> CopierDisk::CachedSlot(int n) const {
  if (n < 0 || n >= kCachedSlotRecords) return std::nullopt;
  const size_t offset = kDiskSectorSize + SlotEntry::kSize * static_cast<size_t>(n);
  return SlotEntry::Decode(std::span(cache_).subspan(offset, SlotEntry::kSize));
}

int CopierDisk::EntryLimit() const {
  const int table = kind_ == DiskKind::SimpleFs ? kCachedSlotRecords : LayoutBlock::kEntriesPerCopy;
  return std::min<int>(header_.partitionCount, table);
}

int CopierDisk::SlotLimit() const { return std::min<int>(header_.partitionCount, SlotTable::kRecords); }

// ---- Image headers and titles ----

ImageKind CopierDisk::ImageKindAt(uint32_t start) {
  if (!ReadSectors(start, kImageHeaderSectors, scratch_.data(), scratch_.size(), true)) return ImageKind::NoImage;
  return ImageKindOfHeader(std::span(scratch_).first(kImageHeaderReadBytes));
}

namespace {
template <typename Header>
bool CopyHeader(bool readOk, std::span<const uint8_t> sectors, Header& out) {
  out.bytes.fill(0);
  const bool valid = readOk && HasText(sectors.first(12), kSignatureCopier);
  if (valid) std::memcpy(out.bytes.data(), sectors.data(), out.bytes.size());
  return valid;
}
}  // namespace

bool CopierDisk::ReadImageHeader(ImageKind kind, uint32_t start, CdImageHeader& out) {
  const bool readOk = ReadSectors(start, kImageHeaderSectors, scratch_.data(), scratch_.size(), true);
  if (kind != ImageKind::CdImage && kind != ImageKind::IsoImage) {
    return readOk && HasText(std::span(scratch_).first(12), kSignatureCopier);
  }
  return CopyHeader(readOk, scratch_, out);
}

bool CopierDisk::ReadImageHeader(ImageKind kind, uint32_t start, DvdImageHeader& out) {
  const bool readOk = ReadSectors(start, kImageHeaderSectors, scratch_.data(), scratch_.size(), true);
  if (kind != ImageKind::DvdImage) return readOk && HasText(std::span(scratch_).first(12), kSignatureCopier);
  return CopyHeader(readOk, scratch_, out);
}

void CopierDisk::ReadTitleSector(int64_t lba, TitleSector& out) {
  out.Clear();
  TitleSector read;
  if (ReadSectors(lba, 1, read.bytes.data(), read.bytes.size(), true) && read.Accepted()) out = read;
}

ImageSpace CopierDisk::SpaceOf(int n, ImageKind kind, int64_t imageSize) {
  ImageSpace space;
  const bool dvdOrIso = kind == ImageKind::DvdImage || kind == ImageKind::IsoImage;
  if (kind_ == DiskKind::SimpleFs) {
    space.start = CachedSlot(n).value_or(SlotEntry{}).start;
    space.end = ChainEnd(n);
    space.dualLayer = !autoSpan_ && dvdOrIso && imageSize > kSingleLayerSectors;
    return space;
  }

  const PartitionEntry entry = Entry(n).value_or(PartitionEntry{});
  space.start = entry.start;
  space.end = int64_t{entry.start} + entry.size - 1;
  auto endOf = [](const PartitionEntry& e) { return int64_t{e.start} + e.size - 1; };

  // A space never reaches into a partition that holds an image of its own: an oversized
  // RunCount or image size must not swallow (and let commands overwrite) its neighbours.
  auto neighbourFree = [&](int k) { return n + k < EntryLimit() && !HoldsImageOfItsOwn(Entry(n + k)->start); };

  if (kind_ == DiskKind::AutoPartition) {
    // A negative RunCount is no run at all.
    if (entry.runCount > 0) {
      int k = 1;
      while (k < entry.runCount && neighbourFree(k)) ++k;
      space.end = int64_t{entry.start} + int64_t{k} * entry.size - 1;
      space.slots = k;
    }
    return space;
  }
  if (!dvdOrIso) return space;

  if (!autoSpan_) {
    space.dualLayer = imageSize > kSingleLayerSectors;
    if (space.dualLayer && entry.size < kDualLayerPartitionSectors) {
      if (neighbourFree(1)) {
        space.end = endOf(*Entry(n + 1));
        space.slots = 2;
      } else {
        space.cut = true;
      }
    }
    return space;
  }

  // autoSpan: as many following partitions as the image needs, within the table.
  int64_t room = entry.size / 4;
  int k = 1;
  while (room < imageSize && neighbourFree(k)) {
    const PartitionEntry next = *Entry(n + k);
    space.end = endOf(next);
    room += next.size / 4;
    ++k;
  }
  space.slots = k;
  space.cut = room < imageSize;
  return space;
}

bool CopierDisk::HoldsImageOfItsOwn(uint32_t start) {
  std::array<uint8_t, kImageHeaderReadBytes> sectors{};
  return ReadSectors(start, kImageHeaderSectors, sectors.data(), sectors.size(), false) &&
         HeaderDescribesImage(sectors);
}

// ---- AutoPartition runs ----

namespace {
// Partitions a run needs for an image of `imageSize` 2048-byte sectors; 0 when it
// cannot be recorded.
int RunLength(uint32_t imageSize, uint32_t partitionSize) {
  if (partitionSize == 0) return 0;
  const uint64_t need = (uint64_t{imageSize} * 4 + kImageOverheadSectors) / partitionSize + 1;
  return need > static_cast<uint64_t>(CopierDisk::kMaxRunLength) ? 0 : static_cast<int>(need);
}
}  // namespace

int CopierDisk::RunRoom(int n, uint32_t imageSize, uint32_t partitionSize) {
  const int total = std::min<int>(header_.partitionCount, LayoutBlock::kEntriesPerCopy);
  const int need = RunLength(imageSize, partitionSize);
  if (need == 0 || n < 0 || n + need > total) return 0;

  const int c = RunCount(n);
  if (c < 0) return 0;
  int from = n + 1;
  int toCheck = need - 1;
  if (c != 0) {
    if (c >= need) return need;  // the run already there is long enough
    if (RunCount(n + c) != 0) return 0;
    from = n + c + 1;
    toCheck = need - c - 1;
  }
  for (int i = 0; i < toCheck; ++i) {
    if (RunCount(from + i) != 0) return 0;
  }
  return need;
}

bool CopierDisk::EnsureAutoPartitionLayout() {
  if (layout_->HasSignature(kSignatureAutoPartition)) return true;
  ReadSectors(0, LayoutBlock::kSectors, layout_->bytes.data(), LayoutBlock::kBytes, false);
  layoutLba_ = 0;
  if (layout_->HasSignature(kSignatureAutoPartition)) return true;
  ShowMessageBox(MessageText(msg::kError), MessageText(msg::kStop), kFlagsError);
  return false;
}

bool CopierDisk::StoreLayout() {
  // Stored where it was read from: a layout beyond 224 partitions is read from the end
  // of partition 0, so a copy stored at LBA 0 would never be seen again.
  return WriteSectors(layoutLba_, LayoutBlock::kSectors, layout_->bytes.data(), LayoutBlock::kBytes);
}

bool CopierDisk::MarkRun(int n, uint32_t imageSize, uint32_t partitionSize) {
  const int need = RunLength(imageSize, partitionSize);
  if (need == 0 || n < 0 || n + need > LayoutBlock::kEntriesPerCopy) return false;
  if (!EnsureAutoPartitionLayout()) return false;
  for (int i = 0; i < need; ++i) layout_->SetRunCount(n + i, static_cast<int8_t>(need - i));
  return StoreLayout();
}

bool CopierDisk::FreeRun(int n) {
  if (!EnsureAutoPartitionLayout()) return false;
  // A free partition has nothing to free; walking back from it would reach the last
  // entry of the run before it (RunCount 1) and free that run instead.
  if (RunCount(n) <= 0) return false;
  while (n > 0 && RunCount(n - 1) == RunCount(n) + 1) --n;
  const int r = RunCount(n);
  for (int i = 0; i < r && n + i < LayoutBlock::kEntriesPerCopy; ++i) layout_->SetRunCount(n + i, 0);
  return StoreLayout();
}

// ---- SimpleFS chains ----

std::unique_ptr<SlotTable> CopierDisk::LoadSlotTable() {
  auto table = std::make_unique<SlotTable>();
  if (!ReadSectors(SlotTable::kFirstLba, SlotTable::kSectors, table->bytes.data(), SlotTable::kBytes, false)) {
    return nullptr;
  }
  return table;
}

bool CopierDisk::StoreSlotTable(const SlotTable& table) {
  sharedSlotTable_.reset();
  return WriteSectors(SlotTable::kFirstLba, SlotTable::kSectors, table.bytes.data(), SlotTable::kBytes);
}

const SlotTable* CopierDisk::SlotTableForReading(std::unique_ptr<SlotTable>& owned) {
  if (!sharingSlotTable_) {
    owned = LoadSlotTable();
    return owned.get();
  }
  // A failed reading is not kept: the next walk asks the device again, as it would alone.
  if (!sharedSlotTable_) sharedSlotTable_ = LoadSlotTable();
  return sharedSlotTable_.get();
}

CopierDisk::SharedSlotTableScope::SharedSlotTableScope(CopierDisk& disk)
    : disk_(disk), outer_(!disk.sharingSlotTable_) {
  disk_.sharingSlotTable_ = true;
}

CopierDisk::SharedSlotTableScope::~SharedSlotTableScope() {
  if (!outer_) return;
  disk_.sharingSlotTable_ = false;
  disk_.sharedSlotTable_.reset();
}

std::vector<int> CopierDisk::WalkOrder(int n) const {
  std::vector<int> order;
  const int limit = SlotLimit();
  if (n < 1 || n >= limit) return order;
  for (int j = n; j < limit; ++j) {
    if (SlotOnDisk(j)) order.push_back(j);
  }
  for (int j = 1; j < n; ++j) {
    if (SlotOnDisk(j)) order.push_back(j);
  }
  return order;
}

bool CopierDisk::SlotOnDisk(int j) const {
  return j >= 1 && j < SlotLimit() &&
         RangeOnDisk(static_cast<int64_t>(SlotGridStart(static_cast<uint64_t>(j))), kSlotSectors);
}

bool CopierDisk::SlotUsable(const SlotEntry& slot, int j) const {
  // A slot's data must begin inside its own grid cell, which must lie on the disk.
  return SlotOnDisk(j) && slot.start >= SlotGridStart(j) && slot.start <= SlotGridEnd(j);
}

int64_t CopierDisk::ChainEnd(int n) {
  std::unique_ptr<SlotTable> owned;
  const SlotTable* table = SlotTableForReading(owned);
  if (!table) return static_cast<int64_t>(SlotGridEnd(n < 0 ? 0 : n));
  std::optional<int64_t> last;
  int members = 0;
  for (int j : WalkOrder(n)) {
    const SlotEntry slot = *table->Slot(j);
    if (slot.owner != n) continue;
    ++members;
    if (slot.sequence == slot.chainLength) last = static_cast<int64_t>(SlotGridEnd(j));
    if (members >= slot.chainLength) break;
  }
  if (!last) return static_cast<int64_t>(SlotGridEnd(n < 0 ? 0 : n));

  const int64_t e = *last;
  std::array<uint8_t, kImageHeaderReadBytes> sectors{};
  if (!ReadSectors(e - kOldTitleDistance, kImageHeaderSectors, sectors.data(), sectors.size(), true) ||
      !HasText(std::span(sectors).first(12), kSignatureCopier)) {
    return e;
  }
  if (titleEditorOpened) return e;
  if (!ReadSectors(e, kImageHeaderSectors, sectors.data(), sectors.size(), true) ||
      HasText(std::span(sectors).first(12), kSignatureCopier)) {
    return e;
  }
  return e - kOldTitleDistance;
}

bool CopierDisk::FreeChain(int n) { return EraseChain(n) == ChainFreeing::Freed; }

CopierDisk::ChainFreeing CopierDisk::EraseChain(int n) {
  auto table = LoadSlotTable();
  if (!table) return ChainFreeing::Failed;
  std::optional<int64_t> headerLba;
  std::optional<int64_t> titleLba;
  bool headerInItsSlot = false;
  int members = 0;
  for (int j : WalkOrder(n)) {
    const SlotEntry slot = *table->Slot(j);
    if (slot.owner != n) continue;
    ++members;
    if (slot.sequence == 1) {
      headerLba = slot.start;
      headerInItsSlot = SlotUsable(slot, j);
    }
    if (slot.sequence == slot.chainLength) titleLba = static_cast<int64_t>(SlotGridEnd(j));
    table->ClearChainFields(j);
    if (members >= slot.chainLength) break;
  }
  // A chain whose last member was recorded beyond the usable slots has no title sector
  // to clear; its header and its members on the disk are still released.
  if (!headerLba || *headerLba <= 1) return ChainFreeing::NothingToFree;
  if (!headerInItsSlot || !ImageRangeWritable(*headerLba, kImageHeaderSectors) ||
      (titleLba && !ImageRangeWritable(*titleLba, 1))) {
    ReportBadLocation();
    return ChainFreeing::Failed;
  }
  // While its header stands the image stays listed: it keeps its title and its slots, which
  // a later load could otherwise take from under it.
  if (!WriteSectors(*headerLba, kImageHeaderSectors, kZeroHeader.data(), kZeroHeader.size())) {
    return ChainFreeing::Failed;
  }
  bool ok = !titleLba || WriteSectors(*titleLba, 1, kZeroSector.data(), kZeroSector.size());
  ok = StoreSlotTable(*table) && ok;
  return ok ? ChainFreeing::Freed : ChainFreeing::Failed;
}

namespace {
// Even an empty image needs a slot for its header and title.
uint64_t SlotsForBytes(uint64_t byteSize) {
  const uint64_t sectors = byteSize / kDiskSectorSize;
  return std::max<uint64_t>(1, sectors / kSlotSectors + (sectors % kSlotSectors != 0 ? 1 : 0));
}
}  // namespace

bool CopierDisk::ChainWouldFit(int n, uint64_t byteSize) {
  const int limit = SlotLimit();
  const uint64_t slots = SlotsForBytes(byteSize);
  if (n < 1 || n >= limit || slots > static_cast<uint64_t>(kMaxRunLength) || slots >= static_cast<uint64_t>(limit)) {
    return false;
  }
  auto table = LoadSlotTable();
  if (!table) return false;
  uint64_t available = 0;
  for (int j = 1; j < limit && available < slots; ++j) {
    const SlotEntry slot = *table->Slot(j);
    if (!SlotUsable(slot, j)) continue;
    if (slot.Free() || slot.owner == n) ++available;
  }
  return available >= slots;
}

bool CopierDisk::AllocateChain(int n, uint32_t& end, std::vector<uint32_t>& starts, int& slotCount,
                               uint64_t byteSize) {
  noRoom_ = false;
  const uint32_t incomingEnd = end;
  end = 0;
  starts.clear();
  slotCount = 0;
  // A release that failed leaves the table as the disk holds it: taking slots on top of
  // it could hand out the old chain's members twice.
  if (EraseChain(n) == ChainFreeing::Failed) return false;
  auto table = LoadSlotTable();
  if (!table) return false;
  const int limit = SlotLimit();

  const uint64_t sectors = byteSize / kDiskSectorSize;
  const uint64_t slots = SlotsForBytes(byteSize);
  const uint64_t remainder = sectors >= kSlotSectors ? sectors % kSlotSectors : 0;
  slotCount = static_cast<int>(std::min<uint64_t>(slots, INT32_MAX));
  if (n < 1 || n >= limit || slots > static_cast<uint64_t>(kMaxRunLength) || slots >= static_cast<uint64_t>(limit)) {
    noRoom_ = true;
    return false;
  }
  const size_t wanted = static_cast<size_t>(slots);

  std::vector<int> members;
  std::optional<int> endingSlot;  // the free slot met after all members were found
  bool wrapped = false;
  for (int j = n;; ++j) {
    if (j >= limit) {
      if (wrapped || members.size() == wanted) break;
      j = 0;
      wrapped = true;
    }
    SlotEntry slot = *table->Slot(j);
    if (slot.Free() && SlotUsable(slot, j)) {
      if (members.size() == wanted) {
        endingSlot = j;
        break;
      }
      members.push_back(j);
      starts.push_back(slot.start);
      slot.chainLength = static_cast<int8_t>(wanted);
      slot.sequence = static_cast<uint8_t>(members.size());
      table->SetSlot(j, slot);
    }
    if (wrapped && j == limit - 1 && members.size() < wanted) break;
  }
  if (members.size() < wanted) {
    noRoom_ = true;
    starts.clear();
    return false;
  }

  if (remainder > 0) {
    const int looked = endingSlot.value_or(members.back());
    end = table->Slot(looked)->start - 1;
  } else {
    end = incomingEnd;
  }
  for (size_t k = 0; k < members.size(); ++k) {
    SlotEntry slot = *table->Slot(members[k]);
    slot.owner = static_cast<uint16_t>(members.front());
    slot.next = k + 1 < members.size() ? static_cast<uint16_t>(members[k + 1]) : 0;
    table->SetSlot(members[k], slot);
  }
  if (!StoreSlotTable(*table)) {
    starts.clear();
    return false;
  }
  return true;
}

bool CopierDisk::ReleaseChain(int n, int limit, uint32_t headerLba, uint32_t titleLba) {
  // A table that could not be read is never stored back: zeros would free every slot.
  auto table = LoadSlotTable();
  if (!table) return false;
  if (!ImageRangeWritable(headerLba, kImageHeaderSectors) || !ImageRangeWritable(titleLba, 1)) {
    ReportBadLocation();
    return false;
  }
  bool ok = WriteSectors(headerLba, kImageHeaderSectors, kZeroHeader.data(), kZeroHeader.size());
  ok = WriteSectors(titleLba, 1, kZeroSector.data(), kZeroSector.size()) && ok;
  // The same wrapping walk that took the slots, so a chain that wrapped is given back whole.
  int cleared = 0;
  for (int j : WalkOrder(n)) {
    if (cleared >= limit) break;
    if (table->Slot(j)->owner != n) continue;
    table->ClearChainFields(j);
    ++cleared;
  }
  return StoreSlotTable(*table) && ok;
}

std::vector<uint32_t> CopierDisk::ChainStarts(int n) {
  auto table = LoadSlotTable();
  std::vector<uint32_t> starts;
  if (!table) return starts;
  const int limit = SlotLimit();
  if (n < 1 || n >= limit) return starts;
  const int length = table->Slot(n)->chainLength;
  std::vector<bool> visited(static_cast<size_t>(limit), false);
  int j = n;
  // The next fields may loop or point anywhere; every slot is taken at most once.
  while (j >= 1 && j < limit && !visited[static_cast<size_t>(j)] && static_cast<int>(starts.size()) < length) {
    visited[static_cast<size_t>(j)] = true;
    const SlotEntry slot = *table->Slot(j);
    if (slot.owner != n || !SlotUsable(slot, j)) break;
    starts.push_back(slot.start);
    j = slot.next;
  }
  return starts;
}

bool CopierDisk::EraseImage(int n, uint32_t start, uint64_t sectors) {
  const int64_t end = int64_t{start} + static_cast<int64_t>(std::min<uint64_t>(sectors, kLbaLimit)) - 1;
  if (sectors == 0 || !ImageRangeWritable(start, kImageHeaderSectors) || !ImageRangeWritable(end, 1)) {
    ReportBadLocation();
    return false;
  }
  // While its header stands the image stays listed, so it keeps its title and run too.
  if (!WriteSectors(start, kImageHeaderSectors, kZeroHeader.data(), kZeroHeader.size())) return false;
  bool ok = WriteSectors(end, 1, kZeroSector.data(), kZeroSector.size());
  // A partition without a run has none to free; a run that could not be stored is a failure.
  if (kind_ == DiskKind::AutoPartition && RunCount(n) > 0) ok = FreeRun(n) && ok;
  return ok;
}

}  // namespace imgmgr
