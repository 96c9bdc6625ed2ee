// The load frame: the fixed steps every load takes, in their order. The format supplies
// the description, the image's size and the data walk.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "dvd_transfer/dvd_placement.h"
#include "manager/transfer_progress.h"
#include "scsi/disk_commands.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"
#include "transfer/data_placement.h"
#include "transfer/gathered_writes.h"
#include "transfer/load_frame.h"
#include "transfer/transfer.h"

namespace imgmgr {

namespace {

// Above this size (in 2048-byte sectors) an image does not fit a FixedCdSize partition pair.
constexpr int64_t kLargestFixedCdSizeImage = 0x7FFF0;
// A chain is asked for room beyond its data: the header, the title sector, and the end of
// a first extent that the data leaves early when the second does not follow it directly.
constexpr uint64_t kChainReserveSectors = 256;

class LoadFrame final : public LoadSink {
 public:
  LoadFrame(CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request, TransferProgress& progress,
            LoadFormat& format)
      : disk_(disk), catalogue_(catalogue), request_(request), progress_(progress), format_(format) {}

  TransferOutcome Run();

  Result Write(const uint8_t* data, uint32_t sectors) override;
  TransferProgress& Progress() override { return progress_; }
  bool PieceDone(uint64_t bytes) override {
    progress_.CountBytes(bytes);
    return progress_.ServeAndCheckAbort();
  }

 private:
  bool SimpleFs() const { return diskKind_ == DiskKind::SimpleFs; }
  bool Verify() const { return request_.options.verify && request_.options.verify(); }

  LoadState Check();
  // The sizes behind a refusal for room: what the image needs, what the partition holds.
  MessageNotes SizesNote() const;
  bool Room();
  bool DiscSizeAllows(int64_t size);
  bool SpaceHolds(int64_t end, int slots);
  bool PlacementFits(const DataPlacement& placement, int64_t lowest);
  LoadState Transfer();
  LoadState TakeChain();
  LoadState WriteHeader(bool complete, const WriteFence& fence);
  LoadState ClearSector(int64_t lba, const WriteFence& fence);
  LoadState Refused(PieceWrite written);
  TransferOutcome Finish(LoadState state);

  CopierDisk& disk_;
  Catalogue& catalogue_;
  const TransferRequest& request_;
  TransferProgress& progress_;
  LoadFormat& format_;
  DiskKind diskKind_ = DiskKind::Fixed;

  int n_ = 0;
  int rowSlots_ = 1;
  int64_t first_ = 0;
  uint64_t rowSectors_ = 0;
  uint32_t entrySize_ = 0;
  // The last sector of the new image's space: its title sector.
  int64_t end_ = -1;
  uint32_t runImageSize_ = 0;

