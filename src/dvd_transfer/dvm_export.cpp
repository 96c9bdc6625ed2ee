// Exporting the selected partition's DVD image to a .DVM file set. The disk is only read;
// the files exist afterwards only when the export succeeded.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "dvd_transfer/dvd_placement.h"
#include "dvd_transfer/dvd_transfer.h"
#include "dvd_transfer/dvm_format.h"
#include "dvd_transfer/dvm_volumes.h"
#include "manager/staged_output.h"
#include "manager/transfer_progress.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {


uint64_t g_volumeLimit = kDvmVolumeLimit;

class DvmExport {
 public:
  DvmExport(CopierDisk& disk, Catalogue& catalogue, int row, std::string file)
      : disk_(disk), catalogue_(catalogue), rowIndex_(row), fileName_(std::move(file)), writer_(std::nullopt) {}
  TransferOutcome Run();

 private:
  DvdImageInfo& Info() { return disk_.currentDvdInfo; }

  bool ReadDescription();
  bool PlaceData();
  bool MayWriteSet();
  void Transfer();
  void CopyTrack(int t);
  void Refuse();
  TransferOutcome Finish();

  CopierDisk& disk_;
  Catalogue& catalogue_;
  int rowIndex_ = -1;
  std::string fileName_;
  int n_ = 0;
  int64_t first_ = 0;
  uint64_t rowSectors_ = 0;
  std::optional<DvmVolumeWriter> writer_;
  DvdDataWalk walk_;
  WriteFence readable_;  // the sectors the image's data may be read from
  ExportState state_ = ExportState::Success;
  bool busy_ = false;
};

TransferOutcome DvmExport::Run() {
  PartitionRow* row = catalogue_.Row(rowIndex_);
  if (row == nullptr) return TransferOutcome::Failed;
  n_ = row->partition;
  first_ = row->start;
  rowSectors_ = row->sectors;

  // The header decides everything that follows, so it is read before any file is created:
  // a partition without a usable image leaves whatever file had the chosen name alone.
  if (!ReadDescription() || !PlaceData() || !MayWriteSet()) return Finish();

  writer_.emplace(fileName_, g_volumeLimit);
  if (!writer_->Create()) {
    state_ = ExportState::WriteError;
    return Finish();
  }
  Transfer();
  return Finish();
}

void DvmExport::Refuse() {
  ShowMessageBox(MessageText(msg::kUnusableFile), MessageText(msg::kError), kFlagsError);
  state_ = ExportState::Unusable;
}

bool DvmExport::ReadDescription() {
  std::span<uint8_t> sectors = disk_.Scratch();
  if (!disk_.ReadSectors(first_, kImageHeaderSectors, sectors.data(), sectors.size(), true)) {
    // The read command has shown its own message.
    state_ = ExportState::SectorFailure;
    return false;
  }
  if (ImageKindOfHeader(sectors.first(kImageHeaderReadBytes)) != ImageKind::DvdImage) {
    Refuse();
    return false;
  }
  std::memcpy(disk_.currentDvdHeader.bytes.data(), sectors.data(), DvdImageHeader::kSize);
  // A .DVM header has room for 99 tracks; an image with more cannot be carried whole.
  if (DvdHeaderTrackCount(disk_.currentDvdHeader) > kDvdMaxTracks) {
    Refuse();
    return false;
  }
  HeaderToInfo(disk_.currentDvdHeader, Info());
  NormaliseDvmInfo(Info());
  if (!DvmInfoProblem(Info()).empty()) {
    Refuse();
    return false;
  }
  return true;
}

// Where the data lies and that all of it lies inside the image: a header that claims more
// would have the export read a neighbour's sectors into the file.
bool DvmExport::PlaceData() {
  readable_.Clear();
  if (disk_.Kind() == DiskKind::SimpleFs) {
    const std::vector<uint32_t> extents = disk_.ChainStarts(n_);
    if (extents.empty() || extents.front() != first_) {
      Refuse();
      return false;
    }
    for (uint32_t start : extents) {
      const auto [low, high] = ExtentRange(start);
      readable_.Allow(low, high);
    }
    walk_ = DvdDataWalk::Chain(extents, first_ + kImageHeaderSectors);
  } else {
    readable_.Allow(first_, first_ + static_cast<int64_t>(rowSectors_) - 1);
    walk_ = DvdDataWalk::Straight(first_ + kImageHeaderSectors);
  }
  const bool inside = VisitUnits(Info(), walk_, [&](const DiskPiece& piece) {
    return readable_.Allows(piece.lba, piece.sectors);
  });
  if (!inside) Refuse();
  return inside;
}

