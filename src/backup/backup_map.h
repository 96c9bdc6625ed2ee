#pragma once
// The map that lies beside a backup image (NAME.map): which of the sectors the copier needs
// have been copied, which could not be read, and which are still to be read. A backup that
// is interrupted or meets unreadable sectors resumes from it and reads only what is not
// marked copied. One line per stretch: first LBA, sector count, status.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imgmgr {

enum class SectorStatus : char { Copied = '+', Unreadable = '-', Pending = '?' };

struct MapRange {
  int64_t first = 0;
  uint64_t count = 0;
  SectorStatus status = SectorStatus::Pending;
  int partition = -1;  // the owner (-1: the layout), as the plan named it
  bool operator==(const MapRange&) const = default;
};

struct BackupMap {
  uint64_t capacity = 0;         // sectors of the disk the backup was made from
  std::vector<MapRange> ranges;  // sorted, not overlapping

  uint64_t Count(SectorStatus status) const;
  bool Complete() const { return Count(SectorStatus::Pending) == 0; }
  // Sets [first, first + count) to `status`, splitting and merging stretches; sectors the
  // map does not list stay unlisted.
  void Mark(int64_t first, uint64_t count, SectorStatus status);
};

// "NAME.map" for the backup image NAME.
std::string MapFileOf(const std::string& image);

// The map's text; Parse gives nothing (and a reason) for a text this system did not write
// or one whose stretches are out of order, overlap or leave the disk.
std::string FormatMap(const BackupMap& map);
std::optional<BackupMap> ParseMap(const std::string& text, std::string& error);

// Reads the map file; nothing with a reason when it is missing or unreadable.
std::optional<BackupMap> LoadMap(const std::string& file, std::string& error);
// Writes the map as a staged output, so that an interrupted run leaves the old map or the
// new one, never half of one.
bool StoreMap(const std::string& file, const BackupMap& map, std::string& error);

}  // namespace imgmgr
