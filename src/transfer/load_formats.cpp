// What the .RUR, .ISO, .DVM and CD sheet loads do differently: reading the description, sizing the
// image, and the data walk. Everything else is the load frame's.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cd_image/cd_sheet.h"
#include "cd_image/sheet_source.h"
#include "cd_transfer/cd_placement.h"
#include "cd_transfer/iso_image.h"
#include "cd_transfer/rur_format.h"
#include "cd_transfer/staging_writer.h"
#include "copier/copier_disk.h"
#include "dvd_transfer/dvd_placement.h"
#include "dvd_transfer/dvm_format.h"
#include "dvd_transfer/dvm_volumes.h"
#include "manager/image_description.h"
#include "manager/transfer_progress.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"
#include "transfer/load_frame.h"

namespace imgmgr {

namespace {

uint64_t SectorsFor(uint64_t bytes) { return (bytes + kDiskSectorSize - 1) / kDiskSectorSize; }

// Why a read of an image file came up short: the file ends before what its header
// describes, or the system refused the read.
std::string ShortReadReason(int handle, uint64_t needed) {
  const int error = errno;
  const int64_t size = handle >= 0 ? FileSize64(handle) : -1;
  if (size >= 0 && static_cast<uint64_t>(size) < needed) {
    return "file shorter than its header says: " + std::to_string(size) + " bytes, the header describes " +
           std::to_string(needed);
  }
  return error != 0 ? std::string("read error: ") + std::strerror(error) : std::string("the image's data ends early");
}

std::string HeaderProblem(const char* kind, const std::string& problem) {
  return std::string("not a usable ") + kind + " file: " + problem;
}

// Raw images are read 16 sectors at a time: 37,632 bytes, which the transfer buffer holds.
constexpr uint32_t kRawSectorsPerRead = 16;

// The pieces of a stream of `bytes`: 64 KiB each, the last one rounded up to whole sectors.
bool ForEachPiece(uint64_t bytes, const std::function<bool(uint32_t)>& visit) {
  for (uint64_t left = bytes; left > 0;) {
    const uint64_t piece = std::min<uint64_t>(left, kTransferBufferBytes);
    if (!visit(static_cast<uint32_t>(SectorsFor(piece)))) return false;
    left -= piece;
  }
  return true;
}

// CD images: a .RUR file's tracks, or one track of a plain or raw ISO image.
class CdLoadFormat : public LoadFormat {
 public:
  std::span<const uint8_t> MakeHeader(CopierDisk& disk) override {
    disk.currentCdInfo = info_;
    InfoToHeader(Kind(), info_, disk.currentCdHeader);
    return disk.currentCdHeader.bytes;
  }
  bool HeaderPresent(CopierDisk& disk, uint32_t first) override {
    CdImageHeader present;
    return disk.ReadImageHeader(Kind(), first, present);
  }
  std::string DescriptionText() const override { return ComposeImageDescription(Kind(), info_); }
  // Exactly `bytes` of the image's data, in order.
  virtual bool ReadData(uint8_t* out, size_t bytes) { return Read(out, bytes) == bytes; }
  // The image file is one file read from its start: its digest is taken as it streams.
  std::vector<FileChecksum> Checksums() override { return {{fileName_, digest_.Finish(handle_)}}; }
  void Close() override {
    CloseImageFile(handle_);
    handle_ = -1;
  }

 protected:
  // Reads the file's next bytes into its digest as well; the count read.
  size_t Read(uint8_t* out, size_t bytes) {
    const size_t got = ReadImageFile(handle_, out, bytes);
    digest_.Update(out, got);
    return got;
  }
  LoadState OpenFile(const std::string& fileName) {
    fileName_ = fileName;
    handle_ = OpenImageFile(fileName, kOpenRead);
    if (handle_ < 0) return Refuse(LoadState::ReadError, std::string("cannot open: ") + std::strerror(errno));
    AdviseSequentialRead(handle_);
    return LoadState::Success;
  }

