#pragma once
// The open copier disk: its address, the cached layout, the disk kind, the current image
// headers and descriptions, and the operations that read, allocate and release the
// copier's records. All sector traffic is 512-byte sectors through ReadDiskSector and
// WriteDiskSector. Every LBA that comes from the disk's own tables is checked against
// the capacity (and against 32 bits) before it is written to.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "copier/disk_layout.h"
#include "copier/image_records.h"
#include "scsi/disk_commands.h"

namespace imgmgr {

// Where an image lies: from `start` (its header) to `end` (its title sector), and how
// many table entries it takes. `end` is kept in 64 bits so that a corrupted table shows
// up as an LBA out of range instead of wrapping to a real one; it is start - 1 for a
// partition of size 0.
struct ImageSpace {
  uint32_t start = 0;
  int64_t end = -1;
  int slots = 1;
  bool dualLayer = false;
  // The space stops before a neighbour's image (or the table's end) although the image
  // size calls for more partitions: it grows when the neighbour goes.
  bool cut = false;
  uint64_t Sectors() const { return end >= start ? static_cast<uint64_t>(end - start + 1) : 0; }
};

// UnsupportedBlockSize: the disk's logical blocks are not 512 bytes; the message naming
// the size has been shown and nothing is read or written further.
enum class LayoutReading { NoCapacity, UnsupportedBlockSize, Unrecognised, Recognised };

// Why a disk whose logical blocks are `blockSize` bytes (not 512) is not used.
std::string UnsupportedBlockSizeText(uint32_t blockSize);

// A run of sectors on the disk, [first, first + count).
struct SectorRange {
  int64_t first = 0;
  uint64_t count = 0;
  bool Overlaps(int64_t lba, uint64_t sectors) const {
    return sectors > 0 && count > 0 && lba < first + static_cast<int64_t>(count) &&
           first < lba + static_cast<int64_t>(sectors);
  }
  bool operator==(const SectorRange&) const = default;
};

class CopierDisk {
 public:
  static constexpr size_t kScratchBytes = 65536;
  static constexpr uint16_t kCacheSectors = 128;
  static constexpr size_t kCacheBytes = size_t{kCacheSectors} * kDiskSectorSize;
  // The slot records the 128-sector cache (LBA 0 to 127) holds behind the header sector.
  static constexpr int kCachedSlotRecords = static_cast<int>((kCacheBytes - kDiskSectorSize) / SlotEntry::kSize);
  // Above this length a run or chain cannot be recorded in its signed length byte.
  static constexpr int kMaxRunLength = 127;

  CopierDisk();
  ~CopierDisk();
  CopierDisk(const CopierDisk&) = delete;
  CopierDisk& operator=(const CopierDisk&) = delete;

  void SetAddress(const DeviceAddress& address) { address_ = address; }
  const DeviceAddress& Address() const { return address_; }

  // ---- Recognition ----
  // Capacity, the 16-sector and 128-sector reads of LBA 0 (report set), the SimpleFS mark
  // at LBA 1 and the block beyond 224 partitions; sets kind, autoSpan and the header.
  LayoutReading ReadLayoutBlocks();
  // The main window's check at `address` (which becomes this disk's address): capacity and
  // the two reads of LBA 0 without messages; true when the signature is one of the three
  // with a partition count above 0. Kind becomes Fixed, or AutoPartition. A disk whose
  // blocks are not 512 bytes is refused before anything else is read (see BlockSize()).
  bool RecogniseQuietly(const DeviceAddress& address);

