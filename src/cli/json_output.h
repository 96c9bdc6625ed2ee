#pragma once
// What the --json outputs share: an image's kind code and the figures of a partition's image
// (size in image sectors and bytes, sessions and tracks), so that scripts never parse the
// display texts, whatever the language.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "copier/catalogue.h"
#include "manager/file_digest.h"
#include "manager/transfer_io.h"

namespace imgmgr::cli {

nlohmann::ordered_json ImageKindJson(ImageKind kind);
// "success", "failed", "declined" or "aborted".
const char* OutcomeName(TransferOutcome outcome);

// Reads the header of the row's image: size_sectors (the image sectors the size column
// counts), size_bytes (those sectors in bytes, as the size column shows them), sessions
// (null for DVD images) and tracks; with `tracks`, the track table as well. Nulls for a
// row without an image.
nlohmann::ordered_json ImageFiguresJson(CopierDisk& disk, const PartitionRow& row, bool tracks = false);
// The kind and figures of the image in `partition` as the list now has it (a load has
// rebuilt it); null when the partition holds none.
nlohmann::ordered_json PartitionImageJson(Catalogue& catalogue, int partition);

// Prints JSON on stdout; texts from the disk need not be UTF-8, so what is not is replaced.
void PrintJson(const nlohmann::ordered_json& value);

// The text, or null when it is empty.
nlohmann::ordered_json NullIfEmpty(const std::string& text);
// Adds "sha256" (the first file's digest, or null) and "checksums" (every file's) to `out`.
void AddChecksumsJson(nlohmann::ordered_json& out, const std::vector<FileChecksum>& checksums);

}  // namespace imgmgr::cli
