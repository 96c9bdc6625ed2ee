#pragma once
// An emulated SCSI direct-access disk backed by a (sparse) image file or by memory. It
// decodes each CDB as a device would: INQUIRY (standard and EVPD pages 0x83, 0x50, 0xC3),
// READ CAPACITY(10) and (16), READ(10), WRITE(10) and SYNCHRONIZE CACHE(10), which
// fdatasyncs the image file; anything else, or an LBA range beyond the
// capacity, completes with CHECK CONDITION and fixed-format ILLEGAL REQUEST sense.
// It is the embedded default of the tool and lets a user work on a dd copy of a copier disk.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scsi/device.h"

namespace imgmgr {

struct EmulatedIdentity {
  std::string vendor = "IMGMGR";     // 8 bytes, blank padded
  std::string product = "EMULATED DISK";  // 16 bytes, blank padded
  std::string revision = "1.0";      // 4 bytes, blank padded
  // A TALVEN bridge reports a 4-character board code and variant code in vendor-specific
  // inquiry bytes. When set, these bytes are written into the standard inquiry data
  // (`standardBytes`) or into every EVPD page (`evpdBytes`) at the given offsets.
  struct Patch {
    size_t offset;
    std::string bytes;
    int page = -1;  // for EVPD patches: the one page code they belong to; -1 for every page
  };
  std::vector<Patch> standardBytes;
  std::vector<Patch> evpdBytes;
};

struct InjectedFault {
  enum class On { Read, Write, Flush };
  On on = On::Read;
  // fail the nth READ(10), WRITE(10) or SYNCHRONIZE CACHE(10) (counted from 1 after the fault was set)
  int nth = 1;
  uint8_t senseKey = 3;
  uint8_t asc = 0x11;
  uint8_t ascq = 0;
};

struct RecordedCommand {
  std::vector<uint8_t> cdb;
  uint32_t dataLength;
};

class EmulatedDisk final : public ScsiDevice {
 public:
  static constexpr uint32_t kSectorSize = 512;
  // The largest disk CreateFile makes: what READ CAPACITY(10) can report, 2 TiB.
  static constexpr uint64_t kMaxSectors = 0xFFFFFFFFull;

  // Opens an existing image file; its size (rounded down to whole sectors) is the capacity,
  // also beyond 2 TiB (only LBAs below 2^32 can be reached with READ(10)/WRITE(10)).
  // Opened read-write when possible (and not asked for `readOnly`), else read-only: writes
  // then fail with DATA PROTECT. On failure returns nullptr and puts a readable reason into `error`.
  static std::unique_ptr<EmulatedDisk> OpenFile(const std::string& path, std::string& error,
                                                EmulatedIdentity identity = {}, bool readOnly = false);
  // Creates (or truncates) a sparse image file of `sectors` sectors and opens it.
  static std::unique_ptr<EmulatedDisk> CreateFile(const std::string& path, uint64_t sectors, std::string& error,
                                                  EmulatedIdentity identity = {});
  // A disk held in memory (tests and fuzzing); `bytes` is padded to whole sectors.
  static std::unique_ptr<EmulatedDisk> InMemory(std::vector<uint8_t> bytes, EmulatedIdentity identity = {});

  ~EmulatedDisk() override;

  DeviceReply Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                      uint32_t length) override;
  std::string Location() const override { return location_; }
  // False, with a notice, when the image file could only be opened read-only.
  bool OpenForWriting(std::string& notice) override;

  uint64_t SectorCount() const { return sectors_; }
  // True when the file could be opened for reading only: writes fail with DATA PROTECT.
  bool ReadOnly() const;
  void SetIdentity(EmulatedIdentity identity);
  void InjectFault(const InjectedFault& fault);
  // What this disk says one command may carry (0: it says nothing); a READ(10) or WRITE(10)
  // asking for more is refused with ILLEGAL REQUEST, as a real queue refuses it.
  void SetMaxTransferBytes(uint32_t bytes);
  uint32_t MaxTransferBytes() const override;
  // From now on every READ(10) that covers a sector of [lba, lba + count) fails with MEDIUM
  // ERROR, unrecovered read error, however often it is retried: a worn-out spot.
  void MarkUnreadable(uint64_t lba, uint64_t count);
  // Clears the injected faults and the unreadable sectors.
  void ClearFaults();
  // Every command received, in order (recording is on by default).
  std::vector<RecordedCommand> Commands() const;
  void ClearCommands();
  void SetRecording(bool on);
  // Direct access to the backing store for test fixtures, bypassing SCSI.
  bool ReadRaw(uint64_t byteOffset, void* out, size_t length) const;
  bool WriteRaw(uint64_t byteOffset, const void* data, size_t length);

 private:
  EmulatedDisk() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string location_;
  uint64_t sectors_ = 0;
};

}  // namespace imgmgr
