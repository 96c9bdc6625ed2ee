/*
 * Numbers host adapters in the order they are added and keeps a flat list of devices attached at
 * adapter, target and LUN addresses. Attach accepts only an adapter already added and an address
 * in range, and lookups scan the list linearly. Clear drops the names and the table's shares of
 * the devices together.
 */
#include <utility>

#include "scsi/transport.h"

namespace imgmgr {

namespace {
bool AddressInRange(int adapter, int target, int lun) {
  return adapter >= 0 && adapter < srb::kMaxAdapters && target >= 0 && target < srb::kMaxTargets && lun >= 0 &&
         lun < srb::kMaxLuns;
}
}  // namespace

int DeviceTable::AddAdapter(std::string name) {
  if (AdapterCount() >= srb::kMaxAdapters) return -1;
  adapters_.push_back(std::move(name));
  return AdapterCount() - 1;
}

bool DeviceTable::Attach(int adapter, int target, int lun, std::shared_ptr<ScsiDevice> device) {
  if (!device || !AddressInRange(adapter, target, lun) || adapter >= AdapterCount()) return false;
  // An address that is already taken is refused, and the device first attached there stays.
  if (Find(adapter, target, lun) != nullptr) return false;
  slots_.push_back({adapter, target, lun, std::move(device)});
  return true;
}

ScsiDevice* DeviceTable::Find(int adapter, int target, int lun) const {
  if (!AddressInRange(adapter, target, lun)) return nullptr;
  for (const Slot& slot : slots_) {
    if (slot.adapter == adapter && slot.target == target && slot.lun == lun) return slot.device.get();
  }
  return nullptr;
}

std::string DeviceTable::AdapterName(int adapter) const {
  if (adapter < 0 || adapter >= AdapterCount()) return {};
  return adapters_[static_cast<size_t>(adapter)];
}

std::optional<DeviceTable::Address> DeviceTable::FindLocation(const std::string& location) const {
  for (const Slot& slot : slots_) {
    // Returns the first device in attach order whose location matches exactly.
    if (slot.device->Location() == location) return Address{slot.adapter, slot.target, slot.lun};
  }
  return std::nullopt;
}

void DeviceTable::Clear() {
  adapters_.clear();
  slots_.clear();
}

}  // namespace imgmgr
