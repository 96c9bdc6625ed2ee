#pragma once
// Finding the machine's SCSI devices and numbering them as ASPI would: host adapters,
// targets and LUNs, read from sysfs. Every device gets one entry in the table; its node is
// opened when a command needs it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scsi/transport.h"

namespace imgmgr {

struct DiscoveryOptions {
  std::string sysfsRoot = "/sys";
  std::string devRoot = "/dev";
  // Opens a device node; nullptr with a reason in `error` when it cannot be opened at all.
  // Defaults to the SG_IO pass-through device.
  std::function<std::shared_ptr<ScsiDevice>(const std::string& path, std::string& error)> open;
  // Nodes the user named: a device is reached through such a node (its disk node, say)
  // rather than through the node discovery would choose.
  std::vector<std::string> preferredNodes;
};

// Files every SCSI device found under the options' sysfs root into `table`:
// - each /sys/class/scsi_generic/sgN, opened as <dev>/sgN, and each /sys/block/sdX whose
//   address has no sg node that could be opened, as <dev>/sdX; a preferred node is tried
//   first for its address;
// - the hosts with at least one opened device become adapters 0, 1, ... in ascending host
//   order; their channel-0 devices are filed under (adapter, target, LUN);
// - each distinct pair of host and channel other than 0 becomes an adapter of its own,
//   numbered after all hosts, in ascending order;
// - adapters beyond 32, targets beyond 127 and LUNs beyond 7 are left out.
// An adapter is named after its host's driver (proc_name), cut to 16 bytes.
// The reasons why devices were left out (nodes that could not be opened, addresses out of
// range) are appended to `problems`.
// Returns 0x100 + the table's adapter count when there is at least one adapter, else 1.
int DiscoverDevices(DeviceTable& table, const DiscoveryOptions& options, std::vector<std::string>& problems);

// "H:C:T:L" of a node's sysfs device directory (its scsi_device entry, else the name of the
// directory its link points to); empty when it is not a SCSI device.
std::string ScsiAddressOfDevice(const std::string& deviceDir);

}  // namespace imgmgr
