#pragma once
// Each imgmgr command registers itself on the application and returns the action that runs it.
#include <functional>
#include <string>

#include "cli/cli_common.h"

namespace imgmgr::cli {

using Action = std::function<int()>;

void RegisterDevicesCommand(CLI::App& app, CommonOptions& options, Action& action);
void RegisterDiskCommands(CLI::App& app, CommonOptions& options, Action& action);
void RegisterTransferCommands(CLI::App& app, CommonOptions& options, Action& action);
// Runs the load jobs of a CSV file (imgmgr load --batch).
int RunBatchLoad(const CommonOptions& options, const std::string& jobsFile, bool verify);
void RegisterVerifyCommand(CLI::App& app, CommonOptions& options, Action& action);
void RegisterBackupCommands(CLI::App& app, CommonOptions& options, Action& action);
void RegisterProbeCommand(CLI::App& app, Action& action);

}  // namespace imgmgr::cli