  std::vector<uint32_t> extents_;
  int extentCount_ = 0;
  int chainOwner_ = 0;
  std::unique_ptr<DataPlacement> placement_;
  WriteFence fence_;
  std::optional<GatheredWrites> gathered_;
  bool opened_ = false;
  bool busy_ = false;
  bool blankAtRow_ = false;  // the blank header went to the row's slot before the chain was taken
};

TransferOutcome LoadFrame::Run() {
  const PartitionRow* row = catalogue_.Row(request_.row);
  if (row == nullptr) return TransferOutcome::Failed;
  diskKind_ = disk_.Kind();
  n_ = row->partition;
  first_ = row->start;
  rowSectors_ = row->sectors;
  rowSlots_ = std::max(row->slotCount, 1);
  entrySize_ =
      SimpleFs() ? disk_.CachedSlot(n_).value_or(SlotEntry{}).size : disk_.Entry(n_).value_or(PartitionEntry{}).size;
  end_ = first_ + static_cast<int64_t>(rowSectors_) - 1;

  LoadState state = Check();
  if (state == LoadState::Success) state = Transfer();
  return Finish(state);
}

// Everything that can refuse the file, before the disk is touched.
LoadState LoadFrame::Check() {
  opened_ = true;
  if (const LoadState opened = format_.Open(request_.file, SimpleFs()); opened != LoadState::Success) return opened;
  if (ShowMessageBox(format_.DescriptionText(), MessageText(msg::kInformation), kFlagsConfirm) != kIdOk) {
    return LoadState::Declined;
  }
  if (format_.HeaderPresent(disk_, static_cast<uint32_t>(first_))) {
    const bool replace =
        request_.options.replace.has_value()
            ? *request_.options.replace
            : ShowMessageBox(MessageText(msg::kReplaceQuestion), MessageText(msg::kQuestion), kFlagsQuestion) == kIdYes;
    if (!replace) return LoadState::Declined;
  }
  if (SimpleFs()) {
    // The slots are counted before the old chain is given up: a load that cannot fit
    // keeps the image it was to replace.
    const uint64_t sectors = kImageHeaderSectors + format_.DataSectors() + kChainReserveSectors + 1;
    if (!disk_.ChainWouldFit(n_, sectors * kDiskSectorSize)) {
      ShowMessageBox(MessageText(msg::kNoRoom), MessageText(msg::kError), kFlagsError, SizesNote());
      return LoadState::NoRoom;
    }
    return LoadState::Success;
  }
  if (!Room()) {
    ShowMessageBox(MessageText(msg::kTooSmall), MessageText(msg::kError), kFlagsError, SizesNote());
    return LoadState::TooSmall;
  }
  return LoadState::Success;
}

MessageNotes LoadFrame::SizesNote() const {
  const auto mb = [](uint64_t sectors) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(sectors) * kDiskSectorSize / 1048576.0);
    return std::string(text);
  };
  if (SimpleFs()) {
    const uint64_t needed = kImageHeaderSectors + format_.DataSectors() + kChainReserveSectors + 1;
    return {"the image needs a chain of " + mb(needed) + " (" + std::to_string(needed) +
                " sectors with its header and title sector); the free slots do not hold it",
            {}};
  }
  const uint64_t needed = kImageHeaderSectors + format_.DataSectors() + 1;
  return {"the image needs " + mb(needed) + " (" + std::to_string(needed) +
              " sectors with its header and title sector); partition " + std::to_string(n_) + " holds " +
              mb(rowSectors_) + " (" + std::to_string(rowSectors_) + " sectors)",
          {}};
}

// One room check for every load on a disk of partitions: the space begins at the row,
// its partitions follow each other without a gap, every one beyond the row's own is free,
// it lies on the disk, and the data walk stays inside it, clear of the title sector.
bool LoadFrame::Room() {
  if (diskKind_ == DiskKind::AutoPartition) {
    const uint64_t run = format_.RunImageSize();
    if (run > std::numeric_limits<uint32_t>::max() || entrySize_ == 0) return false;
    runImageSize_ = static_cast<uint32_t>(run);
    const int k = disk_.RunRoom(n_, runImageSize_, entrySize_);
    if (k == 0) return false;
    // The RunCounts are not the whole truth: a partition holding an image of its own that
    // the table gives no run is listed, and must not be overwritten.
    for (int i = n_ + 1; i < n_ + k; ++i) {
      const std::optional<PartitionEntry> entry = disk_.Entry(i);
      if (!entry || disk_.HoldsImageOfItsOwn(entry->start)) return false;
    }
    return SpaceHolds(first_ + int64_t{k} * entrySize_ - 1, k);
  }
  if (const std::optional<int64_t> size = format_.DiscSize(); size && !DiscSizeAllows(*size)) return false;
  const ImageSpace space = disk_.SpaceOf(n_, format_.Kind(), format_.ImageSize());
  // A space cut short by a neighbour would grow over the partitions the neighbour leaves
  // when it is deleted, and the image's title sector would move with its end. (The size a
  // listing spans by can exceed the disc size: an ISO image's lead-out counts 150 more.)
  if (space.start != first_ || space.cut) return false;
  for (int i = n_ + rowSlots_; i < n_ + space.slots; ++i) {
    const std::optional<PartitionEntry> entry = disk_.Entry(i);
    if (!entry || disk_.ImageKindAt(entry->start) != ImageKind::NoImage) return false;
  }
  return SpaceHolds(space.end, space.slots);
}

