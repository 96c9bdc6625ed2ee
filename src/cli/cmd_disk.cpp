// imgmgr mkdisk, list, info, delete and title: the partition list and the commands on a row.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/open_catalogue.h"
#include "cli/terminal_ui.h"
#include "copier/copier_disk.h"
#include "copier/disk_format.h"
#include "manager/image_commands.h"
#include "manager/image_description.h"
#include "manager/staged_output.h"
#include "manager/title_editing.h"
#include "scsi/emulated_disk.h"
#include "shell/message_ids.h"
#include "shell/messages.h"

namespace imgmgr::cli {
namespace {

// A zero partitionSize or capacity means RunMkdisk computes it; partitions counts table entries,
// entry 0 included.
struct MkdiskOptions {
  std::string file;
  std::string kind = "fixed";
  uint32_t partitions = 9;
  uint32_t partitionSize = 0;
  uint64_t capacity = 0;
  bool autoSpan = false;
  bool dvdSignature = false;
};

// A value outside the four kinds falls back to "Fixed".
const char* KindName(DiskKind kind) {
  switch (kind) {
    case DiskKind::Fixed: return "Fixed";
    case DiskKind::FixedCdSize: return "FixedCdSize";
    case DiskKind::AutoPartition: return "AutoPartition";
    case DiskKind::SimpleFs: return "SimpleFs";
  }
  return "Fixed";
}

// Opens the file mkdisk writes: a new regular file, or an existing one the user agreed to
// replace and no other program uses (emptied, then written in place). A device node or
// any other special file is refused. `created` tells whether the path is ours to remove.
int OpenDiskFile(const std::string& file, bool yes, bool& created, std::optional<DiskLock>& lock, int& status) {
  created = false;
  status = kExitFailed;
  struct stat before {};
  // A failing stat takes the create path. O_EXCL then refuses a file that appeared in the meantime
  // instead of opening it.
  if (::stat(file.c_str(), &before) != 0) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      PrintError("cannot create " + file + ": " + std::strerror(errno));
      return -1;
    }
    created = true;
    return fd;
  }
  // stat follows symbolic links, so a link to a device node is refused as well.
  if (!S_ISREG(before.st_mode)) {
    PrintError("'" + file + "' is a device or special file; mkdisk makes disk image files only");
    return -1;
  }
  // A terminal UI with the --yes setting exists while the replacement question is asked.
  TerminalUi ui(yes);
  if (!AgreesToReplace(file)) {
    status = kExitDeclined;
    return -1;
  }
  std::string error;
  // The lock lives in the caller's optional, so it is held until RunMkdisk returns, after the
  // writes.
  lock = LockDisk(file, DiskLockMode::Exclusive, error);
  if (!lock) {
    PrintError(error);
    return -1;
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  // Comparing device and inode with the earlier stat makes sure the file opened is the one checked
  // and agreed to. If the path now names another file, nothing is truncated. ftruncate to 0 then
  // empties it before the new layout is written.
  if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino ||
      ::ftruncate(fd, 0) != 0) {
    PrintError("cannot replace " + file + ": " + (fd < 0 ? std::strerror(errno) : "it changed while being opened"));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Builds the layout in memory first, then sizes the file and writes only the planned sectors;
// everything else stays a hole.
int RunMkdisk(const MkdiskOptions& o, bool yes) {
  FormatOptions format;
  // CLI::IsMember restricts --kind to these four values, so one branch always matches.
  if (o.kind == "fixed") {
    format.kind = DiskKind::Fixed;
  } else if (o.kind == "fixed-cd") {
    format.kind = DiskKind::FixedCdSize;
  } else if (o.kind == "auto") {
    format.kind = DiskKind::AutoPartition;
  } else if (o.kind == "simplefs") {
    format.kind = DiskKind::SimpleFs;
  }
  format.partitionCount = o.partitions;
  format.autoSpan = o.autoSpan;
  format.dvdSignature = o.dvdSignature;
  format.partitionSize = o.partitionSize;
  if (format.partitionSize == 0) {
    // A CD partition of 700 MiB on the plain layout, a DVD partition on the DVD-signed one,
    // 1 GiB elsewhere.
    format.partitionSize = format.kind == DiskKind::Fixed ? (o.dvdSignature ? 9856616 : 1433600) : kSlotSectors;
  }
  uint64_t capacity = o.capacity;
  if (capacity == 0) {
    if (format.kind == DiskKind::SimpleFs) {
      // SimpleFS needs one slot per record plus the slot area.
      capacity = uint64_t{o.partitions} * kSlotSectors + kSlotAreaSectors;
    } else {
      // The fixed kinds count entry 0 in --partitions but give it no partition, so they size one
      // entry fewer. Example: fixed, 9 entries of 1433600 sectors gives front + 8 × 1433600 =
      // front + 11468800.
      const uint64_t front = o.autoSpan ? kAutoSpanMarker : format.reservedSectors;
      const uint64_t listed = format.kind == DiskKind::AutoPartition ? o.partitions : o.partitions - 1;
      // Room beyond the last partition for nothing but tidiness: the copier leaves none.
      capacity = front + listed * format.partitionSize;
    }
  }
  if (o.partitions == 0 || capacity > EmulatedDisk::kMaxSectors) {
    PrintError("the disk would be larger than 2 TiB, or has no partition");
    return kExitUsage;
  }
  format.capacity = static_cast<uint32_t>(capacity);
  std::vector<SectorWrite> writes;
  std::string error;
  // A layout that cannot be planned fails here, before any file is created or emptied.
  if (!PlanCopierLayout(format, writes, error)) {
    PrintError(error);
    return kExitFailed;
  }
  // The image file is sparse: only the tables take room until images are loaded.
  bool created = false;
  std::optional<DiskLock> lock;
  int status = kExitFailed;
  const int fd = OpenDiskFile(o.file, yes, created, lock, status);
  if (fd < 0) return status;
  // ftruncate sets the full size without allocating it. Each planned write then lands at lba ×
  // kDiskSectorSize, and the loop stops at the first failure.
  bool ok = ftruncate(fd, static_cast<off_t>(capacity * kDiskSectorSize)) == 0;
  for (const SectorWrite& write : writes) {
    if (!ok) break;
    ok = pwrite(fd, write.bytes.data(), write.bytes.size(), static_cast<off_t>(uint64_t{write.lba} * kDiskSectorSize)) ==
         static_cast<ssize_t>(write.bytes.size());
  }
  // close runs even after a failed write, and its failure also counts as an error.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    PrintError("cannot write " + o.file + ": " + std::strerror(errno));
    // Only a file this run created is removed; one it replaced is already lost.
    if (created) ::unlink(o.file.c_str());
    return kExitFailed;
  }
  // Reports the computed capacity and partition size, so that the defaults actually chosen are
  // visible.
  std::printf("%s: %s copier disk, %llu sectors, %u table entries of %u sectors\n", o.file.c_str(),
              KindName(format.kind), static_cast<unsigned long long>(capacity), o.partitions, format.partitionSize);
  return kExitOk;
}

// Listing only reads the disk, so a shared lock suffices. JSON rows add the image figures from
// ImageFiguresJson to the columns the text table shows.
int RunList(const CommonOptions& options) {
  TerminalUi ui(options.yes);
  if (const int status = OpenCatalogue(options, DiskLockMode::Shared); status != kExitOk) return status;
  Catalogue& catalogue = ThePartitionCatalogue();
  CopierDisk& disk = catalogue.Disk();
  if (options.json) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const PartitionRow& row : catalogue.Rows()) {
      nlohmann::ordered_json figures = ImageFiguresJson(disk, row);
      rows.push_back({{"index", row.caption},
                      {"partition", row.partition},
                      {"status", row.usedStatus},
                      {"size", row.size},
                      {"title", row.title},
                      {"subtitle1", row.subtitle1},
                      {"subtitle2", row.subtitle2},
                      {"comment", row.comment},
                      {"start", row.start},
                      {"sectors", row.sectors},
                      {"slots", row.slotCount},
                      {"kind", ImageKindJson(row.kind)},
                      {"size_sectors", figures["size_sectors"]},
                      {"size_bytes", figures["size_bytes"]},
                      {"sessions", figures["sessions"]},
                      {"tracks", figures["tracks"]}});
    }
    // The label is an empty string when the catalogue marks it not visible.
    const nlohmann::ordered_json out = {{"kind", KindName(disk.Kind())},
                                {"autoSpan", disk.AutoSpan()},
                                {"label", catalogue.Label().visible ? catalogue.Label().text : std::string()},
                                {"dvm", catalogue.DvmCommandsShown()},
                                {"rows", rows}};
    // Titles come from the disk and need not be UTF-8: replace what is not, never throw.
    PrintJson(out);
    return kExitOk;
  }
  std::printf("%s disk%s  %s\n", KindName(disk.Kind()), disk.AutoSpan() ? " (autoSpan)" : "",
              catalogue.Label().visible ? catalogue.Label().text.c_str() : "");
  // The column headings use the same message texts as the Image Manager's list; the last columns
  // have fixed English names.
  std::printf("%-8s %-14s %10s  %-13s  %-16s  %-16s  %-10s %10s %10s %5s  %s\n", MessageText(msg::kIndexColumn), MessageText(msg::kUsedStatusColumn),
              MessageText(msg::kSizeColumn), MessageText(msg::kTitle), MessageText(msg::kSubtitle1), MessageText(msg::kSubtitle2), "Partition", "Start", "Sectors",
              "Slots", MessageText(msg::kComment));
  for (const PartitionRow& row : catalogue.Rows()) {
    std::printf("%-8s %-14s %10s  %-13s  %-16s  %-16s  %-10d %10u %10llu %5d  %s\n", row.caption.c_str(),
                row.usedStatus.c_str(), row.size.c_str(), row.title.c_str(), row.subtitle1.c_str(),
                row.subtitle2.c_str(), row.partition, row.start, static_cast<unsigned long long>(row.sectors),
                row.slotCount, row.comment.c_str());
  }
  return kExitOk;
}

