// Verify as an export: the frame walks the image as an export does and hands the file's
// bytes to a checking sink, so that a verify compares exactly what an export would write.
#include "transfer/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "dvd_transfer/dvm_format.h"
#include "dvd_transfer/dvm_volumes.h"
#include "manager/transfer_progress.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "transfer/export_frame.h"

namespace imgmgr {

namespace {

using Step = ExportFormat::Step;

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Where byte `offset` of the export's bytes lies: in the header, or in a track's sector.
VerifyDifference Locate(const ExportFormat& format, const CopierDisk& disk, uint64_t offset) {
  // Finds the spot by walking the format's steps again, without reading anything. Each Read adds
  // its file bytes to `at`, and the track is found at the first TrackEnd whose running total
  // passes the data offset.
  VerifyDifference where;
  where.offset = offset;
  const uint64_t header = format.FileHeader().size();
  // An offset inside the header ends the search with only `header` set.
  if (offset < header) {
    where.header = true;
    return where;
  }
  const uint64_t data = offset - header;
  uint64_t trackFirst = 0;
  uint64_t at = 0;
  int64_t trackSectors = 0;
  format.ForEachStep([&](const Step& step) {
    switch (step.kind) {
      case Step::Kind::TrackStart:
        trackFirst = at;
        trackSectors = step.units;
        return true;
      case Step::Kind::Read: at += step.fileBytes; return true;
      case Step::Kind::TrackEnd: break;
    }
    // Only a TrackEnd gets here. While the offset lies at or past this track's end, the walk goes
    // on. An offset past every track leaves `track` as it was, and WhereText reads that as after
    // the last byte.
    if (data >= at) return true;
    const uint64_t trackBytes = at - trackFirst;
    // Bytes per sector come from the track's whole byte count. For example, 23520 bytes over 10
    // sectors gives 2352, so data offset 5000 within the track is its sector 2. A track of zero
    // sectors gives 0, and its sector is taken as 0.
    const uint64_t perSector = trackSectors > 0 ? trackBytes / static_cast<uint64_t>(trackSectors) : 0;
    where.track = step.track + 1;
    where.trackSector = perSector > 0 ? static_cast<int64_t>((data - trackFirst) / perSector) : 0;
    // trackStart comes from the disk's current DVD or CD description, chosen by the format's kind;
    // adding it makes the sector a disk sector rather than one counted within the track.
    const int32_t start = format.Kind() == ImageKind::DvdImage
                              ? disk.currentDvdInfo.trackStart[static_cast<size_t>(step.track)]
                              : disk.currentCdInfo.trackStart[static_cast<size_t>(step.track)];
    where.sector = int64_t{start} + where.trackSector;
    return false;
  });
  return where;
}

// Header differences and those past the last track are given by byte offset only. DVD images are
// given by disk sector, and CD images also by track and sector within the track.
std::string WhereText(const VerifyDifference& d, ImageKind kind) {
  const std::string byte = "byte " + std::to_string(d.offset) + " of the file";
  if (d.header) return "in the image header (" + byte + ")";
  if (d.track == 0) return "after the image's last byte (" + byte + ")";
  if (kind == ImageKind::DvdImage) return "at sector " + std::to_string(d.sector) + " (" + byte + ")";
  return "at track " + std::to_string(d.track) + ", sector " + std::to_string(d.sector) + " (sector " +
         std::to_string(d.trackSector) + " of the track, " + byte + ")";
}

// Takes the export's bytes in order, keeps the digest of each file the export would
// write, and compares them with the request's file as they come; the first difference
// ends the walk.
class CheckingSink final : public ExportSink {
 public:
  CheckingSink(const VerifyRequest& request, int partition, const ExportFormat& format, const CopierDisk& disk)
      : request_(request),
        partition_(partition),
        format_(format),
        disk_(disk),
        limit_(request.format == ImageFormat::Dvm ? DvmVolumeLimit() : std::numeric_limits<uint64_t>::max()) {}
  // Closes the file or volume set on every path out of the verify.
  ~CheckingSink() override { Discard(); }

