#pragma once
// Checksum files in the format sha256sum writes and checks ("HEX  NAME" lines): the one a
// load or an export leaves beside its image, and the manifests a verify reads.
#include <string>
#include <vector>

#include "manager/file_digest.h"
#include "transfer/transfer.h"

namespace imgmgr {

// NAME.sha256 beside the image file NAME.
std::string ChecksumFileName(const std::string& imageFile);

// Writes the checksum file of `imageFile`: one line a file, named relative to the file's
// folder where they lie in it, so that `sha256sum -c` checks them from there. Staged like
// every output: it appears complete or not at all, and never on the disk at `diskLocation`.
// Empty when written, else why not.
std::string WriteChecksumFile(const std::string& imageFile, const std::vector<FileChecksum>& checksums,
                              const std::string& diskLocation);

struct ManifestReading {
  std::vector<FileChecksum> lines;  // names as the manifest gives them, digests in lower case
  std::string problem;              // why it cannot be used; empty when it can
};
// Reads a manifest: sha256sum's lines ("HEX  NAME", "HEX *NAME") and the tagged form
// ("SHA256 (NAME) = HEX"); blank lines and # comments are passed over, any other line is a
// problem.
ManifestReading ReadManifest(const std::string& path);

// The manifest lines an image's export is checked against, in the order of the export's
// files (a .DVM set: its first file, then volumes .001, .002, ...). The image's file is
// the one line (or set) of the format's extension the manifest holds, else the one named
// like the manifest without its .sha256, else the one named after the image's title with
// the format's extension, else the manifest's only line. Empty with `problem` set when
// none of these picks one.
std::vector<FileChecksum> ManifestEntriesFor(const std::vector<FileChecksum>& lines, const std::string& manifestPath,
                                             ImageFormat format, const std::string& title, std::string& problem);

}  // namespace imgmgr
