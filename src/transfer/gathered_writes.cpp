/*
 * Collects pieces that follow each other on the disk inside one extent into a buffer of one
 * command and sends each run through WritePiece with the fence. Add joins a piece or flushes the
 * run it breaks, and Flush sends whatever is gathered.
 */
#include "transfer/gathered_writes.h"

#include <cstring>

#include "copier/copier_disk.h"
#include "copier/disk_layout.h"

namespace imgmgr {

GatheredWrites::GatheredWrites(CopierDisk& disk, const WriteFence& fence, uint16_t commandSectors)
    : disk_(disk), fence_(fence), commandSectors_(commandSectors) {
  // Without a buffer, Add writes every piece directly.
  if (commandSectors_ > kTransferPieceSectors) {
    buffer_.resize(size_t{commandSectors_} * kDiskSectorSize);
    readBack_.resize(buffer_.size());
  }
}

PieceWrite GatheredWrites::Add(int64_t lba, uint32_t sectors, const uint8_t* data, int64_t extent, bool verify) {
  // The gathered run is flushed first, so pieces reach the disk in the order they came.
  if (buffer_.empty() || sectors > commandSectors_) {
    if (const PieceWrite written = Flush(verify); written != PieceWrite::Ok) return written;
    if (sectors > UINT16_MAX) return PieceWrite::Refused;
    return WritePiece(disk_, fence_, lba, static_cast<uint16_t>(sectors), data, verify);
  }
  // A piece the fence refuses is refused alone, before anything gathered with it is sent.
  if (!fence_.Allows(lba, sectors) || !disk_.ImageRangeWritable(lba, sectors)) return PieceWrite::Refused;
  // With commandSectors 256, first_ 1000 and count_ 128, a 64-sector piece at 1128 joins, making
  // count_ 192.
  const bool joins = count_ > 0 && extent == extent_ && lba == first_ + count_ && count_ + sectors <= commandSectors_;
  if (!joins) {
    if (const PieceWrite written = Flush(verify); written != PieceWrite::Ok) return written;
    first_ = lba;
    extent_ = extent;
  }
  std::memcpy(buffer_.data() + size_t{count_} * kDiskSectorSize, data, size_t{sectors} * kDiskSectorSize);
  count_ += sectors;
  return count_ == commandSectors_ ? Flush(verify) : PieceWrite::Ok;
}

PieceWrite GatheredWrites::Flush(bool verify) {
  if (count_ == 0) return PieceWrite::Ok;
  const auto count = static_cast<uint16_t>(count_);
  // Cleared before writing, so a failed command is not sent again.
  count_ = 0;
  return WritePiece(disk_, fence_, first_, count, buffer_.data(), verify, readBack_);
}

}  // namespace imgmgr