// In JSON mode, an empty partition is refused here. In text mode, ShowImageInformation returning
// false signals the same case.
int RunInfo(const CommonOptions& options, int partition) {
  TerminalUi ui(options.yes);
  if (const int status = OpenCatalogue(options, DiskLockMode::Shared); status != kExitOk) return status;
  Catalogue& catalogue = ThePartitionCatalogue();
  PartitionRow* row = SelectPartition(catalogue, partition);
  if (!row) return kExitFailed;
  if (options.json) {
    if (row->kind == ImageKind::NoImage) {
      PrintError("partition " + std::to_string(partition) + " holds no image");
      return kExitFailed;
    }
    nlohmann::ordered_json out = {{"partition", row->partition}, {"kind", ImageKindJson(row->kind)}};
    // update merges the detailed figures (third argument true) into the object after partition and
    // kind.
    out.update(ImageFiguresJson(catalogue.Disk(), *row, true));
    out["description"] = ImageDescriptionOf(catalogue.Disk(), *row);
    PrintJson(out);
    return kExitOk;
  }
  if (!ShowImageInformation(catalogue.Disk(), row)) {
    PrintError("partition " + std::to_string(partition) + " holds no image");
    return kExitFailed;
  }
  return kExitOk;
}

// The delete writes to the disk, so it takes an exclusive lock. The row's command states gate the
// delete the way they gate the menu command.
int RunDelete(const CommonOptions& options, int partition) {
  TerminalUi ui(options.yes);
  if (const int status = OpenCatalogue(options, DiskLockMode::Exclusive); status != kExitOk) return status;
  Catalogue& catalogue = ThePartitionCatalogue();
  PartitionRow* row = SelectPartition(catalogue, partition);
  if (!row) return kExitFailed;
  const CommandStates states = SelectRow(catalogue.Disk(), *row);
  if (!states.deleteImage) {
    PrintError("Delete Image does not apply to partition " + std::to_string(partition) + " (no image to delete)");
    return kExitFailed;
  }
  switch (DeleteImage(catalogue)) {
    case DeleteOutcome::Deleted: return kExitOk;
    // NotStarted means the delete never began; it counts as declined only if the user answered No,
    // otherwise as failed.
    case DeleteOutcome::NotStarted: return ui.Declined() ? kExitDeclined : kExitFailed;
    case DeleteOutcome::Failed: break;
  }
  return kExitFailed;
}