  // Copies one track of `bytes` in pieces; each track starts on a fresh disk sector.
  LoadState CopyStream(LoadSink& sink, uint64_t bytes, uint32_t bytesPerSector) {
    std::span<uint8_t> buffer = TransferBuffer();
    uint64_t remaining = bytes;
    while (remaining > 0) {
      const uint64_t piece = std::min<uint64_t>(remaining, kTransferBufferBytes);
      const auto sectors = static_cast<uint32_t>(SectorsFor(piece));
      errno = 0;
      if (!ReadData(buffer.data(), piece)) return Refuse(LoadState::ReadError, ShortReadReason(handle_, FileBytes()));
      // The rest of a track's last sector belongs to no track: zeros.
      std::fill(buffer.begin() + static_cast<ptrdiff_t>(piece),
                buffer.begin() + static_cast<ptrdiff_t>(size_t{sectors} * kDiskSectorSize), uint8_t{0});
      if (const LoadState written = Written(sink.Write(buffer.data(), sectors)); written != LoadState::Success) {
        return written;
      }
      remaining -= piece;
      sink.Progress().SetUnitsDone(static_cast<int64_t>((bytes - remaining) / bytesPerSector));
      if (sink.PieceDone(piece)) return LoadState::Aborted;
    }
    return LoadState::Success;
  }

 public:
  // The bytes the whole file must hold, as its header describes it; 0 where the data is
  // not one file behind a header.
  virtual uint64_t FileBytes() const { return 0; }

  static LoadState Written(LoadSink::Result result) {
    switch (result) {
      case LoadSink::Result::Ok: return LoadState::Success;
      case LoadSink::Result::BadLocation: return LoadState::BadLocation;
      case LoadSink::Result::Mismatch: return LoadState::VerifyMismatch;
      case LoadSink::Result::Failed: break;
    }
    return LoadState::SectorFailure;
  }

 protected:
  CdImageInfo info_;
  int handle_ = -1;
  std::string fileName_;
  FileDigest digest_;
};

// CD images whose tracks follow each other as a .RUR holds them: the description sizes
// everything, the data comes track by track.
class TrackedCdLoad : public CdLoadFormat {
 public:
  ImageKind Kind() const override { return ImageKind::CdImage; }
  int64_t ImageSize() const override { return 0; }
  uint64_t RunImageSize() const override { return (DataSectors() + 3) / 4; }
  std::optional<int64_t> DiscSize() const override { return std::nullopt; }
  bool KeepsTitle() const override { return false; }
  uint64_t DataSectors() const override { return TotalTrackDiskSectors(info_); }
  int TrackCount() const override { return info_.trackCount; }
  int64_t FirstTrackUnits() const override { return info_.trackCount > 0 ? TrackSectors(info_, 0) : 0; }
  bool ForEachWrite(const std::function<bool(uint32_t)>& visit) const override {
    for (int t = 0; t < info_.trackCount; ++t) {
      if (!ForEachPiece(TrackBytes(info_, t), visit)) return false;
    }
    return true;
  }
  LoadState Walk(LoadSink& sink) override {
    for (int t = 0; t < info_.trackCount; ++t) {
      sink.Progress().SetTracksDone(t);
      sink.Progress().StartUnits(TrackSectors(info_, t));
      if (const LoadState copied = CopyStream(sink, TrackBytes(info_, t), BytesPerCdSector(info_.trackType[t]));
          copied != LoadState::Success) {
        return copied;
      }
      sink.Progress().FinishTrack(t + 1);
    }
    return LoadState::Success;
  }