  // The files the export would write: a .DVM set starts its volumes as DvmVolumeWriter does.
  void Expect(uint64_t bytes) override {
    // Counts, before any byte comes, the files the export would write. files_ starts at 1 and
    // grows each time the next piece would start a new volume.
    if (StartsNextDvmVolume(inFile_, bytes, limit_)) {
      ++files_;
      inFile_ = 0;
    }
    inFile_ += bytes;
  }
  std::vector<std::string> Files() const override { return {}; }
  bool Create() override {
    // Expect used inFile_ for its own count; Append counts again from zero.
    inFile_ = 0;
    // With no file, only given digests are checked, and their number must equal the file count
    // that Expect reached. Otherwise the indexes compared in Commit would not line up.
    if (request_.file.empty()) {
      if (request_.expected.size() != static_cast<size_t>(files_)) {
        problem_ = "The image's export is " + std::to_string(files_) + (files_ == 1 ? " file" : " files") + " and " +
                   std::to_string(request_.expected.size()) +
                   " digests were given: a .DVM set past its volume size is checked against a manifest that lists "
                   "every file of the set, or against the set.";
        return false;
      }
      return true;
    }
    const int handle = OpenImageFile(request_.file, kOpenRead);
    if (handle < 0) {
      problem_ = std::strerror(errno);
      return false;
    }
    AdviseSequentialRead(handle);
    // A .DVM set is read through its volumes, starting from the first file's handle; every other
    // format reads the one handle.
    if (request_.format == ImageFormat::Dvm) {
      volumes_.emplace(request_.file, handle);
    } else {
      handle_ = handle;
    }
    return true;
  }
  bool Append(const uint8_t* data, size_t size) override {
    // A new digest starts for the first piece and for each piece that would begin a new volume,
    // just as in Expect, so digests_ follows the files of the set.
    if (StartsNextDvmVolume(inFile_, size, limit_) || digests_.empty()) {
      digests_.emplace_back();
      inFile_ = 0;
    }
    inFile_ += size;
    digests_.back().Update(data, size);
    // offset_ only moves past bytes that matched, so it stays the export's byte offset of the next
    // piece.
    if (!request_.file.empty() && !Compare(data, size)) return false;
    offset_ += size;
    return true;
  }
  // Every byte came and matched: the file must end here as well.
  bool Commit() override {
    if (!request_.file.empty()) {
      uint8_t more = 0;
      // If the file still has a byte after every expected byte matched, the file is longer, and
      // the difference is placed at the end of the export's bytes.
      const bool longer = volumes_ ? volumes_->Read(&more, 1) : ReadImageFile(handle_, &more, 1) == 1;
      if (longer) {
        difference_ = Locate(format_, disk_, offset_);
        difference_->fileLonger = true;
      }
    }
    for (size_t f = 0; f < digests_.size(); ++f) {
      // A name comes from the given list when that list has one for this file; otherwise it is the
      // request's file, or the .DVM volume name derived from it.
      std::string name = f < request_.expected.size() ? request_.expected[f].file : std::string();
      if (name.empty() && !request_.file.empty()) {
        name = f == 0 ? request_.file : DvmVolumeName(request_.file, static_cast<int>(f));
      }
      checksums_.push_back({name, digests_[f].Finish()});
    }
    if (request_.file.empty()) {
      digestsDiffer_ = false;
      // An empty digest counts as a difference. expected[f] is in range because Create required
      // one given digest per file.
      for (size_t f = 0; f < checksums_.size(); ++f) {
        if (checksums_[f].sha256.empty() || checksums_[f].sha256 != request_.expected[f].sha256) digestsDiffer_ = true;
      }
    }
    return true;
  }
  void Discard() override {
    volumes_.reset();
    if (handle_ >= 0) CloseImageFile(handle_);
    handle_ = -1;
  }
  TransferOutcome Close(ExportState state, const std::string& fileName, const std::string& /*lines*/) override {
    // A WriteError with a problem recorded is a digest-count mismatch or an unreadable file, not a
    // difference, so no verdict is shown.
    if (state == ExportState::WriteError && !problem_.empty()) {
      // A count that does not match is said whole; a file that cannot be read as loads say it.
      if (request_.file.empty()) {
        ShowMessageBox(problem_, MessageText(msg::kError), kFlagsError);
      } else {
        ShowMessageBox(CantReadText(request_.file), MessageText(msg::kError), kFlagsError, MessageNotes{problem_, {}});
      }
      return TransferOutcome::Failed;
    }
    // A difference ends the walk with WriteError, because Append returned false. Both that case
    // and a complete walk are verdicts, and both return Success whether or not the image matched.
    if (state == ExportState::Success || (state == ExportState::WriteError && difference_)) {
      decided_ = true;
      ShowVerdict();
      return TransferOutcome::Success;
    }
    // Any other state gets the export frame's usual closing.
    return CloseExport(state, fileName);
  }

