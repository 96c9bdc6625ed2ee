// The export frame: the fixed steps every export takes, in their order. The disk is only
// read, and only inside the image's own space; the output exists under its names only
// when the export succeeded.
#include "transfer/export_frame.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "manager/staged_output.h"
#include "manager/transfer_progress.h"
#include "scsi/disk_commands.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "transfer/gathered_reads.h"
#include "transfer/transfer.h"

namespace imgmgr {

namespace {

using Step = ExportFormat::Step;

// OK with the exclamation icon: the message box flags of a warning.
constexpr uint32_t kFlagsWarning = kMbOk | 0x30;

// Said before the data moves when the header describes more than the image's space holds.
std::string CutShortText(uint64_t inside, uint64_t described) {
  return "The header of this image describes more data than its space on the disk holds: only the first " +
         std::to_string(inside) + " of its " + std::to_string(described) +
         " data sectors lie there.\n\nThe file gets what lies there; nothing outside the image's space is read.";
}

class ExportFrame {
 public:
  ExportFrame(CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request, TransferProgress& progress,
              ExportFormat& format, ExportSink& sink)
      : disk_(disk), catalogue_(catalogue), request_(request), progress_(progress), format_(format), sink_(sink) {}

  TransferOutcome Run();

 private:
  ExportState Check();
  bool TakeHeader();
  bool PlaceData();
  void Survey();
  ExportState MayWrite();
  ExportState Transfer();
  ExportState Move(const Step& step);
  bool Readable(const DiskPiece& piece) const {
    return fence_.Allows(piece.lba, piece.sectors) && disk_.RangeOnDisk(piece.lba, piece.sectors);
  }
  uint32_t ReadablePrefix(const DiskPiece& piece) const;
  ExportState Unusable();
  TransferOutcome Finish(ExportState state);

  CopierDisk& disk_;
  Catalogue& catalogue_;
  const TransferRequest& request_;
  TransferProgress& progress_;
  ExportFormat& format_;
  ExportSink& sink_;

