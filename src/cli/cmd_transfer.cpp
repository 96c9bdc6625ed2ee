// imgmgr load and export: the Image Manager's load and export commands on a row of the list,
// with the file given on the command line instead of a file dialog, and Ctrl-C for Abort.
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/open_catalogue.h"
#include "cli/terminal_ui.h"
#include "cli/transfer_formats.h"
#include "copier/copier_disk.h"
#include "manager/staged_output.h"
#include "manager/transfer_progress.h"
#include "transfer/checksum_file.h"
#include "transfer/transfer.h"

namespace imgmgr::cli {
namespace {

// Values parsed for one subcommand; load and export each keep their own static instance. partition
// stays -1 when PARTITION is not given, since the CLI check rejects negative numbers, and file
// stays empty without FILE; RunTransfer reads these two as "not given".
struct TransferOptions {
  int partition = -1;
  std::string file;
  std::string format;
  bool verify = false;
  bool checksumFile = false;
  std::string batch;  // load only: a jobs file
};

// The closing message without the checksum lines below it: the JSON gives them apart.
std::string WithoutChecksumLines(std::string message) {
  // Keeps only the text before the first newline, e.g. "Exported …\nSHA-256 …" becomes "Exported
  // …"; a message without a newline is returned whole.
  if (const size_t end = message.find('\n'); end != std::string::npos) message.resize(end);
  return message;
}

// Runs either direction, chosen by load, in a fixed order: argument checks, format choice,
// catalogue opening, partition selection, export-only checks, the transfer, the checksum file, the
// late-interrupt check, then JSON. Each early return skips everything after it, so nothing touches
// the disk before the arguments are settled.
int RunTransfer(const CommonOptions& options, const TransferOptions& o, bool load) {
  // --batch is registered only on load, so for export batch is always empty and this branch is
  // only reached by load.
  if (!o.batch.empty()) {
    if (o.partition >= 0 || !o.file.empty()) {
      PrintError("--batch takes its partitions and files from the jobs file; give no PARTITION or FILE");
      return kExitUsage;
    }
    return RunBatchLoad(options, o.batch, o.verify);
  }
  if (o.partition < 0 || o.file.empty()) {
    PrintError(std::string(load ? "load" : "export") + " needs PARTITION and FILE" + (load ? " (or --batch)" : ""));
    return kExitUsage;
  }
  std::string formatError;
  // The format comes from --format when given, else from FILE's extension; nullptr, with
  // formatError filled in, is a usage error.
  const TransferFormat* format = ChooseFormat(o.file, o.format, formatError);
  if (format == nullptr) {
    PrintError(formatError);
    return kExitUsage;
  }
  TerminalUi ui(options.yes);
  ui.SetVerify(o.verify);
  ui.SetJson(options.json);
  // A load writes the disk, so it takes the lock exclusively; an export only reads and shares it.
  if (const int status = OpenCatalogue(options, load ? DiskLockMode::Exclusive : DiskLockMode::Shared);
      status != kExitOk) {
    return status;
  }
  Catalogue& catalogue = ThePartitionCatalogue();
  PartitionRow* row = SelectPartition(catalogue, o.partition);
  // A null row ends the command with kExitFailed without printing anything here.
  if (row == nullptr) return kExitFailed;
  // A non-empty refusal means this format cannot be used with the opened catalogue's disk.
  if (const std::string refusal = FormatRefusal(*format, catalogue); !refusal.empty()) {
    PrintError(refusal);
    return kExitFailed;
  }

  std::error_code ec;
  // One absolute path is used for the checks, the request, the checksum file and the JSON, so all
  // of them name the same file.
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
    if (std::filesystem::exists(file, ec) && !AgreesToReplace(file)) {
      return kExitDeclined;
    }
  }
  // Wired only after all checks pass, so Ctrl-C during the transfer turns into Abort.
  WireAbortAndTimer(ui, options.yes);
  TransferRequest request;
  request.row = catalogue.SelectedIndex();
  request.file = file;
  request.format = format->format;
  const bool verify = o.verify;
  // The flag is copied into the lambda, so the callback does not depend on o. For export it is
  // always false, since --verify is registered only on load.
  request.options.verify = [verify] { return verify; };
  bool interrupted = false;
  // Records a Ctrl-C that came after the data was committed; it is looked at only when the outcome
  // is Success.
  request.options.abortedAfterCommit = [&interrupted] { interrupted = true; };
  std::vector<FileChecksum> checksums;
  // The transfer hands over the digests through this callback; they feed both the checksum file
  // and the JSON.
  request.options.checksums = [&checksums](const std::vector<FileChecksum>& c) { checksums = c; };
  TransferOutcome outcome = load ? LoadImage(TheCopierDisk(), catalogue, request, Progress())
                                 : ExportImage(TheCopierDisk(), catalogue, request, Progress());
  std::string checksumFile;
  // The checksum file is written only after a successful transfer. If writing it fails, the
  // outcome becomes Failed even though the image was transferred, and checksumFile stays empty.
  if (outcome == TransferOutcome::Success && o.checksumFile) {
    if (const std::string problem = WriteChecksumFile(file, checksums, DiskLocationAt(catalogue.Disk().Address()));
        problem.empty()) {
      checksumFile = ChecksumFileName(file);
    } else {
      PrintError(problem);
      outcome = TransferOutcome::Failed;
    }
  }
  // A Ctrl-C that came once the data was complete (while the list was read again, or
  // before the program could serve it) cannot undo the transfer, but it still ends the
  // command as an abort does.
  if (outcome == TransferOutcome::Success && (TakeInterrupt() || interrupted)) {
    PrintError(std::string("interrupted after the ") +
               (load ? "load had completed: partition " : "export had completed: partition ") +
               std::to_string(o.partition) + (load ? " holds the new image" : "'s image is in the file"));
    return kExitAborted;
  }
  // Only a failure that left neither a checksum file nor digests gets this generic line. A failed
  // checksum-file write (digests present) already printed its own problem, so it skips this.
  if (outcome == TransferOutcome::Failed && checksumFile.empty() && checksums.empty()) {
    PrintError(load ? "the load into partition " + std::to_string(o.partition) + " did not complete"
                    : "the export of partition " + std::to_string(o.partition) + " did not complete; no file was left");
  }
  if (options.json) {
    // The message is the last completion text, cut at its checksum lines, or null when no
    // completion was reported.
    nlohmann::ordered_json out = {{"command", load ? "load" : "export"},
                                  {"outcome", OutcomeName(outcome)},
                                  {"partition", o.partition},
                                  {"file", file},
                                  {"format", format->name},
                                  {"message", ui.Completions().empty()
                                                  ? nlohmann::ordered_json(nullptr)
                                                  : nlohmann::ordered_json(WithoutChecksumLines(ui.Completions().back()))}};
    AddChecksumsJson(out, checksums);
    out["checksum_file"] = NullIfEmpty(checksumFile);
    // Read from the catalogue after the transfer, so a load reports the partition's new image;
    // null when the partition holds none.
    out["image"] = PartitionImageJson(catalogue, o.partition);
    PrintJson(out);
  }
  return ExitStatusOf(outcome);
}

// The arguments load and export share. FILE is not required, so load --batch can go without it;
// RunTransfer checks for it instead.
void AddTransferArguments(CLI::App* command, TransferOptions& o, const char* fileHelp) {
  command->add_option("PARTITION", o.partition, "Partition number (as in 'imgmgr list')")
      ->check(CLI::NonNegativeNumber);
  command->add_option("FILE", o.file, fileHelp);
  command->add_option("--format", o.format, "File format (default: from the file's extension)")
      ->check(CLI::IsMember(FormatNames()));
}

}  // namespace

