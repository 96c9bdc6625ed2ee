#pragma once
// Data pieces on their way to the disk, gathered into commands as large as the disk takes.
// The file side keeps its own piece size (64 KiB, 37,632-byte raw ISO reads, 32 DVD
// blocks); a bridge or SAS disk is kept busy only by larger commands, so pieces that follow
// each other on the disk inside one extent travel together. Pieces are written in the
// order they came, never beyond an extent, and each command is checked against the fence
// and verified as a whole.
#include <cstdint>
#include <span>
#include <vector>

#include "manager/transfer_io.h"

namespace imgmgr {

class CopierDisk;

class GatheredWrites {
 public:
  // `commandSectors`: what one command carries (DiskCommandSectors). At or below the
  // size of a piece, every piece is written as it comes, without a copy.
  GatheredWrites(CopierDisk& disk, const WriteFence& fence, uint16_t commandSectors);

  // Adds `sectors` whole sectors of `data` that go to `lba`, inside the extent `extent`
  // (any number naming it). Writes what was gathered first when the piece does not follow
  // it on the disk, belongs to another extent, or would not fit one command; the outcome
  // of every write made on the way, Ok when the piece was only gathered.
  PieceWrite Add(int64_t lba, uint32_t sectors, const uint8_t* data, int64_t extent, bool verify);
  // Writes what is gathered; Ok when nothing is.
  PieceWrite Flush(bool verify);
  // Forgets what is gathered without writing it: after a failure or an abort nothing
  // handed over later than the last written command reaches the disk.
  void Drop() { count_ = 0; }
  bool Empty() const { return count_ == 0; }

 private:
  CopierDisk& disk_;
  const WriteFence& fence_;
  uint16_t commandSectors_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> readBack_;
  int64_t first_ = 0;
  uint32_t count_ = 0;
  int64_t extent_ = 0;
};

}  // namespace imgmgr
