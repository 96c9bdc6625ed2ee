// Loading a .RUR or .ISO file into the selected partition. Both loads share their frame:
// the checks before the disk is touched, the blank header, the pieces, the commit and the
// closing message; they differ in how the file is recognised, how much room is asked for
// and, for raw images, in the staging of 2336-byte sectors.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cd_transfer/cd_placement.h"
#include "cd_transfer/cd_transfer.h"
#include "cd_transfer/iso_image.h"
#include "cd_transfer/rur_format.h"
#include "cd_transfer/staging_writer.h"
#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "manager/image_description.h"
#include "manager/transfer_progress.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {


// Raw images are read 16 sectors at a time: 37,632 bytes, which the transfer buffer holds.
constexpr uint32_t kRawSectorsPerRead = 16;
// Above this size (in 2048-byte sectors) an image needs a dual-layer space; above the
// second no partition pair holds it.
constexpr int64_t kLargestFixedCdSizeImage = 0x7FFF0;

uint64_t SectorsFor(uint64_t bytes) { return (bytes + kDiskSectorSize - 1) / kDiskSectorSize; }

class CdLoad final : public CdSectorSink {
 public:
  explicit CdLoad(bool iso) : iso_(iso), disk_(TheCopierDisk()), catalogue_(ThePartitionCatalogue()) {}

  TransferOutcome Run();

  uint32_t Cut(uint32_t sectors) override { return walk_.Cut(sectors); }
  Result Put(const uint8_t* data, uint32_t sectors) override;

 private:
  ImageKind Kind() const { return iso_ ? ImageKind::IsoImage : ImageKind::CdImage; }
  bool SimpleFs() const { return diskKind_ == DiskKind::SimpleFs; }
  CdImageInfo& Info() { return disk_.currentCdInfo; }

  LoadState Prepare();
  LoadState ReadDescription();
  bool RoomForRur();
  bool RoomForIso();
  bool IsoRoomAsTheCopierCounts();
  void Transfer();
  bool AllocateChain(uint64_t bytes);
  void FenceChain();
  bool WriteHeader(bool complete, int64_t lba, const WriteFence& fence);
  bool ClearSector(int64_t lba, const WriteFence& fence);
  void CopyTrack(uint64_t bytes, uint32_t bytesPerSector);
  void CopyRawImage();
  void Fail(Result result);
  TransferOutcome Finish();

  bool iso_;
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
  IsoImage image_;

  // Disk sectors of the data alone, and where the new image's space ends.
  uint64_t dataSectors_ = 0;
  int64_t newEnd_ = -1;
  int64_t titleLba_ = -1;
  // The image size the run of an AutoPartition disk is marked for.
  uint32_t runImageSize_ = 0;

  std::vector<uint32_t> extents_;
  int extentCount_ = 0;
  CdDataWalk walk_;
  WriteFence fence_;
  LoadState state_ = LoadState::Success;
  bool busy_ = false;
};

TransferOutcome CdLoad::Run() {
  PartitionRow* row = catalogue_.SelectedRow();
  if (row == nullptr) return TransferOutcome::Failed;
  diskKind_ = disk_.Kind();
  rowIndex_ = catalogue_.SelectedIndex();
  n_ = row->partition;
  first_ = row->start;
  rowSectors_ = row->sectors;
  rowSlots_ = std::max(row->slotCount, 1);
  entrySize_ = SimpleFs() ? disk_.CachedSlot(n_).value_or(SlotEntry{}).size
                          : disk_.Entry(n_).value_or(PartitionEntry{}).size;

  const std::optional<std::string> chosen =
      ChooseTransferFile(FileDialogRequest::Kind::Open, iso_ ? msg::kIsoFilter : msg::kRurFilter, iso_ ? "*.iso" : "*.rur");
  if (!chosen) return TransferOutcome::Declined;
  fileName_ = *chosen;
  titleLba_ = first_ + static_cast<int64_t>(rowSectors_) - 1;

  state_ = Prepare();
  if (state_ == LoadState::Success) Transfer();
  return Finish();
}

