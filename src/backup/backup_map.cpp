/*
 * Keeps the backup map, an ordered list of sector ranges each with a status and an owner, and its
 * text form beside the image. Mark changes the status of sectors by splitting ranges and merging
 * matching neighbours again. FormatMap writes a title line, the capacity and one line per range;
 * ParseMap reads that text back, refusing ranges out of order, overlapping or past the capacity.
 * LoadMap and StoreMap move the text to and from a file, StoreMap through staged output.
 */
#include "backup/backup_map.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "manager/staged_output.h"
#include "manager/transfer_io.h"
#include "scsi/disk_commands.h"

namespace imgmgr {
namespace {

// The first line must be exactly this for a file to count as a map.
constexpr const char* kMapTitle = "# imgmgr backup map";
constexpr const char* kCapacityKey = "# capacity ";

// Statuses are kept as these very characters: FormatMap writes a status as a char, and ParseMap
// casts the character back.
bool ValidStatus(char c) { return c == '+' || c == '-' || c == '?'; }

}  // namespace

uint64_t BackupMap::Count(SectorStatus status) const {
  uint64_t total = 0;
  for (const MapRange& r : ranges) {
    if (r.status == status) total += r.count;
  }
  return total;
}

void BackupMap::Mark(int64_t first, uint64_t count, SectorStatus status) {
  // Only sectors inside existing ranges change. Each overlapping range is split into the part
  // before, the part marked and the part after, keeping its owner; for example, (0, 100, pending)
  // with Mark(10, 5, copied) becomes (0, 10), (10, 5) and (15, 85).
  if (count == 0) return;
  const int64_t end = first + static_cast<int64_t>(count);
  std::vector<MapRange> out;
  // One range split in three adds at most two.
  out.reserve(ranges.size() + 2);
  for (const MapRange& r : ranges) {
    const int64_t rEnd = r.first + static_cast<int64_t>(r.count);
    if (rEnd <= first || r.first >= end) {
      out.push_back(r);
      continue;
    }
    if (r.first < first) out.push_back({r.first, static_cast<uint64_t>(first - r.first), r.status, r.partition});
    const int64_t a = std::max(r.first, first);
    const int64_t b = std::min(rEnd, end);
    out.push_back({a, static_cast<uint64_t>(b - a), status, r.partition});
    if (rEnd > end) out.push_back({end, static_cast<uint64_t>(rEnd - end), r.status, r.partition});
  }
  // Neighbours that touch and agree in status and owner are merged, so marking those five sectors
  // pending again restores (0, 100).
  ranges.clear();
  for (const MapRange& r : out) {
    if (!ranges.empty()) {
      MapRange& last = ranges.back();
      if (last.first + static_cast<int64_t>(last.count) == r.first && last.status == r.status &&
          last.partition == r.partition) {
        last.count += r.count;
        continue;
      }
    }
    ranges.push_back(r);
  }
}

std::string MapFileOf(const std::string& image) { return image + ".map"; }

std::string FormatMap(const BackupMap& map) {
  std::ostringstream out;
  out << kMapTitle << "\n" << kCapacityKey << map.capacity << "\n";
  out << "# first-lba sectors status(+ copied, - unreadable, ? not yet read) owner\n";
  for (const MapRange& r : map.ranges) {
    out << r.first << " " << r.count << " " << static_cast<char>(r.status) << " ";
    // A negative owner is written as layout and read back as -1.
    if (r.partition < 0) {
      out << "layout";
    } else {
      out << r.partition;
    }
    out << "\n";
  }
  return out.str();
}

std::optional<BackupMap> ParseMap(const std::string& text, std::string& error) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMapTitle) {
    error = "not a backup map of this tool";
    return std::nullopt;
  }
  BackupMap map;
  bool haveCapacity = false;
  int lineNumber = 1;
  // Blank lines are skipped, and other lines starting with # are comments. A capacity line may
  // appear anywhere, and a later one replaces an earlier one.
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty()) continue;
    if (line.rfind(kCapacityKey, 0) == 0) {
      std::istringstream value(line.substr(std::strlen(kCapacityKey)));
      haveCapacity = static_cast<bool>(value >> map.capacity) && map.capacity > 0;
      // A backup reaches no further than 32-bit LBAs do; a larger disk is one no backup came from.
      if (haveCapacity && map.capacity > kMaxAddressableSectors) {
        error = "the map gives a capacity beyond what 32-bit LBAs reach";
        return std::nullopt;
      }
      continue;
    }
    if (line[0] == '#') continue;
    std::istringstream fields(line);
    MapRange r;
    std::string status, owner;
    if (!(fields >> r.first >> r.count >> status >> owner) || status.size() != 1 || !ValidStatus(status[0]) ||
        r.first < 0 || r.count == 0) {
      error = "line " + std::to_string(lineNumber) + " of the map cannot be read";
      return std::nullopt;
    }
    r.status = static_cast<SectorStatus>(status[0]);
    if (owner == "layout") {
      r.partition = -1;
    } else {
      char* end = nullptr;
      const long n = std::strtol(owner.c_str(), &end, 10);
      // An owner is layout or a whole number from 0 to 65535.
      if (end == owner.c_str() || *end != '\0' || n < 0 || n > 65535) {
        error = "line " + std::to_string(lineNumber) + " of the map names no owner";
        return std::nullopt;
      }
      r.partition = static_cast<int>(n);
    }
    // Ranges must come in ascending order without overlap, though gaps are allowed. Only ranges
    // after the capacity line are checked against it. The count is compared with the sectors that
    // remain, so first + count cannot overflow: with capacity 1000, first 990 takes at most 10
    // sectors.
    const int64_t previousEnd =
        map.ranges.empty() ? 0 : map.ranges.back().first + static_cast<int64_t>(map.ranges.back().count);
    if (r.first < previousEnd || (haveCapacity && (static_cast<uint64_t>(r.first) >= map.capacity ||
                                                   r.count > map.capacity - static_cast<uint64_t>(r.first)))) {
      error = "line " + std::to_string(lineNumber) + " of the map overlaps another or leaves the disk";
      return std::nullopt;
    }
    map.ranges.push_back(r);
  }
  // A map whose capacity is missing, unreadable or zero is refused.
  if (!haveCapacity) {
    error = "the map does not say the disk's capacity";
    return std::nullopt;
  }
  return map;
}

std::optional<BackupMap> LoadMap(const std::string& file, std::string& error) {
  // The whole file is read as text; parse errors are prefixed with the file's name.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto map = ParseMap(text.str(), error);
  if (!map) error = file + ": " + error;
  return map;
}

bool StoreMap(const std::string& file, const BackupMap& map, std::string& error) {
  // WriteStagedText returns an error text, which is empty when the write succeeded.
  error = WriteStagedText(file, FormatMap(map));
  return error.empty();
}

}  // namespace imgmgr
