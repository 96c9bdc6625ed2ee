/*
 * Runs every request block to the end on the calling thread. Send marks the block pending, has
 * detail::CompleteBlock run it against the device table, and then publishes the status that call
 * returns. The block is therefore finished by the time Send returns.
 */
#include "scsi/block_execution.h"
#include "scsi/transport.h"

namespace imgmgr {

namespace {

// The pass-through emulation of the ASPI interface: every block is complete when Send returns.
class PassThroughTransport final : public Transport {
 public:
  explicit PassThroughTransport(const DeviceTable& table) : table_(table) {}

  uint8_t Send(RequestBlock& block) override {
    block.SetStatus(srb::kPending);
    const uint8_t status = detail::CompleteBlock(table_, block);
    block.SetStatus(status);
    return status;
  }

  ScsiDevice* DeviceAt(int adapter, int target, int lun) const override { return table_.Find(adapter, target, lun); }
  uint8_t Send(HostAdapterInquiryBlock& block) override {
    block.SetStatus(srb::kPending);
    const uint8_t status = detail::CompleteBlock(table_, block);
    block.SetStatus(status);
    return status;
  }

 private:
  // Held by reference, so the table must outlive the transport that MakePassThroughTransport
  // returns.
  const DeviceTable& table_;
};

}  // namespace

std::unique_ptr<Transport> MakePassThroughTransport(const DeviceTable& table) {
  return std::make_unique<PassThroughTransport>(table);
}

}  // namespace imgmgr