 protected:
  // A description this system can transfer: counts, modes and track numbers outside what
  // the format defines would index outside its tables or leave the piece size undefined.
  // A SimpleFS chain exists only for data; an image without any has no place for its header.
  static bool Transferable(const CdImageInfo& info, bool simpleFs) {
    return CdInfoProblem(info).empty() && !(simpleFs && TotalTrackBytes(info) == 0);
  }
};

class RurLoad final : public TrackedCdLoad {
 public:
  LoadState Open(const std::string& fileName, bool simpleFs) override {
    if (const LoadState opened = OpenFile(fileName); opened != LoadState::Success) return opened;
    std::span<uint8_t> header = TransferBuffer().first(kRurHeaderBytes);
    if (Read(header.data(), header.size()) < header.size()) {
      return Refuse(LoadState::ReadError, ShortReadReason(handle_, kRurHeaderBytes));
    }
    if (!HasRurSignature(header)) {
      return Refuse(LoadState::NotAnImage,
                    "not a RUR file: header does not begin with \"" + std::string(kRurName) + "\"");
    }
    CdImageInfo info;
    CdImageInfo::FromBytes(header, info);
    // The header is trusted for nothing.
    if (const std::string problem = CdInfoProblem(info); !problem.empty()) {
      return Refuse(LoadState::NotAnImage, HeaderProblem("RUR", problem));
    }
    if (!Transferable(info, simpleFs)) {
      return Refuse(LoadState::NotAnImage, HeaderProblem("RUR", "no track holds data, and a chain needs some"));
    }
    info_ = info;
    return LoadState::Success;
  }
  uint64_t FileBytes() const override { return kRurHeaderBytes + TotalTrackBytes(info_); }
};

// A cue sheet or a cdrdao TOC file with the files it names. Everything that can refuse the
// sheet (its lines, its modes, its files and their lengths) is settled when it is opened;
// the reason goes to the log, for the user to see which line is wrong.
class SheetLoad final : public TrackedCdLoad {
 public:
  explicit SheetLoad(bool toc) : toc_(toc) {}
  LoadState Open(const std::string& fileName, bool simpleFs) override {
    // A sheet that cannot be read at all is a read error, as with every other image file.
    const int handle = OpenImageFile(fileName, kOpenRead);
    if (handle < 0) return LoadState::ReadError;
    CloseImageFile(handle);
    SheetReading reading = toc_ ? ReadTocFile(fileName) : ReadCueSheet(fileName);
    if (!reading.image) {
      Ui().LogNote(fileName + ": " + reading.problem.Text());
      return LoadState::NotAnImage;
    }
    image_ = std::move(reading.image);
    if (!Transferable(image_->info, simpleFs)) return LoadState::NotAnImage;
    source_.emplace(*image_);
    std::string reason;
    if (!source_->Open(reason)) {
      Ui().LogNote(fileName + ": " + reason);
      return LoadState::ReadError;
    }
    sheet_ = fileName;
    info_ = image_->info;
    return LoadState::Success;
  }
  void Close() override {
    source_.reset();
    image_.reset();
  }
  // The sheet, a small text read while it was parsed, is hashed on its own; the files it
  // names as their data streamed.
  std::vector<FileChecksum> Checksums() override {
    std::vector<FileChecksum> checksums{{sheet_, Sha256OfFile(sheet_)}};
    for (FileChecksum& c : source_->Checksums()) checksums.push_back(std::move(c));
    return checksums;
  }
  bool ReadData(uint8_t* out, size_t bytes) override {
    const int64_t got = source_->Read({out, bytes});
    if (got < 0) Ui().LogNote(sheet_ + ": " + source_->reason());
    return got >= 0 && static_cast<uint64_t>(got) == bytes;
  }

 private:
  bool toc_ = false;
  std::string sheet_;
  std::optional<SheetImage> image_;
  // Reads through image_, so it is made after image_ is set and goes before it.
  std::optional<SheetDataSource> source_;
};

// Raw images reach the disk as 2336-byte sectors through the staging writer.
class StagingSink final : public CdSectorSink {
 public:
  explicit StagingSink(LoadSink& sink) : sink_(sink) {}
  uint32_t Cut(uint32_t sectors) override { return sectors; }
  Result Put(const uint8_t* data, uint32_t sectors) override {
    if (sectors == 0) return Result::Ok;
    last_ = sink_.Write(data, sectors);
    switch (last_) {
      case LoadSink::Result::Ok: return Result::Ok;
      case LoadSink::Result::BadLocation: return Result::BadLocation;
      default: return Result::Failed;
    }
  }
  LoadSink::Result Last() const { return last_; }

