/*
 * Reads and writes the little-endian data length field, and fills an execute-command block.
 */
#include "scsi/request_block.h"

#include "scsi/bytes.h"

namespace imgmgr {

uint32_t RequestBlock::DataLength() const { return GetLe32(bytes.data() + srb::kDataLengthOffset); }

void RequestBlock::SetDataLength(uint32_t length) { PutLe32(bytes.data() + srb::kDataLengthOffset, length); }

void RequestBlock::PrepareExecute(uint8_t adapter, uint8_t target, uint8_t lun, uint8_t flags, void* data,
                                  uint32_t dataLength, uint8_t cdbLength) {
  // Clearing first zeroes the status, CDB and sense areas and the failure reason, so nothing from
  // the previous command on a reused block survives.
  Clear();
  bytes[srb::kCommandOffset] = srb::kExecute;
  bytes[srb::kAdapterOffset] = adapter;
  bytes[srb::kFlagsOffset] = flags;
  bytes[srb::kTargetOffset] = target;
  bytes[srb::kLunOffset] = lun;
  SetDataLength(dataLength);
  buffer = data;
  bytes[srb::kSenseLengthOffset] = srb::kSenseLength;
  bytes[srb::kCdbLengthOffset] = cdbLength;
}

}  // namespace imgmgr