// The copier's own rules for images above single-layer size: a partition pair, an autoSpan
// stretch of free partitions, or a dual-layer partition.
bool LoadFrame::DiscSizeAllows(int64_t size) {
  if (disk_.AutoSpan()) {
    int64_t room = entrySize_ / 4;
    for (int i = n_ + 1; room < size; ++i) {
      const std::optional<PartitionEntry> entry = disk_.Entry(i);
      if (!entry || entry->size == 0) return false;
      if (disk_.ImageKindAt(entry->start) != ImageKind::NoImage) return false;
      room += entry->size / 4;
    }
    return true;
  }
  if (diskKind_ == DiskKind::FixedCdSize) return size <= kLargestFixedCdSizeImage;
  if (size > kLargestImageSectors) return false;
  if (size <= kSingleLayerSectors || entrySize_ >= kDualLayerPartitionSectors || rowSlots_ == 2) return true;
  const PartitionRow* next = catalogue_.Row(request_.row + 1);
  if (next == nullptr) return false;
  DvdImageHeader header;
  return !disk_.ReadImageHeader(ImageKind::DvdImage, next->start, header);
}

bool LoadFrame::SpaceHolds(int64_t end, int slots) {
  for (int i = n_ + 1; i < n_ + slots; ++i) {
    const std::optional<PartitionEntry> before = disk_.Entry(i - 1);
    const std::optional<PartitionEntry> entry = disk_.Entry(i);
    if (!before || !entry || int64_t{entry->start} != int64_t{before->start} + before->size) return false;
  }
  if (end < first_) return false;
  const auto sectors = static_cast<uint64_t>(end - first_ + 1);
  if (sectors < kImageHeaderSectors + format_.DataSectors() + 1) return false;
  if (!disk_.ImageRangeWritable(first_, sectors)) return false;
  end_ = end;
  fence_.Clear();
  fence_.Allow(first_, end_);
  fence_.Deny(end_);
  placement_ = PlaceStraight(format_.Kind(), first_ + kImageHeaderSectors);
  return PlacementFits(*placement_, first_ + kImageHeaderSectors);
}

// Walks the placement as the data will, without writing: every piece must land inside
// the fence, on the disk, at or above `lowest`.
bool LoadFrame::PlacementFits(const DataPlacement& placement, int64_t lowest) {
  std::unique_ptr<DataPlacement> walk = placement.Clone();
  return format_.ForEachWrite([&](uint32_t sectors) {
    const UnitPlacement placed = walk->Place(sectors);
    for (int i = 0; i < placed.count; ++i) {
      const DiskPiece& piece = placed.pieces[static_cast<size_t>(i)];
      if (piece.lba < lowest || !fence_.Allows(piece.lba, piece.sectors) ||
          !disk_.ImageRangeWritable(piece.lba, piece.sectors)) {
        return false;
      }
    }
    return true;
  });
}

LoadState LoadFrame::Transfer() {
  busy_ = true;
  progress_.Begin(true, request_.file, format_.TrackCount(), format_.FirstTrackUnits());
  format_.MakeHeader(disk_);

  // The blank header comes first: from the first write on, the partition reads as empty
  // until the commit, whatever stops the load in between.
  if (SimpleFs()) {
    // Before its chain is taken, the image is the row's slot: its header goes there, when
    // the chain can begin there. A flagged slot, or one whose data lies outside its cell, is
    // passed over by the chain; nothing is written to it, and the header goes where the
    // chain really begins.
    const std::optional<SlotEntry> own = disk_.CachedSlot(n_);
    if (own && own->flag == 0 && first_ >= static_cast<int64_t>(SlotGridStart(n_)) &&
        first_ + kImageHeaderSectors - 1 <= static_cast<int64_t>(SlotGridEnd(n_))) {
      WriteFence headerFence;
      headerFence.Allow(first_, first_ + kImageHeaderSectors - 1);
      if (const LoadState blank = WriteHeader(false, headerFence); blank != LoadState::Success) return blank;
      blankAtRow_ = true;
    }
    if (const LoadState taken = TakeChain(); taken != LoadState::Success) return taken;
  } else {
    if (const LoadState blank = WriteHeader(false, fence_); blank != LoadState::Success) return blank;
    if (diskKind_ == DiskKind::AutoPartition) disk_.FreeRun(n_);
  }
  if (!SimpleFs() && !format_.KeepsTitle()) {
    // The old title goes with the old image; the new image's title sector starts blank.
    WriteFence titleFence;
    const int64_t oldEnd = first_ + static_cast<int64_t>(rowSectors_) - 1;
    titleFence.Allow(first_, oldEnd);
    titleFence.Allow(first_, end_);
    if (const LoadState cleared = ClearSector(oldEnd, titleFence); cleared != LoadState::Success) return cleared;
    if (end_ != oldEnd) {
      if (const LoadState cleared = ClearSector(end_, titleFence); cleared != LoadState::Success) return cleared;
    }
  }

  const DeviceAddress& address = disk_.Address();
  gathered_.emplace(disk_, fence_, DiskCommandSectors(address.adapter, address.target, address.lun));
  if (const LoadState walked = format_.Walk(*this); walked != LoadState::Success) {
    gathered_->Drop();
    return walked;
  }
  if (const LoadState flushed = Refused(gathered_->Flush(Verify())); flushed != LoadState::Success) return flushed;

  // The run is recorded before the commit, so that the commit is the load's last write: an
  // image that reads as complete always has its run.
  if (diskKind_ == DiskKind::AutoPartition && !disk_.MarkRun(n_, runImageSize_, entrySize_)) {
    return LoadState::SectorFailure;
  }
  // The data reaches the medium before the commit and the commit after it, so that a power
  // cut or a host crash leaves the partition either empty or holding the whole image.
  if (!disk_.FlushCache()) {
    // The header still reads as empty; only the run recorded for it is given back.
    if (diskKind_ == DiskKind::AutoPartition) disk_.FreeRun(n_);
    return LoadState::SectorFailure;
  }
  // The commit: only now does the partition hold an image.
  LoadState committed = WriteHeader(true, fence_);
  if (committed == LoadState::Success && !disk_.FlushCache()) committed = LoadState::SectorFailure;
  if (committed != LoadState::Success) {
    // Whether a commit whose write, read-back or flush failed is on the medium is not known:
    // the partition is made empty again, as every failed load leaves it, and gives its run
    // back (a SimpleFS chain is given back with its header when the load finishes).
    if (committed != LoadState::BadLocation) WriteHeader(false, fence_);
    if (diskKind_ == DiskKind::AutoPartition) disk_.FreeRun(n_);
  }
  return committed;
}

