#pragma once
// Each imgmgr command registers itself on the application and returns the action that runs it.
#include <functional>

#include "cli/cli_common.h"

namespace imgmgr::cli {

using Action = std::function<int()>;

void RegisterDevicesCommand(CLI::App& app, CommonOptions& options, Action& action);
void RegisterDiskCommands(CLI::App& app, CommonOptions& options, Action& action);
void RegisterTransferCommands(CLI::App& app, CommonOptions& options, Action& action);
void RegisterProbeCommand(CLI::App& app, Action& action);

}  // namespace imgmgr::cli
