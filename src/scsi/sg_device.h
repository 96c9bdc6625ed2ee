#pragma once
// A real SCSI device reached through the Linux SG_IO pass-through on a device node
// (/dev/sgN, or a disk node such as /dev/sdX). The command is synchronous and the data
// moves between the device and the caller's buffer without a copy in this process.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "scsi/device.h"

namespace imgmgr {

// How long one command may take before the kernel aborts it: long enough for a drive
// that spins up or retries a sector, short enough that a hung bridge or a pulled cable
// ends the job instead of blocking it. Emptying a write cache may take much longer.
inline constexpr uint32_t kSgDataTimeoutSeconds = 30;
inline constexpr uint32_t kSgFlushTimeoutSeconds = 180;

// The timeout of the command whose operation code is `opcode`.
uint32_t SgCommandTimeoutSeconds(uint8_t opcode);

// Runs `call` with SIGINT and SIGTERM held back in the calling thread. A Ctrl-C would
// otherwise interrupt the wait for a pass-through command (EINTR) while the command goes
// on in the kernel; held back, it is served as soon as `call` returns, between commands.
void RunWithStopSignalsHeld(const std::function<void()>& call);

class SgDevice final : public ScsiDevice {
 public:
  ~SgDevice() override;
  SgDevice(const SgDevice&) = delete;
  SgDevice& operator=(const SgDevice&) = delete;

  DeviceReply Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                      uint32_t length) override;
  std::string Location() const override { return path_; }
  // Reopens the node read-write. When only a read-only handle can be had, says so (the
  // kernel would refuse commands that change the medium, or the device answers DATA
  // PROTECT) and keeps reading through the read-only one.
  bool OpenForWriting(std::string& notice) override;
  // True while the handle is (or would be) a read-only one.
  bool ReadOnly() const;
  // Closes the handle; the next command opens the node again, with the same access.
  void Close();
  void CloseReadOnlyHandle() override;
  // Whether a handle is open now (tests of the handle's life).
  bool HandleOpen() const;
  // The queue's max_sectors_kb, read when the node was opened (0 when unknown).
  uint32_t MaxTransferBytes() const override { return maxTransferBytes_; }

 private:
  friend std::unique_ptr<SgDevice> OpenSgDevice(const std::string& path, std::string& error);
  SgDevice(int fd, std::string path, uint32_t maxTransferBytes)
      : fd_(fd), path_(std::move(path)), maxTransferBytes_(maxTransferBytes) {}
  int EnsureOpen(int& error);
  // Sizes the sg driver's reserved buffer of a fresh handle for the largest command.
  void ReserveCommandBuffer(int fd) const;

  mutable std::mutex mutex_;  // the handle may be reopened between commands of another thread
  int fd_;
  std::string path_;
  bool writable_ = false;
  uint32_t maxTransferBytes_ = 0;
};

// Opens the node read-only, checks that it takes SG_IO, and closes it again: devices are
// recognised through read-only handles opened when first used, and only the disk being
// worked on is opened read-write (OpenForWriting). On failure returns nullptr and a
// message naming the node and, when rights are missing, what would grant them.
std::unique_ptr<SgDevice> OpenSgDevice(const std::string& path, std::string& error);

// The message for a node that cannot be opened with errno `error`; `group` is the name of
// the group owning the node (empty when unknown).
std::string SgOpenFailureText(const std::string& path, int error, const std::string& group);

// The largest transfer the request queue behind the node `path` takes per command, from
// max_sectors_kb under `sysRoot` (an sg node's disk, or a disk or its partition; for a disk
// node also what its max_segments pages hold); 0 when it cannot be found.
uint32_t SgQueueMaxTransferBytes(const std::string& path, const std::string& sysRoot = "/sys");

// What one SG_IO call came back with, kept apart from <scsi/sg.h> so the mapping can be
// checked without a device.
struct SgIoOutcome {
  int ioctlResult = 0;  // the ioctl's return value
  int error = 0;        // errno when ioctlResult < 0
  uint8_t status = 0;   // SCSI status byte
  uint16_t hostStatus = 0;
  uint16_t driverStatus = 0;
  std::span<const uint8_t> sense;  // the sense bytes the kernel wrote
  int residual = 0;                // bytes asked for but not transferred
  uint32_t transferLength = 0;     // bytes asked for
  bool wholeTransfer = false;      // a sector READ or WRITE: every byte must move
  uint32_t timeoutSeconds = 0;     // the command's timeout, for the message
};

DeviceReply MapSgIoOutcome(const SgIoOutcome& outcome);

// "operating system: <errno text> (<errno name>)", the reason shown for a failed system call.
std::string SgErrnoReason(int error);

// Copies sense data into the fixed format (response code 0x70/0x71) every reader of the
// request block expects. Descriptor-format sense (0x72/0x73) is rebuilt from its header
// and the information, sense-key-specific and stream-command descriptors. Returns the
// number of valid bytes in `out`.
uint8_t NormaliseSense(std::span<const uint8_t> in, std::array<uint8_t, 32>& out);

}  // namespace imgmgr
