// imgmgr verify: a partition's image compared, without writing, with an image file or with
// SHA-256 digests (given, or from a sha256sum manifest), as an export would write it.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/open_catalogue.h"
#include "cli/terminal_ui.h"
#include "copier/copier_disk.h"
#include "manager/transfer_progress.h"
#include "transfer/checksum_file.h"
#include "transfer/verify.h"

namespace imgmgr::cli {
namespace {

// target holds either an image file or a manifest; RunVerify decides which. partition -1 means
// PARTITION was not given.
struct VerifyOptions {
  int partition = -1;
  std::string target;  // FILE or MANIFEST
  std::string sha256;
  std::string format;
};

// Maps a --format value to its image format. The CLI check admits only these three names, and the
// function is called only when --format was given.
std::optional<ImageFormat> NamedFormat(const std::string& name) {
  if (name == "rur") return ImageFormat::Rur;
  if (name == "iso") return ImageFormat::Iso;
  if (name == "dvm") return ImageFormat::Dvm;
  return std::nullopt;
}

const char* FormatName(ImageFormat format) { return DefaultExtensionOf(format) + 2; }

// True only for files whose extension names rur, iso or dvm. A name of another known format, such
// as a sheet, is false, and so is a name with no known extension.
bool IsImageFile(const std::string& name) {
  const std::optional<ImageFormat> format = FormatOfFile(name);
  return format && (*format == ImageFormat::Rur || *format == ImageFormat::Iso || *format == ImageFormat::Dvm);
}

// null when nothing differs. track, sector and track_sector are reported only when track is
// positive; otherwise they are null, and only offset and the flags carry the place.
nlohmann::ordered_json DifferenceJson(const std::optional<VerifyDifference>& d) {
  if (!d) return nullptr;
  const auto orNull = [](int64_t value, bool known) {
    return known ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
  };
  return {{"offset", d->offset},
          {"in_header", d->header},
          {"track", orNull(d->track, d->track > 0)},
          {"sector", orNull(d->sector, d->track > 0)},
          {"track_sector", orNull(d->trackSector, d->track > 0)},
          {"file_ends", d->fileEnds},
          {"file_longer", d->fileLonger}};
}

// Checks the arguments before opening the disk. Then it picks the format, builds one of three
// requests (manifest entries, a single given digest, or an image file) and maps the result to an
// exit status.
int RunVerify(const CommonOptions& options, const VerifyOptions& o) {
  if (o.partition < 0) {
    PrintError("verify needs PARTITION, and FILE, MANIFEST or --sha256 HEX");
    return kExitUsage;
  }
  // Exactly one comparison source is allowed: both empty and both given are equal in emptiness and
  // are refused alike.
  if (o.target.empty() == o.sha256.empty()) {
    PrintError("verify compares with one of FILE, MANIFEST or --sha256 HEX");
    return kExitUsage;
  }
  if (!o.sha256.empty() && !IsSha256Hex(o.sha256)) {
    PrintError("--sha256 takes the 64 hex digits of a SHA-256 digest");
    return kExitUsage;
  }
  std::optional<ImageFormat> format;
  if (!o.format.empty()) format = NamedFormat(o.format);
  std::error_code ec;
  const std::string target = o.target.empty() ? std::string() : std::filesystem::absolute(o.target, ec).string();
  // A known extension that is not an image format, e.g. a sheet, is refused. A name with no known
  // extension passes on and is tried as a manifest.
  if (!target.empty() && FormatOfFile(target) && !IsImageFile(target)) {
    PrintError(
        "verify compares .rur, .iso and .dvm files; export the image as a .rur to compare it with a sheet's files");
    return kExitUsage;
  }
  // A file of an image format is compared byte for byte; anything else is read as a manifest.
  bool manifest = !target.empty() && !IsImageFile(target);
  ManifestReading reading;
  if (manifest) {
    reading = ReadManifest(target);
    if (!reading.problem.empty()) {
      // An unreadable manifest is a usage error unless --format was given; then the file is
      // compared byte for byte as an image of that format.
      if (!format) {
        PrintError("'" + target + "' is no .rur, .iso or .dvm file, and no checksum manifest: " + reading.problem);
        return kExitUsage;
      }
      manifest = false;  // --format names the file's format
    }
  }

  TerminalUi ui(options.yes);
  ui.SetJson(options.json);
  if (const int status = OpenCatalogue(options, DiskLockMode::Shared); status != kExitOk) return status;
  Catalogue& catalogue = ThePartitionCatalogue();
  PartitionRow* row = SelectPartition(catalogue, o.partition);
  if (row == nullptr) return kExitFailed;
  if (row->kind == ImageKind::NoImage) {
    PrintError("partition " + std::to_string(o.partition) + " holds no image");
    return kExitFailed;
  }
  // Precedence: --format, then the file's extension (image comparison only), then the format
  // VerifyFormatOf gives for the row's kind. Manifests and --sha256 therefore follow the row's
  // kind unless --format says otherwise.
  if (!format && !target.empty() && !manifest) format = FormatOfFile(target);
  if (!format) format = VerifyFormatOf(row->kind);
  // The chosen format must carry the row's kind, e.g. --format dvm on a partition holding a CD
  // image is refused.
  if (KindOf(*format) != row->kind) {
    PrintError("partition " + std::to_string(o.partition) + " holds no image of the kind a ." + FormatName(*format) +
               " file carries (see 'imgmgr list')");
    return kExitFailed;
  }

  VerifyRequest request;
  request.row = catalogue.SelectedIndex();
  request.format = *format;
  if (manifest) {
    std::string problem;
    // Only the manifest lines that fit this image and format are kept; an empty result means none
    // fitted, and problem says why.
    request.expected = ManifestEntriesFor(reading.lines, target, *format, row->title, problem);
    if (request.expected.empty()) {
      PrintError(problem);
      return kExitFailed;
    }
    request.shownName = target;
  } else if (!o.sha256.empty()) {
    std::string hex = o.sha256;
    // The digest is lowercased before use, so upper-case hex is compared the same as lower-case.
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A single expected digest with an empty file name.
    request.expected = {{std::string(), hex}};
  } else {
    request.file = target;
  }

  WireAbortAndTimer(ui, options.yes);
  const VerifyResult result = VerifyImage(TheCopierDisk(), catalogue, request, Progress());
  TransferOutcome outcome = result.outcome;
  // Ctrl-C that came as the last piece was compared still ends the command as an abort.
  if (outcome == TransferOutcome::Success && TakeInterrupt()) outcome = TransferOutcome::Aborted;
  if (options.json) {
    // "equal" or "different" is given only on Success; every other outcome leaves result null.
    const bool decided = outcome == TransferOutcome::Success;
    nlohmann::ordered_json out = {
        {"command", "verify"},
        {"outcome", OutcomeName(outcome)},
        {"partition", o.partition},
        {"format", FormatName(*format)},
        {"file", NullIfEmpty(request.file)},
        {"manifest", manifest ? nlohmann::ordered_json(target) : nlohmann::ordered_json(nullptr)},
        {"result",
         decided ? nlohmann::ordered_json(result.equal ? "equal" : "different") : nlohmann::ordered_json(nullptr)},
        {"difference", DifferenceJson(result.difference)},
    };
    AddChecksumsJson(out, result.checksums);
    PrintJson(out);
  }
  // A finished comparison maps equal to 0 and different to 1; any other outcome uses the shared
  // mapping.
  if (outcome == TransferOutcome::Success) return result.equal ? kExitOk : kExitFailed;
  return ExitStatusOf(outcome);
}

}  // namespace

void RegisterVerifyCommand(CLI::App& app, CommonOptions& options, Action& action) {
  // Static so the callback's later action can still read the parsed values.
  static VerifyOptions o;
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Compare a partition's image, read without writing, with an image file (.rur, .iso, a .dvm set), with a "
      "sha256sum manifest or with --sha256 HEX, as an export would write it; exit status 0 when equal, 1 when it "
      "differs (with a file: where, by track and sector); shows progress; Ctrl-C aborts");
  verify->add_option("PARTITION", o.partition, "Partition number (as in 'imgmgr list')")->check(CLI::NonNegativeNumber);
  verify->add_option("FILE", o.target,
                     "Image file to compare with, or a manifest of sha256sum lines (the image's line is the one of "
                     "its format, or the one named like the manifest without .sha256, or after the image's title)");
  verify->add_option("--sha256", o.sha256, "The SHA-256 the image's export file must have")->type_name("HEX");
  verify
      ->add_option("--format", o.format,
                   "The export the image is compared as (default: the file's extension, else the image's kind)")
      ->check(CLI::IsMember({"rur", "iso", "dvm"}));
  AddDiskOptions(verify, options);
  AddAnswerOptions(verify, options);
  AddJsonOption(verify, options);
  verify->callback([&] { action = [&options] { return RunVerify(options, o); }; });
}

}  // namespace imgmgr::cli