  int n_ = 0;
  int64_t first_ = 0;
  uint64_t rowSectors_ = 0;
  // The sectors the image's data may be read from: its space, or its chain's slots.
  WriteFence fence_;
  std::unique_ptr<DataPlacement> placement_;
  // The data's reads, planned by the survey as commands as large as the disk takes.
  std::optional<GatheredReads> reads_;
  std::vector<uint8_t> fileHeader_;
  // What the survey found: the reads that lie inside the fence, the part of the next one
  // that does (no sectors: none), the sectors of both, and the gauge of the first track.
  uint64_t readsInside_ = 0;
  Step lastRead_;
  uint64_t sectorsInside_ = 0;
  bool complete_ = true;
  int64_t firstTrackUnits_ = 0;
  bool created_ = false;
  bool busy_ = false;
};

TransferOutcome ExportFrame::Run() {
  const PartitionRow* row = catalogue_.Row(request_.row);
  if (row == nullptr) return TransferOutcome::Failed;
  n_ = row->partition;
  first_ = row->start;
  rowSectors_ = row->sectors;
  ExportState state = Check();
  if (state == ExportState::Success) state = Transfer();
  return Finish(state);
}

// The header decides everything that follows, so everything that can refuse the export is
// settled before the output is created: a partition without a usable image leaves
// whatever file had the chosen name alone.
ExportState ExportFrame::Check() {
  std::span<uint8_t> sectors = disk_.Scratch();
  if (!disk_.ReadSectors(first_, kImageHeaderSectors, sectors.data(), sectors.size(), true)) {
    return ExportState::SectorFailure;  // the read command has shown its own message
  }
  // Only an image of the kind this format carries; a header without the signature, or of
  // another kind, holds nothing the file could take.
  if (ImageKindOfHeader(sectors.first(kImageHeaderReadBytes)) != format_.Kind() ||
      !format_.TakeHeader(disk_, sectors.first(kImageHeaderReadBytes)) || !PlaceData()) {
    return Unusable();
  }
  fileHeader_ = format_.FileHeader();
  Survey();
  if (const ExportState may = MayWrite(); may != ExportState::Success) return may;
  if (!complete_) {
    ShowMessageBox(CutShortText(sectorsInside_, format_.DataSectors()), MessageText(msg::kExclamation), kFlagsWarning);
  }
  created_ = true;
  return sink_.Create() ? ExportState::Success : ExportState::WriteError;
}

// Where the data lies, and the fence it is read inside: the row's space, or every slot of
// the chain, each extent cut where its slot ends.
bool ExportFrame::PlaceData() {
  fence_.Clear();
  const int64_t data = first_ + kImageHeaderSectors;
  if (disk_.Kind() == DiskKind::SimpleFs) {
    const std::vector<uint32_t> extents = disk_.ChainStarts(n_);
    if (extents.empty() || extents.front() != first_) return false;
    AllowChain(fence_, extents);
    placement_ = PlaceChain(format_.Kind(), extents, data);
  } else {
    fence_.Allow(first_, first_ + static_cast<int64_t>(rowSectors_) - 1);
    placement_ = PlaceStraight(format_.Kind(), data);
  }
  return true;
}

// Walks the data as the transfer will, without reading: how much of it lies inside the
// fence and on the disk, and what the output will take.
void ExportFrame::Survey() {
  std::unique_ptr<DataPlacement> walk = placement_->Clone();
  const DeviceAddress& address = disk_.Address();
  reads_.emplace(DiskCommandSectors(address.adapter, address.target, address.lun));
  const bool simpleFs = disk_.Kind() == DiskKind::SimpleFs;
  bool trackSeen = false;
  if (!fileHeader_.empty()) sink_.Expect(fileHeader_.size());
  format_.ForEachStep([&](const Step& step) {
    if (step.kind == Step::Kind::TrackStart && !trackSeen) {
      trackSeen = true;
      firstTrackUnits_ = step.units;
    }
    if (step.kind != Step::Kind::Read) return true;
    const UnitPlacement placed = walk->Place(step.sectors);
    uint32_t inside = 0;
    for (int i = 0; i < placed.count; ++i) {
      const DiskPiece& piece = placed.pieces[static_cast<size_t>(i)];
      const uint32_t lying = ReadablePrefix(piece);
      inside += lying;
      if (lying < piece.sectors) {
        // The read goes as far as the space: the file ends with what lies there.
        complete_ = false;
        if (inside > 0) {
          lastRead_ = step;
          lastRead_.sectors = inside;
          lastRead_.fileBytes = std::min<uint64_t>(step.fileBytes, uint64_t{inside} * kDiskSectorSize);
          sectorsInside_ += inside;
          if (lastRead_.fileBytes > 0) sink_.Expect(lastRead_.fileBytes);
        }
        return false;
      }
    }
    // The last read, cut short by the space's end, is read as it comes, unplanned.
    for (int i = 0; i < placed.count; ++i) {
      const DiskPiece& piece = placed.pieces[static_cast<size_t>(i)];
      reads_->Plan(piece.lba, piece.sectors, simpleFs ? SlotCellOf(piece.lba) : 0);
    }
    ++readsInside_;
    sectorsInside_ += step.sectors;
    if (step.fileBytes > 0) sink_.Expect(step.fileBytes);
    return true;
  });
}

// How many sectors from the start of `piece` may be read.
uint32_t ExportFrame::ReadablePrefix(const DiskPiece& piece) const {
  uint32_t n = piece.sectors;
  while (n > 0 && !Readable({piece.lba, n})) --n;
  return n;
}

// Every file of the output may be written: no device, not the disk being read, and files
// after the first that exist already are replaced only when the user agrees.
ExportState ExportFrame::MayWrite() {
  const std::vector<std::string> files = sink_.Files();
  const std::string diskLocation = DiskLocationAt(disk_.Address());
  std::string existing;
  for (size_t i = 0; i < files.size(); ++i) {
    if (const std::string refusal = OutputRefusal(files[i], diskLocation); !refusal.empty()) {
      ShowMessageBox(refusal, MessageText(msg::kError), kFlagsError);
      return ExportState::Refused;
    }
    std::error_code ec;
    if (i > 0 && std::filesystem::is_regular_file(files[i], ec)) existing += "\n" + files[i];
  }
  if (!existing.empty() && ShowMessageBox(sink_.OthersExistText() + existing + "\n\nDo you want to replace them?",
                                          MessageText(msg::kQuestion), kFlagsQuestion) != kIdYes) {
    return ExportState::Declined;
  }
  return ExportState::Success;
}

ExportState ExportFrame::Transfer() {
  busy_ = true;
  progress_.Begin(false, request_.file, format_.TrackCount(), firstTrackUnits_);
  if (!fileHeader_.empty() && !sink_.Append(fileHeader_.data(), fileHeader_.size())) return ExportState::WriteError;

  const std::string label = format_.TracksLabel();
  ExportState state = ExportState::Success;
  uint64_t reads = 0;
  format_.ForEachStep([&](const Step& step) {
    switch (step.kind) {
      case Step::Kind::TrackStart:
        if (label.empty()) {
          progress_.SetTracksDone(step.track);
        } else {
          progress_.ShowTracksLabel(label);
        }
        progress_.StartUnits(step.units);
        return true;
      case Step::Kind::TrackEnd: progress_.FinishTrack(step.track + 1); return true;
      case Step::Kind::Read: break;
    }
    // The rest lies outside the image's space: the file ends with what lies inside.
    const bool last = reads == readsInside_;
    if (last && lastRead_.sectors == 0) return false;
    state = Move(last ? lastRead_ : step);
    if (state != ExportState::Success || last) return false;
    ++reads;
    progress_.CountBytes(step.fileBytes);
    progress_.SetUnitsDone(step.units);
    if (progress_.ServeAndCheckAbort()) {
      state = ExportState::Aborted;
      return false;
    }
    return true;
  });
  return state;
}

// One read: its sectors from where the walk puts them, inside the fence, into the transfer
// buffer where the format wants them; the file bytes they make go to the output.
ExportState ExportFrame::Move(const Step& step) {
  std::span<uint8_t> buffer = TransferBuffer();
  size_t at = format_.ReadOffset();
  const UnitPlacement placed = placement_->Place(step.sectors);
  for (int i = 0; i < placed.count; ++i) {
    const DiskPiece& piece = placed.pieces[static_cast<size_t>(i)];
    const size_t bytes = size_t{piece.sectors} * kDiskSectorSize;
    if (!Readable(piece) || at + bytes > buffer.size()) {
      ShowMessageBox(MessageText(msg::kBadLocation), MessageText(msg::kError), kFlagsError);
      return ExportState::BadLocation;
    }
    if (!reads_->Read(disk_, piece.lba, piece.sectors, buffer.data() + at)) return ExportState::SectorFailure;
    at += bytes;
  }
  const std::span<const uint8_t> out = format_.FileBytes(buffer, step);
  if (!out.empty() && !sink_.Append(out.data(), out.size())) return ExportState::WriteError;
  return ExportState::Success;
}

ExportState ExportFrame::Unusable() {
  ShowMessageBox(MessageText(msg::kUnusableFile), MessageText(msg::kError), kFlagsError);
  return ExportState::Unusable;
}

TransferOutcome ExportFrame::Finish(ExportState state) {
  // The chosen names get the output only now, complete; anything else leaves them as they were.
  std::string lines;
  if (created_) {
    if (state == ExportState::Success && !sink_.Commit()) state = ExportState::WriteError;
    if (state == ExportState::Success) {
      const std::vector<FileChecksum> checksums = sink_.Checksums();
      lines = ChecksumLines(checksums);
      if (!lines.empty()) lines.pop_back();  // the message ends its own line
      if (request_.options.checksums) request_.options.checksums(checksums);
    }
    sink_.Discard();
  }
  if (busy_) progress_.End();
  return sink_.Close(state, request_.file, lines);
}

}  // namespace

std::unique_ptr<ExportFormat> MakeExportFormat(ImageFormat format) {
  switch (format) {
    case ImageFormat::Iso: return MakeIsoExport();
    case ImageFormat::Dvm: return MakeDvmExport();
    case ImageFormat::Rur:
    case ImageFormat::Cue:
    case ImageFormat::Toc: break;
  }
  return MakeRurExport();
}

TransferOutcome RunExport(CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request,
                          TransferProgress& progress, ExportFormat& format, ExportSink& sink) {
  return ExportFrame(disk, catalogue, request, progress, format, sink).Run();
}

TransferOutcome ExportImage(CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request,
                            TransferProgress& progress) {
  if (request.format == ImageFormat::Cue || request.format == ImageFormat::Toc) {
    return ExportSheet(request.format == ImageFormat::Toc, disk, catalogue, request, progress);
  }
  std::unique_ptr<ExportFormat> format = MakeExportFormat(request.format);
  std::unique_ptr<ExportSink> sink =
      request.format == ImageFormat::Dvm ? MakeDvmSetSink(request.file, DvmVolumeLimit()) : MakeFileSink(request.file);
  return RunExport(disk, catalogue, request, progress, *format, *sink);
}

}  // namespace imgmgr
