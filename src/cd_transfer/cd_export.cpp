// Exporting the selected partition's CD image to a .RUR file, or its ISO image back to an
// .ISO file. The disk is only read; the file exists afterwards only when the export
// succeeded.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cd_transfer/cd_placement.h"
#include "cd_transfer/cd_transfer.h"
#include "cd_transfer/iso_image.h"
#include "cd_transfer/rur_format.h"
#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "manager/staged_output.h"
#include "manager/transfer_progress.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {


// Raw sectors are read 120 disk sectors at a time, so that the carried bytes of an
// unfinished sector (fewer than 2336) and one read fit the transfer buffer together.
constexpr uint32_t kRawReadSectors = 120;

uint64_t SectorsFor(uint64_t bytes) { return (bytes + kDiskSectorSize - 1) / kDiskSectorSize; }

class CdExport {
 public:
  CdExport(CopierDisk& disk, Catalogue& catalogue, int row, std::string file, bool iso)
      : iso_(iso), disk_(disk), catalogue_(catalogue), rowIndex_(row), fileName_(std::move(file)) {}
  TransferOutcome Run();

 private:
  ImageKind Kind() const { return iso_ ? ImageKind::IsoImage : ImageKind::CdImage; }
  CdImageInfo& Info() { return disk_.currentCdInfo; }

  bool ReadDescription();
  uint64_t DataBytes() const;
  void Transfer();
  // Reads `sectors` (cut by the walk) at the walk's place into `into`; false on failure.
  bool ReadPiece(uint32_t& sectors, uint8_t* into, size_t room);
  void CopyBytes(uint64_t bytes, uint32_t bytesPerSector);
  void CopyRawSectors(int64_t sectors);
  TransferOutcome Finish();

  bool iso_;
  CopierDisk& disk_;
  Catalogue& catalogue_;
  int rowIndex_ = -1;
  std::string fileName_;
  int n_ = 0;
  int64_t first_ = 0;
  uint64_t rowSectors_ = 0;
  int handle_ = -1;
  StagedOutput staged_;
  CdDataWalk walk_;
  ExportState state_ = ExportState::Success;
  bool busy_ = false;
  std::vector<uint8_t> output_ = std::vector<uint8_t>(kTransferBufferBytes, 0);
};

TransferOutcome CdExport::Run() {
  PartitionRow* row = catalogue_.Row(rowIndex_);
  if (row == nullptr) return TransferOutcome::Failed;
  n_ = row->partition;
  first_ = row->start;
  rowSectors_ = row->sectors;

  // The header decides everything that follows, so it is read before the file is created:
  // a partition without a usable image leaves whatever file had the chosen name alone.
  if (!ReadDescription()) return Finish();

  if (const std::string refusal = OutputRefusal(fileName_, DiskLocationAt(disk_.Address())); !refusal.empty()) {
    ShowMessageBox(refusal, MessageText(msg::kError), kFlagsError);
    state_ = ExportState::Refused;
    return Finish();
  }
  handle_ = staged_.Create(fileName_);
  if (handle_ < 0) {
    state_ = ExportState::WriteError;
    return Finish();
  }
  Transfer();
  return Finish();
}

bool CdExport::ReadDescription() {
  std::span<uint8_t> sectors = disk_.Scratch();
  if (!disk_.ReadSectors(first_, kImageHeaderSectors, sectors.data(), sectors.size(), true)) {
    // The read command has shown its own message.
    state_ = ExportState::SectorFailure;
    return false;
  }
  // Only an image of the kind this export writes; a header without the signature, or of
  // another kind, holds nothing this file format can carry.
  if (ImageKindOfHeader(sectors.first(kImageHeaderReadBytes)) != Kind()) {
    ShowMessageBox(MessageText(msg::kUnusableFile), MessageText(msg::kError), kFlagsError);
    state_ = ExportState::Unusable;
    return false;
  }
  std::memcpy(disk_.currentCdHeader.bytes.data(), sectors.data(), CdImageHeader::kSize);
  HeaderToInfo(disk_.currentCdHeader, Info());
  const CdImageInfo& info = Info();
  bool usable = CdInfoProblem(info).empty();
  if (usable && iso_) usable = TrackSectors(info, 0) >= 0;
  // On a disk with fixed image spaces the data must lie inside the row's space; a header
  // that claims more would have the export read a neighbour's sectors.
  if (usable && disk_.Kind() != DiskKind::SimpleFs) {
    usable = kImageHeaderSectors + SectorsFor(DataBytes()) <= rowSectors_;
  }
  if (!usable) {
    ShowMessageBox(MessageText(msg::kUnusableFile), MessageText(msg::kError), kFlagsError);
    state_ = ExportState::Unusable;
  }
  return usable;
}

