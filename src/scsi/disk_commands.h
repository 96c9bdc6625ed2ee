#pragma once
// The SCSI commands the system sends to a disk: sector reads and writes, capacity,
// and identification of the copier's SCSI-to-IDE bridge.
#include <cstdint>
#include <string>

namespace imgmgr {

struct DeviceAddress {
  uint8_t adapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
};

// Reads `count` sectors of `sectorSize` bytes from `lba` into `buffer`, which must hold
// `bufferSize` >= sectorSize * count bytes. Clears the buffer first. Returns 0 or -1.
// With showError == 1 a failure shows the sense message ("ReadDiskSector").
// A count of 0 or a buffer too small is refused with -1 before anything is sent.
int ReadDiskSector(uint8_t adapter, uint8_t target, uint8_t lun, uint32_t sectorSize, uint32_t lba,
                   uint16_t count, void* buffer, size_t bufferSize, uint8_t showError);

// Writes `count` sectors; every failure shows the sense message ("WriteDiskSector").
int WriteDiskSector(uint8_t adapter, uint8_t target, uint8_t lun, uint32_t sectorSize, uint32_t lba,
                    uint16_t count, const void* buffer, size_t bufferSize);

// What became of a request to put the device's write cache on stable storage.
enum class CacheFlush {
  Done,          // everything written so far is on the medium
  NotSupported,  // the device refused the command as unknown: it has no cache to flush
  Failed,        // the device or the transport failed; the sense message has been shown
};

// SYNCHRONIZE CACHE(10) over the whole medium. A device that does not know the command
// (ILLEGAL REQUEST, invalid operation code) is noted once in the log, not as an error;
// every other failure shows the sense message ("SynchronizeCache").
CacheFlush SynchronizeCache(uint8_t adapter, uint8_t target, uint8_t lun);

// The 512-byte sectors one READ(10) or WRITE(10) to the disk at the address carries: what
// the device and its transport take, within CommandBytesFor's bounds (128 to 2048).
uint16_t DiskCommandSectors(uint8_t adapter, uint8_t target, uint8_t lun);

// Sectors that 32-bit LBAs reach: READ(10)/WRITE(10) address 0 to 0xFFFFFFFF.
inline constexpr uint64_t kMaxAddressableSectors = uint64_t{1} << 32;

// READ CAPACITY(10), then READ CAPACITY(16) when the disk is too large for it. The count is
// the number of sectors LBAs 0..0xFFFFFFFF reach: min(reported, 2^32). Outputs start at 0
// and are written only when given; the block size is the device's, whatever it is.
void ReadCapacity(uint8_t adapter, uint8_t target, uint8_t lun, uint64_t* sectorCount, uint32_t* blockSize);

struct InquiryResult {
  int32_t type = -1;  // peripheral device type; -1 when the device did not answer
  int removable = 0;
  int modelCode = 0;
  std::string bridgeName;  // up to 12 characters, padding blanks kept
  std::string vendor;      // up to 8
  std::string product;     // up to 16
  std::string revision;    // up to 4
};

// Standard INQUIRY. `result` keeps product, revision and bridge name when the device
// does not answer, as the callers rely on.
void InquiryDevice(uint8_t adapter, uint8_t target, uint8_t lun, InquiryResult& result);

// Vital product data pages 0x83, 0x50, 0xC3: the bridge model code (0 when none) and
// its name (up to 14 characters).
void IdentifyModel(uint8_t adapter, uint8_t target, uint8_t lun, int& modelCode, std::string& modelName);

}  // namespace imgmgr
