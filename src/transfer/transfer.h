#pragma once
// Loads and exports as operations: the disk and its catalogue, the row, the file, its
// format and the options in; one outcome back. The front ends only gather the inputs
// (the window through its file dialogs, imgmgr from its arguments); the questions, the
// progress display and the closing message go through the user-interface seam.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "copier/image_records.h"
#include "manager/file_digest.h"
#include "manager/transfer_io.h"
#include "shell/ui.h"

namespace imgmgr {

class Catalogue;
class CopierDisk;
class TransferProgress;

// Cue and Toc are CD images described by a cue sheet or a cdrdao TOC file.
enum class ImageFormat { Rur, Iso, Dvm, Cue, Toc };

// The kind of image a format carries on the copier disk.
ImageKind KindOf(ImageFormat format);
// "*.rur", "*.iso", "*.dvm", "*.cue", "*.toc": the file dialog's default extension.
const char* DefaultExtensionOf(ImageFormat format);
// The file dialog's filter: the format's filter message. The CD image dialogs also take
// the sheets: the open dialog's one entry lists .cue and .toc beside .rur, the save dialog
// offers them as entries of their own.
std::string FileFilterOf(ImageFormat format, FileDialogRequest::Kind kind);
// The format a file's extension names (.rur, .iso, .dvm, .cue, .toc, in any case); nothing
// for any other extension.
std::optional<ImageFormat> FormatOfFile(const std::string& file);
// The CD image format a file chosen in a CD image dialog has, by its extension: a .cue or
// .toc file is a sheet, anything else a .RUR.
ImageFormat CdFormatOfFile(const std::string& file);

struct TransferOptions {
  // Asked before every piece is written: the window's Verify box may change while a load
  // runs. Empty: never verify.
  std::function<bool()> verify;
  // The answer to "replace the image there?", when it is known beforehand; otherwise the
  // question is asked.
  std::optional<bool> replace;
  // Called when the user asked to abort after a load had committed its image (while the
  // list is read again): the image is in place and the outcome is success, but the request
  // must reach the caller rather than be dropped.
  std::function<void()> abortedAfterCommit;
  // Called once a load or an export has succeeded, with the SHA-256 of every file it read
  // or wrote, in the order sha256sum would list them: a .DVM set's first file and then its
  // volumes; a cue sheet or TOC file and then the files it names. The digests are taken as
  // the bytes stream; a load also hashes what lies in a file behind the image's data.
  std::function<void(const std::vector<FileChecksum>&)> checksums;
};

struct TransferRequest {
  int row = -1;  // index into the catalogue's rows
  std::string file;
  ImageFormat format = ImageFormat::Rur;
  TransferOptions options;
};

// Copies the image file into the row's partition: everything that can refuse the file is
// settled before the disk is touched, and from the first write on the partition reads as
// empty until the complete header, the last write, commits it.
TransferOutcome LoadImage(CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request,
                          TransferProgress& progress);

// Copies the row's image into the file (a .DVM set past 2 GiB). The disk is only read, and
// only inside the image's own space; an image whose header describes more data than the
// space holds is exported as far as it lies there, with a warning.
TransferOutcome ExportImage(CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request,
                            TransferProgress& progress);

// The size limit of one file of an exported .DVM set; tests make it smaller to reach the
// volume boundaries with little data. 0 restores the 2 GiB of the format.
uint64_t DvmVolumeLimit();
void SetDvmVolumeLimitForTesting(uint64_t limit);

// What the window says when Abort was confirmed after a load had committed its image.
inline constexpr const char* kAbortAfterCommitText =
    "The image was complete before Abort could stop the load: it is in place in the partition.";

// The window's way in: the file from the seam's open or save dialog, the selected row of
// the process-wide catalogue, the Verify box followed piece by piece. Declined when no
// row is selected or the dialog was cancelled.
TransferOutcome LoadChosenFile(ImageFormat format);
TransferOutcome ExportToChosenFile(ImageFormat format);
// The same load with a file the window already has (given on its command line, or dropped).
TransferOutcome LoadFileIntoSelectedRow(ImageFormat format, const std::string& file);

}  // namespace imgmgr
