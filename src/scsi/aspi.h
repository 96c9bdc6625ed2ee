#pragma once
// Starting and stopping the SCSI layer: the device table is filled (real devices found by
// discovery, emulated disks from image files) and a transport chosen.
#include <string>
#include <vector>

#include "scsi/transport.h"

namespace imgmgr {

struct ScsiLayerOptions {
  enum class Mode { PassThrough, Aspi };
  Mode mode = Mode::PassThrough;
  bool discoverRealDevices = true;
  // Device nodes the user named, to be used for their devices instead of the node
  // discovery would choose (e.g. a disk's sd node rather than its sg node).
  std::vector<std::string> preferredNodes;
  // Emulated disks, filed as targets 0, 1, ... (LUN 0) of one more adapter after the real ones.
  std::vector<std::string> emulatedDiskFiles;
  // Open them for reading only, whatever the rights: a look that must not be able to
  // change the disk (and, on a block device, must not make udev see a write).
  bool emulatedDisksReadOnly = false;
  // Keep every command the emulated disks receive (tests look at them); off in the tools,
  // where a long transfer would make the record grow without end.
  bool recordEmulatedCommands = false;
};

void SetScsiLayerOptions(ScsiLayerOptions options);

// Returns the number of host adapters (1..32), or -1 when there is no adapter.
int AspiStart();
void AspiStop();

// The process-wide device table (valid between AspiStart and AspiStop).
DeviceTable& ScsiDeviceTable();

// What went wrong during the last AspiStart without stopping it: device nodes that could
// not be opened (with what would grant access), emulated disk files that could not be
// opened, devices left out of the numbering. Empty when everything was filed.
const std::vector<std::string>& ScsiStartProblems();

}  // namespace imgmgr
