#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "scsi/block_execution.h"
#include "scsi/transport.h"

namespace imgmgr {

namespace {

// Behaves as the ASPI layer does: Send answers "pending" at once and a worker thread
// carries out the blocks in order, publishing each status byte only after the data,
// the target status and the sense bytes are in place.
class AspiTransport final : public Transport {
 public:
  AspiTransport(const DeviceTable& table, unsigned delayMicroseconds)
      : table_(table), delay_(delayMicroseconds) {}

  ~AspiTransport() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    // The worker finishes what was queued first: callers may still be polling those blocks.
    if (worker_.joinable()) worker_.join();
  }

  uint8_t Send(RequestBlock& block) override { return Enqueue(&block); }
  ScsiDevice* DeviceAt(int adapter, int target, int lun) const override { return table_.Find(adapter, target, lun); }
  uint32_t MaxTransferBytes(int adapter, int target, int lun) const override {
    return DeviceAt(adapter, target, lun) != nullptr ? kAspiMaxTransferBytes : 0;
  }
  uint8_t Send(HostAdapterInquiryBlock& block) override { return Enqueue(&block); }

 private:
  using Job = std::variant<RequestBlock*, HostAdapterInquiryBlock*>;

  template <typename Block>
  uint8_t Enqueue(Block* block) {
    block->SetStatus(srb::kPending);
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(block);
      if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
    return srb::kPending;
  }

  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = queue_.front();
        queue_.pop_front();
      }
      if (delay_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_));
      std::visit(
          [this](auto* block) {
            const uint8_t status = detail::CompleteBlock(table_, *block);
            // An abort leaves the status pending; writing 0 again would change nothing.
            if (status != srb::kPending) block->SetStatus(status);
          },
          job);
    }
  }

  const DeviceTable& table_;
  const unsigned delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Transport> MakeAspiTransport(const DeviceTable& table, unsigned delayMicroseconds) {
  return std::make_unique<AspiTransport>(table, delayMicroseconds);
}

}  // namespace imgmgr
