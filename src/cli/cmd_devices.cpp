// imgmgr devices: the copier disks on every host adapter, as the main window lists them.
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/terminal_ui.h"
#include "copier/catalogue.h"
#include "manager/device_list.h"
#include "scsi/scsi_layer.h"

namespace imgmgr::cli {

// The stored action reads options by reference, so it sees the values parsed for this command. It
// takes no answer options, so --yes stays at its default here.
void RegisterDevicesCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* command = app.add_subcommand(
      "devices", "List the copier disks on every SCSI host adapter, with the description the main window shows");
  AddDiskOptions(command, options);
  AddJsonOption(command, options);
  command->callback([&options, &action] {
    action = [&options] {
      TerminalUi ui(options.yes);
      CommonOptions scan = options;
      std::string error;
      if (!StartScsiLayer(scan, error)) {
        PrintError(error);
        // Both returns are cast to int, so the lambda's deduced return type is int rather than the
        // enum.
        return static_cast<int>(kExitFailed);
      }
      const int adapters = HostAdapterCount();
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      // At most 32 adapters are scanned, the same 0..31 range ParseAddress accepts for an address.
      for (int adapter = 0; adapter < adapters && adapter < 32; ++adapter) {
        for (const ListedDevice& device : ListDevices(adapter, RecogniseDisk)) {
          // JSON entries are collected and printed once as an indented array after the scan; text
          // lines are printed as each disk is found.
          if (options.json) {
            list.push_back({{"address", std::to_string(device.adapter) + ":" + std::to_string(device.target) + ":" +
                                            std::to_string(device.lun)},
                            {"adapter", device.adapter},
                            {"adapterName", HostAdapterName(adapter)},
                            {"target", device.target},
                            {"lun", device.lun},
                            {"caption", device.caption},
                            {"description", device.description}});
          } else {
            std::printf("%d:%d:%d  %s (%s)\n%s\n\n", device.adapter, device.target, device.lun,
                        device.caption.c_str(), HostAdapterName(adapter).c_str(), device.description.c_str());
          }
        }
      }
      if (options.json) std::printf("%s\n", list.dump(2).c_str());
      return static_cast<int>(kExitOk);
    };
  });
}

}  // namespace imgmgr::cli
