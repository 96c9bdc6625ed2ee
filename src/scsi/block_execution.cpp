/*
 * Turns a block that has reached a transport into its results. CompleteBlock dispatches on the
 * command byte. Execute looks the address up in the device table, runs the CDB on the device, and
 * maps its reply to target status, sense data and an ASPI status code. The inquiry answer fills
 * the fixed adapter description. The status byte is returned rather than stored, so the caller
 * publishes it once every other field is in place.
 */
#include "scsi/block_execution.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "scsi/bytes.h"

namespace imgmgr::detail {

namespace {

constexpr char kManagerName[] = "ASPI for WIN32";
constexpr uint8_t kOwnScsiId = 7;
constexpr uint16_t kAlignmentMask = 7;
constexpr uint8_t kMaxTargetsReported = 8;
constexpr uint32_t kMaxTransferLength = 0x40000;

constexpr uint8_t kSenseKeyIllegalRequest = 0x05;
constexpr uint8_t kSenseKeyHardwareError = 0x04;

void PublishSenseByte0(RequestBlock& block, uint8_t value) {
  // The release store makes every earlier write to the block visible to a thread that reads this
  // byte with acquire order.
  std::atomic_ref<uint8_t>(block.bytes[srb::kSenseOffset]).store(value, std::memory_order_release);
}

// The block may ask for more sense bytes than its sense area holds; never write past it.
size_t SenseBytes(const RequestBlock& block) {
  return std::min<size_t>(block.SenseLength(), srb::kSenseCapacity);
}

// A sense record made up by the transport when the device never saw the command.
void MakeSense(RequestBlock& block, uint8_t key) {
  const size_t n = SenseBytes(block);
  if (n == 0) return;
  // Bytes 1..n−1 are cleared before byte 0 is published. The sense key goes to byte 2 only when
  // the area reaches it, and 0x70 is the fixed-format current-error response code.
  std::memset(block.Sense() + 1, 0, n - 1);
  if (n > 2) block.Sense()[2] = key;
  PublishSenseByte0(block, 0x70);
}

uint8_t Execute(const DeviceTable& table, RequestBlock& block) {
  ScsiDevice* device = table.Find(block.Adapter(), block.Target(), block.Lun());
  if (device == nullptr) return srb::kNoDevice;

  const uint32_t length = block.DataLength();
  auto* data = static_cast<uint8_t*>(block.buffer);
  // Clamped so that a bad CDB length byte cannot make the device read past the CDB area.
  const size_t cdbLength = std::min<size_t>(block.CdbLength(), srb::kCdbCapacity);

  DeviceReply reply;
  if (length > 0 && data == nullptr) {
    // The operating system would refuse a transfer without a buffer as an invalid parameter.
    reply.outcome = DeviceReply::Outcome::Refused;
  } else {
    DataDirection direction = DataDirection::None;
    // With zero length there is no data phase whatever the flags say. Otherwise the kDataIn flag
    // alone picks In, and Out is taken in every other case.
    if (length > 0) direction = (block.Flags() & srb::kDataIn) ? DataDirection::In : DataDirection::Out;
    reply = device->Execute(std::span<const uint8_t>(block.Cdb(), cdbLength), direction, data, length);
  }

  // Once a device is found, the host status is set to 0 on every path; transport failures show up
  // through the outcome and the made-up sense instead.
  block.bytes[srb::kHostStatusOffset] = 0;
  switch (reply.outcome) {
    case DeviceReply::Outcome::Completed:
      block.bytes[srb::kTargetStatusOffset] = reply.scsiStatus;
      if (reply.scsiStatus == kScsiStatusGood) return srb::kCompleted;
      if (reply.scsiStatus == kScsiStatusCheckCondition) {
        // Copies no more than both the block's sense area and the reply's array can hold. Byte 0
        // is written last so that a poller never sees it before the rest.
        const size_t n = std::min(SenseBytes(block), reply.sense.size());
        if (n > 0) {
          std::memcpy(block.Sense() + 1, reply.sense.data() + 1, n - 1);
          PublishSenseByte0(block, reply.sense[0]);
        }
      }
      return srb::kError;
    case DeviceReply::Outcome::Refused:
      // The operating system's words are kept beside the made-up sense. A refusal reports ILLEGAL
      // REQUEST with kRefused, while any other failure reports HARDWARE ERROR with kError.
      block.failureReason = reply.reason;
      MakeSense(block, kSenseKeyIllegalRequest);
      return srb::kRefused;
    case DeviceReply::Outcome::Failed:
      block.failureReason = reply.reason;
      MakeSense(block, kSenseKeyHardwareError);
      return srb::kError;
  }
  // Reached only for an outcome value outside the enumerators.
  return srb::kError;
}

// Fills the 60-byte ASPI host adapter inquiry layout at `p`.
uint8_t AnswerHostAdapterInquiry(const DeviceTable& table, uint8_t* p) {
  // The adapter number is read before the answer writes into the same bytes.
  const int adapter = p[srb::kAdapterOffset];
  p[srb::kInquiryAdapterCountOffset] = static_cast<uint8_t>(table.AdapterCount());
  p[srb::kInquiryOwnIdOffset] = kOwnScsiId;

  uint8_t* manager = p + srb::kInquiryManagerNameOffset;
  std::memset(manager, 0, srb::kInquiryNameLength);
  // Names are zero-padded and cut to the field length, leaving no terminator when they fill it.
  std::memcpy(manager, kManagerName, std::min(sizeof(kManagerName) - 1, srb::kInquiryNameLength));

  uint8_t* name = p + srb::kInquiryAdapterNameOffset;
  std::memset(name, 0, srb::kInquiryNameLength);
  const std::string driver = table.AdapterName(adapter);
  std::memcpy(name, driver.data(), std::min(driver.size(), srb::kInquiryNameLength));

  uint8_t* specific = p + srb::kInquiryAdapterBytesOffset;
  std::memset(specific, 0, 16);
  // The 16 adapter-specific bytes are a little-endian alignment mask, a zero residual flag, the
  // number of targets, and a little-endian 32-bit maximum transfer length.
  PutLe16(specific, kAlignmentMask);
  specific[2] = 0;  // no residual byte count
  specific[3] = kMaxTargetsReported;
  PutLe32(specific + 4, kMaxTransferLength);
  return srb::kCompleted;
}

}  // namespace

uint8_t CompleteBlock(const DeviceTable& table, RequestBlock& block) {
  switch (block.Command()) {
    case srb::kHostAdapterInquiry:
      return AnswerHostAdapterInquiry(table, block.bytes.data());
    case srb::kExecute:
      return Execute(table, block);
    case srb::kAbort:
      // Abort does nothing and returns the pending code, which the caller takes as "leave the
      // status byte as it is".
      return srb::kPending;
    default:
      return srb::kError;
  }
}

uint8_t CompleteBlock(const DeviceTable& table, HostAdapterInquiryBlock& block) {
  switch (block.bytes[srb::kCommandOffset]) {
    case srb::kHostAdapterInquiry:
      return AnswerHostAdapterInquiry(table, block.bytes.data());
    case srb::kAbort:
      return srb::kPending;
    default:
      // An inquiry-sized block cannot carry an execute request.
      return srb::kError;
  }
}

}  // namespace imgmgr::detail
