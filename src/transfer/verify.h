#pragma once
// Verifying a partition's image: an export through the export frame into a sink that
// writes nothing and compares the bytes an export would write with a file (a .DVM set
// with its volumes) or with the SHA-256 of each file. The disk is only read, as by every
// export, and the comparison shows progress and stops on Abort like one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/file_digest.h"
#include "transfer/transfer.h"

namespace imgmgr {

struct VerifyRequest {
  int row = -1;  // index into the catalogue's rows
  // The export the image is compared as: Rur, Iso or Dvm.
  ImageFormat format = ImageFormat::Rur;
  // The file to compare with (a .DVM set: its first file, the volumes found beside it);
  // when empty, the digests below.
  std::string file;
  // The SHA-256 each file of the export must have, in the order of the export's files
  // (a .DVM set: its first file, then its volumes); names are only shown.
  std::vector<FileChecksum> expected;
  // What the progress display names: the file, or the manifest the digests came from.
  std::string shownName;
};

// Where a file first differs from the image's export.
struct VerifyDifference {
  uint64_t offset = 0;       // byte of the file (of the set's bytes taken in order)
  bool header = false;       // inside the file's header
  bool fileEnds = false;     // the file ends there; the image goes on
  bool fileLonger = false;   // the image ended there; the file goes on
  int track = 0;             // 1-based; 0 when not inside a track
  int64_t trackSector = -1;  // sector counted from the track's first
  int64_t sector = -1;       // the sector's address in the image (the track table's numbering)
};

struct VerifyResult {
  // Success: the comparison came to a verdict. Failed: it could not (a read error, an
  // unusable image or file; its message was shown), Aborted or Declined as for exports.
  TransferOutcome outcome = TransferOutcome::Failed;
  bool equal = false;
  std::optional<VerifyDifference> difference;  // with a file, where it first differs
  // The digest of every file of the image's export, named as the request named them.
  std::vector<FileChecksum> checksums;
};

// Compares the row's image with the request's file or digests and shows the verdict:
// equal as a completion, different (with where, for a file) as an error.
VerifyResult VerifyImage(CopierDisk& disk, Catalogue& catalogue, const VerifyRequest& request,
                         TransferProgress& progress);

// The export format an image of `kind` is compared as: .RUR for CD images, .ISO, .DVM.
ImageFormat VerifyFormatOf(ImageKind kind);

// The command on a row's context menu in the window.
inline constexpr const char* kVerifyAgainstFileText = "Verify against file…";

// The window's way in: the selected row against a file chosen in the open dialog of the
// row's image kind. Declined when no row is selected or the dialog was cancelled.
VerifyResult VerifySelectedRowAgainstChosenFile();

}  // namespace imgmgr
