#pragma once
// Transports carry request blocks to devices. Both keep the ASPI contract: a device
// table addressed by adapter, target and LUN, a host adapter inquiry, and a status
// byte that leaves 0 (pending) when the command has ended.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scsi/device.h"
#include "scsi/request_block.h"

namespace imgmgr {

// Devices addressed by adapter 0..31, target 0..127, LUN 0..7, and the names of the
// adapters. Filled by device discovery (or by a test) before the SCSI layer starts.
class DeviceTable {
 public:
  // Adds an adapter after the existing ones; returns its number, or -1 when all 32 are taken.
  int AddAdapter(std::string name);
  // Files a device under an address of an existing adapter; false when the address is
  // out of range, taken, or its adapter does not exist.
  bool Attach(int adapter, int target, int lun, std::shared_ptr<ScsiDevice> device);
  ScsiDevice* Find(int adapter, int target, int lun) const;
  int AdapterCount() const { return static_cast<int>(adapters_.size()); }
  // The adapter's driver name as the system knows it (empty for an unknown adapter).
  std::string AdapterName(int adapter) const;
  void Clear();

  struct Address {
    int adapter, target, lun;
  };
  // The address of the device whose Location() is `location` (a device or file path).
  std::optional<Address> FindLocation(const std::string& location) const;

 private:
  struct Slot {
    int adapter, target, lun;
    std::shared_ptr<ScsiDevice> device;
  };
  std::vector<std::string> adapters_;
  std::vector<Slot> slots_;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Hands the block to the transport; returns the immediate status. The status byte
  // of the block may change later (asynchronous transport).
  virtual uint8_t Send(RequestBlock& block) = 0;
  virtual uint8_t Send(HostAdapterInquiryBlock& block) = 0;
  // The device filed at the address, or nullptr: a block sent there would end with 0x82.
  virtual ScsiDevice* DeviceAt(int adapter, int target, int lun) const = 0;
  // The largest data transfer one command to the device at the address may carry, in
  // bytes; 0 when neither the device nor the transport says.
  virtual uint32_t MaxTransferBytes(int adapter, int target, int lun) const {
    const ScsiDevice* device = DeviceAt(adapter, target, lun);
    return device != nullptr ? device->MaxTransferBytes() : 0;
  }
};

// What one command of the asynchronous ASPI-style transport carries: the 64 KiB of the
// programming interface it stands in for, whatever the device below would take.
inline constexpr uint32_t kAspiMaxTransferBytes = 65536;

// Synchronous: the block is complete when Send returns (the pass-through emulation of ASPI).
std::unique_ptr<Transport> MakePassThroughTransport(const DeviceTable& table);

// Asynchronous: Send returns 0 (pending) and a worker thread completes the block later by
// writing its status byte, as the ASPI layer does. `delayMicroseconds` is how long the
// worker waits before it runs a command.
std::unique_ptr<Transport> MakeAspiTransport(const DeviceTable& table, unsigned delayMicroseconds = 0);

}  // namespace imgmgr
