#pragma once
// A SCSI device as the transports see it: something that executes one CDB and
// answers with a SCSI status and sense data, or with an operating-system refusal.
// The emulated disk and the Linux pass-through device both implement it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace imgmgr {

enum class DataDirection { None, In, Out };

struct DeviceReply {
  enum class Outcome {
    Completed,  // the command reached the device; scsiStatus and sense are valid
    Refused,    // the operating system rejected the request as invalid (EINVAL)
    Failed,     // any other operating-system failure
  };
  Outcome outcome = Outcome::Completed;
  uint8_t scsiStatus = 0;  // 0 good, 2 CHECK CONDITION, ...
  std::array<uint8_t, 32> sense{};
  uint8_t senseLength = 0;  // valid bytes in sense
  int osError = 0;          // errno for Refused / Failed
  // Why the operating system or the transport failed the command, in words (the errno
  // text, the host or driver byte, a short transfer, a timeout); empty when the device
  // itself answered. Shown beside the sense text.
  std::string reason;
};

inline constexpr uint8_t kScsiStatusGood = 0x00;
inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;

class ScsiDevice {
 public:
  virtual ~ScsiDevice() = default;
  // `data` holds `length` bytes; for DataDirection::In the device fills up to `length`.
  virtual DeviceReply Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                              uint32_t length) = 0;
  // Where the device lives (a file or device path), for messages.
  virtual std::string Location() const = 0;
  // Makes the device ready to be written to (it may have been opened read-only for
  // recognition). False when it can only be read; `notice` then says why, for the user to
  // see before any write is tried.
  virtual bool OpenForWriting(std::string& notice) {
    notice.clear();
    return true;
  }
  // Recognition is over: a handle opened only to read the device is closed, so that a
  // device nobody works on is not held open; the next command opens it again. A device
  // made writable keeps its handle.
  virtual void CloseReadOnlyHandle() {}
  // The largest data transfer one command may carry, in bytes; 0 when it is not known.
  virtual uint32_t MaxTransferBytes() const { return 0; }
};

// Sector transfers: 64 KiB per command when the device says nothing (or less: what every
// path has always carried), at most 1 MiB however much it takes; larger commands gain
// nothing measurable and tie up memory a piece.
inline constexpr uint32_t kDefaultCommandBytes = 65536;
inline constexpr uint32_t kLargestCommandBytes = 1048576;
// What one sector command carries to a device that takes `maxTransferBytes` (0: unknown).
inline uint32_t CommandBytesFor(uint32_t maxTransferBytes) {
  return std::clamp(maxTransferBytes, kDefaultCommandBytes, kLargestCommandBytes);
}

}  // namespace imgmgr
