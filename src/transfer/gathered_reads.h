#pragma once
// The reading side of large commands: an export walks the image in the pieces its file
// format wants (64 KiB, 120 raw sectors, 32 DVD blocks), while a bridge or SAS disk is kept
// busy only by larger commands. The walk is planned before the data moves; pieces that
// follow each other on the disk inside one extent are read together, in one command of at
// most what the disk takes, and handed out piece by piece in the walk's order.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgmgr {

class CopierDisk;

class GatheredReads {
 public:
  // `commandSectors`: what one command carries (DiskCommandSectors). At or below the
  // size of a piece, every piece is read as it comes, without a copy.
  explicit GatheredReads(uint16_t commandSectors);

  // The next piece the walk will read: `sectors` at `lba`, inside the extent `extent` (any
  // number naming it). Joins the last planned command when it follows it on the disk, in
  // the same extent, and both fit one command.
  void Plan(int64_t lba, uint32_t sectors, int64_t extent);
  // Puts the next piece of the walk into `out`, reading the planned command that holds it
  // when it comes to it. A piece that is not the next planned one (beyond the plan) is read
  // alone, and the rest of the plan is given up. False when a command failed (it showed
  // its message).
  bool Read(CopierDisk& disk, int64_t lba, uint32_t sectors, uint8_t* out);

 private:
  struct Command {
    int64_t lba = 0;
    uint32_t sectors = 0;
    int64_t extent = 0;
  };
  uint16_t commandSectors_;
  std::vector<Command> commands_;
  size_t next_ = 0;  // the next command to read
  // The command read last: its first sector, its size and how much of it was handed out.
  int64_t loadedLba_ = 0;
  uint32_t loadedSectors_ = 0;
  uint32_t handedOut_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace imgmgr
