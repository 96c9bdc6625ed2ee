// imgmgr probe: whether a disk node carries a copier layout, for the udev rule that hands
// such a disk to the logged-in user. It only reads, through a read-only handle, so that
// looking at a disk can neither change it nor make udev see a write.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/commands.h"
#include "cli/terminal_ui.h"
#include "copier/catalogue.h"
#include "scsi/aspi.h"
#include "scsi/scsi_layer.h"
#include "scsi/transport.h"

namespace imgmgr::cli {
namespace {

struct ProbeOptions {
  std::string node;
  bool quiet = false;
};

// The disk node to read for `node`: a block device or an image file as it is; a SCSI
// generic node (/dev/sgN) through the block device the kernel attached to the same SCSI
// device, found in sysfs. Empty when there is none.
std::string DiskToRead(const std::string& node, std::string& error) {
  struct stat info {};
  if (::stat(node.c_str(), &info) != 0) {
    error = "cannot look at " + node + ": " + std::generic_category().message(errno);
    return {};
  }
  if (S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)) return node;
  if (!S_ISCHR(info.st_mode)) {
    error = node + " is not a disk";
    return {};
  }
  const std::filesystem::path blocks = "/sys/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
                                       std::to_string(minor(info.st_rdev)) + "/device/block";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(blocks, ec)) {
    return "/dev/" + entry.path().filename().string();
  }
  error = node + " is not attached to a disk";
  return {};
}

int RunProbe(const ProbeOptions& o) {
  TerminalUi ui(false);
  std::string error;
  const std::string disk = DiskToRead(o.node, error);
  bool copierDisk = false;
  if (!disk.empty()) {
    ScsiLayerOptions layer;
    layer.discoverRealDevices = false;
    layer.emulatedDiskFiles = {disk};
    layer.emulatedDisksReadOnly = true;
    SetScsiLayerOptions(layer);
    if (AspiStart() > 0 && ScsiDeviceTable().Find(ScsiDeviceTable().AdapterCount() - 1, 0, 0)) {
      copierDisk = RecogniseDisk(static_cast<uint8_t>(ScsiDeviceTable().AdapterCount() - 1), 0, 0);
    } else {
      for (const auto& problem : ScsiStartProblems()) error = problem;
    }
    AspiStop();
  }
  if (!o.quiet) {
    if (!error.empty()) PrintError(error);
    std::printf("%s: %s\n", o.node.c_str(), copierDisk ? "copier disk" : "not a copier disk");
  }
  return copierDisk ? kExitOk : kExitFailed;
}

}  // namespace

void RegisterProbeCommand(CLI::App& app, Action& action) {
  static ProbeOptions options;
  CLI::App* command = app.add_subcommand(
      "probe",
      "Tell whether a disk node (or image file) carries a copier layout, reading it only: exit status 0 when it "
      "does, 1 when it does not or cannot be read. The udev rule uses it to give the logged-in user access to "
      "copier disks");
  command->add_option("NODE", options.node, "Disk node (/dev/sdX, /dev/sgN) or disk image file")->required();
  command->add_flag("-q,--quiet", options.quiet, "Print nothing; the exit status tells");
  command->callback([&action] { action = [] { return RunProbe(options); }; });
}

}  // namespace imgmgr::cli
