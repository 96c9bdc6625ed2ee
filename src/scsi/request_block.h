#pragma once
// The SCSI request block: the 80-byte record, laid out as the ASPI for Win32
// execute-command request, that carries every SCSI command; and the 60-byte host
// adapter inquiry block. Multi-byte fields are little-endian.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace imgmgr {

namespace srb {
// Command codes (offset 0).
inline constexpr uint8_t kHostAdapterInquiry = 0;
inline constexpr uint8_t kExecute = 2;
inline constexpr uint8_t kAbort = 3;

// Status values (offset 1).
inline constexpr uint8_t kPending = 0;
inline constexpr uint8_t kCompleted = 1;
inline constexpr uint8_t kError = 4;
inline constexpr uint8_t kNoDevice = 0x82;
inline constexpr uint8_t kRefused = 0xE6;

// Flags (offset 3).
inline constexpr uint8_t kDataIn = 0x08;
inline constexpr uint8_t kDataOut = 0x10;

// Byte offsets of the execute-command block.
inline constexpr size_t kCommandOffset = 0;
inline constexpr size_t kStatusOffset = 1;
inline constexpr size_t kAdapterOffset = 2;
inline constexpr size_t kFlagsOffset = 3;
inline constexpr size_t kTargetOffset = 8;
inline constexpr size_t kLunOffset = 9;
inline constexpr size_t kDataLengthOffset = 12;
inline constexpr size_t kBufferAddressOffset = 16;
inline constexpr size_t kSenseLengthOffset = 20;
inline constexpr size_t kCdbLengthOffset = 21;
inline constexpr size_t kHostStatusOffset = 22;
inline constexpr size_t kTargetStatusOffset = 23;
inline constexpr size_t kCompletionOffset = 24;
inline constexpr size_t kCdbOffset = 48;
inline constexpr size_t kCdbCapacity = 16;
inline constexpr size_t kSenseOffset = 64;
inline constexpr size_t kSenseCapacity = 16;
inline constexpr size_t kBlockSize = 80;

inline constexpr uint8_t kSenseLength = 14;  // every command asks for 14 sense bytes

// Byte offsets of the host adapter inquiry block.
inline constexpr size_t kInquiryAdapterCountOffset = 8;
inline constexpr size_t kInquiryOwnIdOffset = 9;
inline constexpr size_t kInquiryManagerNameOffset = 10;
inline constexpr size_t kInquiryAdapterNameOffset = 26;
inline constexpr size_t kInquiryAdapterBytesOffset = 42;
inline constexpr size_t kInquiryNameLength = 16;
inline constexpr size_t kInquiryBlockSize = 60;

inline constexpr int kMaxAdapters = 32;
inline constexpr int kMaxTargets = 128;
inline constexpr int kMaxLuns = 8;
}  // namespace srb

// One request block. `bytes` is the record exactly as laid out; the data buffer is a
// 64-bit pointer on this platform, so it travels beside the record in `buffer` and the
// 32-bit address field at offset 16 stays 0.
struct RequestBlock {
  alignas(8) std::array<uint8_t, srb::kBlockSize> bytes{};
  void* buffer = nullptr;
  // When the operating system or the transport failed the command (the sense area then
  // holds a made-up record): why, in words. Written before the status byte, like the sense.
  std::string failureReason;

  void Clear() {
    bytes.fill(0);
    buffer = nullptr;
    failureReason.clear();
  }

  // The status byte can be written by another thread (the asynchronous transport)
  // while the caller polls it, so it is only ever touched atomically.
  uint8_t Status() const {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(bytes[srb::kStatusOffset])).load(std::memory_order_acquire);
  }
  void SetStatus(uint8_t status) {
    std::atomic_ref<uint8_t>(bytes[srb::kStatusOffset]).store(status, std::memory_order_release);
  }

  uint8_t Command() const { return bytes[srb::kCommandOffset]; }
  uint8_t Adapter() const { return bytes[srb::kAdapterOffset]; }
  uint8_t Flags() const { return bytes[srb::kFlagsOffset]; }
  uint8_t Target() const { return bytes[srb::kTargetOffset]; }
  uint8_t Lun() const { return bytes[srb::kLunOffset]; }
  uint32_t DataLength() const;
  void SetDataLength(uint32_t length);
  uint8_t SenseLength() const { return bytes[srb::kSenseLengthOffset]; }
  uint8_t CdbLength() const { return bytes[srb::kCdbLengthOffset]; }
  uint8_t TargetStatus() const { return bytes[srb::kTargetStatusOffset]; }
  uint8_t* Cdb() { return bytes.data() + srb::kCdbOffset; }
  const uint8_t* Cdb() const { return bytes.data() + srb::kCdbOffset; }
  uint8_t* Sense() { return bytes.data() + srb::kSenseOffset; }
  const uint8_t* Sense() const { return bytes.data() + srb::kSenseOffset; }
  // Sense byte 0 is polled together with the status byte.
  uint8_t SenseByte0() const {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(bytes[srb::kSenseOffset])).load(std::memory_order_acquire);
  }

  // Fill an execute-command block (after clearing it): command code 2, the address,
  // the direction flags, the data buffer and length, 14 sense bytes, the CDB length.
  void PrepareExecute(uint8_t adapter, uint8_t target, uint8_t lun, uint8_t flags, void* data,
                      uint32_t dataLength, uint8_t cdbLength);
};

// The 60-byte host adapter inquiry block.
struct HostAdapterInquiryBlock {
  alignas(8) std::array<uint8_t, srb::kInquiryBlockSize> bytes{};

  uint8_t Status() const {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(bytes[srb::kStatusOffset])).load(std::memory_order_acquire);
  }
  void SetStatus(uint8_t status) {
    std::atomic_ref<uint8_t>(bytes[srb::kStatusOffset]).store(status, std::memory_order_release);
  }
};

}  // namespace imgmgr
