#include "cli/cli_common.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "scsi/aspi.h"
#include "scsi/scsi_layer.h"

namespace imgmgr::cli {

void AddDiskOptions(CLI::App* command, CommonOptions& options) {
  // One file per --disk (repeated for several), so that positionals may follow it.
  command->add_option("--disk", options.disks, "Emulated SCSI disk backed by this image file (e.g. a dd copy)")
      ->type_name("FILE")
      ->allow_extra_args(false);
  command->add_option("--device", options.device, "Real SCSI device node, e.g. /dev/sg2")->type_name("PATH");
  command->add_option("--address", options.address, "Real SCSI device by ADAPTER:TARGET:LUN (see 'imgmgr devices')")
      ->type_name("A:T:L");
}

void AddAnswerOptions(CLI::App* command, CommonOptions& options) {
  command->add_flag("-y,--yes", options.yes, "Answer Yes/OK to every question");
}

void AddJsonOption(CLI::App* command, CommonOptions& options) {
  command->add_flag("--json", options.json, "Print JSON");
}

void PrintError(const std::string& text) { std::fprintf(stderr, "imgmgr: %s\n", text.c_str()); }

std::string TitleTextProblem(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80 || c < 0x20) return "TITLE, Subtitle 1 and Subtitle 2 take plain ASCII characters only: '" + text + "'";
  }
  return {};
}

int ExitStatusOf(TransferOutcome outcome) {
  switch (outcome) {
    case TransferOutcome::Success: return kExitOk;
    case TransferOutcome::Declined: return kExitDeclined;
    case TransferOutcome::Aborted: return kExitAborted;
    case TransferOutcome::Failed: break;
  }
  return kExitFailed;
}

std::optional<DeviceAddress> ParseAddress(const std::string& text) {
  int a = -1, t = -1, l = -1;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d%c", &a, &t, &l, &tail) != 3) return std::nullopt;
  if (a < 0 || a > 31 || t < 0 || t > 127 || l < 0 || l > 7) return std::nullopt;
  return DeviceAddress{static_cast<uint8_t>(a), static_cast<uint8_t>(t), static_cast<uint8_t>(l)};
}

bool StartScsiLayer(const CommonOptions& options, std::string& error) {
  ScsiLayerOptions layer;
  layer.emulatedDiskFiles = options.disks;
  // Real devices are only looked for when the user asks for one; an emulated disk alone
  // must not depend on what the machine has attached.
  layer.discoverRealDevices = !options.device.empty() || !options.address.empty() || options.disks.empty();
  // The node the user named is the one used, also where discovery would pick another node
  // of the same device.
  if (!options.device.empty()) {
    std::error_code ec;
    layer.preferredNodes = {options.device, std::filesystem::weakly_canonical(options.device, ec).string()};
  }
  if (const char* mode = std::getenv("IMGMGR_TRANSPORT"); mode && std::string(mode) == "aspi") {
    layer.mode = ScsiLayerOptions::Mode::Aspi;
  }
  SetScsiLayerOptions(layer);
  std::atexit([] { AspiStop(); });
  const int adapters = AspiStart();
  for (const auto& problem : ScsiStartProblems()) PrintError(problem);
  if (adapters <= 0) {
    error = "no SCSI host adapter or disk found";
    return false;
  }
  return true;
}

std::optional<DeviceAddress> OpenChosenDisk(const CommonOptions& options, std::string& error) {
  const int chosen = (options.disks.empty() ? 0 : 1) + (options.device.empty() ? 0 : 1) +
                     (options.address.empty() ? 0 : 1);
  if (chosen > 1 || options.disks.size() > 1) {
    error = "choose one disk: --disk FILE, --device PATH or --address A:T:L";
    return std::nullopt;
  }
  if (chosen == 0) {
    error = "no disk chosen: give --disk FILE, --device PATH or --address A:T:L";
    return std::nullopt;
  }
  std::optional<DeviceAddress> address;
  if (!options.address.empty()) {
    address = ParseAddress(options.address);
    if (!address) {
      error = "bad address '" + options.address + "': expected ADAPTER:TARGET:LUN (0..31:0..127:0..7)";
      return std::nullopt;
    }
  }
  if (!StartScsiLayer(options, error)) return std::nullopt;
  const DeviceTable& table = ScsiDeviceTable();
  if (!options.disks.empty()) {
    // The emulated disks form the last adapter.
    address = DeviceAddress{static_cast<uint8_t>(table.AdapterCount() - 1), 0, 0};
  } else if (!options.device.empty()) {
    std::error_code ec;
    const auto wanted = std::filesystem::weakly_canonical(options.device, ec);
    auto found = table.FindLocation(wanted.string());
    if (!found) found = table.FindLocation(options.device);
    if (!found) {
      error = "device " + options.device + " is not a SCSI device this tool can reach (see 'imgmgr devices')";
      return std::nullopt;
    }
    address = DeviceAddress{static_cast<uint8_t>(found->adapter), static_cast<uint8_t>(found->target),
                            static_cast<uint8_t>(found->lun)};
  } else if (!table.Find(address->adapter, address->target, address->lun)) {
    error = "no device at " + options.address + " (see 'imgmgr devices')";
    return std::nullopt;
  }
  // Every device was recognised through a read-only handle; this one is worked on. A disk
  // that can only be read is announced now, before a command tries to write to it.
  std::string notice;
  if (!OpenDiskForWriting(address->adapter, address->target, address->lun, notice) && !notice.empty()) {
    PrintError(notice);
  }
  return address;
}

}  // namespace imgmgr::cli