LoadState CdLoad::Prepare() {
  handle_ = OpenImageFile(fileName_, kOpenRead);
  if (handle_ < 0) return LoadState::ReadError;
  AdviseSequentialRead(handle_);
  if (const LoadState described = ReadDescription(); described != LoadState::Success) return described;

  if (ShowMessageBox(ComposeImageDescription(Kind(), Info()), MessageText(msg::kInformation), kFlagsConfirm) != kIdOk) {
    return LoadState::Declined;
  }
  if (disk_.ReadImageHeader(Kind(), static_cast<uint32_t>(first_), disk_.currentCdHeader) &&
      ShowMessageBox(MessageText(msg::kReplaceQuestion), MessageText(msg::kQuestion), kFlagsQuestion) != kIdYes) {
    return LoadState::Declined;
  }
  if (!(iso_ ? RoomForIso() : RoomForRur())) {
    ShowMessageBox(MessageText(msg::kTooSmall), MessageText(msg::kError), kFlagsError);
    return LoadState::TooSmall;
  }
  return LoadState::Success;
}

LoadState CdLoad::ReadDescription() {
  if (iso_) {
    const std::optional<IsoImage> image = RecogniseIso(handle_);
    if (!image) return LoadState::NotAnImage;
    image_ = *image;
    Info() = IsoImageInfo(image_);
    dataSectors_ = SectorsFor(image_.StoredBytes());
    return LoadState::Success;
  }
  std::span<uint8_t> header = TransferBuffer().first(kRurHeaderBytes);
  if (ReadImageFile(handle_, header.data(), header.size()) < header.size()) return LoadState::ReadError;
  if (!HasRurSignature(header)) return LoadState::NotAnImage;
  CdImageInfo info;
  CdImageInfo::FromBytes(header, info);
  // The header is trusted for nothing: counts, modes and track numbers outside what the
  // format defines would index outside its tables or leave the piece size undefined.
  if (!CdInfoProblem(info).empty()) return LoadState::NotAnImage;
  // A SimpleFS chain exists only for data; an image without any has no place for its header.
  if (SimpleFs() && TotalTrackBytes(info) == 0) return LoadState::NotAnImage;
  Info() = info;
  dataSectors_ = TotalTrackDiskSectors(info);
  return LoadState::Success;
}

// Header, data and title sector: what an image space must hold for this image.
bool CdLoad::RoomForRur() {
  const uint64_t needed = kImageHeaderSectors + dataSectors_ + 1;
  if (diskKind_ == DiskKind::SimpleFs) return true;  // the chain is sized when it is taken
  if (diskKind_ == DiskKind::AutoPartition) {
    // A run long enough for the data in 2048-byte units; the run length formula adds the
    // room for header and title.
    const uint64_t imageSize = (dataSectors_ + 3) / 4;
    if (imageSize > std::numeric_limits<uint32_t>::max() || entrySize_ == 0) return false;
    runImageSize_ = static_cast<uint32_t>(imageSize);
    const int k = disk_.RunRoom(n_, runImageSize_, entrySize_);
    if (k == 0) return false;
    newEnd_ = first_ + int64_t{k} * entrySize_ - 1;
    return static_cast<uint64_t>(newEnd_ - first_ + 1) >= needed;
  }
  const ImageSpace space = disk_.SpaceOf(n_, ImageKind::CdImage, 0);
  newEnd_ = space.end;
  return space.start == first_ && space.Sectors() >= needed;
}

bool CdLoad::RoomForIso() {
  const int64_t n = image_.sectors;
  if (diskKind_ == DiskKind::AutoPartition) {
    // Raw images take 2336 bytes a sector on the disk, more than the 2048 the run formula
    // counts: ask for a run that holds what is really written.
    const uint64_t imageSize = std::max<uint64_t>(static_cast<uint64_t>(n), (dataSectors_ + 3) / 4);
    if (imageSize > std::numeric_limits<uint32_t>::max() || entrySize_ == 0) return false;
    runImageSize_ = static_cast<uint32_t>(imageSize);
    const int k = disk_.RunRoom(n_, runImageSize_, entrySize_);
    if (k == 0) return false;
    newEnd_ = first_ + int64_t{k} * entrySize_ - 1;
    return static_cast<uint64_t>(newEnd_ - first_ + 1) >= kImageHeaderSectors + dataSectors_ + 1;
  }
  if (disk_.AutoSpan()) {
    int64_t room = entrySize_ / 4;
    for (int i = n_ + 1; room < n; ++i) {
      const std::optional<PartitionEntry> entry = disk_.Entry(i);
      if (!entry || entry->size == 0) return false;
      if (disk_.ImageKindAt(entry->start) != ImageKind::NoImage) return false;
      room += entry->size / 4;
    }
  } else if (diskKind_ == DiskKind::FixedCdSize) {
    if (n > kLargestFixedCdSizeImage) return false;
  } else if (n >= kLargestImageSectors || n <= kSingleLayerSectors || entrySize_ >= kDualLayerPartitionSectors) {
    if (n > kLargestImageSectors && !SimpleFs()) return false;
  } else if (rowSlots_ != 2) {
    const PartitionRow* next = catalogue_.Row(rowIndex_ + 1);
    if (next == nullptr) return false;
    if (!SimpleFs()) {
      DvdImageHeader header;
      if (disk_.ReadImageHeader(ImageKind::DvdImage, next->start, header)) return false;
    }
  }
  return SimpleFs() || IsoRoomAsTheCopierCounts();
}