// The option structs are static because the callbacks keep references to them until the chosen
// action runs after parsing. Each callback only stores the action; nothing runs during parsing.
void RegisterTransferCommands(CLI::App& app, CommonOptions& options, Action& action) {
  static TransferOptions loadOptions;
  CLI::App* load = app.add_subcommand(
      "load", "Load an image file (.rur, .iso, .dvm, or a CD image as a .cue sheet or cdrdao .toc file with the "
              "files it names) into a partition: shows its description, asks before replacing an image, shows "
              "progress; Ctrl-C aborts");
  AddTransferArguments(load, loadOptions, "Image file to load");
  load->add_flag("--verify", loadOptions.verify, "Read every written piece back and compare it");
  load->add_flag("--checksum-file", loadOptions.checksumFile,
                 "Write the SHA-256 of the files read (taken as they stream) to FILE.sha256 beside the image, as "
                 "sha256sum -c checks it");
  load->add_option("--batch", loadOptions.batch,
                   "Load the jobs of a CSV file in turn (columns: partition or next-free, file, title, subtitle 1, "
                   "subtitle 2, comment; files named without a folder lie beside the jobs file), going on after a "
                   "failed job; prints a summary and exits with the worst job's status")
      ->type_name("JOBS.csv");
  AddDiskOptions(load, options);
  AddAnswerOptions(load, options);
  AddJsonOption(load, options);
  // The stored action runs RunTransfer with load set to true, reading the options as parsing left
  // them.
  load->callback([&] { action = [&options] { return RunTransfer(options, loadOptions, true); }; });

  static TransferOptions exportOptions;
  CLI::App* exportCommand = app.add_subcommand(
      "export", "Export a partition's image to a file (.rur for CD images, or .cue with a .bin of raw sectors, or "
                "a cdrdao .toc with the .rur it reads; .iso for ISO images, .dvm for DVD images, split into "
                ".dvm.001, ... past 2 GiB); Ctrl-C aborts");
  AddTransferArguments(exportCommand, exportOptions, "File to write (asks before replacing one)");
  exportCommand->add_flag("--checksum-file", exportOptions.checksumFile,
                          "Write the SHA-256 of the files written to FILE.sha256 beside them, as sha256sum -c checks "
                          "it");
  AddDiskOptions(exportCommand, options);
  AddAnswerOptions(exportCommand, options);
  AddJsonOption(exportCommand, options);
  exportCommand->callback([&] { action = [&options] { return RunTransfer(options, exportOptions, false); }; });
}

}  // namespace imgmgr::cli
