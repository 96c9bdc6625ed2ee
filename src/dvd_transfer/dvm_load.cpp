// Loading a .DVM file set into the selected partition. Everything that can refuse the file
// is settled before the disk is touched; from the blank header on, the partition reads as
// empty until the complete header is written after the last unit.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "dvd_transfer/dvd_placement.h"
#include "dvd_transfer/dvd_transfer.h"
#include "dvd_transfer/dvm_format.h"
#include "dvd_transfer/dvm_volumes.h"
#include "manager/image_description.h"
#include "manager/transfer_progress.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {


// Above this many blocks an image needs a dual-layer space; above the second no space but
// an AutoPartition run or an autoSpan stretch holds it.

class DvmLoad {
 public:
  DvmLoad() : disk_(TheCopierDisk()), catalogue_(ThePartitionCatalogue()) {}
  TransferOutcome Run();

 private:
  bool SimpleFs() const { return diskKind_ == DiskKind::SimpleFs; }
  DvdImageInfo& Info() { return disk_.currentDvdInfo; }

  LoadState Prepare();
  LoadState ReadHeader();
  bool Room();
  bool RoomAsTheCopierCounts();
  bool SpaceHolds(const ImageSpace& space, int slots);
  void Transfer();
  bool WriteHeader(bool complete, const WriteFence& fence);
  bool TakeChain();
  void CopyTrack(int t);
  void Fail(PieceWrite written);
  TransferOutcome Finish();

  CopierDisk& disk_;
  Catalogue& catalogue_;
  DiskKind diskKind_ = DiskKind::Fixed;

  int rowIndex_ = -1;
  int n_ = 0;
  int rowSlots_ = 1;
  int64_t first_ = 0;
  uint64_t rowSectors_ = 0;
  uint32_t entrySize_ = 0;
  std::string fileName_;
  int handle_ = -1;
  std::optional<DvmVolumeReader> reader_;

  uint64_t dataSectors_ = 0;
  // Where the new image's space ends (its title sector); -1 until known.
  int64_t endLba_ = -1;
  // The image size an AutoPartition run is sought and marked for.
  uint32_t runImageSize_ = 0;

  std::vector<uint32_t> extents_;
  int extentCount_ = 0;
  int chainOwner_ = 0;
  DvdDataWalk walk_;
  WriteFence fence_;
  LoadState state_ = LoadState::Success;
  bool busy_ = false;
};

TransferOutcome DvmLoad::Run() {
  PartitionRow* row = catalogue_.SelectedRow();
  if (row == nullptr) return TransferOutcome::Failed;
  diskKind_ = disk_.Kind();
  rowIndex_ = catalogue_.SelectedIndex();
  n_ = row->partition;
  rowSlots_ = std::max(row->slotCount, 1);
  entrySize_ = SimpleFs() ? disk_.CachedSlot(n_).value_or(SlotEntry{}).size
                          : disk_.Entry(n_).value_or(PartitionEntry{}).size;

  const std::optional<std::string> chosen =
      ChooseTransferFile(FileDialogRequest::Kind::Open, msg::kDvmFilter, "*.dvm");
  if (!chosen) return TransferOutcome::Declined;
  fileName_ = *chosen;
  first_ = row->start;
  rowSectors_ = row->sectors;
  endLba_ = first_ + static_cast<int64_t>(rowSectors_) - 1;

  state_ = Prepare();
  if (state_ == LoadState::Success) Transfer();
  return Finish();
}

LoadState DvmLoad::Prepare() {
  if (const LoadState read = ReadHeader(); read != LoadState::Success) return read;
  if (ShowMessageBox(ComposeImageDescription(Info()), MessageText(msg::kInformation), kFlagsConfirm) != kIdOk) {
    return LoadState::Declined;
  }
  DvdImageHeader present;
  if (disk_.ReadImageHeader(ImageKind::DvdImage, static_cast<uint32_t>(first_), present) &&
      ShowMessageBox(MessageText(msg::kReplaceQuestion), MessageText(msg::kQuestion), kFlagsQuestion) != kIdYes) {
    return LoadState::Declined;
  }
  if (!Room()) {
    ShowMessageBox(MessageText(msg::kTooSmall), MessageText(msg::kError), kFlagsError);
    return LoadState::TooSmall;
  }
  return LoadState::Success;
}