// The number of volume files after the first that the set will need: the split rule of
// DvmVolumeWriter::Append, run over the units of every track.
int VolumesNeeded(const DvdImageInfo& info, uint64_t limit) {
  int volumes = 0;
  uint64_t inFile = kDvmHeaderBytes;
  for (int t = 0; t < info.trackCount; ++t) {
    for (int64_t remaining = DvdTrackBlocks(info, t); remaining > 0;) {
      const auto blocks = std::min<int64_t>(kDvdUnitBlocks, remaining);
      const uint64_t bytes = static_cast<uint64_t>(blocks) * kDvdBlockBytes;
      if (inFile + bytes > limit) {
        ++volumes;
        inFile = 0;
      }
      inFile += bytes;
      remaining -= blocks;
    }
  }
  return volumes;
}

// Every file of the set may be written, and volume files that already carry the set's
// names are replaced only when the user agrees (the file dialog has asked about the first).
bool DvmExport::MayWriteSet() {
  const std::string disk = DiskLocationAt(disk_.Address());
  const int volumes = VolumesNeeded(Info(), g_volumeLimit);
  std::string existing;
  for (int v = 0; v <= volumes; ++v) {
    const std::string name = v == 0 ? fileName_ : DvmVolumeName(fileName_, v);
    if (const std::string refusal = OutputRefusal(name, disk); !refusal.empty()) {
      ShowMessageBox(refusal, MessageText(msg::kError), kFlagsError);
      state_ = ExportState::Refused;
      return false;
    }
    if (v > 0 && std::filesystem::is_regular_file(name)) existing += "\n" + name;
  }
  if (!existing.empty() &&
      ShowMessageBox("These volume files of the set already exist:" + existing + "\n\nDo you want to replace them?",
                     MessageText(msg::kQuestion), kFlagsQuestion) != kIdYes) {
    state_ = ExportState::Declined;
    return false;
  }
  return true;
}

void DvmExport::Transfer() {
  const DvdImageInfo& info = Info();
  busy_ = true;
  Progress().Begin(false, fileName_, info.trackCount, DvdTrackBlocks(info, 0));

  const std::array<uint8_t, kDvmHeaderBytes> header = info.ToBytes();
  if (writer_->Append(header.data(), header.size()) != DvmVolumeWriter::Put::Ok) {
    state_ = ExportState::WriteError;
    return;
  }
  for (int t = 0; t < info.trackCount && state_ == ExportState::Success; ++t) {
    Progress().SetTracksDone(t);
    Progress().StartUnits(DvdTrackBlocks(info, t));
    CopyTrack(t);
    if (state_ == ExportState::Success) Progress().FinishTrack(t + 1);
  }
}

void DvmExport::CopyTrack(int t) {
  std::span<uint8_t> buffer = TransferBuffer();
  int64_t remaining = DvdTrackBlocks(Info(), t);
  int64_t done = 0;
  while (remaining > 0 && state_ == ExportState::Success) {
    const auto blocks = static_cast<uint32_t>(std::min<int64_t>(kDvdUnitBlocks, remaining));
    const UnitPlacement placed = walk_.Place(blocks * kSectorsPerDvdBlock);
    uint8_t* into = buffer.data();
    for (int i = 0; i < placed.count; ++i) {
      const DiskPiece& piece = placed.pieces[static_cast<size_t>(i)];
      if (!readable_.Allows(piece.lba, piece.sectors)) {
        ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
        state_ = ExportState::BadLocation;
        return;
      }
      const size_t room = buffer.size() - static_cast<size_t>(into - buffer.data());
      if (!disk_.ReadSectors(piece.lba, static_cast<uint16_t>(piece.sectors), into, room, true)) {
        state_ = ExportState::SectorFailure;
        return;
      }
      into += size_t{piece.sectors} * kDiskSectorSize;
    }
    switch (writer_->Append(buffer.data(), size_t{blocks} * kDvdBlockBytes)) {
      case DvmVolumeWriter::Put::Ok:
        break;
      case DvmVolumeWriter::Put::CreateFailed:
      case DvmVolumeWriter::Put::WriteFailed:
        state_ = ExportState::WriteError;
        return;
    }
    remaining -= blocks;
    done += blocks;
    Progress().CountBytes(uint64_t{blocks} * kDvdBlockBytes);
    Progress().SetUnitsDone(done);
    if (Progress().ServeAndCheckAbort()) state_ = ExportState::Aborted;
  }
}

TransferOutcome DvmExport::Finish() {
  // The set's names appear only once every file of it is complete; anything else leaves
  // the names as they were, the volumes before one that could not be created included.
  if (writer_) {
    if (state_ == ExportState::Success && !writer_->Commit()) state_ = ExportState::WriteError;
    writer_->Remove();
  }
  if (busy_) Progress().End();
  return CloseExport(state_, fileName_);
}

}  // namespace

TransferOutcome ExportDvmImage(CopierDisk& disk, Catalogue& catalogue, int row, const std::string& file) {
  return DvmExport(disk, catalogue, row, file).Run();
}

void SetDvmVolumeLimitForTesting(uint64_t limit) { g_volumeLimit = limit == 0 ? kDvmVolumeLimit : limit; }

}  // namespace imgmgr
