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
uint8_t SendSrb(HostAdapterInquiryBlock& block);

// Sends the block and returns when the command has ended (status not 0, or sense byte 0
// not 0), polling every millisecond. The caller reads the status itself.
void WaitSrb(RequestBlock& block);

// True while a sent block has not ended: status 0 and sense byte 0 still 0.
bool SrbPending(const RequestBlock& block);
// After a poll loop has seen sense byte 0 change: an asynchronous transport writes the
// status byte just after the sense bytes, so give it a moment to land before the caller
// reads the status (and before the block is reused). Returns at once when it is there.
void SettleSrb(const RequestBlock& block);

// Adapter count from a host adapter inquiry of adapter 0, or 0.
int HostAdapterCount();
// The adapter's name, at most 16 characters, cut at the first control or non-ASCII byte.
std::string HostAdapterName(int adapter);

}  // namespace imgmgr