LoadState DvmLoad::ReadHeader() {
  handle_ = OpenImageFile(fileName_, kOpenRead);
  if (handle_ < 0) return LoadState::ReadError;
  AdviseSequentialRead(handle_);
  std::span<uint8_t> header = TransferBuffer().first(kDvmHeaderBytes);
  const size_t got = ReadImageFile(handle_, header.data(), header.size());
  DvdImageInfo info;
  switch (ParseDvmHeader(header.first(got), info)) {
    case DvmHeaderReading::Short: return LoadState::ReadError;
    case DvmHeaderReading::NotDvm: return LoadState::NotAnImage;
    case DvmHeaderReading::Ok: break;
  }
  // Nothing of the header is trusted: a track count outside the table or a track that ends
  // before it starts is refused like a file of another kind.
  if (!DvmInfoProblem(info).empty()) return LoadState::NotAnImage;
  Info() = info;
  dataSectors_ = DvmDataSectors(info);
  reader_.emplace(fileName_, handle_);
  handle_ = -1;
  return LoadState::Success;
}

bool DvmLoad::Room() {
  const uint32_t size = Info().imageSize;
  if (diskKind_ == DiskKind::AutoPartition) {
    // The run must hold the data the track table brings, even where that is more than the
    // image size says.
    const uint64_t dataBlocks = dataSectors_ / kSectorsPerDvdBlock;
    if (dataBlocks > UINT32_MAX || entrySize_ == 0) return false;
    runImageSize_ = static_cast<uint32_t>(std::max<uint64_t>(size, dataBlocks));
    const int k = disk_.RunRoom(n_, runImageSize_, entrySize_);
    if (k == 0) return false;
    ImageSpace space;
    space.start = static_cast<uint32_t>(first_);
    space.end = first_ + int64_t{k} * entrySize_ - 1;
    return SpaceHolds(space, k);
  }
  if (disk_.AutoSpan()) {
    int64_t blocks = entrySize_ / 4;
    for (int i = n_ + 1; blocks < size; ++i) {
      const std::optional<PartitionEntry> entry = disk_.Entry(i);
      if (!entry || entry->size == 0) return false;
      if (disk_.ImageKindAt(entry->start) != ImageKind::NoImage) return false;
      blocks += entry->size / 4;
    }
    return SimpleFs() || RoomAsTheCopierCounts();
  }
  if (size > kLargestImageSectors) return false;
  if (size > kSingleLayerSectors && entrySize_ < kDualLayerPartitionSectors && !SimpleFs() && rowSlots_ != 2) {
    const PartitionRow* next = catalogue_.Row(rowIndex_ + 1);
    if (next == nullptr) return false;
    DvdImageHeader header;
    if (disk_.ReadImageHeader(ImageKind::DvdImage, next->start, header)) return false;
  }
  // A SimpleFS chain is measured once it is taken.
  return SimpleFs() || RoomAsTheCopierCounts();
}

// The checks above count blocks and look one row ahead; the catalogue will place this
// image's title by the rules of the image space. Header, data and title must all lie in
// that space, and every partition it takes beyond the row's own must be free.
bool DvmLoad::RoomAsTheCopierCounts() {
  const ImageSpace space = disk_.SpaceOf(n_, ImageKind::DvdImage, Info().imageSize);
  if (!SpaceHolds(space, space.slots)) return false;
  for (int i = n_ + rowSlots_; i < n_ + space.slots; ++i) {
    const std::optional<PartitionEntry> entry = disk_.Entry(i);
    if (!entry || disk_.ImageKindAt(entry->start) != ImageKind::NoImage) return false;
  }
  return true;
}

// The space begins at the row's start, its partitions follow each other without a gap, it
// lies on the disk, and it holds header, data and title sector.
bool DvmLoad::SpaceHolds(const ImageSpace& space, int slots) {
  if (space.start != first_) return false;
  for (int i = n_ + 1; i < n_ + slots; ++i) {
    const std::optional<PartitionEntry> before = disk_.Entry(i - 1);
    const std::optional<PartitionEntry> entry = disk_.Entry(i);
    if (!before || !entry || int64_t{entry->start} != int64_t{before->start} + before->size) return false;
  }
  if (space.Sectors() < kImageHeaderSectors + dataSectors_ + 1) return false;
  if (!disk_.ImageRangeWritable(first_, space.Sectors())) return false;
  endLba_ = space.end;
  return true;
}

