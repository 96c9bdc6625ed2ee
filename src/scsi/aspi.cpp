#include "scsi/aspi.h"

#include <memory>
#include <utility>

#include "scsi/discovery.h"
#include "scsi/emulated_disk.h"
#include "scsi/scsi_layer.h"

namespace imgmgr {

namespace {

constexpr char kEmulatedAdapterName[] = "emulated";

ScsiLayerOptions g_options;
DeviceTable g_table;
std::unique_ptr<Transport> g_transport;
std::vector<std::string> g_problems;

// Emulated disks go on one adapter after the real ones, each at the target of its place in
// the list, so that a file that cannot be opened does not move the ones after it.
void FileEmulatedDisks() {
  const auto& files = g_options.emulatedDiskFiles;
  int adapter = -1;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i >= static_cast<size_t>(srb::kMaxTargets)) {
      g_problems.push_back("emulated disk " + files[i] + " left out: no more than 128 emulated disks");
      continue;
    }
    std::string error;
    std::unique_ptr<EmulatedDisk> disk = EmulatedDisk::OpenFile(files[i], error, {}, g_options.emulatedDisksReadOnly);
    if (!disk) {
      g_problems.push_back(error.empty() ? "cannot open emulated disk " + files[i] : error);
      continue;
    }
    disk->SetRecording(g_options.recordEmulatedCommands);
    if (adapter < 0) adapter = g_table.AddAdapter(kEmulatedAdapterName);
    if (adapter < 0) {
      g_problems.push_back("emulated disks left out: no more than 32 host adapters can be numbered");
      return;
    }
    g_table.Attach(adapter, static_cast<int>(i), 0, std::shared_ptr<ScsiDevice>(std::move(disk)));
  }
}

}  // namespace

void SetScsiLayerOptions(ScsiLayerOptions options) { g_options = std::move(options); }

DeviceTable& ScsiDeviceTable() { return g_table; }

const std::vector<std::string>& ScsiStartProblems() { return g_problems; }

int AspiStart() {
  AspiStop();
  g_problems.clear();
  if (g_options.discoverRealDevices) {
    DiscoveryOptions discovery;
    discovery.preferredNodes = g_options.preferredNodes;
    DiscoverDevices(g_table, discovery, g_problems);
  }
  FileEmulatedDisks();
  if (g_table.AdapterCount() == 0) return -1;

  g_transport = g_options.mode == ScsiLayerOptions::Mode::Aspi ? MakeAspiTransport(g_table)
                                                               : MakePassThroughTransport(g_table);
  SetActiveTransport(g_transport.get());
  return g_table.AdapterCount();
}

void AspiStop() {
  // No block may reach the table once its handles are gone: the transport goes first, and
  // the asynchronous one finishes what was queued when it is destroyed.
  SetActiveTransport(nullptr);
  g_transport.reset();
  g_table.Clear();
}

}  // namespace imgmgr