// What the image's data takes on the disk, in bytes of whole tracks (each track of a CD
// image starting on a fresh sector).
uint64_t CdExport::DataBytes() const {
  const CdImageInfo& info = disk_.currentCdInfo;
  if (!iso_) return TotalTrackDiskSectors(info) * kDiskSectorSize;
  const int64_t sectors = TrackSectors(info, 0);
  if (sectors <= 0) return 0;
  switch (info.trackType[0]) {
    case static_cast<int32_t>(TrackMode::Data): return static_cast<uint64_t>(sectors) * kPlainSectorBytes;
    case static_cast<int32_t>(TrackMode::CdXa): return static_cast<uint64_t>(sectors) * kRawStoredBytes;
    default: return 0;
  }
}

void CdExport::Transfer() {
  const CdImageInfo& info = Info();
  busy_ = true;
  const int tracks = iso_ ? 1 : info.trackCount;
  Progress().Begin(false, fileName_, tracks, tracks > 0 ? TrackSectors(info, 0) : 0);

  if (!iso_) {
    const std::array<uint8_t, kRurHeaderBytes> header = info.ToBytes();
    if (WriteImageFile(handle_, header.data(), header.size()) < header.size()) {
      state_ = ExportState::WriteError;
      return;
    }
  }
  if (disk_.Kind() == DiskKind::SimpleFs) {
    // Every extent the chain has: the load may have used more than ten.
    std::vector<uint32_t> extents = disk_.ChainStarts(n_);
    if (extents.empty() || extents.front() != first_) {
      ShowMessageBox(MessageText(msg::kUnusableFile), MessageText(msg::kError), kFlagsError);
      state_ = ExportState::Unusable;
      return;
    }
    walk_ = CdDataWalk::Chain(std::move(extents), kImageHeaderSectors);
  } else {
    walk_ = CdDataWalk::Straight(first_ + kImageHeaderSectors);
  }

  if (!iso_) {
    for (int t = 0; t < info.trackCount && state_ == ExportState::Success; ++t) {
      Progress().SetTracksDone(t);
      Progress().StartUnits(TrackSectors(info, t));
      CopyBytes(TrackBytes(info, t), BytesPerCdSector(info.trackType[t]));
      if (state_ == ExportState::Success) Progress().FinishTrack(t + 1);
    }
    return;
  }

  Progress().ShowTracksLabel(std::string("1 ") + MessageText(msg::kTracks));
  const int64_t sectors = TrackSectors(info, 0);
  Progress().StartUnits(sectors);
  if (info.trackType[0] == static_cast<int32_t>(TrackMode::Data)) {
    CopyBytes(static_cast<uint64_t>(sectors) * kPlainSectorBytes, kPlainSectorBytes);
  } else if (info.trackType[0] == static_cast<int32_t>(TrackMode::CdXa)) {
    CopyRawSectors(sectors);
  }
  if (state_ == ExportState::Success) Progress().FinishTrack(1);
}

bool CdExport::ReadPiece(uint32_t& sectors, uint8_t* into, size_t room) {
  sectors = walk_.Cut(sectors);
  if (walk_.PastChainEnd()) {
    ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
    state_ = ExportState::BadLocation;
    return false;
  }
  if (!disk_.ReadSectors(walk_.Lba(), static_cast<uint16_t>(sectors), into, room, true)) {
    state_ = ExportState::SectorFailure;
    return false;
  }
  return true;
}