void DvmLoad::Fail(PieceWrite written) {
  if (written == PieceWrite::Failed) {
    state_ = LoadState::SectorFailure;
    return;
  }
  // Only a computation gone wrong gets here: every placement was checked beforehand.
  ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
  state_ = LoadState::BadLocation;
}

bool DvmLoad::WriteHeader(bool complete, const WriteFence& fence) {
  std::span<uint8_t> buffer = TransferBuffer();
  std::fill_n(buffer.begin(), kImageHeaderReadBytes, uint8_t{0});
  std::memcpy(buffer.data(), disk_.currentDvdHeader.bytes.data(), DvdImageHeader::kSize);
  // Without its signature the header marks the partition as empty until the data is complete.
  if (!complete) std::fill_n(buffer.begin(), 16, uint8_t{0});
  const PieceWrite written = WritePiece(disk_, fence, first_, kImageHeaderSectors, buffer.data(), Ui().VerifyRequested());
  if (written == PieceWrite::Ok) return true;
  Fail(written);
  return false;
}

// Takes the chain for the data, erases its title sector, and checks that every unit will
// land inside it before any does.
bool DvmLoad::TakeChain() {
  uint32_t end = endLba_ < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(endLba_, UINT32_MAX));
  disk_.AllocateChain(n_, end, extents_, extentCount_, DvmDataBytes(Info()));
  if (disk_.NoRoom() || extents_.empty() || extents_.front() < kSlotAreaSectors) {
    ShowMessageBox(MessageText(msg::kNoRoom), MessageText(msg::kError), kFlagsError);
    disk_.ClearNoRoom();
    extents_.clear();
    state_ = LoadState::NoRoom;
    return false;
  }
  // The chain is owned by its first slot, which is the row's own unless that one could not
  // be taken; the image then lives where its chain begins.
  chainOwner_ = static_cast<int>((extents_.front() - kSlotAreaSectors) / kSlotSectors);
  endLba_ = disk_.ChainEnd(chainOwner_);
  fence_.Clear();
  for (uint32_t start : extents_) {
    const auto [low, high] = ExtentRange(start);
    fence_.Allow(low, high);
  }
  fence_.Deny(endLba_);

  const bool moved = extents_.front() != first_;
  first_ = extents_.front();
  walk_ = DvdDataWalk::Chain(extents_, first_ + kImageHeaderSectors);
  // The chain counts the data bytes only; header, the first extent's unused end and the
  // title sector may leave it short. Nothing is written beyond it.
  const bool fits = VisitUnits(Info(), walk_, [&](const DiskPiece& piece) {
    return piece.lba >= kLowestDataLba && fence_.Allows(piece.lba, piece.sectors) &&
           disk_.ImageRangeWritable(piece.lba, piece.sectors);
  });
  if (!fits || !fence_.Allows(first_, kImageHeaderSectors)) {
    ShowMessageBox(MessageText(msg::kNoRoom), MessageText(msg::kError), kFlagsError);
    state_ = LoadState::NoRoom;
    return false;
  }
  if (moved && !WriteHeader(false, fence_)) return false;

  static const std::array<uint8_t, kDiskSectorSize> zero{};
  WriteFence titleFence;
  titleFence.Allow(endLba_, endLba_);
  const PieceWrite cleared = WritePiece(disk_, titleFence, endLba_, 1, zero.data(), false);
  if (cleared != PieceWrite::Ok) {
    Fail(cleared);
    return false;
  }
  return true;
}

