#pragma once
// A copier disk for tests: an emulated disk on a sparse file, attached at adapter 0,
// target 0, LUN 0 behind the pass-through transport, with helpers that lay out tables,
// images and title sectors directly in its backing store.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "copier/disk_format.h"
#include "copier/image_records.h"
#include "scsi/emulated_disk.h"
#include "scsi/transport.h"
#include "support/temp_dir.h"

namespace imgmgr::testing {

class CopierDiskAtZero {
 public:
  // A sparse disk of `sectors` sectors, made the active device at 0:0:0.
  explicit CopierDiskAtZero(uint64_t sectors);
  ~CopierDiskAtZero();
  CopierDiskAtZero(const CopierDiskAtZero&) = delete;
  CopierDiskAtZero& operator=(const CopierDiskAtZero&) = delete;

  EmulatedDisk& Disk() { return *disk_; }
  DeviceAddress Address() const { return {}; }

  // Lays a fresh layout into the backing store (no SCSI traffic); fails the test on error.
  void Format(FormatOptions options);

  std::vector<uint8_t> Read(uint64_t lba, size_t sectors) const;
  void Write(uint64_t lba, std::span<const uint8_t> bytes);
  void WriteByte(uint64_t byteOffset, uint8_t value);

  // An image header at `start` and a title sector at `titleLba`.
  void PutCdImage(uint32_t start, const CdImageInfo& info, ImageKind kind = ImageKind::CdImage);
  void PutDvdImage(uint32_t start, const DvdImageInfo& info);
  void PutTitle(uint64_t titleLba, const TitleTexts& texts);

  // Table edits straight in the backing store (both LayoutBlock copies at LBA 0).
  void SetRunCount(int n, int8_t runCount);
  void SetSlot(int e, const SlotEntry& slot);
  SlotEntry Slot(int e) const;
  int8_t RunCountOnDisk(int n) const;

  // READ(10) and WRITE(10) commands recorded since the last ClearCommands().
  struct SectorCommand {
    bool write;
    uint32_t lba;
    uint16_t count;
  };
  std::vector<SectorCommand> SectorCommands() const;
  void ClearCommands() { disk_->ClearCommands(); }

 private:
  TempDir dir_;
  std::shared_ptr<EmulatedDisk> disk_;
  DeviceTable table_;
  std::unique_ptr<Transport> transport_;
};

// One session, one data track from 0 to leadOut - 1.
CdImageInfo CdOfSize(int32_t leadOut);
// One track covering the whole image.
DvdImageInfo DvdOfSize(uint32_t imageSize);

}  // namespace imgmgr::testing