  bool Decided() const { return decided_; }
  // True only with a verdict, no byte difference and matching digests.
  bool Equal() const { return decided_ && !difference_ && !digestsDiffer_; }
  const std::optional<VerifyDifference>& Difference() const { return difference_; }
  std::vector<FileChecksum> Checksums() override { return checksums_; }

 private:
  // Compares the next bytes with the file's; false at the first difference (or read error).
  bool Compare(const uint8_t* data, size_t size) {
    std::span<uint8_t> theirs = VerifyBuffer();
    for (size_t done = 0; done < size;) {
      const size_t n = std::min(size - done, theirs.size());
      size_t got = 0;
      errno = 0;
      got = volumes_ ? volumes_->ReadUpTo(theirs.data(), n) : ReadImageFile(handle_, theirs.data(), n);
      // A short read counts as an error only when errno holds something other than ENOENT.
      // Otherwise the missing bytes are treated as the file's end and show up as a difference
      // below.
      if (got < n && errno != 0 && errno != ENOENT) {
        problem_ = std::strerror(errno);
        return false;
      }
      // `same` counts the matching bytes among those read. With n = 4096 and got = 1000 all
      // matching, same is 1000 < n, and fileEnds is set; a mismatch at byte 300 gives same 300,
      // which is not got.
      const size_t same =
          static_cast<size_t>(std::mismatch(data + done, data + done + got, theirs.data()).first - (data + done));
      if (same < n) {
        // The offset is the export's byte offset: the bytes of earlier pieces, plus those done in
        // this piece, plus the matching run.
        difference_ = Locate(format_, disk_, offset_ + done + same);
        difference_->fileEnds = same == got;
        return false;
      }
      done += n;
    }
    return true;
  }

  // A verify against a file reports equality or the first difference in one of three wordings. A
  // verify against digests reports only whether they matched.
  void ShowVerdict() const {
    const std::string image = "The image in partition " + std::to_string(partition_);
    if (!request_.file.empty()) {
      if (!difference_) {
        ShowMessageBox(image + " equals " + Quoted(request_.file) + " byte for byte.", MessageText(msg::kInformation),
                       kFlagsInformation);
        return;
      }
      const VerifyDifference& d = *difference_;
      const ImageKind kind = format_.Kind();
      std::string text;
      if (d.fileEnds) {
        text = image + " differs from " + Quoted(request_.file) + ": the file ends " + WhereText(d, kind) +
               ", where the image goes on.";
      } else if (d.fileLonger) {
        text = image + " differs from " + Quoted(request_.file) + ": the file goes on " + WhereText(d, kind) + ".";
      } else {
        text = image + " differs from " + Quoted(request_.file) + ": first " + WhereText(d, kind) + ".";
      }
      ShowMessageBox(text, MessageText(msg::kError), kFlagsError);
      return;
    }
    if (digestsDiffer_) {
      ShowMessageBox(image + " differs from the SHA-256 given.", MessageText(msg::kError), kFlagsError);
      return;
    }
    // Digests given without names (--sha256) are not repeated.
    std::string lines;
    // Names and digests are shown as a note only when the given digests carried names, and the
    // final character of the lines is dropped.
    if (!request_.expected.empty() && !request_.expected.front().file.empty()) lines = ChecksumLines(checksums_);
    if (!lines.empty()) lines.pop_back();
    ShowMessageBox(image + " has the SHA-256 given.", MessageText(msg::kInformation), kFlagsInformation,
                   MessageNotes{lines, {}});
  }