void DvmLoad::Transfer() {
  const DvdImageInfo& info = Info();
  busy_ = true;
  Progress().Begin(true, fileName_, info.trackCount, DvdTrackBlocks(info, 0));

  // The blank header comes first: from the first write on, the partition reads as empty
  // until the commit, whatever stops the load in between.
  InfoToHeader(info, disk_.currentDvdHeader);
  WriteFence headerFence;
  if (SimpleFs()) {
    // Before its chain is taken, the image is the row's slot: its header goes there.
    if (first_ >= static_cast<int64_t>(SlotGridStart(n_)) &&
        first_ + kImageHeaderSectors - 1 <= static_cast<int64_t>(SlotGridEnd(n_))) {
      headerFence.Allow(first_, first_ + kImageHeaderSectors - 1);
    }
  } else {
    fence_.Allow(first_, endLba_);
    fence_.Deny(endLba_);
    walk_ = DvdDataWalk::Straight(first_ + kImageHeaderSectors);
    headerFence = fence_;
  }
  if (!WriteHeader(false, headerFence)) return;
  if (diskKind_ == DiskKind::AutoPartition) disk_.FreeRun(n_);
  if (SimpleFs() && !TakeChain()) return;

  for (int t = 0; t < info.trackCount && state_ == LoadState::Success; ++t) {
    Progress().SetTracksDone(t);
    Progress().StartUnits(DvdTrackBlocks(info, t));
    CopyTrack(t);
    if (state_ == LoadState::Success) Progress().FinishTrack(t + 1);
  }
  if (state_ != LoadState::Success) return;

  // The run is recorded before the commit, so that the commit is the load's last write: an
  // image that reads as complete always has its run.
  if (diskKind_ == DiskKind::AutoPartition && !disk_.MarkRun(n_, runImageSize_, entrySize_)) {
    state_ = LoadState::SectorFailure;
    return;
  }
  // The commit: only now does the partition hold an image.
  WriteHeader(true, fence_);
}

void DvmLoad::CopyTrack(int t) {
  std::span<uint8_t> buffer = TransferBuffer();
  int64_t remaining = DvdTrackBlocks(Info(), t);
  int64_t done = 0;
  while (remaining > 0 && state_ == LoadState::Success) {
    const auto blocks = static_cast<uint32_t>(std::min<int64_t>(kDvdUnitBlocks, remaining));
    if (!reader_->Read(buffer.data(), size_t{blocks} * kDvdBlockBytes)) {
      state_ = LoadState::ReadError;
      return;
    }
    const UnitPlacement placed = walk_.Place(blocks * kSectorsPerDvdBlock);
    const bool verify = Ui().VerifyRequested();
    const uint8_t* data = buffer.data();
    for (int i = 0; i < placed.count; ++i) {
      const DiskPiece& piece = placed.pieces[static_cast<size_t>(i)];
      if (SimpleFs() && piece.lba < kLowestDataLba) {
        ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
        state_ = LoadState::BadLocation;
        return;
      }
      const PieceWrite written =
          WritePiece(disk_, fence_, piece.lba, static_cast<uint16_t>(piece.sectors), data, verify);
      if (written != PieceWrite::Ok) {
        Fail(written);
        return;
      }
      data += size_t{piece.sectors} * kDiskSectorSize;
    }
    remaining -= blocks;
    done += blocks;
    Progress().CountBytes(uint64_t{blocks} * kDvdBlockBytes);
    Progress().SetUnitsDone(done);
    if (Progress().ServeAndCheckAbort()) state_ = LoadState::Aborted;
  }
}

TransferOutcome DvmLoad::Finish() {
  const bool releaseChain = SimpleFs() && !extents_.empty() &&
                            (state_ == LoadState::Aborted || state_ == LoadState::BadLocation ||
                             state_ == LoadState::NoRoom);
  // Give the chain back before the list is rebuilt, so that the list shows its slots free.
  if (releaseChain && endLba_ > 0 && endLba_ <= UINT32_MAX) {
    disk_.ReleaseChain(chainOwner_, extentCount_, extents_.front(), static_cast<uint32_t>(endLba_));
  }
  if (busy_) catalogue_.ReadLayout(rowIndex_);
  reader_.reset();
  CloseImageFile(handle_);
  handle_ = -1;
  if (busy_) Progress().End();

  return CloseLoad(state_, fileName_);
}

}  // namespace

TransferOutcome BTN_Load_DVMClick() { return DvmLoad().Run(); }

}  // namespace imgmgr