struct TitleOptions {
  int partition = 0;
  std::optional<std::string> title, subtitle1, subtitle2, comment;
};

// Without any text option it only shows the four texts; with one or more, it writes the title
// sector.
int RunTitle(const CommonOptions& options, const TitleOptions& t) {
  TerminalUi ui(options.yes);
  // Showing the texts only reads the disk; changing them writes its title sector.
  const bool changing = t.title || t.subtitle1 || t.subtitle2 || t.comment;
  if (const int status = OpenCatalogue(options, changing ? DiskLockMode::Exclusive : DiskLockMode::Shared);
      status != kExitOk) {
    return status;
  }
  Catalogue& catalogue = ThePartitionCatalogue();
  PartitionRow* row = SelectPartition(catalogue, t.partition);
  if (!row) return kExitFailed;
  const CommandStates states = SelectRow(catalogue.Disk(), *row);
  // BeginTitleEdit gives nothing when Edit Title does not apply to the row, which the error
  // reports as a partition with no image to title.
  auto edit = BeginTitleEdit(catalogue, states.editTitle);
  if (!edit) {
    PrintError("partition " + std::to_string(t.partition) + " holds no image to title");
    return kExitFailed;
  }
  if (!changing) {
    if (options.json) {
      const nlohmann::ordered_json out = {{"title", edit->texts.title},
                                  {"subtitle1", edit->texts.subtitle1},
                                  {"subtitle2", edit->texts.subtitle2},
                                  {"comment", edit->texts.comment}};
      PrintJson(out);
    } else {
      std::printf("%s: %s\n%s: %s\n%s: %s\n%s: %s\n", MessageText(msg::kTitle), edit->texts.title.c_str(), MessageText(msg::kSubtitle1),
                  edit->texts.subtitle1.c_str(), MessageText(msg::kSubtitle2), edit->texts.subtitle2.c_str(), MessageText(msg::kComment),
                  edit->texts.comment.c_str());
    }
    return kExitOk;
  }
  // The title boxes take the characters the copier's display shows: nothing from 0x80 up.
  for (const auto* text : {&t.title, &t.subtitle1, &t.subtitle2}) {
    if (!*text) continue;
    if (const std::string problem = TitleTextProblem(**text); !problem.empty()) {
      PrintError(problem);
      return kExitUsage;
    }
  }
  // Texts over their limits get a warning only; the run goes on and hands the full text to
  // CommitTitleEdit.
  const std::pair<const std::optional<std::string>*, int> limits[] = {
      {&t.title, kTitleMaxLength}, {&t.subtitle1, kSubtitleMaxLength}, {&t.subtitle2, kSubtitleMaxLength},
      {&t.comment, kCommentMaxLength}};
  for (const auto& [text, limit] : limits) {
    if (*text && static_cast<int>((*text)->size()) > limit) {
      std::fprintf(stderr, "imgmgr: '%s' is cut to %d characters\n", (*text)->c_str(), limit);
    }
  }
  // Starting from the current texts keeps the options not given, e.g. only --comment changes just
  // the comment.
  TitleTexts texts = edit->texts;
  if (t.title) texts.title = *t.title;
  if (t.subtitle1) texts.subtitle1 = *t.subtitle1;
  if (t.subtitle2) texts.subtitle2 = *t.subtitle2;
  if (t.comment) texts.comment = *t.comment;
  return CommitTitleEdit(catalogue, *edit, texts) ? kExitOk : kExitFailed;
}

}  // namespace