  DiskKind Kind() const { return kind_; }
  bool AutoSpan() const { return autoSpan_; }
  // Sectors LBAs 0..0xFFFFFFFF reach: up to 2^32, so 64 bits.
  uint64_t Capacity() const { return capacity_; }
  // The logical block size the disk reported at the last recognition (0 when it did not answer).
  uint32_t BlockSize() const { return blockSize_; }
  const LayoutHeader& Header() const { return header_; }
  const LayoutBlock& Layout() const { return *layout_; }
  // The LBA the cached LayoutBlock was read from and is stored back to.
  uint32_t LayoutLba() const { return layoutLba_; }
  // The block beyond 224 partitions, when the layout names one that lies inside partition
  // 0 and clear of LBA 0-15 and of every other partition; only then is it read and stored.
  std::optional<uint32_t> BeyondBlockLba() const { return beyondLba_; }
  // Partition n of the cached LayoutBlock (copy 1), nothing outside the table.
  std::optional<PartitionEntry> Entry(int n) const { return layout_->Entry(n); }
  int8_t RunCount(int n) const;
  // Slot record n of the 128-sector cache, nothing outside it.
  std::optional<SlotEntry> CachedSlot(int n) const;
  // The partition count, bounded by what the cached table holds (224 partition entries,
  // or the slot records of the 128-sector cache).
  int EntryLimit() const;
  // The partition count bounded by the 4096 records of a slot table read from LBA 1.
  int SlotLimit() const;

  // ---- Image headers and titles ----
  ImageKind ImageKindAt(uint32_t start);
  // True when a valid header was copied; `out` is cleared first when `kind` matches its
  // record (CD and ISO for the CD header, DVD for the DVD header) and untouched otherwise.
  bool ReadImageHeader(ImageKind kind, uint32_t start, CdImageHeader& out);
  bool ReadImageHeader(ImageKind kind, uint32_t start, DvdImageHeader& out);
  // Clears `out`; fills it when the sector reads and carries "MORVACOPIER".
  void ReadTitleSector(int64_t lba, TitleSector& out);
  // The image space of listed partition n holding an image of `imageSize` image sectors.
  // It stops before a following partition whose first sectors hold an image header of
  // their own (HeaderDescribesImage).
  ImageSpace SpaceOf(int n, ImageKind kind, int64_t imageSize);
  // True when the 4 sectors at `start` read and hold a header that describes an image.
  bool HoldsImageOfItsOwn(uint32_t start);

  // ---- AutoPartition runs ----
  // Partitions needed from n, or 0 when they are not all free (or cannot be recorded).
  int RunRoom(int n, uint32_t imageSize, uint32_t partitionSize);
  bool MarkRun(int n, uint32_t imageSize, uint32_t partitionSize);
  bool FreeRun(int n);

  // ---- SimpleFS chains ----
  // Chain walks take only slots whose 1 GiB cell lies on the disk (and below the slot
  // count): a member recorded beyond them is ignored, never addressed.
  // LBA of the chain's title sector; the last sector of slot n when n heads no chain.
  int64_t ChainEnd(int n);
  // While one of these lives, chain walks that only read share one reading of the slot
  // table, so a listing of thousands of slots reads the 64 KiB table once instead of once
  // per row. The reading is dropped when the scope ends and whenever this disk stores a
  // table, so no command ever sees a table older than its own start.
  class SharedSlotTableScope {
   public:
    explicit SharedSlotTableScope(CopierDisk& disk);
    ~SharedSlotTableScope();
    SharedSlotTableScope(const SharedSlotTableScope&) = delete;
    SharedSlotTableScope& operator=(const SharedSlotTableScope&) = delete;

   private:
    CopierDisk& disk_;
    bool outer_;
  };
  // Zeroes the chain's header (and its title sector when the walk finds its last member)
  // and releases every member. False when n heads no chain whose header lies in its own
  // slot, or when a write failed.
  bool FreeChain(int n);
  // Frees what n heads, then takes free slots for `byteSize` bytes. `end` is in/out,
  // `starts` receives the member start LBAs. True when the slots were taken and the table
  // stored; false when a full disk set NoRoom(), or when a write failed (NoRoom() clear:
  // the device's message has been shown).
  bool AllocateChain(int n, uint32_t& end, std::vector<uint32_t>& starts, int& slotCount, uint64_t byteSize);
  // True when AllocateChain(n, ..., byteSize) finds its slots: counted before anything is
  // released, among the free slots and those n's chain holds now.
  bool ChainWouldFit(int n, uint64_t byteSize);
  bool NoRoom() const { return noRoom_; }
  void ClearNoRoom() { noRoom_ = false; }
  // Undoes a partly written chain: zeroes header and title and releases up to `limit`
  // slots owned by n, walking in the same wrapping order as AllocateChain.
  bool ReleaseChain(int n, int limit, uint32_t headerLba, uint32_t titleLba);
  std::vector<uint32_t> ChainStarts(int n);

