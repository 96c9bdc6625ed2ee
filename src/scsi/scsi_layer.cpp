#include "scsi/scsi_layer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace imgmgr {

namespace {

std::atomic<Transport*> g_transport{nullptr};

// The host adapter inquiry owns one block for the whole run, like every command kind.
HostAdapterInquiryBlock g_inquiryBlock;

void InquireAdapter(int adapter) {
  g_inquiryBlock.bytes.fill(0);
  g_inquiryBlock.bytes[srb::kCommandOffset] = srb::kHostAdapterInquiry;
  g_inquiryBlock.bytes[srb::kAdapterOffset] = static_cast<uint8_t>(adapter);
  SendSrb(g_inquiryBlock);
  while (g_inquiryBlock.Status() == srb::kPending) std::this_thread::yield();
}

}  // namespace

void SetActiveTransport(Transport* transport) { g_transport.store(transport, std::memory_order_release); }

Transport* ActiveTransport() { return g_transport.load(std::memory_order_acquire); }

uint8_t SendSrb(RequestBlock& block) {
  Transport* transport = ActiveTransport();
  if (transport == nullptr) {
    block.SetStatus(srb::kNoDevice);
    return srb::kNoDevice;
  }
  return transport->Send(block);
}

uint8_t SendSrb(HostAdapterInquiryBlock& block) {
  Transport* transport = ActiveTransport();
  if (transport == nullptr) {
    block.SetStatus(srb::kNoDevice);
    return srb::kNoDevice;
  }
  return transport->Send(block);
}

bool SrbDeviceExists(uint8_t adapter, uint8_t target, uint8_t lun) {
  Transport* transport = ActiveTransport();
  return transport != nullptr && transport->DeviceAt(adapter, target, lun) != nullptr;
}

bool OpenDiskForWriting(uint8_t adapter, uint8_t target, uint8_t lun, std::string& notice) {
  notice.clear();
  Transport* transport = ActiveTransport();
  ScsiDevice* device = transport != nullptr ? transport->DeviceAt(adapter, target, lun) : nullptr;
  return device != nullptr && device->OpenForWriting(notice);
}

void CloseRecognitionHandle(uint8_t adapter, uint8_t target, uint8_t lun) {
  Transport* transport = ActiveTransport();
  ScsiDevice* device = transport != nullptr ? transport->DeviceAt(adapter, target, lun) : nullptr;
  if (device != nullptr) device->CloseReadOnlyHandle();
}

uint32_t DeviceMaxTransferBytes(uint8_t adapter, uint8_t target, uint8_t lun) {
  Transport* transport = ActiveTransport();
  return transport != nullptr ? transport->MaxTransferBytes(adapter, target, lun) : 0;
}

bool SrbPending(const RequestBlock& block) {
  return block.Status() == srb::kPending && block.SenseByte0() == 0;
}

void SettleSrb(const RequestBlock& block) {
  // The transport publishes the status after every other field and always publishes one,
  // so this wait has no time limit: giving up would let a late status land on the next
  // command sent with the same block.
  while (block.Status() == srb::kPending) std::this_thread::yield();
}

void WaitSrb(RequestBlock& block) {
  SendSrb(block);
  while (SrbPending(block)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SettleSrb(block);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int HostAdapterCount() {
  InquireAdapter(0);
  if (g_inquiryBlock.Status() != srb::kCompleted) return 0;
  return g_inquiryBlock.bytes[srb::kInquiryAdapterCountOffset];
}

std::string HostAdapterName(int adapter) {
  if (adapter < 0 || adapter >= srb::kMaxAdapters) return {};
  InquireAdapter(adapter);
  const uint8_t* field = g_inquiryBlock.bytes.data() + srb::kInquiryAdapterNameOffset;
  std::string name;
  for (size_t i = 0; i < srb::kInquiryNameLength; ++i) {
    // Read as a signed byte, everything from 0x80 up ends the name as a control character does.
    if (static_cast<int8_t>(field[i]) < 32) break;
    name.push_back(static_cast<char>(field[i]));
  }
  return name;
}

}  // namespace imgmgr