// The checks above count in 2048-byte sectors and look at most one partition ahead; the
// catalogue will place this image's title by its lead-out. Everything written must lie in
// that space, and every partition the space takes beyond the row's own must be free.
bool CdLoad::IsoRoomAsTheCopierCounts() {
  const ImageSpace space = disk_.SpaceOf(n_, ImageKind::IsoImage, ImageSizeOf(Info()));
  if (space.start != first_ || space.Sectors() < kImageHeaderSectors + dataSectors_ + 1) return false;
  for (int i = n_ + rowSlots_; i < n_ + space.slots; ++i) {
    const std::optional<PartitionEntry> entry = disk_.Entry(i);
    if (!entry || disk_.ImageKindAt(entry->start) != ImageKind::NoImage) return false;
  }
  newEnd_ = space.end;
  return true;
}

CdSectorSink::Result CdLoad::Put(const uint8_t* data, uint32_t sectors) {
  if (sectors == 0) return Result::Ok;
  const int64_t lba = walk_.Lba();
  // Nothing of an image goes into the tables and first slots of a SimpleFS disk or to LBA 0;
  // this is also where a walk that ran past its chain ends up.
  if ((SimpleFs() && lba < kLowestDataLba) || (diskKind_ == DiskKind::AutoPartition && lba == 0)) {
    return Result::BadLocation;
  }
  switch (WritePiece(disk_, fence_, lba, static_cast<uint16_t>(sectors), data, Ui().VerifyRequested())) {
    case PieceWrite::Ok:
      walk_.Advance(sectors);
      return Result::Ok;
    case PieceWrite::Failed:
      return Result::Failed;
    case PieceWrite::Refused:
      break;
  }
  return Result::BadLocation;
}

void CdLoad::Fail(Result result) {
  if (result == Result::Failed) {
    state_ = LoadState::SectorFailure;
    return;
  }
  ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
  state_ = LoadState::BadLocation;
  if (SimpleFs()) disk_.FreeChain(n_);
}

bool CdLoad::WriteHeader(bool complete, int64_t lba, const WriteFence& fence) {
  std::span<uint8_t> buffer = TransferBuffer();
  std::fill_n(buffer.begin(), kImageHeaderReadBytes, uint8_t{0});
  std::memcpy(buffer.data(), disk_.currentCdHeader.bytes.data(), CdImageHeader::kSize);
  // Without its signature and kind tag the header marks the partition as empty until the
  // data is complete.
  if (!complete) std::fill_n(buffer.begin(), 16, uint8_t{0});
  const PieceWrite written = WritePiece(disk_, fence, lba, kImageHeaderSectors, buffer.data(), Ui().VerifyRequested());
  if (written == PieceWrite::Ok) return true;
  Fail(written == PieceWrite::Failed ? Result::Failed : Result::BadLocation);
  return false;
}

bool CdLoad::ClearSector(int64_t lba, const WriteFence& fence) {
  static const std::array<uint8_t, kDiskSectorSize> zero{};
  const PieceWrite written = WritePiece(disk_, fence, lba, 1, zero.data(), false);
  if (written == PieceWrite::Ok) return true;
  Fail(written == PieceWrite::Failed ? Result::Failed : Result::BadLocation);
  return false;
}