void CdExport::CopyBytes(uint64_t bytes, uint32_t bytesPerSector) {
  std::span<uint8_t> buffer = TransferBuffer();
  uint64_t remaining = bytes;
  while (remaining > 0 && state_ == ExportState::Success) {
    uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(SectorsFor(remaining), kTransferPieceSectors));
    if (!ReadPiece(sectors, buffer.data(), buffer.size())) return;
    const size_t w = static_cast<size_t>(std::min<uint64_t>(uint64_t{sectors} * kDiskSectorSize, remaining));
    if (WriteImageFile(handle_, buffer.data(), w) < w) {
      state_ = ExportState::WriteError;
      return;
    }
    remaining -= w;
    Progress().CountBytes(w);
    Progress().SetUnitsDone(static_cast<int64_t>((bytes - remaining) / bytesPerSector));
    walk_.Advance(sectors);
    if (Progress().ServeAndCheckAbort()) state_ = ExportState::Aborted;
  }
}

// CD-ROM XA sectors go back to the file as raw 2352-byte sectors: 16 zero bytes where the
// sync pattern and header were, then the 2336 bytes kept. A sector may straddle two reads;
// its first part is carried at the front of the transfer buffer.
void CdExport::CopyRawSectors(int64_t sectors) {
  std::span<uint8_t> buffer = TransferBuffer();
  uint64_t remaining = static_cast<uint64_t>(sectors) * kRawStoredBytes;
  size_t carry = 0;
  int64_t done = 0;
  while (remaining > 0 && state_ == ExportState::Success) {
    uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(SectorsFor(remaining), kRawReadSectors));
    if (!ReadPiece(k, buffer.data() + carry, buffer.size() - carry)) return;
    carry += size_t{k} * kDiskSectorSize;
    std::fill(output_.begin(), output_.end(), uint8_t{0});
    size_t i = 0;
    for (; carry >= kRawStoredBytes; ++i, carry -= kRawStoredBytes) {
      // The load kept subheader and data; sync and header are rebuilt from the address.
      // Recognition caps a raw image below 2^31 - 150 sectors, so the address fits.
      WriteSectorPrefix(std::span<uint8_t, kRawCdSectorBytes>(output_.data() + i * kRawCdSectorBytes, kRawCdSectorBytes),
                        static_cast<int32_t>(done + static_cast<int64_t>(i)), 2);
      std::memcpy(output_.data() + i * kRawCdSectorBytes + kRawSectorPrefixBytes, buffer.data() + i * kRawStoredBytes,
                  kRawStoredBytes);
    }
    // What is carried after the last read is the last disk sector's filler: fewer bytes
    // than a sector, so no sector beyond the image is ever written.
    if (carry > 0) std::memmove(buffer.data(), buffer.data() + i * kRawStoredBytes, carry);
    const size_t w = i * kRawCdSectorBytes;
    if (WriteImageFile(handle_, output_.data(), w) < w) {
      state_ = ExportState::WriteError;
      return;
    }
    remaining -= std::min<uint64_t>(remaining, uint64_t{k} * kDiskSectorSize);
    done += static_cast<int64_t>(i);
    Progress().CountBytes(w);
    Progress().SetUnitsDone(done);
    walk_.Advance(k);
    if (Progress().ServeAndCheckAbort()) state_ = ExportState::Aborted;
  }
}

TransferOutcome CdExport::Finish() {
  if (handle_ >= 0) {
    CloseImageFile(handle_);
    handle_ = -1;
    // The chosen name gets the file only now, complete; anything else leaves it as it was.
    if (state_ == ExportState::Success && !staged_.Commit()) state_ = ExportState::WriteError;
    staged_.Discard();
  }
  if (busy_) Progress().End();
  return CloseExport(state_, fileName_);
}

}  // namespace

TransferOutcome ExportCdImage(CopierDisk& disk, Catalogue& catalogue, int row, const std::string& file, bool iso) {
  return CdExport(disk, catalogue, row, file, iso).Run();
}

}  // namespace imgmgr
