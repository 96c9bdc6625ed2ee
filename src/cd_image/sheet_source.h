#pragma once
// The bytes of a sheet's CD image as a .RUR holds them after its header: every track's CD
// sectors in track order, audio as 2352 little-endian bytes, Mode 1 as its 2048 user
// bytes, Mode 2 as the 2336 bytes behind the header. Raw sectors lose their sync and
// header, big-endian samples are turned round, generated gaps are zeros.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cd_image/cd_sheet.h"
#include "cd_image/sheet_files.h"

namespace imgmgr {

class SheetDataSource {
 public:
  explicit SheetDataSource(const SheetImage& image);

  // Opens the image's files; false with the reason when one cannot be opened.
  bool Open(std::string& reason);
  // The next bytes, filling out unless the image ends first: the count given, 0 at the end,
  // -1 when a file cannot be read (reason() tells why).
  int64_t Read(std::span<uint8_t> out);
  uint64_t TotalBytes() const { return total_; }
  uint64_t Position() const { return position_; }
  const std::string& reason() const { return reason_; }
  // The SHA-256 of every file the image reads, in the sheet's order, once the data was read.
  std::vector<FileChecksum> Checksums();

 private:
  // Converts count whole sectors of the current run into out.
  bool Convert(const SheetExtent& run, int64_t first, int64_t count, uint32_t stored, uint8_t* out);

  const SheetImage& image_;
  std::vector<SheetFileReader> readers_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> pending_;  // a sector that did not fit the caller's buffer
  size_t pendingUsed_ = 0;
  size_t track_ = 0;
  size_t run_ = 0;
  uint64_t byte_ = 0;  // within the run, as kept; converted runs move by whole sectors
  uint64_t total_ = 0;
  uint64_t position_ = 0;
  std::string reason_;
};

}  // namespace imgmgr