// Takes the chain, places the image where the chain begins (its real owner's slot), and
// checks that every piece will land inside it before any data is written.
LoadState LoadFrame::TakeChain() {
  const uint64_t sectors = kImageHeaderSectors + format_.DataSectors() + kChainReserveSectors + 1;
  uint32_t end = static_cast<uint32_t>(std::clamp<int64_t>(end_, 0, std::numeric_limits<uint32_t>::max()));
  if (!disk_.AllocateChain(n_, end, extents_, extentCount_, sectors * kDiskSectorSize)) {
    extents_.clear();
    if (!disk_.NoRoom()) return LoadState::SectorFailure;  // the table store failed: its message was shown
    disk_.ClearNoRoom();
    ShowMessageBox(MessageText(msg::kNoRoom), MessageText(msg::kError), kFlagsError);
    return LoadState::NoRoom;
  }
  if (extents_.empty() || extents_.front() < kSlotAreaSectors) {
    ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
    return LoadState::BadLocation;
  }
  chainOwner_ = static_cast<int>((extents_.front() - kSlotAreaSectors) / kSlotSectors);
  end_ = disk_.ChainEnd(chainOwner_);
  // The chain is owned by its first slot, which is the row's own unless that one could not
  // be taken; the image then lives where its chain begins.
  const bool moved = extents_.front() != first_ || !blankAtRow_;
  first_ = extents_.front();
  fence_.Clear();
  AllowChain(fence_, extents_);
  fence_.Deny(end_);
  placement_ = PlaceChain(format_.Kind(), extents_, first_ + kImageHeaderSectors);
  if (!fence_.Allows(first_, kImageHeaderSectors) || !PlacementFits(*placement_, kLowestDataLba)) {
    ShowMessageBox(MessageText(msg::kNoRoom), MessageText(msg::kError), kFlagsError);
    return LoadState::NoRoom;
  }
  if (moved) {
    if (const LoadState blank = WriteHeader(false, fence_); blank != LoadState::Success) return blank;
  }
  WriteFence titleFence;
  titleFence.Allow(end_, end_);
  return ClearSector(end_, titleFence);
}