// The option structs and partition are static so they outlive parsing. info and delete share
// partition, which works because one parse runs a single command's action.
void RegisterDiskCommands(CLI::App& app, CommonOptions& options, Action& action) {
  static MkdiskOptions mk;
  CLI::App* mkdisk = app.add_subcommand(
      "mkdisk",
      "Write a fresh copier layout into a (sparse) disk image file, as the copier does when it prepares its disk. "
      "The copier normally does this itself; this makes demo disks and test fixtures.");
  mkdisk->add_option("FILE", mk.file, "Disk image file to create (asks before replacing one)")->required();
  mkdisk->add_option("--kind", mk.kind, "Layout kind")
      ->check(CLI::IsMember({"fixed", "fixed-cd", "auto", "simplefs"}))
      ->required();
  // CLI::Range keeps --partitions between 1 and 65535.
  mkdisk->add_option("--partitions", mk.partitions, "Table entries, entry 0 included (SimpleFS: slot records)")
      ->check(CLI::Range(1, 65535));
  mkdisk->add_option("--partition-size", mk.partitionSize, "Disk sectors per partition")->check(CLI::PositiveNumber);
  mkdisk->add_option("--capacity", mk.capacity, "Disk size in 512-byte sectors (default: just what the layout needs)");
  mkdisk->add_flag("--auto-span", mk.autoSpan, "Fixed kinds: let DVD and ISO images span consecutive partitions");
  mkdisk->add_flag("--dvd-signature", mk.dvdSignature, "Fixed: sign the disk as a DVD copier's (large partitions)");
  AddAnswerOptions(mkdisk, options);
  // mkdisk writes a new image file rather than opening a disk, so it takes answer options but no
  // disk options; only --yes is read from options.
  mkdisk->callback([&] { action = [&options] { return RunMkdisk(mk, options.yes); }; });

  CLI::App* list = app.add_subcommand("list", "The partition list of the Image Manager");
  AddDiskOptions(list, options);
  AddJsonOption(list, options);
  list->callback([&] { action = [&options] { return RunList(options); }; });

  static int partition = 0;
  CLI::App* info = app.add_subcommand("info", "The image description of a partition's image");
  info->add_option("PARTITION", partition, "Partition number (as in 'imgmgr list')")->required();
  AddDiskOptions(info, options);
  AddJsonOption(info, options);
  info->callback([&] { action = [&options] { return RunInfo(options, partition); }; });

  CLI::App* del = app.add_subcommand("delete", "Delete the image of a partition (asks first)");
  del->add_option("PARTITION", partition, "Partition number")->required();
  AddDiskOptions(del, options);
  AddAnswerOptions(del, options);
  del->callback([&] { action = [&options] { return RunDelete(options, partition); }; });

  static TitleOptions titles;
  CLI::App* title = app.add_subcommand(
      "title", "Show a partition's title, subtitles and comment, or change them (options not given are kept)");
  title->add_option("PARTITION", titles.partition, "Partition number")->required();
  title->add_option("--title", titles.title, "TITLE, at most 13 characters");
  title->add_option("--subtitle1", titles.subtitle1, "Subtitle 1, at most 16 characters");
  title->add_option("--subtitle2", titles.subtitle2, "Subtitle 2, at most 16 characters");
  title->add_option("--comment", titles.comment, "Comment, at most 128 characters");
  AddDiskOptions(title, options);
  AddJsonOption(title, options);
  title->callback([&] { action = [&options] { return RunTitle(options, titles); }; });
}

}  // namespace imgmgr::cli
