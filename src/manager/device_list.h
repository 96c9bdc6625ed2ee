#pragma once
// The device listing of the main window: the copier disks on one host adapter, each with
// the caption of its button and the description its hint shows.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace imgmgr {

struct ListedDevice {
  uint8_t adapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  std::string caption;      // device-type name ("Hard Disk")
  std::string description;  // the button's hint
};

// "%.1fGB" of size/1024 from 1024 MB up, "%dMB" (cut) below, message 147 "Unknown" for 0.
std::string CapacityText(double sizeMb);

struct DeviceFacts {
  int adapter = 0, target = 0, lun = 0;
  std::string vendor, product, revision;
  double sizeMb = 0;
  int modelCode = 0;
  std::string modelName;
};

// The hint: address line, vendor/product/revision line, capacity line and, for a known
// bridge model, the model line.
std::string DescribeDevice(const DeviceFacts& facts);

// Whether the disk at an address carries a copier layout.
using DiskRecogniser = std::function<bool(uint8_t adapter, uint8_t target, uint8_t lun)>;

// Walks targets 0..127 and LUNs 0..7 of one adapter, every LUN of a target even when a
// lower one does not answer (a bridge may carry its disk at LUN 1 alone); every
// direct-access disk that `recognise` accepts is listed. Addresses without a device are
// skipped without sending anything; each device asked has its read-only handle closed
// afterwards, so that the listing leaves no device held open.
std::vector<ListedDevice> ListDevices(int adapter, const DiskRecogniser& recognise);

}  // namespace imgmgr