LoadSink::Result LoadFrame::Write(const uint8_t* data, uint32_t sectors) {
  const UnitPlacement placed = placement_->Place(sectors);
  const bool verify = Verify();
  for (int i = 0; i < placed.count; ++i) {
    const DiskPiece& piece = placed.pieces[static_cast<size_t>(i)];
    // Nothing of an image goes into the tables and first slots of a SimpleFS disk or to
    // LBA 0; this is also where a walk that ran past its chain ends up.
    const bool lowAllowed = SimpleFs() ? piece.lba >= kLowestDataLba : piece.lba > 0;
    PieceWrite written = PieceWrite::Refused;
    if (lowAllowed) {
      // On a SimpleFS disk each slot's cell is an extent of its own: no command reaches
      // from one into the next, even where the chain's cells follow each other.
      const int64_t extent = SimpleFs() ? SlotCellOf(piece.lba) : 0;
      written = gathered_->Add(piece.lba, piece.sectors, data, extent, verify);
    }
    if (written != PieceWrite::Ok) gathered_->Drop();
    switch (written) {
      case PieceWrite::Ok: break;
      case PieceWrite::Failed: return Result::Failed;
      case PieceWrite::Mismatch: return Result::Mismatch;
      case PieceWrite::Refused:
        ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
        return Result::BadLocation;
    }
    data += size_t{piece.sectors} * kDiskSectorSize;
  }
  return Result::Ok;
}

LoadState LoadFrame::Refused(PieceWrite written) {
  switch (written) {
    case PieceWrite::Ok: return LoadState::Success;
    case PieceWrite::Failed: return LoadState::SectorFailure;
    case PieceWrite::Mismatch: return LoadState::VerifyMismatch;
    case PieceWrite::Refused: break;
  }
  ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
  return LoadState::BadLocation;
}

LoadState LoadFrame::WriteHeader(bool complete, const WriteFence& fence) {
  std::span<uint8_t> buffer = TransferBuffer();
  std::fill_n(buffer.begin(), kImageHeaderReadBytes, uint8_t{0});
  const std::span<const uint8_t> header = format_.MakeHeader(disk_);
  std::memcpy(buffer.data(), header.data(), std::min<size_t>(header.size(), kImageHeaderReadBytes));
  // Without its signature and kind tag the header marks the partition as empty until the
  // data is complete.
  if (!complete) std::fill_n(buffer.begin(), 16, uint8_t{0});
  return Refused(WritePiece(disk_, fence, first_, kImageHeaderSectors, buffer.data(), Verify()));
}

LoadState LoadFrame::ClearSector(int64_t lba, const WriteFence& fence) {
  static const std::array<uint8_t, kDiskSectorSize> zero{};
  return Refused(WritePiece(disk_, fence, lba, 1, zero.data(), false));
}

TransferOutcome LoadFrame::Finish(LoadState state) {
  // Every load that took a chain and did not complete gives every slot back, before the
  // list is rebuilt so that the list shows them free.
  if (state != LoadState::Success && SimpleFs() && !extents_.empty() && end_ > 0 &&
      end_ <= std::numeric_limits<uint32_t>::max()) {
    disk_.ReleaseChain(chainOwner_, extentCount_, extents_.front(), static_cast<uint32_t>(end_));
  }
  if (busy_) {
    catalogue_.ReadLayout(request_.row);
    // The re-reading serves the window, so Abort (Ctrl-C) can be asked for during it; the
    // image is complete by then, and the caller hears of the request instead of losing it.
    if (state == LoadState::Success && AbortRequested && request_.options.abortedAfterCommit) {
      request_.options.abortedAfterCommit();
    }
  }
  std::string note = format_.Refusal();
  if (state == LoadState::Success) {
    const std::vector<FileChecksum> checksums = format_.Checksums();
    note = ChecksumLines(checksums);
    if (!note.empty()) note.pop_back();  // the message ends its own line
    if (request_.options.checksums) request_.options.checksums(checksums);
  }
  if (opened_) format_.Close();
  if (busy_) progress_.End();
  return CloseLoad(state, request_.file, note);
}

std::unique_ptr<LoadFormat> MakeLoadFormat(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return MakeIsoLoad();
    case ImageFormat::Dvm: return MakeDvmLoad();
    case ImageFormat::Cue: return MakeCueLoad();
    case ImageFormat::Toc: return MakeTocLoad();
    case ImageFormat::Rur: break;
  }
  return MakeRurLoad();
}

}  // namespace

TransferOutcome LoadImage(CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request,
                          TransferProgress& progress) {
  std::unique_ptr<LoadFormat> format = MakeLoadFormat(request.format);
  return LoadFrame(disk, catalogue, request, progress, *format).Run();
}

}  // namespace imgmgr
