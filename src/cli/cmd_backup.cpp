// imgmgr backup and restore: the whole copier disk to a sparse image file and back.
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "backup/backup.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/open_catalogue.h"
#include "cli/terminal_ui.h"
#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"

namespace imgmgr::cli {
namespace {

// Damage in the layout blocks carries PlannedRange::kLayout instead of a partition number, so it
// gets its own wording; any other value reads as "partition N", e.g. 3 gives "partition 3".
std::string OwnerText(int partition) {
  return partition == PlannedRange::kLayout ? std::string("layout blocks") : "partition " + std::to_string(partition);
}

// Formats part/whole as a percentage with one decimal. A zero whole gives "0.0" rather than
// dividing by zero. Example: part 1433600 of whole 2867200 gives "50.0".
std::string Percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f",
                whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// Writes the backup report either as one ordered JSON object, whose keys keep the order they are
// set in, or as human-readable lines.
void PrintBackup(const BackupReport& r, bool json) {
  if (json) {
    nlohmann::ordered_json out;
    out["outcome"] = OutcomeName(r.outcome);
    out["image"] = r.image;
    out["map"] = r.map;
    out["resumed"] = r.resumed;
    out["capacity_sectors"] = r.capacity;
    out["planned_sectors"] = r.plannedSectors;
    out["sectors_read"] = r.sectorsRead;
    out["sectors_checked"] = r.sectorsChecked;
    out["copied_sectors"] = r.copied;
    out["unreadable_sectors"] = r.unreadable;
    out["damage"] = nlohmann::ordered_json::array();
    for (const Damage& d : r.damage) {
      nlohmann::ordered_json entry;
      // Layout damage becomes JSON null, so a reader can tell it from a numbered partition.
      entry["partition"] =
          d.partition == PlannedRange::kLayout ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d.partition);
      entry["sectors"] = d.sectors;
      entry["stretches"] = nlohmann::ordered_json::array();
      // Each damaged stretch becomes an object holding its first LBA and its sector count.
      for (const auto& [first, count] : d.stretches) entry["stretches"].push_back({{"lba", first}, {"count", count}});
      out["damage"].push_back(entry);
    }
    out["notes"] = r.notes;
    // The "error" key appears only when the report carries an error.
    if (!r.error.empty()) out["error"] = r.error;
    PrintJson(out);
    return;
  }
  for (const std::string& note : r.notes) std::printf("note: %s\n", note.c_str());
  // Refused or declined before anything was read: the error says all there is.
  if ((r.outcome == TransferOutcome::Failed || r.outcome == TransferOutcome::Declined) && r.copied == 0 &&
      r.sectorsRead == 0) {
    return;
  }
  // The percentage is planned sectors over disk capacity, e.g. 1000 planned of 4000 gives "25.0
  // %".
  std::printf("%s %llu of the %llu sectors the copier needs (%s %% of the disk's %llu) into %s\n",
              r.resumed ? "Resumed: backed up" : "Backed up", static_cast<unsigned long long>(r.copied),
              static_cast<unsigned long long>(r.plannedSectors), Percent(r.plannedSectors, r.capacity).c_str(),
              static_cast<unsigned long long>(r.capacity), r.image.c_str());
  std::printf("Read %llu sectors from the disk in this run; map: %s\n", static_cast<unsigned long long>(r.sectorsRead),
              r.map.c_str());
  for (const Damage& d : r.damage) {
    std::string stretches;
    // Builds the LBA list: a single sector prints as "500", and a stretch of 3 starting at 500
    // prints as "500-502". The int64_t cast keeps first + count - 1 in signed 64-bit arithmetic.
    for (const auto& [first, count] : d.stretches) {
      if (!stretches.empty()) stretches += ", ";
      stretches += std::to_string(first);
      if (count > 1) stretches += "-" + std::to_string(first + static_cast<int64_t>(count) - 1);
    }
    std::printf("%s: %llu unreadable sectors not copied (LBA %s)\n", OwnerText(d.partition).c_str(),
                static_cast<unsigned long long>(d.sectors), stretches.c_str());
  }
}

// Backs up through the shared catalogue, which only reads the disk, so a shared lock is enough;
// other readers may keep using the disk.
int RunBackup(const CommonOptions& options, const std::string& destination) {
  TerminalUi ui(options.yes);
  if (const int status = OpenCatalogue(options, DiskLockMode::Shared); status != kExitOk) return status;
  std::error_code ec;
  // The error_code overload of std::filesystem::absolute does not throw; the report names this
  // absolute path in its output.
  const std::string image = std::filesystem::absolute(destination, ec).string();
  // Wired before BackupDisk starts, so that the copy runs with it in place.
  WireAbortAndTimer(ui, options.yes);
  const BackupReport report = BackupDisk(TheCopierDisk(), ThePartitionCatalogue(), image, Progress());
  // The report's own error is printed first; the JSON or text report follows it.
  if (!report.error.empty()) PrintError(report.error);
  PrintBackup(report, options.json);
  if (report.outcome == TransferOutcome::Aborted) {
    PrintError("the backup was aborted; run the same command again to resume it");
  }
  // A backup that finished but skipped unreadable sectors exits with kExitFailed.
  // ExitStatusOf(Success) alone would report it as fully successful.
  if (report.outcome == TransferOutcome::Success && report.unreadable > 0) {
    PrintError(std::to_string(report.unreadable) +
               " sectors could not be read; run the same command again to try them once more");
    return kExitFailed;
  }
  return ExitStatusOf(report.outcome);
}

// On failure, text mode prints nothing here: the errors RunRestore printed already say it. In
// JSON, mismatch_lba is null unless the read-back found a differing sector.
void PrintRestore(const RestoreReport& r, bool json) {
  if (json) {
    nlohmann::ordered_json out;
    out["outcome"] = OutcomeName(r.outcome);
    out["image"] = r.image;
    out["backup_capacity_sectors"] = r.backupCapacity;
    out["disk_capacity_sectors"] = r.diskCapacity;
    out["sectors_written"] = r.sectorsWritten;
    out["sectors_verified"] = r.sectorsVerified;
    out["unreadable_in_backup"] = r.unreadableInBackup;
    out["mismatch_lba"] = r.mismatch ? nlohmann::ordered_json(*r.mismatch) : nlohmann::ordered_json(nullptr);
    if (!r.error.empty()) out["error"] = r.error;
    PrintJson(out);
    return;
  }
  if (r.outcome != TransferOutcome::Success) return;
  std::printf("Restored %s: %llu sectors written and read back equal\n", r.image.c_str(),
              static_cast<unsigned long long>(r.sectorsVerified));
  if (r.unreadableInBackup > 0) {
    std::printf("%llu sectors the backup could not read were written as zeros\n",
                static_cast<unsigned long long>(r.unreadableInBackup));
  }
}

// The disk is resolved by address instead of opening the partition catalogue, because its whole
// content is about to be overwritten. The exclusive lock is held in lock until the function
// returns, which covers the write and the verify.
int RunRestore(const CommonOptions& options, const std::string& source) {
  TerminalUi ui(options.yes);
  std::string error;
  const auto address = OpenChosenDisk(options, error);
  if (!address) {
    PrintError(error);
    return kExitFailed;
  }
  // Nobody else may read or write the disk while it is replaced.
  const auto lock = LockDiskAt(*address, DiskLockMode::Exclusive, error);
  if (!lock) {
    PrintError(error);
    return kExitFailed;
  }
  std::error_code ec;
  const std::string image = std::filesystem::absolute(source, ec).string();
  WireAbortAndTimer(ui, options.yes);
  const RestoreReport report = RestoreDisk(*address, image, Progress());
  if (!report.error.empty()) PrintError(report.error);
  // After an abort, the disk is left holding a partial copy, so the message asks for a full
  // restore rather than a resume.
  if (report.outcome == TransferOutcome::Aborted) {
    PrintError("the restore was aborted; the disk holds part of the backup and needs a full restore");
  }
  PrintRestore(report, options.json);
  return ExitStatusOf(report.outcome);
}

}  // namespace

