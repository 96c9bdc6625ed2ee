// imgmgr load and export: the Image Manager's load and export commands on a row of the list,
// with the file given on the command line instead of a file dialog, and Ctrl-C for Abort.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/open_catalogue.h"
#include "cli/terminal_ui.h"
#include "copier/copier_disk.h"
#include "manager/staged_output.h"
#include "manager/transfer_progress.h"
#include "transfer/transfer.h"

namespace imgmgr::cli {
namespace {

// One file format the transfer commands know: its name for --format, the extension that
// chooses it when --format is not given, and the image an export needs.
struct TransferFormat {
  const char* name;
  const char* extension;
  ImageFormat format;
  const char* imageName;  // what the list calls that image
};

const TransferFormat kFormats[] = {
    {"rur", ".rur", ImageFormat::Rur, "CD image"},
    {"iso", ".iso", ImageFormat::Iso, "ISO image"},
    {"dvm", ".dvm", ImageFormat::Dvm, "DVD image"},
    {"cue", ".cue", ImageFormat::Cue, "CD image"},
    {"toc", ".toc", ImageFormat::Toc, "CD image"},
};

struct TransferOptions {
  int partition = 0;
  std::string file;
  std::string format;
  bool verify = false;
};

const TransferFormat* ChooseFormat(const TransferOptions& o) {
  std::string wanted = o.format;
  if (wanted.empty()) {
    wanted = std::filesystem::path(o.file).extension().string();
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const TransferFormat& f : kFormats) {
      if (wanted == f.extension) return &f;
    }
    PrintError("cannot tell the format of '" + o.file + "' from its extension; give --format");
    return nullptr;
  }
  for (const TransferFormat& f : kFormats) {
    if (wanted == f.name) return &f;
  }
  PrintError("unknown format '" + wanted + "'");
  return nullptr;
}

// Ctrl-C is the Abort button. On a terminal it asks as the button does; with --yes, with
// nobody to ask, or on SIGTERM, it aborts at once. Either way the transfer stops at its next piece.
void WireAbortAndTimer(TerminalUi& ui, bool assumeYes) {
  InstallInterruptHandler();
  const bool ask = !assumeYes && isatty(STDIN_FILENO) == 1;
  ui.SetAbortHandler([ask] {
    if (ask && !TerminationRequested()) {
      BTN_AbortClick();
    } else {
      AbortRequested = true;
    }
  });
  ui.SetTimerHandler([] { Progress().TimerTick(); });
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

int RunTransfer(const CommonOptions& options, const TransferOptions& o, bool load) {
  const TransferFormat* format = ChooseFormat(o);
  if (format == nullptr) return kExitUsage;
  TerminalUi ui(options.yes);
  ui.SetVerify(o.verify);
  if (const int status = OpenCatalogue(options, load ? DiskLockMode::Exclusive : DiskLockMode::Shared);
      status != kExitOk) {
    return status;
  }
  Catalogue& catalogue = ThePartitionCatalogue();
  PartitionRow* row = SelectPartition(catalogue, o.partition);
  if (row == nullptr) return kExitFailed;
  // The window hides its .DVM buttons on disks whose partitions are CD sized.
  if (format->format == ImageFormat::Dvm && !catalogue.DvmCommandsShown()) {
    PrintError("this disk's partitions are for CD images (" + catalogue.Label().text +
               "); the Image Manager offers no .DVM commands on it");
    return kExitFailed;
  }

  std::error_code ec;
  const std::string file = std::filesystem::absolute(o.file, ec).string();
  if (!load) {
    // The window offers an export only for a row that holds an image of its kind.
    if (row->kind != KindOf(format->format)) {
      PrintError("partition " + std::to_string(o.partition) + " holds no " + format->imageName +
                 ", which 'export --format " + format->name + "' needs (see 'imgmgr list')");
      return kExitFailed;
    }
    // A device, or the disk being read, is refused before any question about replacing it.
    if (const std::string refusal = OutputRefusal(file, DiskLocationAt(catalogue.Disk().Address())); !refusal.empty()) {
      PrintError(refusal);
      return kExitFailed;
    }
    // What the save dialog asks before it lets an existing file be replaced.
    if (std::filesystem::exists(file, ec) && !ConfirmReplaceFile(ui, file)) {
      return kExitDeclined;
    }
  }
  WireAbortAndTimer(ui, options.yes);
  TransferRequest request;
  request.row = catalogue.SelectedIndex();
  request.file = file;
  request.format = format->format;
  const bool verify = o.verify;
  request.options.verify = [verify] { return verify; };
  bool interrupted = false;
  request.options.abortedAfterCommit = [&interrupted] { interrupted = true; };
  const TransferOutcome outcome = load ? LoadImage(TheCopierDisk(), catalogue, request, Progress())
                                       : ExportImage(TheCopierDisk(), catalogue, request, Progress());
  // A Ctrl-C that came once the data was complete (while the list was read again, or
  // before the program could serve it) cannot undo the transfer, but it still ends the
  // command as an abort does.
  if (outcome == TransferOutcome::Success && (TakeInterrupt() || interrupted)) {
    PrintError(std::string("interrupted after the ") +
               (load ? "load had completed: partition " : "export had completed: partition ") +
               std::to_string(o.partition) + (load ? " holds the new image" : "'s image is in the file"));
    return kExitAborted;
  }
  if (outcome == TransferOutcome::Failed) {
    PrintError(load ? "the load into partition " + std::to_string(o.partition) + " did not complete"
                    : "the export of partition " + std::to_string(o.partition) + " did not complete; no file was left");
  }
  return ExitStatusOf(outcome);
}

void AddTransferArguments(CLI::App* command, TransferOptions& o, const char* fileHelp,
                          const std::vector<std::string>& formats) {
  command->add_option("PARTITION", o.partition, "Partition number (as in 'imgmgr list')")->required();
  command->add_option("FILE", o.file, fileHelp)->required();
  command->add_option("--format", o.format, "File format (default: from the file's extension)")
      ->check(CLI::IsMember(formats));
}

}  // namespace

void RegisterTransferCommands(CLI::App& app, CommonOptions& options, Action& action) {
  static TransferOptions loadOptions;
  CLI::App* load = app.add_subcommand(
      "load", "Load an image file (.rur, .iso, .dvm, or a CD image as a .cue sheet or cdrdao .toc file with the "
              "files it names) into a partition: shows its description, asks before replacing an image, shows "
              "progress; Ctrl-C aborts");
  AddTransferArguments(load, loadOptions, "Image file to load", {"rur", "iso", "dvm", "cue", "toc"});
  load->add_flag("--verify", loadOptions.verify, "Read every written piece back and compare it");
  AddDiskOptions(load, options);
  AddAnswerOptions(load, options);
  load->callback([&] { action = [&options] { return RunTransfer(options, loadOptions, true); }; });

  static TransferOptions exportOptions;
  CLI::App* exportCommand = app.add_subcommand(
      "export", "Export a partition's image to a file (.rur for CD images, or .cue with a .bin of raw sectors, or "
                "a cdrdao .toc with the .rur it reads; .iso for ISO images, .dvm for DVD images, split into "
                ".dvm.001, ... past 2 GiB); Ctrl-C aborts");
  AddTransferArguments(exportCommand, exportOptions, "File to write (asks before replacing one)",
                       {"rur", "iso", "dvm", "cue", "toc"});
  AddDiskOptions(exportCommand, options);
  AddAnswerOptions(exportCommand, options);
  exportCommand->callback([&] { action = [&options] { return RunTransfer(options, exportOptions, false); }; });
}

}  // namespace imgmgr::cli
