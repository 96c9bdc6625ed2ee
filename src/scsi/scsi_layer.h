#pragma once
// The request layer: the one way a block reaches a device, and the waits.
#include <cstdint>
#include <string>

#include "scsi/request_block.h"
#include "scsi/transport.h"

namespace imgmgr {

// The transport chosen when the SCSI layer starts; nullptr when it is not started.
// Every block sent without a transport completes with status 0x82 (no such device).
void SetActiveTransport(Transport* transport);
Transport* ActiveTransport();

uint8_t SendSrb(RequestBlock& block);

// Whether the active transport has a device at the address (false when none is started).
// Lets a scan over every address skip the empty ones without a command and its wait.
bool SrbDeviceExists(uint8_t adapter, uint8_t target, uint8_t lun);

// Devices are recognised through read-only handles; the disk a job works on is made
// writable here, before anything is written to it. False when there is no device at the
// address or it can only be read; `notice` then says why (for the user, before any write
// is tried). Call between commands, never while one of this device's blocks is pending.
bool OpenDiskForWriting(uint8_t adapter, uint8_t target, uint8_t lun, std::string& notice);
// After a device has been recognised: closes its handle unless it was made writable.
// Call between commands, never while one of this device's blocks is pending.
void CloseRecognitionHandle(uint8_t adapter, uint8_t target, uint8_t lun);
uint8_t SendSrb(HostAdapterInquiryBlock& block);

// The largest data transfer one command to the device at the address may carry, in bytes;
// 0 when nothing is known (or there is no device).
uint32_t DeviceMaxTransferBytes(uint8_t adapter, uint8_t target, uint8_t lun);

// Sends the block and returns when the command has ended (status not 0, or sense byte 0
// not 0), polling every millisecond. The caller reads the status itself.
void WaitSrb(RequestBlock& block);

// True while a sent block has not ended: status 0 and sense byte 0 still 0.
bool SrbPending(const RequestBlock& block);
// After a poll loop has seen sense byte 0 change: an asynchronous transport writes the
// status byte after the sense bytes, so wait until it has landed before the caller reads
// the status (and before the block is reused). Returns at once when it is there.
void SettleSrb(const RequestBlock& block);

// Adapter count from a host adapter inquiry of adapter 0, or 0.
int HostAdapterCount();
// The adapter's name, at most 16 characters, cut at the first control or non-ASCII byte.
std::string HostAdapterName(int adapter);

}  // namespace imgmgr
