#pragma once
// What every imgmgr command shares: the disk choice, --json and --yes, and exit statuses.
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "manager/transfer_io.h"
#include "scsi/disk_commands.h"

namespace imgmgr::cli {

enum ExitStatus {
  kExitOk = 0,
  kExitFailed = 1,    // a failure the tool reported
  kExitUsage = 2,     // a usage error
  kExitAborted = 3,   // the user aborted a running job
  kExitDeclined = 4,  // the user answered No/Cancel to a question
};

struct CommonOptions {
  std::vector<std::string> disks;  // emulated disks backed by image files
  std::string device;              // a real device node (/dev/sgN, /dev/sdX)
  std::string address;             // ADAPTER:TARGET:LUN
  bool json = false;
  bool yes = false;
};

// The options accepted anywhere after the command name.
void AddDiskOptions(CLI::App* command, CommonOptions& options);
void AddAnswerOptions(CLI::App* command, CommonOptions& options);
void AddJsonOption(CLI::App* command, CommonOptions& options);

// Starts the SCSI layer for the devices the options name. Returns false with a reason.
bool StartScsiLayer(const CommonOptions& options, std::string& error);

// Starts the SCSI layer and resolves the one disk the command works on: the emulated disk
// of --disk, the node of --device, or --address. Nothing chosen: the first emulated disk,
// else an error. The layer stays started until the process ends.
std::optional<DeviceAddress> OpenChosenDisk(const CommonOptions& options, std::string& error);

// "A:T:L" with A 0..31, T 0..127, L 0..7.
std::optional<DeviceAddress> ParseAddress(const std::string& text);

void PrintError(const std::string& text);

// Why a text cannot be TITLE, Subtitle 1 or Subtitle 2 (the copier's display shows plain
// ASCII only), or empty when it can.
std::string TitleTextProblem(const std::string& text);

// The exit status a transfer's outcome gives.
int ExitStatusOf(TransferOutcome outcome);

}  // namespace imgmgr::cli
