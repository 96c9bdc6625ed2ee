/*
 * Backs up a copier disk into a file as large as the disk, and restores such a backup onto another
 * disk. BackupDisk rejects unsuitable output, plans the sectors to copy and loads the map of an
 * earlier run when the file exists. BackupRun then checks a resumed disk against the file and
 * copies every stretch not yet marked copied, a command's worth at a time. It stores the map only
 * after syncing the data, so the map and the file stay in step. RestoreDisk accepts only a
 * complete backup, writes the images before the layout, flushes the disk cache and reads
 * everything back to compare it with the file.
 */
#include "backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "backup/backup_map.h"
#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "manager/staged_output.h"
#include "manager/transfer_progress.h"
#include "scsi/disk_commands.h"
#include "shell/message_ids.h"
#include "shell/messages.h"

namespace imgmgr {
namespace {

// What one command carries at the disk at `address`: as much as the disk takes, so that a
// bridge or SAS disk is not left idle between 64 KiB commands.
uint64_t CommandSectors(const DeviceAddress& address) {
  return DiskCommandSectors(address.adapter, address.target, address.lun);
}

// Reads errno at once, so it must be called straight after the call that failed, before anything
// else can change errno.
std::string Errno() { return std::strerror(errno); }

bool SyncData(int fd) {
  // An fdatasync interrupted by a signal is simply repeated; any other failure returns false with
  // errno left for Errno().
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Owns one descriptor and closes it when it goes out of scope, so each early return in BackupDisk
// and RestoreDisk closes the file; -1 means nothing is owned, and copying is deleted so no
// descriptor is closed twice.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// A fresh map for the plan, keeping what an earlier run of the same disk marked copied.
BackupMap MapForPlan(const BackupPlan& plan, const std::optional<BackupMap>& earlier) {
  BackupMap map;
  map.capacity = plan.capacity;
  // Every planned range starts out pending, with its owner taken from the plan.
  for (const PlannedRange& r : plan.ranges)
    map.ranges.push_back({r.first, r.count, SectorStatus::Pending, r.partition});
  if (earlier) {
    // Mark changes only sectors inside ranges already in the map. Copied stretches of the earlier
    // map that lie outside this plan are dropped, and those inside it are neither read nor written
    // again.
    for (const MapRange& r : earlier->ranges) {
      if (r.status == SectorStatus::Copied) map.Mark(r.first, r.count, SectorStatus::Copied);
    }
  }
  return map;
}

std::vector<Damage> DamageOf(const BackupMap& map) {
  // Groups unreadable ranges by owner, and std::map orders the result by owner number. For
  // example, (100, 2) and (500, 1), both of owner 3, give one Damage of 3 sectors in two
  // stretches.
  std::map<int, Damage> byOwner;
  for (const MapRange& r : map.ranges) {
    if (r.status != SectorStatus::Unreadable) continue;
    Damage& d = byOwner[r.partition];
    d.partition = r.partition;
    d.sectors += r.count;
    d.stretches.emplace_back(r.first, r.count);
  }
  std::vector<Damage> out;
  for (auto& [owner, d] : byOwner) out.push_back(std::move(d));
  return out;
}

// One backup over a disk, with one buffer for disk reads and one for file reads, each a command's
// worth of sectors. The counters carry on across calls, so progress units and the map interval
// hold for the whole run.
class BackupRun {
 public:
  BackupRun(CopierDisk& disk, TransferProgress& progress, const BackupOptions& options, BackupReport& report)
      : disk_(disk),
        progress_(progress),
        options_(options),
        report_(report),
        piece_(CommandSectors(disk.Address())),
        buffer_(piece_ * kDiskSectorSize),
        kept_(piece_ * kDiskSectorSize) {}

  uint64_t PieceSectors() const { return piece_; }

  // Copies every pending stretch of `map`; false when the file could not be written or
  // the user aborted (the report says which).
  bool Copy(BackupMap& map, int fd) {
    // A snapshot of the ranges to copy, since every Mark in CopyPiece rebuilds map.ranges and
    // would invalidate iteration over it.
    std::vector<MapRange> pending;
    for (const MapRange& r : map.ranges) {
      if (r.status != SectorStatus::Copied) pending.push_back(r);
    }
    for (const MapRange& r : pending) {
      for (uint64_t done = 0; done < r.count;) {
        // Pieces are at most a command long. A stretch of 5000 sectors with a 2048-sector piece
        // goes as 2048, 2048 and 904, the three units PiecesOf counted for it.
        const uint64_t n = std::min<uint64_t>(piece_, r.count - done);
        const int64_t lba = r.first + static_cast<int64_t>(done);
        if (!CopyPiece(map, fd, lba, n)) return false;
        done += n;
        sinceStore_ += n;
        progress_.SetUnitsDone(static_cast<int64_t>(++pieces_));
        progress_.CountBytes(n * kDiskSectorSize);
        // Store resets sinceStore_, so the map is written about every mapInterval sectors, and a
        // failure to write it stops the run.
        if (sinceStore_ >= options_.mapInterval) {
          if (!Store(map, fd)) return false;
        }
        if (progress_.ServeAndCheckAbort()) {
          report_.outcome = TransferOutcome::Aborted;
          // The map is stored once more so that a later run resumes from here; its result is not
          // used, since the outcome already says Aborted.
          Store(map, fd);
          return false;
        }
      }
    }
    return Store(map, fd);
  }

  // Store writes the map to this path, so it is set before Copy.
  void SetMapFile(const std::string& file) { mapFile_ = file; }

  // A resumed backup must come from the disk as it still is: the tables and every image
  // header already in the file are read again and compared; false, with the reason, when
  // anything differs or cannot be read. Title sectors change without their images
  // changing, so those are simply taken afresh.
  bool SameDiskAsBefore(const BackupMap& map, int fd) {
    // Later ranges of an owner overwrite earlier ones, so each entry ends up describing the
    // owner's last range in the map.
    std::map<int, std::pair<int64_t, bool>> titles;  // owner: its last sector, and whether it is copied
    std::vector<int> seen;
    for (const MapRange& r : map.ranges) {
      uint64_t count = r.count;
      // Layout ranges are compared whole. Of an image, only the first range is compared, and of it
      // only the header sectors.
      if (r.partition != PlannedRange::kLayout) {
        titles[r.partition] = {r.first + static_cast<int64_t>(r.count) - 1, r.status == SectorStatus::Copied};
        if (std::find(seen.begin(), seen.end(), r.partition) != seen.end()) continue;
        seen.push_back(r.partition);
        count = std::min<uint64_t>(count, kImageHeaderSectors);
      }
      if (r.status != SectorStatus::Copied) continue;
      for (uint64_t i = 0; i < count; i += piece_) {
        const uint64_t n = std::min<uint64_t>(piece_, count - i);
        const int64_t lba = r.first + static_cast<int64_t>(i);
        // A sector that cannot be read counts as a change, just as one that differs does.
        if (Differs(fd, lba, n) != Comparison::Same) {
          report_.error = "the disk has changed since the backup in " + report_.image + " was begun (sector " +
                          std::to_string(lba) + "): give another file, or remove it and its map to start afresh";
          return false;
        }
      }
    }
    for (const auto& [owner, title] : titles) {
      // Differs leaves the fresh disk sector in buffer_. Keep writes it over the old title with
      // replacing set, so even a zero sector is written. A title sector that cannot be read is
      // left as the file has it.
      if (title.second && Differs(fd, title.first, 1) == Comparison::Different && !Keep(fd, title.first, 1, true)) {
        return false;
      }
    }
    return true;
  }

 private:
  // Resets the interval counter even when the sync or the map write fails, since Copy ends on
  // either failure.
  bool Store(const BackupMap& map, int fd) {
    sinceStore_ = 0;
    // The data first: the map must never call copied what is not on stable storage.
    if (!SyncData(fd)) {
      report_.error = "cannot write " + report_.image + ": " + Errno();
      return false;
    }
    // StoreMap puts any error text into the report.
    return StoreMap(mapFile_, map, report_.error);
  }

  enum class Comparison { Same, Different, Unreadable };
  // Reads [lba, lba + n) into the buffer and compares it with the file.
  Comparison Differs(int fd, int64_t lba, uint64_t n) {
    const size_t bytes = static_cast<size_t>(n) * kDiskSectorSize;
    // Checked sectors are counted whether or not the reads succeed; n must not exceed piece_, the
    // size of both buffers.
    report_.sectorsChecked += n;
    if (!disk_.ReadSectors(lba, static_cast<uint16_t>(n), buffer_.data(), buffer_.size(), false) ||
        ReadImageFileAt(fd, lba * kDiskSectorSize, kept_.data(), bytes) != bytes) {
      return Comparison::Unreadable;
    }
    return std::memcmp(kept_.data(), buffer_.data(), bytes) == 0 ? Comparison::Same : Comparison::Different;
  }

  bool Read(int64_t lba, uint64_t n) {
    // Every attempt is counted, so retries show in sectorsRead; the data lands in buffer_ for Keep
    // to write.
    report_.sectorsRead += n;
    return disk_.ReadSectors(lba, static_cast<uint16_t>(n), buffer_.data(), buffer_.size(), false);
  }

  // `replacing`: the file may hold other data there already, which zeros must overwrite.
  bool Keep(int fd, int64_t lba, uint64_t n, bool replacing = false) {
    const size_t bytes = static_cast<size_t>(n) * kDiskSectorSize;
    // Zeros need no writing where nothing was: the file is sparse and reads as zeros there.
    if (!replacing && AllZero(buffer_.data(), bytes)) return true;
    // A short write counts as a failure.
    if (WriteImageFileAt(fd, lba * kDiskSectorSize, buffer_.data(), bytes) == bytes) return true;
    report_.error = "cannot write " + report_.image + ": " + Errno();
    return false;
  }

  // Copies a piece whole when it reads in one command, otherwise sector by sector. Returns false
  // only when the file cannot be written; sectors that never read are marked unreadable and the
  // copy goes on.
  bool CopyPiece(BackupMap& map, int fd, int64_t lba, uint64_t n) {
    if (Read(lba, n)) {
      if (!Keep(fd, lba, n)) return false;
      map.Mark(lba, n, SectorStatus::Copied);
      return true;
    }
    // One sector at a time, each tried again before it is given up.
    for (uint64_t i = 0; i < n; ++i) {
      const int64_t sector = lba + static_cast<int64_t>(i);
      bool read = false;
      // Each sector gets retries + 1 attempts; with the default of 2, a bad sector is read three
      // times before it is marked unreadable.
      for (int attempt = 0; attempt <= options_.retries && !read; ++attempt) read = Read(sector, 1);
      if (read) {
        if (!Keep(fd, sector, 1)) return false;
        map.Mark(sector, 1, SectorStatus::Copied);
      } else {
        map.Mark(sector, 1, SectorStatus::Unreadable);
      }
    }
    return true;
  }

  CopierDisk& disk_;
  TransferProgress& progress_;
  const BackupOptions& options_;
  BackupReport& report_;
  std::string mapFile_;
  // Sectors per disk command, taken from CommandSectors at construction.
  uint64_t piece_;
  // Holds the last disk read; Keep writes from it.
  std::vector<uint8_t> buffer_;
  // Holds the file data that Differs reads for comparison.
  std::vector<uint8_t> kept_;
  // Sectors copied since the map was last stored.
  uint64_t sinceStore_ = 0;
  // Pieces done so far, reported as progress units.
  uint64_t pieces_ = 0;
};

// Counts the progress units Copy will report: each stretch not copied, rounded up to whole pieces.
// For example, 5000 sectors in 2048-sector pieces make 3.
uint64_t PiecesOf(const BackupMap& map, uint64_t piece) {
  uint64_t pieces = 0;
  for (const MapRange& r : map.ranges) {
    if (r.status != SectorStatus::Copied) pieces += (r.count + piece - 1) / piece;
  }
  return pieces;
}

}  // namespace

BackupReport BackupDisk(CopierDisk& disk, Catalogue& catalogue, const std::string& image, TransferProgress& progress,
                        const BackupOptions& options) {
  BackupReport report;
  report.image = image;
  report.map = MapFileOf(image);
  // The output is checked against the disk's own location before any existing file is looked at.
  if (const std::string refusal = OutputRefusal(image, DiskLocationAt(disk.Address())); !refusal.empty()) {
    report.error = refusal;
    return report;
  }
  const BackupPlan plan = PlanBackup(disk, catalogue);
  if (plan.capacity == 0) {
    // Nothing read from the disk yet: an empty backup would later pass for a complete one.
    report.error = "the disk's capacity and layout have not been read";
    return report;
  }
  report.capacity = plan.capacity;
  report.plannedSectors = plan.Sectors();
  report.notes = plan.notes;

  std::optional<BackupMap> earlier;
  struct stat st {};
  // An existing file may be a backup to resume, so its map is loaded. The load error is not
  // reported, since a missing map only leads to the question below.
  if (::stat(image.c_str(), &st) == 0) {
    std::string mapError;
    earlier = LoadMap(report.map, mapError);
    // A file without a map of a backup is someone else's: replaced only when the user agrees.
    if (!earlier && !AgreesToReplace(image)) {
      report.outcome = TransferOutcome::Declined;
      return report;
    }
    if (earlier && earlier->capacity != plan.capacity) {
      report.error = "the backup in " + image + " was made from a disk of " + std::to_string(earlier->capacity) +
                     " sectors; this disk has " + std::to_string(plan.capacity) +
                     ": choose another file to start a new backup";
      return report;
    }
    // A map of the right capacity whose file has the wrong size is dropped without asking; the
    // file is then truncated and copied afresh.
    if (earlier && static_cast<uint64_t>(st.st_size) != plan.capacity * kDiskSectorSize) earlier.reset();
  }
  report.resumed = earlier.has_value();
  // O_TRUNC is used only for a fresh backup, so a resumed file keeps what it holds.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (report.resumed ? 0 : O_TRUNC);
  FileHandle file(::open(image.c_str(), flags, 0666));
  if (file.Get() < 0) {
    report.error = "cannot write " + image + ": " + Errno();
    return report;
  }
  // Setting the size without writing leaves the file sparse. Unwritten sectors read as zeros,
  // which is why Keep skips all-zero pieces.
  if (!report.resumed && ::ftruncate(file.Get(), static_cast<off_t>(plan.capacity * kDiskSectorSize)) != 0) {
    report.error = "cannot make " + image + " as large as the disk: " + Errno();
    return report;
  }

  BackupMap map = MapForPlan(plan, earlier);
  BackupRun run(disk, progress, options, report);
  run.SetMapFile(report.map);
  // A changed disk ends here, with the reason already in the report and the outcome still Failed.
  if (report.resumed && !run.SameDiskAsBefore(map, file.Get())) return report;
  // The unit total is the number of pieces Copy will count, so the bar reaches its end.
  progress.Begin(false, image, 1, static_cast<int64_t>(PiecesOf(map, run.PieceSectors())));
  progress.ShowTracksLabel("backup");
  const bool copied = run.Copy(map, file.Get());
  progress.End();

  // The counts come from the map even after a failure or abort, so the report says how far the
  // backup got. Unreadable sectors do not keep it from Success.
  report.copied = map.Count(SectorStatus::Copied);
  report.unreadable = map.Count(SectorStatus::Unreadable);
  report.damage = DamageOf(map);
  if (copied) report.outcome = TransferOutcome::Success;
  return report;
}

namespace {

// A restore needs a map that parses and says it is complete, and a regular image file of exactly
// the size the map gives.
std::optional<BackupMap> LoadCompleteBackup(const std::string& image, RestoreReport& report) {
  std::string error;
  auto map = LoadMap(MapFileOf(image), error);
  if (!map) {
    report.error = "'" + image + "' is not a backup made by 'imgmgr backup' (" + error + ")";
    return std::nullopt;
  }
  if (!map->Complete()) {
    report.error = "the backup in " + image +
                   " is incomplete (it was interrupted): run 'imgmgr backup' with it again to finish it first";
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != map->capacity * kDiskSectorSize) {
    report.error = "the backup in " + image + " does not have the size its map gives";
    return std::nullopt;
  }
  return map;
}

// Two paths name one file when device and inode match; an empty path, or one that cannot be
// stat'ed, never matches.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The layout last: a restore that stops halfway leaves a blank disk unrecognised instead of
// describing images that are not there yet.
std::vector<MapRange> WriteOrder(const BackupMap& map) {
  std::vector<MapRange> order;
  for (const MapRange& r : map.ranges) {
    if (r.partition != PlannedRange::kLayout) order.push_back(r);
  }
  // Order within each group stays as in the map.
  for (const MapRange& r : map.ranges) {
    if (r.partition == PlannedRange::kLayout) order.push_back(r);
  }
  return order;
}

}  // namespace

RestoreReport RestoreDisk(const DeviceAddress& target, const std::string& image, TransferProgress& progress) {
  RestoreReport report;
  report.image = image;
  const auto map = LoadCompleteBackup(image, report);
  if (!map) return report;
  report.backupCapacity = map->capacity;
  report.unreadableInBackup = map->Count(SectorStatus::Unreadable);

  uint32_t blockSize = 0;
  // A capacity of zero, whatever its cause, stops the restore below.
  ReadCapacity(target.adapter, target.target, target.lun, &report.diskCapacity, &blockSize);
  const std::string where =
      std::to_string(target.adapter) + ":" + std::to_string(target.target) + ":" + std::to_string(target.lun);
  if (report.diskCapacity == 0) {
    report.error = "the disk at " + where + " does not tell its capacity";
    return report;
  }
  // Image offsets are lba times kDiskSectorSize, so only a disk of that block size can take the
  // backup.
  if (blockSize != kDiskSectorSize) {
    report.error = "the disk at " + where + ": " + UnsupportedBlockSizeText(blockSize);
    return report;
  }
  // A larger disk is accepted, and sectors beyond the backup's capacity are not touched.
  if (report.diskCapacity < map->capacity) {
    report.error = "the disk at " + where + " has " + std::to_string(report.diskCapacity) +
                   " sectors, fewer than the " + std::to_string(map->capacity) + " of the backed-up disk";
    return report;
  }
  if (SameFile(image, DiskLocationAt(target))) {
    report.error = "the backup " + image + " cannot be restored onto itself";
    return report;
  }
  FileHandle file(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) {
    report.error = "cannot read " + image + ": " + Errno();
    return report;
  }
  // The question comes only after every check, so the user is never asked about a restore that
  // cannot start.
  if (Ui().MessageBox("Restoring '" + image + "' overwrites the copier layout and the images on the disk at " + where +
                          ".\nDo you want to continue?",
                      MessageText(msg::kQuestion), kFlagsQuestion) != kIdYes) {
    report.outcome = TransferOutcome::Declined;
    return report;
  }

  const std::vector<MapRange> order = WriteOrder(*map);
  // Pieces follow the target disk's command size, which need not be the one the backup used.
  const uint64_t piece = CommandSectors(target);
  uint64_t pieces = 0;
  for (const MapRange& r : order) pieces += (r.count + piece - 1) / piece;
  // data holds file bytes in both passes; back holds what the disk returns in the read-back pass.
  std::vector<uint8_t> data(piece * kDiskSectorSize), back(piece * kDiskSectorSize);
  progress.Begin(false, image, 2, static_cast<int64_t>(pieces));
  // Pass 0 writes, pass 1 reads back and compares.
  for (int pass = 0; pass < 2 && report.error.empty() && report.outcome != TransferOutcome::Aborted; ++pass) {
    progress.SetTracksDone(pass);
    progress.ShowTracksLabel(pass == 0 ? "restore: writing" : "restore: reading back");
    progress.StartUnits(static_cast<int64_t>(pieces));
    int64_t done = 0;
    for (const MapRange& r : order) {
      for (uint64_t i = 0; i < r.count && report.error.empty(); i += piece) {
        const uint64_t n = std::min<uint64_t>(piece, r.count - i);
        const int64_t lba = r.first + static_cast<int64_t>(i);
        const size_t bytes = static_cast<size_t>(n) * kDiskSectorSize;
        // Both passes read the file, so the read-back compares the disk with the file itself
        // rather than with memory left from the first pass.
        if (ReadImageFileAt(file.Get(), lba * kDiskSectorSize, data.data(), bytes) != bytes) {
          report.error = "cannot read " + image + ": " + Errno();
          break;
        }
        if (pass == 0) {
          // The LBA fits 32 bits, since ParseMap refuses a capacity beyond kMaxAddressableSectors.
          if (WriteDiskSector(target.adapter, target.target, target.lun, kDiskSectorSize, static_cast<uint32_t>(lba),
                              static_cast<uint16_t>(n), data.data(), data.size()) != 0) {
            report.error = "writing sector " + std::to_string(lba) + " failed";
            break;
          }
          report.sectorsWritten += n;
        } else {
          if (ReadDiskSector(target.adapter, target.target, target.lun, kDiskSectorSize, static_cast<uint32_t>(lba),
                             static_cast<uint16_t>(n), back.data(), back.size(), 1) != 0) {
            report.error = "reading sector " + std::to_string(lba) + " back failed";
            break;
          }
          if (std::memcmp(back.data(), data.data(), bytes) != 0) {
            // Finds the first differing sector of the piece: k stops at the first unequal sector
            // or at the last one. With n = 4 and sectors 0 and 1 equal, k = 2.
            size_t k = 0;
            while (k + 1 < n && std::memcmp(back.data() + k * kDiskSectorSize, data.data() + k * kDiskSectorSize,
                                            kDiskSectorSize) == 0) {
              ++k;
            }
            report.mismatch = lba + static_cast<int64_t>(k);
            report.error = "sector " + std::to_string(*report.mismatch) + " reads back different from the backup";
            break;
          }
          report.sectorsVerified += n;
        }
        progress.SetUnitsDone(++done);
        progress.CountBytes(bytes);
        // Abort is checked after each piece; this break ends the stretch, and the check after the
        // inner loop ends the pass.
        if (progress.ServeAndCheckAbort()) {
          report.outcome = TransferOutcome::Aborted;
          break;
        }
      }
      if (!report.error.empty() || report.outcome == TransferOutcome::Aborted) break;
    }
    // What was written must be on the medium before it is read back.
    if (pass == 0 && report.error.empty() && report.outcome != TransferOutcome::Aborted &&
        SynchronizeCache(target.adapter, target.target, target.lun) == CacheFlush::Failed) {
      report.error = "the disk could not put what was written on its medium";
    }
  }
  progress.End();
  if (report.error.empty() && report.outcome != TransferOutcome::Aborted) report.outcome = TransferOutcome::Success;
  return report;
}

}  // namespace imgmgr