 private:
  LoadSink& sink_;
  LoadSink::Result last_ = LoadSink::Result::Ok;
};

class IsoLoad final : public CdLoadFormat {
 public:
  ImageKind Kind() const override { return ImageKind::IsoImage; }
  LoadState Open(const std::string& fileName, bool /*simpleFs*/) override {
    if (const LoadState opened = OpenFile(fileName); opened != LoadState::Success) return opened;
    const std::optional<IsoImage> image = RecogniseIso(handle_);
    if (!image) {
      return Refuse(LoadState::NotAnImage,
                    "not an ISO image: no \"CD001\" or \"BEA01\" descriptor in sector 16 of 2048- or 2352-byte "
                    "sectors, or too many sectors for a CD image");
    }
    image_ = *image;
    info_ = IsoImageInfo(image_);
    return LoadState::Success;
  }
  int64_t ImageSize() const override { return ImageSizeOf(info_); }
  uint64_t RunImageSize() const override {
    // Raw images take 2336 bytes a sector on the disk, more than the 2048 the run formula
    // counts: the run must hold what is really written.
    return std::max<uint64_t>(static_cast<uint64_t>(image_.sectors), (DataSectors() + 3) / 4);
  }
  std::optional<int64_t> DiscSize() const override { return image_.sectors; }
  bool KeepsTitle() const override { return false; }
  uint64_t DataSectors() const override { return SectorsFor(image_.StoredBytes()); }
  uint64_t FileBytes() const override { return static_cast<uint64_t>(image_.sectors) * image_.FileSectorBytes(); }
  int TrackCount() const override { return 1; }
  int64_t FirstTrackUnits() const override { return image_.sectors; }
  bool ForEachWrite(const std::function<bool(uint32_t)>& visit) const override {
    if (image_.layout == IsoLayout::Plain) return ForEachPiece(image_.StoredBytes(), visit);
    // The staging writer's full buffers, then what is left.
    const uint64_t bytes = image_.StoredBytes();
    for (uint64_t full = 0; full < bytes / StagingWriter::kBufferBytes; ++full) {
      if (!visit(StagingWriter::kBufferBytes / kDiskSectorSize)) return false;
    }
    const uint64_t rest = bytes % StagingWriter::kBufferBytes;
    return rest == 0 || visit(static_cast<uint32_t>(SectorsFor(rest)));
  }
  LoadState Walk(LoadSink& sink) override {
    if (!SeekImageFile(handle_, 0)) return LoadState::ReadError;
    sink.Progress().StartUnits(image_.sectors);
    const LoadState copied =
        image_.layout == IsoLayout::Plain ? CopyStream(sink, image_.StoredBytes(), kPlainSectorBytes) : CopyRaw(sink);
    if (copied == LoadState::Success) sink.Progress().FinishTrack(1);
    return copied;
  }

 private:
  LoadState CopyRaw(LoadSink& sink) {
    std::span<uint8_t> buffer = TransferBuffer();
    StagingSink staged(sink);
    StagingWriter staging(staged);
    int64_t done = 0;
    while (done < image_.sectors) {
      const auto k = static_cast<uint32_t>(std::min<int64_t>(kRawSectorsPerRead, image_.sectors - done));
      const size_t bytes = size_t{k} * kRawCdSectorBytes;
      errno = 0;
      if (Read(buffer.data(), bytes) < bytes) {
        return Refuse(LoadState::ReadError, ShortReadReason(handle_, FileBytes()));
      }
      // Keep subheader and data of each sector, packed: each moves towards the buffer's
      // start, so copying in order never overwrites a sector not yet moved.
      for (uint32_t i = 0; i < k; ++i) {
        std::memmove(buffer.data() + size_t{i} * kRawStoredBytes,
                     buffer.data() + size_t{i} * kRawCdSectorBytes + kRawSectorPrefixBytes, kRawStoredBytes);
      }
      if (staging.Append(buffer.data(), size_t{k} * kRawStoredBytes) != CdSectorSink::Result::Ok) {
        return Written(staged.Last());
      }
      done += k;
      sink.Progress().SetUnitsDone(done);
      if (sink.PieceDone(bytes)) return LoadState::Aborted;
    }
    if (staging.Flush() != CdSectorSink::Result::Ok) return Written(staged.Last());
    return LoadState::Success;
  }