bool CdLoad::AllocateChain(uint64_t bytes) {
  uint32_t end = titleLba_ < 0 ? 0 : static_cast<uint32_t>(titleLba_);
  disk_.AllocateChain(n_, end, extents_, extentCount_, bytes);
  if (disk_.NoRoom() || extents_.empty()) {
    ShowMessageBox(MessageText(msg::kNoRoom), MessageText(msg::kError), kFlagsError);
    disk_.ClearNoRoom();
    extents_.clear();
    state_ = LoadState::NoRoom;
    return false;
  }
  // The title goes where the catalogue will look for it: inside the chain's last slot.
  titleLba_ = disk_.ChainEnd(n_);
  FenceChain();
  return true;
}

// Each extent is one slot: its data must stay inside that slot's grid cell, and out of the
// title sector.
void CdLoad::FenceChain() {
  fence_.Clear();
  for (uint32_t start : extents_) {
    if (start < kSlotAreaSectors) continue;
    const uint64_t slot = (start - kSlotAreaSectors) / kSlotSectors;
    const int64_t last = std::min<int64_t>(int64_t{start} + kSlotSectors - 1, static_cast<int64_t>(SlotGridEnd(slot)));
    fence_.Allow(start, last);
  }
}

void CdLoad::Transfer() {
  const CdImageInfo& info = Info();
  busy_ = true;
  Progress().Begin(true, fileName_, info.trackCount, info.trackCount > 0 ? TrackSectors(info, 0) : 0);
  InfoToHeader(Kind(), info, disk_.currentCdHeader);

  // The blank header comes first: from the first write on, the partition reads as empty
  // until the commit, whatever stops the load in between.
  WriteFence headerFence;
  if (SimpleFs() && !iso_) {
    if (!AllocateChain(TotalTrackBytes(info))) return;
    first_ = extents_.front();
    if (!WriteHeader(false, first_, fence_)) return;
    // As on the other disks the new image starts with a blank title sector.
    if (!ClearSector(titleLba_, fence_)) return;
  } else if (SimpleFs()) {
    // Before its chain is taken, the image is the row's slot: its header goes there.
    if (first_ >= static_cast<int64_t>(SlotGridStart(n_)) && first_ + 3 <= static_cast<int64_t>(SlotGridEnd(n_))) {
      headerFence.Allow(first_, first_ + kImageHeaderSectors - 1);
    }
    if (!WriteHeader(false, first_, headerFence)) return;
  } else {
    fence_.Allow(first_, newEnd_);
    if (!WriteHeader(false, first_, fence_)) return;
    // The old title goes with the old image; the new image's title sector starts blank.
    WriteFence titleFence;
    titleFence.Allow(first_, first_ + static_cast<int64_t>(rowSectors_) - 1);
    titleFence.Allow(first_, newEnd_);
    if (!ClearSector(titleLba_, titleFence)) return;
    if (newEnd_ != titleLba_ && !ClearSector(newEnd_, titleFence)) return;
    titleLba_ = newEnd_;
    if (diskKind_ == DiskKind::AutoPartition) disk_.FreeRun(n_);
  }
  walk_ = SimpleFs() && !iso_ ? CdDataWalk::Chain(extents_, kImageHeaderSectors)
                              : CdDataWalk::Straight(first_ + kImageHeaderSectors);

  if (!iso_) {
    fence_.Deny(titleLba_);
    for (int t = 0; t < info.trackCount && state_ == LoadState::Success; ++t) {
      Progress().SetTracksDone(t);
      Progress().StartUnits(TrackSectors(info, t));
      CopyTrack(TrackBytes(info, t), BytesPerCdSector(info.trackType[t]));
      if (state_ == LoadState::Success) Progress().FinishTrack(t + 1);
    }
  } else {
    if (SimpleFs()) {
      if (!AllocateChain(static_cast<uint64_t>(image_.sectors) * image_.FileSectorBytes())) return;
      if (extents_.front() != first_) {
        // The chain does not begin at the row's slot: the image lives where it begins.
        first_ = extents_.front();
        if (!WriteHeader(false, first_, fence_)) return;
      }
      if (!ClearSector(titleLba_, fence_)) return;
      walk_ = CdDataWalk::Chain(extents_, kImageHeaderSectors);
    }
    fence_.Deny(titleLba_);
    if (!SeekImageFile(handle_, 0)) {
      state_ = LoadState::ReadError;
      return;
    }
    Progress().StartUnits(image_.sectors);
    if (image_.layout == IsoLayout::Plain) {
      CopyTrack(image_.StoredBytes(), kPlainSectorBytes);
    } else {
      CopyRawImage();
    }
    if (state_ == LoadState::Success) Progress().FinishTrack(1);
  }
  if (state_ != LoadState::Success) return;

  // The run is recorded before the commit, so that the commit is the load's last write: an
  // image that reads as complete always has its run.
  if (diskKind_ == DiskKind::AutoPartition && !disk_.MarkRun(n_, runImageSize_, entrySize_)) {
    state_ = LoadState::SectorFailure;
    return;
  }
  // The commit: only now does the partition hold an image.
  WriteHeader(true, first_, fence_);
}

