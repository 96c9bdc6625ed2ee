#pragma once
// What a file format supplies to the load frame: how its file is opened and described, and
// the walk that moves the data. Everything else (questions, room, chain, where the data
// lies, headers, fences, commit, cleanup) is the frame's.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "copier/disk_layout.h"
#include "copier/image_records.h"
#include "manager/file_digest.h"
#include "manager/transfer_io.h"

namespace imgmgr {

class CopierDisk;
class TransferProgress;

// The frame's end of the data walk: each call writes whole sectors where the placement
// puts them, inside the load's fence, verified when asked.
class LoadSink {
 public:
  enum class Result { Ok, Failed, BadLocation, Mismatch };
  virtual ~LoadSink() = default;
  virtual Result Write(const uint8_t* data, uint32_t sectors) = 0;
  virtual TransferProgress& Progress() = 0;
  // After each piece: counts its bytes, serves the window, true when the user aborted.
  virtual bool PieceDone(uint64_t bytes) = 0;
};

class LoadFormat {
 public:
  virtual ~LoadFormat() = default;
  virtual ImageKind Kind() const = 0;
  // Opens the file and reads its description; Success, ReadError or NotAnImage.
  // `simpleFs`: the image is going to a SimpleFS chain.
  virtual LoadState Open(const std::string& fileName, bool simpleFs) = 0;
  virtual void Close() = 0;
  virtual std::string DescriptionText() const = 0;
  // A header of this format's record at `first` (the replace question).
  virtual bool HeaderPresent(CopierDisk& disk, uint32_t first) = 0;
  // The image size in 2048-byte sectors by which the catalogue sizes the space.
  virtual int64_t ImageSize() const = 0;
  // The 2048-byte sectors an AutoPartition run must hold for everything written.
  virtual uint64_t RunImageSize() const = 0;
  // The size in 2048-byte sectors by which the disc-size rules of a partition pair, an
  // autoSpan stretch or a dual-layer partition judge the image; nothing where they do not.
  virtual std::optional<int64_t> DiscSize() const = 0;
  // Whether a partition's title sector stays with the partition when an image replaces
  // another (SimpleFS chains always get a fresh one).
  virtual bool KeepsTitle() const = 0;
  virtual uint64_t DataSectors() const = 0;
  virtual int TrackCount() const = 0;
  virtual int64_t FirstTrackUnits() const = 0;
  // Builds the complete header into the disk's current header and gives its bytes.
  virtual std::span<const uint8_t> MakeHeader(CopierDisk& disk) = 0;
  // The sector counts of the writes the walk makes, in order, without reading anything;
  // stops when `visit` says false, and says whether it went to the end.
  virtual bool ForEachWrite(const std::function<bool(uint32_t sectors)>& visit) const = 0;
  // Moves the data: reads the file and hands every piece to the sink.
  virtual LoadState Walk(LoadSink& sink) = 0;
  // After a walk that went through: the SHA-256 of every file read, taken as the walk read
  // it; what a file holds behind the image's data is read for it now. An empty digest
  // where a file could not be read to its end.
  virtual std::vector<FileChecksum> Checksums() = 0;

  // Why Open or Walk refused the file (NotAnImage, ReadError): the message's second line.
  const std::string& Refusal() const { return refusal_; }

 protected:
  LoadState Refuse(LoadState state, std::string reason) {
    refusal_ = std::move(reason);
    return state;
  }

 private:
  std::string refusal_;
};

std::unique_ptr<LoadFormat> MakeRurLoad();
std::unique_ptr<LoadFormat> MakeIsoLoad();
std::unique_ptr<LoadFormat> MakeDvmLoad();
// CD images from a cue sheet or a cdrdao TOC file and the files it names.
std::unique_ptr<LoadFormat> MakeCueLoad();
std::unique_ptr<LoadFormat> MakeTocLoad();

}  // namespace imgmgr
