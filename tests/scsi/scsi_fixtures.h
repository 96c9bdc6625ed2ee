#pragma once
// Devices and a SCSI layer set-up shared by the SCSI tests.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "scsi/device.h"
#include "scsi/scsi_layer.h"
#include "scsi/transport.h"

namespace imgmgr::testing {

// A device that answers every command with a fixed reply, fills data-in buffers with a
// fixed pattern and remembers what it was asked. With `gated` it holds each command
// until Release(), so a test can look at a block while its command is in flight.
class FakeDevice : public ScsiDevice {
 public:
  struct Call {
    std::vector<uint8_t> cdb;
    DataDirection direction;
    uint32_t length;
  };

  DeviceReply reply;
  std::vector<uint8_t> dataIn;  // copied into data-in buffers, as far as it fits
  bool gated = false;

  DeviceReply Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                      uint32_t length) override {
    std::unique_lock lock(mutex_);
    calls_.push_back({std::vector<uint8_t>(cdb.begin(), cdb.end()), direction, length});
    if (gated) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      released_ = false;
      entered_ = false;
    }
    if (direction == DataDirection::In && data != nullptr) {
      for (uint32_t i = 0; i < length && i < dataIn.size(); ++i) data[i] = dataIn[i];
    }
    return reply;
  }
  std::string Location() const override { return "fake"; }
  void CloseReadOnlyHandle() override {
    std::lock_guard lock(mutex_);
    ++closes_;
    callsAtLastClose_ = calls_.size();
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int Closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  // Commands sent after the handle was last closed.
  size_t CallsSinceClose() const {
    std::lock_guard lock(mutex_);
    return calls_.size() - callsAtLastClose_;
  }
  void WaitUntilEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  int closes_ = 0;
  size_t callsAtLastClose_ = 0;
  bool entered_ = false;
  bool released_ = false;
};

enum class TransportKind { PassThrough, Aspi };

inline const char* TransportName(TransportKind kind) {
  return kind == TransportKind::PassThrough ? "PassThrough" : "Aspi";
}

// Owns a device table and a transport and makes it the active one for its lifetime.
class ScsiLayerUnderTest {
 public:
  explicit ScsiLayerUnderTest(TransportKind kind = TransportKind::PassThrough) : kind_(kind) {}
  ~ScsiLayerUnderTest() { Stop(); }

  DeviceTable table;

  void Start() {
    transport_ = kind_ == TransportKind::PassThrough ? MakePassThroughTransport(table) : MakeAspiTransport(table);
    SetActiveTransport(transport_.get());
  }
  void Stop() {
    SetActiveTransport(nullptr);
    transport_.reset();
  }
  Transport& transport() { return *transport_; }

 private:
  TransportKind kind_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace imgmgr::testing