void CdLoad::CopyTrack(uint64_t bytes, uint32_t bytesPerSector) {
  std::span<uint8_t> buffer = TransferBuffer();
  uint64_t remaining = bytes;
  while (remaining > 0 && state_ == LoadState::Success) {
    uint64_t piece = std::min<uint64_t>(remaining, kTransferBufferBytes);
    uint32_t sectors = static_cast<uint32_t>(SectorsFor(piece));
    if (const uint32_t fits = walk_.Cut(sectors); fits < sectors) {
      sectors = fits;
      piece = uint64_t{sectors} * kDiskSectorSize;
    }
    if (ReadImageFile(handle_, buffer.data(), piece) < piece) {
      state_ = LoadState::ReadError;
      return;
    }
    // The rest of a track's last sector belongs to no track: zeros.
    std::fill(buffer.begin() + static_cast<ptrdiff_t>(piece),
              buffer.begin() + static_cast<ptrdiff_t>(size_t{sectors} * kDiskSectorSize), uint8_t{0});
    if (const Result put = Put(buffer.data(), sectors); put != Result::Ok) {
      Fail(put);
      return;
    }
    remaining -= piece;
    Progress().CountBytes(piece);
    Progress().SetUnitsDone(static_cast<int64_t>((bytes - remaining) / bytesPerSector));
    if (Progress().ServeAndCheckAbort()) state_ = LoadState::Aborted;
  }
}

void CdLoad::CopyRawImage() {
  std::span<uint8_t> buffer = TransferBuffer();
  StagingWriter staging(*this);
  int64_t done = 0;
  while (done < image_.sectors && state_ == LoadState::Success) {
    const auto k = static_cast<uint32_t>(std::min<int64_t>(kRawSectorsPerRead, image_.sectors - done));
    const size_t bytes = size_t{k} * kRawSectorBytes;
    if (ReadImageFile(handle_, buffer.data(), bytes) < bytes) {
      state_ = LoadState::ReadError;
      return;
    }
    // Keep subheader and data of each sector, packed: each moves towards the buffer's
    // start, so copying in order never overwrites a sector not yet moved.
    for (uint32_t i = 0; i < k; ++i) {
      std::memmove(buffer.data() + size_t{i} * kRawStoredBytes,
                   buffer.data() + size_t{i} * kRawSectorBytes + kRawPrefixBytes, kRawStoredBytes);
    }
    if (const Result appended = staging.Append(buffer.data(), size_t{k} * kRawStoredBytes);
        appended != Result::Ok) {
      Fail(appended);
      return;
    }
    done += k;
    Progress().CountBytes(bytes);
    Progress().SetUnitsDone(done);
    if (Progress().ServeAndCheckAbort()) state_ = LoadState::Aborted;
  }
  if (state_ != LoadState::Success) return;
  if (const Result flushed = staging.Flush(); flushed != Result::Ok) Fail(flushed);
}

TransferOutcome CdLoad::Finish() {
  const bool endedLikeAbort = state_ == LoadState::Aborted || state_ == LoadState::BadLocation;
  // Give the chain back before the list is rebuilt, so that the list shows its slots free.
  if (endedLikeAbort && SimpleFs() && !extents_.empty() && titleLba_ > 0) {
    disk_.ReleaseChain(n_, extentCount_, extents_.front(), static_cast<uint32_t>(titleLba_));
  }
  if (busy_) catalogue_.ReadLayout(rowIndex_);
  CloseImageFile(handle_);
  handle_ = -1;
  if (busy_) Progress().End();

  return CloseLoad(state_, fileName_);
}

}  // namespace

TransferOutcome BTN_Load_RURClick() { return CdLoad(false).Run(); }
TransferOutcome BTN_Load_ISOClick() { return CdLoad(true).Run(); }

}  // namespace imgmgr
