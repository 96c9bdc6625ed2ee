#include "transfer/gathered_reads.h"

#include <algorithm>
#include <cstring>

#include "copier/copier_disk.h"
#include "copier/disk_layout.h"
#include "manager/transfer_io.h"

namespace imgmgr {

GatheredReads::GatheredReads(uint16_t commandSectors) : commandSectors_(std::max<uint16_t>(commandSectors, 1)) {}

void GatheredReads::Plan(int64_t lba, uint32_t sectors, int64_t extent) {
  // At or below the size of a piece every piece is read as it comes, as loads write them.
  if (!commands_.empty() && commandSectors_ > kTransferPieceSectors) {
    Command& last = commands_.back();
    if (last.extent == extent && lba == last.lba + last.sectors && last.sectors + sectors <= commandSectors_) {
      last.sectors += sectors;
      return;
    }
  }
  commands_.push_back({lba, sectors, extent});
}

bool GatheredReads::Read(CopierDisk& disk, int64_t lba, uint32_t sectors, uint8_t* out) {
  const size_t bytes = size_t{sectors} * kDiskSectorSize;
  const bool inLoaded =
      handedOut_ < loadedSectors_ && lba == loadedLba_ + handedOut_ && sectors <= loadedSectors_ - handedOut_;
  if (!inLoaded) {
    const bool planned = next_ < commands_.size() && commands_[next_].lba == lba && commands_[next_].sectors >= sectors;
    if (!planned || commands_[next_].sectors > UINT16_MAX) {
      // Off the plan: the walk no longer goes where it was planned to, so nothing more is
      // read ahead of it.
      commands_.resize(std::min(next_, commands_.size()));
      loadedSectors_ = 0;
      handedOut_ = 0;
      if (sectors > UINT16_MAX) return false;
      return disk.ReadSectors(lba, static_cast<uint16_t>(sectors), out, bytes, true);
    }
    const Command& command = commands_[next_++];
    if (command.sectors == sectors) {
      // A piece read alone goes straight where it is wanted.
      loadedSectors_ = 0;
      handedOut_ = 0;
      return disk.ReadSectors(lba, static_cast<uint16_t>(sectors), out, bytes, true);
    }
    buffer_.resize(std::max(buffer_.size(), size_t{command.sectors} * kDiskSectorSize));
    loadedSectors_ = 0;
    handedOut_ = 0;
    if (!disk.ReadSectors(command.lba, static_cast<uint16_t>(command.sectors), buffer_.data(), buffer_.size(), true)) {
      return false;
    }
    loadedLba_ = command.lba;
    loadedSectors_ = command.sectors;
  }
  std::memcpy(out, buffer_.data() + size_t{handedOut_} * kDiskSectorSize, bytes);
  handedOut_ += sectors;
  return true;
}

}  // namespace imgmgr
