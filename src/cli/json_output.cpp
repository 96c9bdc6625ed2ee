/*
 * Builds and prints the JSON that commands report. Kinds and outcomes map to fixed names, and a
 * partition's image figures are read from its image header on disk. Per-file digests become a list
 * alongside a top-level digest. PrintJson writes one indented document and flushes, so callers
 * build an ordered_json, add these pieces, then print it.
 */
#include "cli/json_output.h"

#include <cstdio>

#include "copier/copier_disk.h"

namespace imgmgr::cli {

// NoImage, and any value not listed, gives null.
nlohmann::ordered_json ImageKindJson(ImageKind kind) {
  switch (kind) {
    case ImageKind::CdImage: return "cd";
    case ImageKind::IsoImage: return "iso";
    case ImageKind::DvdImage: return "dvd";
    case ImageKind::NoImage: break;
  }
  return nullptr;
}

// Failed, and any value not listed, gives "failed".
const char* OutcomeName(TransferOutcome outcome) {
  switch (outcome) {
    case TransferOutcome::Success: return "success";
    case TransferOutcome::Declined: return "declined";
    case TransferOutcome::Aborted: return "aborted";
    case TransferOutcome::Failed: break;
  }
  return "failed";
}

nlohmann::ordered_json ImageFiguresJson(CopierDisk& disk, const PartitionRow& row, bool tracks) {
  // All four keys start as null, so a row without an image, or with an unreadable header, still
  // yields the same keys. They are filled only once the header has been read.
  nlohmann::ordered_json out = {
      {"size_sectors", nullptr}, {"size_bytes", nullptr}, {"sessions", nullptr}, {"tracks", nullptr}};
  constexpr int64_t kImageSectorBytes = 2048;  // the unit of the size column
  if (row.kind == ImageKind::CdImage || row.kind == ImageKind::IsoImage) {
    CdImageHeader header;
    if (!disk.ReadImageHeader(row.kind, row.start, header)) return out;
    CdImageInfo info;
    HeaderToInfo(header, info);
    const int64_t size = ImageSizeOf(info);
    out["size_sectors"] = size;
    // For example, an image of 1000 sectors gives 2,048,000 bytes.
    out["size_bytes"] = size * kImageSectorBytes;
    out["sessions"] = info.sessionCount;
    out["tracks"] = info.trackCount;
    if (tracks) {
      nlohmann::ordered_json table = nlohmann::ordered_json::array();
      // Both loops are bounded by the table size as well as by the header's counts, so larger
      // counts cannot index past the arrays. The stored first and last track numbers count from 1:
      // first 1 and last 3 give t = 0..2, reported as tracks 1..3.
      for (int s = 0; s < info.sessionCount && s < kCdTableEntries; ++s) {
        for (int t = info.sessionFirstTrack[s] - 1; t >= 0 && t < info.sessionLastTrack[s] && t < kCdTableEntries;
             ++t) {
          table.push_back({{"track", t + 1},
                           {"session", s + 1},
                           {"mode", info.trackType[t]},
                           {"start", info.trackStart[t]},
                           {"end", info.trackEnd[t]}});
        }
      }
      out["track_table"] = table;
    }
  } else if (row.kind == ImageKind::DvdImage) {
    DvdImageHeader header;
    if (!disk.ReadImageHeader(row.kind, row.start, header)) return out;
    DvdImageInfo info;
    HeaderToInfo(header, info);
    out["size_sectors"] = info.imageSize;
    // Widened to 64 bits before multiplying, so the byte count is computed in 64-bit arithmetic.
    out["size_bytes"] = int64_t{info.imageSize} * kImageSectorBytes;
    out["tracks"] = info.trackCount;
    if (tracks) {
      nlohmann::ordered_json table = nlohmann::ordered_json::array();
      for (int t = 0; t < info.trackCount && t < kDvdMaxTracks; ++t) {
        table.push_back({{"track", t + 1}, {"start", info.trackStart[t]}, {"end", info.trackEnd[t]}});
      }
      out["track_table"] = table;
    }
  }
  return out;
}

// Uses the first row for this partition that holds an image; null when there is none.
nlohmann::ordered_json PartitionImageJson(Catalogue& catalogue, int partition) {
  for (const PartitionRow& row : catalogue.Rows()) {
    if (row.partition != partition || row.kind == ImageKind::NoImage) continue;
    nlohmann::ordered_json image = {{"kind", ImageKindJson(row.kind)}};
    image.update(ImageFiguresJson(catalogue.Disk(), row));
    return image;
  }
  return nullptr;
}

void PrintJson(const nlohmann::ordered_json& value) {
  // Indented by two spaces, with non-ASCII text left as it is and invalid UTF-8 replaced rather
  // than throwing. The flush makes the document appear at once when stdout is a pipe.
  std::printf("%s\n", value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

nlohmann::ordered_json NullIfEmpty(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

void AddChecksumsJson(nlohmann::ordered_json& out, const std::vector<FileChecksum>& checksums) {
  // The top-level sha256 is the first file's digest, or null when there are none; "checksums" is
  // always present, as an empty array when nothing was digested.
  out["sha256"] = checksums.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(checksums[0].sha256);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FileChecksum& c : checksums) list.push_back({{"file", NullIfEmpty(c.file)}, {"sha256", c.sha256}});
  out["checksums"] = list;
}

}  // namespace imgmgr::cli
