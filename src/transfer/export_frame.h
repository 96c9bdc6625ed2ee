#pragma once
// What a file format and an output supply to the export frame. The frame owns the fixed
// steps: the image header read at the space's first sector, where the data lies (straight
// on, a run, or a chain cut at each slot), the read fence, the progress display, abort
// between pieces, the output's names checked and staged, cleanup, the closing message. A
// format says how its header is judged and how its data is walked and turned into the
// file's bytes; a sink takes those bytes in order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "copier/image_records.h"
#include "manager/file_digest.h"
#include "manager/transfer_io.h"
#include "transfer/data_placement.h"
#include "transfer/transfer.h"

namespace imgmgr {

class Catalogue;
class CopierDisk;
class TransferProgress;
struct TransferRequest;

// Where the bytes of an export go, in the order of the file. The frame checks the names
// before anything is created and calls Commit only when every byte came.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // Before anything is created, the frame tells the sink the size of every append to
  // come, in order, and then asks for its files: the chosen one first. The frame refuses
  // devices and the disk being read among them and asks before others that exist are
  // replaced (the file dialog has asked about the first). None for a sink that writes none.
  virtual void Expect(uint64_t /*bytes*/) {}
  virtual std::vector<std::string> Files() const = 0;
  // The question's first line when files after the first exist already.
  virtual std::string OthersExistText() const { return "These files already exist:"; }
  // Starts the output; false when it cannot be (errno set).
  virtual bool Create() = 0;
  // The next bytes of the file; false when they could not all be taken.
  virtual bool Append(const uint8_t* data, size_t size) = 0;
  // Every byte came: the output takes its names. False when that failed.
  virtual bool Commit() = 0;
  // Whatever was not committed goes; names that existed keep what they held.
  virtual void Discard() = 0;
  // After a Commit: the SHA-256 of every file written, in the order of Files(), taken from
  // the bytes as they were appended.
  virtual std::vector<FileChecksum> Checksums() { return {}; }
  // The closing message and the outcome of an export that ended in `state`; `checksums`:
  // the checksum lines of a successful one.
  virtual TransferOutcome Close(ExportState state, const std::string& fileName, const std::string& checksums) {
    return CloseExport(state, fileName, checksums);
  }
};

// One file under the chosen name, staged until complete.
std::unique_ptr<ExportSink> MakeFileSink(const std::string& name);
// A .DVM set: the first file and, past `volumeLimit` bytes a file, its volumes.
std::unique_ptr<ExportSink> MakeDvmSetSink(const std::string& name, uint64_t volumeLimit);

class ExportFormat {
 public:
  // One step of the data walk. TrackStart opens a track (`units`: its gauge's maximum);
  // Read moves `sectors` disk sectors that give `fileBytes` bytes of the file (`units`:
  // the gauge after it); TrackEnd closes the track. Where the image's space ends inside a
  // read, the frame reads only the sectors inside it and cuts fileBytes to those sectors'
  // bytes; a format whose file bytes are not its disk bytes makes its own in FileBytes.
  struct Step {
    enum class Kind { TrackStart, Read, TrackEnd };
    Kind kind = Kind::Read;
    int track = 0;
    int64_t units = 0;
    uint32_t sectors = 0;
    uint64_t fileBytes = 0;
  };

  virtual ~ExportFormat() = default;
  // The image kind whose header this format reads.
  virtual ImageKind Kind() const = 0;
  // Judges the header read at the space's first sector (`sectors`: the header sectors) and
  // takes it as the disk's current image; false when this format cannot carry it.
  virtual bool TakeHeader(CopierDisk& disk, std::span<const uint8_t> sectors) = 0;
  // The file's bytes before the data.
  virtual std::vector<uint8_t> FileHeader() const = 0;
  virtual int TrackCount() const = 0;
  // A track counter text of the format's own ("1 Tracks"); empty: tracks done of all.
  virtual std::string TracksLabel() const { return {}; }
  // The disk sectors of data the header describes.
  virtual uint64_t DataSectors() const = 0;
  // The walk, without reading anything: every step in order, until `visit` says false.
  virtual void ForEachStep(const std::function<bool(const Step&)>& visit) const = 0;
  // Where in the transfer buffer the next read lands: behind what an earlier read left
  // over. Called before each read, in the walk's order.
  virtual size_t ReadOffset() const { return 0; }
  // The file bytes of a read that landed at ReadOffset() of `buffer`: step.fileBytes of them.
  virtual std::span<const uint8_t> FileBytes(std::span<uint8_t> buffer, const Step& step) {
    return buffer.first(static_cast<size_t>(step.fileBytes));
  }
};

// `accepts`, when given, also judges the header's description: false refuses the image.
std::unique_ptr<ExportFormat> MakeRurExport(std::function<bool(const CdImageInfo&)> accepts = {});
std::unique_ptr<ExportFormat> MakeIsoExport();
std::unique_ptr<ExportFormat> MakeDvmExport();
// The export of a file in `format`: a CD sheet's data is a .RUR export.
std::unique_ptr<ExportFormat> MakeExportFormat(ImageFormat format);

// The export with a format and a sink of the caller's choosing; ExportImage picks them
// from the request.
TransferOutcome RunExport(CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request,
                          TransferProgress& progress, ExportFormat& format, ExportSink& sink);
// A CD image for other burners: `toc` a cdrdao TOC file and the .RUR file it reads, else a
// cue sheet and its BIN file of raw sectors, the data file named after the sheet. Only an
// image the sheet can describe is exported.
TransferOutcome ExportSheet(bool toc, CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request,
                            TransferProgress& progress);

}  // namespace imgmgr