  const VerifyRequest& request_;
  int partition_;
  const ExportFormat& format_;
  const CopierDisk& disk_;
  uint64_t limit_;
  // An export is always at least one file, so the count starts at 1.
  int files_ = 1;
  // The bytes counted so far into the current file of a .DVM set, used by both Expect and Append.
  uint64_t inFile_ = 0;
  uint64_t offset_ = 0;
  int handle_ = -1;
  std::optional<DvmVolumeReader> volumes_;
  std::vector<FileDigest> digests_;
  std::vector<FileChecksum> checksums_;
  std::optional<VerifyDifference> difference_;
  bool digestsDiffer_ = false;
  bool decided_ = false;
  std::string problem_;
};

}  // namespace

// CD images are checked against .RUR files. NoImage also maps to Rur.
ImageFormat VerifyFormatOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::IsoImage: return ImageFormat::Iso;
    case ImageKind::DvdImage: return ImageFormat::Dvm;
    case ImageKind::CdImage:
    case ImageKind::NoImage: break;
  }
  return ImageFormat::Rur;
}

VerifyResult VerifyImage(CopierDisk& disk, Catalogue& catalogue, const VerifyRequest& request,
                         TransferProgress& progress) {
  VerifyResult result;
  const PartitionRow* row = catalogue.Row(request.row);
  if (row == nullptr) return result;
  TransferRequest exportRequest;
  exportRequest.row = request.row;
  // The frame's messages name shownName when one is given; the checking sink still reads
  // request.file.
  exportRequest.file = request.shownName.empty() ? request.file : request.shownName;
  exportRequest.format = request.format;
  std::unique_ptr<ExportFormat> format = MakeExportFormat(request.format);
  CheckingSink sink(request, row->partition, *format, disk);
  result.outcome = RunExport(disk, catalogue, exportRequest, progress, *format, sink);
  // A Success from the frame counts only when the sink reached a verdict in Close.
  if (result.outcome == TransferOutcome::Success && !sink.Decided()) result.outcome = TransferOutcome::Failed;
  result.equal = sink.Equal();
  result.difference = sink.Difference();
  result.checksums = sink.Checksums();
  return result;
}

VerifyResult VerifySelectedRowAgainstChosenFile() {
  VerifyResult result;
  Catalogue& catalogue = ThePartitionCatalogue();
  const PartitionRow* row = catalogue.SelectedRow();
  if (row == nullptr || row->kind == ImageKind::NoImage) return result;
  VerifyRequest request;
  request.row = catalogue.SelectedIndex();
  request.format = VerifyFormatOf(row->kind);
  const char* extension = DefaultExtensionOf(request.format);
  // .RUR uses the plain .RUR filter, without the sheets that FileFilterOf adds.
  const std::string filter = request.format == ImageFormat::Rur
                                 ? std::string(MessageText(msg::kRurFilter))
                                 : FileFilterOf(request.format, FileDialogRequest::Kind::Open);
  const std::optional<std::string> chosen = ChooseTransferFile(FileDialogRequest::Kind::Open, filter, extension);
  if (!chosen) {
    result.outcome = TransferOutcome::Declined;
    return result;
  }
  request.file = *chosen;
  return VerifyImage(TheCopierDisk(), catalogue, request, Progress());
}

}  // namespace imgmgr