// destination and source are static, so they outlive this function. The parser writes into them
// and the stored action reads them after parsing. options and action are captured by reference and
// must outlive the parse and the run of the action.
void RegisterBackupCommands(CLI::App& app, CommonOptions& options, Action& action) {
  static std::string destination;
  CLI::App* backup = app.add_subcommand(
      "backup",
      "Back up the copier disk into a sparse image file that --disk opens as it is: the layout, and every image's "
      "header, data and title sector; free space stays holes. Unreadable sectors are retried, then skipped and "
      "listed in FILE.map; running the command again resumes, reading only what is missing. Ctrl-C stops");
  backup->add_option("FILE", destination, "Backup image file to write or resume")->required();
  AddDiskOptions(backup, options);
  AddAnswerOptions(backup, options);
  AddJsonOption(backup, options);
  // The callback only stores the work in action; the command runs later, when the caller invokes
  // action after CLI11 has finished parsing.
  backup->callback([&] { action = [&options] { return RunBackup(options, destination); }; });

  static std::string source;
  CLI::App* restore = app.add_subcommand(
      "restore",
      "Write a backup made by 'imgmgr backup' onto a disk at least as large (asks first; refuses a smaller disk or "
      "one in use), then read it back and compare. Ctrl-C stops");
  restore->add_option("FILE", source, "Backup image file (with its FILE.map)")->required();
  AddDiskOptions(restore, options);
  AddAnswerOptions(restore, options);
  AddJsonOption(restore, options);
  restore->callback([&] { action = [&options] { return RunRestore(options, source); }; });
}

}  // namespace imgmgr::cli
