#pragma once
// A real SCSI device reached through the Linux SG_IO pass-through on an open device node
// (/dev/sgN, or a disk node such as /dev/sdX). The command is synchronous and the data
// moves between the device and the caller's buffer without a copy in this process.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "scsi/device.h"

namespace imgmgr {

// How long one command may take before the kernel gives up on it. The Windows original
// waits 65535 s, so a hung device blocks the caller until the operating system aborts
// the command; keep the same bound (it fits SG_IO's millisecond field).
inline constexpr uint32_t kSgTimeoutSeconds = 65535;

class SgDevice final : public ScsiDevice {
 public:
  ~SgDevice() override;
  SgDevice(const SgDevice&) = delete;
  SgDevice& operator=(const SgDevice&) = delete;

  DeviceReply Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                      uint32_t length) override;
  std::string Location() const override { return path_; }
  // True when only a read-only handle could be had: the kernel then refuses commands
  // that change the medium (or the device answers DATA PROTECT).
  bool ReadOnly() const { return readOnly_; }

 private:
  friend std::unique_ptr<SgDevice> OpenSgDevice(const std::string& path, std::string& error);
  SgDevice(int fd, std::string path, bool readOnly) : fd_(fd), path_(std::move(path)), readOnly_(readOnly) {}
  int fd_;
  std::string path_;
  bool readOnly_;
};

// Opens the node read-write, falling back to read-only. On failure returns nullptr and
// a message naming the node and, when rights are missing, what would grant them.
std::unique_ptr<SgDevice> OpenSgDevice(const std::string& path, std::string& error);

// The message for a node that cannot be opened with errno `error`; `group` is the name of
// the group owning the node (empty when unknown).
std::string SgOpenFailureText(const std::string& path, int error, const std::string& group);

// What one SG_IO call came back with, kept apart from <scsi/sg.h> so the mapping can be
// checked without a device.
struct SgIoOutcome {
  int ioctlResult = 0;  // the ioctl's return value
  int error = 0;        // errno when ioctlResult < 0
  uint8_t status = 0;   // SCSI status byte
  uint16_t hostStatus = 0;
  uint16_t driverStatus = 0;
  std::span<const uint8_t> sense;  // the sense bytes the kernel wrote
};

DeviceReply MapSgIoOutcome(const SgIoOutcome& outcome);

// Copies sense data into the fixed format (response code 0x70/0x71) every reader of the
// request block expects. Descriptor-format sense (0x72/0x73) is rebuilt from its header
// and the information, sense-key-specific and stream-command descriptors. Returns the
// number of valid bytes in `out`.
uint8_t NormaliseSense(std::span<const uint8_t> in, std::array<uint8_t, 32>& out);

}  // namespace imgmgr