  IsoImage image_;
};

class DvmLoad final : public LoadFormat {
 public:
  ImageKind Kind() const override { return ImageKind::DvdImage; }
  LoadState Open(const std::string& fileName, bool /*simpleFs*/) override {
    int handle = OpenImageFile(fileName, kOpenRead);
    if (handle < 0) return Refuse(LoadState::ReadError, std::string("cannot open: ") + std::strerror(errno));
    AdviseSequentialRead(handle);
    // The reader owns the handle from here on, so that it is closed on every path.
    reader_.emplace(fileName, handle);
    std::span<uint8_t> header = TransferBuffer().first(kDvmHeaderBytes);
    const size_t got = reader_->ReadHeader(header.data(), header.size());
    DvdImageInfo info;
    switch (ParseDvmHeader(header.first(got), info)) {
      case DvmHeaderReading::Short:
        return Refuse(LoadState::ReadError, "file shorter than its header: " + std::to_string(got) + " of " +
                                                std::to_string(kDvmHeaderBytes) + " bytes");
      case DvmHeaderReading::NotDvm:
        return Refuse(LoadState::NotAnImage, "not a DVM file: header does not begin with \"" +
                                                 std::string(DvdImageInfo::kSignature) + "\"");
      case DvmHeaderReading::Ok: break;
    }
    // A track count outside the table or a track that ends before it starts is refused like
    // a file of another kind.
    if (const std::string problem = DvmInfoProblem(info); !problem.empty()) {
      return Refuse(LoadState::NotAnImage, HeaderProblem("DVM", problem));
    }
    info_ = info;
    return LoadState::Success;
  }
  void Close() override { reader_.reset(); }
  std::vector<FileChecksum> Checksums() override { return reader_->Checksums(); }
  std::string DescriptionText() const override { return ComposeImageDescription(info_); }
  bool HeaderPresent(CopierDisk& disk, uint32_t first) override {
    DvdImageHeader present;
    return disk.ReadImageHeader(ImageKind::DvdImage, first, present);
  }
  int64_t ImageSize() const override { return info_.imageSize; }
  uint64_t RunImageSize() const override {
    // The run must hold the data the track table brings, even where that is more than the
    // image size says.
    return std::max<uint64_t>(info_.imageSize, DataSectors() / kSectorsPerDvdBlock);
  }
  std::optional<int64_t> DiscSize() const override { return info_.imageSize; }
  bool KeepsTitle() const override { return true; }
  uint64_t DataSectors() const override { return DvmDataSectors(info_); }
  int TrackCount() const override { return info_.trackCount; }
  int64_t FirstTrackUnits() const override { return DvdTrackBlocks(info_, 0); }
  std::span<const uint8_t> MakeHeader(CopierDisk& disk) override {
    disk.currentDvdInfo = info_;
    InfoToHeader(info_, disk.currentDvdHeader);
    return disk.currentDvdHeader.bytes;
  }
  bool ForEachWrite(const std::function<bool(uint32_t)>& visit) const override {
    for (int t = 0; t < info_.trackCount; ++t) {
      for (int64_t left = DvdTrackBlocks(info_, t); left > 0;) {
        const auto blocks = static_cast<uint32_t>(std::min<int64_t>(kDvdUnitBlocks, left));
        if (!visit(blocks * kSectorsPerDvdBlock)) return false;
        left -= blocks;
      }
    }
    return true;
  }
  LoadState Walk(LoadSink& sink) override {
    std::span<uint8_t> buffer = TransferBuffer();
    for (int t = 0; t < info_.trackCount; ++t) {
      sink.Progress().SetTracksDone(t);
      sink.Progress().StartUnits(DvdTrackBlocks(info_, t));
      int64_t done = 0;
      for (int64_t left = DvdTrackBlocks(info_, t); left > 0;) {
        const auto blocks = static_cast<uint32_t>(std::min<int64_t>(kDvdUnitBlocks, left));
        if (!reader_->Read(buffer.data(), size_t{blocks} * kDvdBlockBytes)) {
          return Refuse(LoadState::ReadError,
                        "file set shorter than its header says: it ends in track " + std::to_string(t + 1) +
                            " (volume " + std::to_string(reader_->Volume()) + "), before block " +
                            std::to_string(DvdTrackBlocks(info_, t) - left + 1) + " of the track");
        }
        if (const LoadState written = CdLoadFormat::Written(sink.Write(buffer.data(), blocks * kSectorsPerDvdBlock));
            written != LoadState::Success) {
          return written;
        }
        left -= blocks;
        done += blocks;
        sink.Progress().SetUnitsDone(done);
        if (sink.PieceDone(uint64_t{blocks} * kDvdBlockBytes)) return LoadState::Aborted;
      }
      sink.Progress().FinishTrack(t + 1);
    }
    return LoadState::Success;
  }

 private:
  DvdImageInfo info_;
  std::optional<DvmVolumeReader> reader_;
};

}  // namespace

std::unique_ptr<LoadFormat> MakeRurLoad() { return std::make_unique<RurLoad>(); }
std::unique_ptr<LoadFormat> MakeIsoLoad() { return std::make_unique<IsoLoad>(); }
std::unique_ptr<LoadFormat> MakeDvmLoad() { return std::make_unique<DvmLoad>(); }
std::unique_ptr<LoadFormat> MakeCueLoad() { return std::make_unique<SheetLoad>(false); }
std::unique_ptr<LoadFormat> MakeTocLoad() { return std::make_unique<SheetLoad>(true); }

}  // namespace imgmgr