  // Delete on Fixed, FixedCdSize and AutoPartition disks: zeroes the header and title
  // sectors of the space, then frees the run on AutoPartition disks. False when anything
  // was refused or failed.
  bool EraseImage(int n, uint32_t start, uint64_t sectors);

  // ---- Guarded sector access ----
  // True when [lba, lba + count) lies on the disk (any capacity when it is unknown) and
  // fits in a 32-bit LBA.
  bool RangeOnDisk(int64_t lba, uint64_t count) const;
  // The sectors no image write may touch: LBA 0-15 (0-128 on SimpleFS disks) and the
  // block beyond 224 partitions when the layout uses one.
  std::vector<SectorRange> ProtectedRanges() const;
  // True when [lba, lba + count) lies on the disk, fits in 32 bits and touches none of
  // the ProtectedRanges().
  bool ImageRangeWritable(int64_t lba, uint64_t count) const;
  // Shows the refusal for a layout that points outside the disk (nothing is written).
  void ReportBadLocation() const;
  bool ReadSectors(int64_t lba, uint16_t count, uint8_t* buffer, size_t bufferSize, bool report);
  bool WriteSectors(int64_t lba, uint16_t count, const uint8_t* buffer, size_t bufferSize);
  // Puts everything written so far on the medium. A device without a write cache counts
  // as flushed (noted once in the log); false when the flush failed and its message was shown.
  bool FlushCache();

  std::span<uint8_t> Scratch() { return scratch_; }

  // ---- Shared state of the row last described ----
  CdImageHeader currentCdHeader;
  CdImageInfo currentCdInfo;
  DvdImageHeader currentDvdHeader;
  DvdImageInfo currentDvdInfo;
  // The SimpleFS slot last selected in the list; the list reselects it after a rebuild.
  uint32_t selectedSlot = 0;
  // Set the first time the title editor runs, never cleared; ChainEnd consults it.
  bool titleEditorOpened = false;

 private:
  // Re-reads LBA 0 when the cached block lacks the AutoPartition signature; false (with
  // the Stop box) when it still does.
  bool EnsureAutoPartitionLayout();
  bool StoreLayout();
  // The 128 sectors from LBA 1; nullptr when they cannot be read (a cleared table must
  // never be taken for the disk's, let alone stored back).
  std::unique_ptr<SlotTable> LoadSlotTable();
  bool StoreSlotTable(const SlotTable& table);
  // The table for a walk that only reads: the shared reading inside a
  // SharedSlotTableScope, else a fresh one kept in `owned`; nullptr when it cannot be read.
  const SlotTable* SlotTableForReading(std::unique_ptr<SlotTable>& owned);
  bool SlotUsable(const SlotEntry& slot, int j) const;
  // Slot j's grid cell lies on the disk, and j is below the slot count.
  bool SlotOnDisk(int j) const;
  enum class ChainFreeing { Freed, NothingToFree, Failed };
  ChainFreeing EraseChain(int n);
  // Where entry 0 of `atZero` puts the block beyond 224 partitions, when that place is
  // usable; BlockClearOfPartitions tells whether a table's partitions 1.. leave it alone.
  std::optional<uint32_t> FindBeyondBlock(const LayoutBlock& atZero) const;
  bool BlockClearOfPartitions(const LayoutBlock& table, int64_t lba) const;
  // Slots in walk order from n: n..limit-1, then 1..n-1.
  std::vector<int> WalkOrder(int n) const;

  DeviceAddress address_;
  DiskKind kind_ = DiskKind::Fixed;
  bool autoSpan_ = false;
  uint64_t capacity_ = 0;
  uint32_t blockSize_ = 0;
  LayoutHeader header_;
  std::unique_ptr<LayoutBlock> layout_;
  uint32_t layoutLba_ = 0;
  std::optional<uint32_t> beyondLba_;
  std::vector<uint8_t> cache_;
  std::vector<uint8_t> scratch_;
  bool noRoom_ = false;
  bool sharingSlotTable_ = false;
  std::unique_ptr<SlotTable> sharedSlotTable_;
};

// The disk opened from the main window, for the whole run.
CopierDisk& TheCopierDisk();

}  // namespace imgmgr
