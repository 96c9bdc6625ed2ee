#pragma once
// What both transports do with a block once it has reached them: the ASPI status
// mapping of a device's answer and the host adapter inquiry answer. Kept in one place
// so that the synchronous and the asynchronous transport cannot drift apart.
#include <cstdint>

#include "scsi/request_block.h"
#include "scsi/transport.h"

namespace imgmgr::detail {

// Carries out the block (by its command code) and fills every field except the status
// byte, which is returned instead so that the caller decides when to publish it. Sense
// byte 0 is written last of all other fields, with release order, because pollers stop
// on it as well as on the status byte. A command code that does nothing (abort) gives 0.
uint8_t CompleteBlock(const DeviceTable& table, RequestBlock& block);
uint8_t CompleteBlock(const DeviceTable& table, HostAdapterInquiryBlock& block);

}  // namespace imgmgr::detail
