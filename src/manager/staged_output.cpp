// Files are created with O_TMPFILE where the file system supports it: an unnamed inode in
// the destination folder that vanishes with the process, so even a SIGKILL leaves no
// partial file. It is linked under a hidden temporary name once complete and renamed over
// the chosen name, which replaces a file of that name in one step. Where O_TMPFILE is not
// supported, a hidden temporary name is used from the start and removed on failure.
#include "manager/staged_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "manager/transfer_io.h"
#include "scsi/aspi.h"
#include "scsi/disk_commands.h"
#include "scsi/disk_lock.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {
namespace {

namespace fs = std::filesystem;

// The name a chosen path stands for: a symbolic link leads to the file it names, which is
// the one to replace (a rename over the link would replace the link instead).
std::string Resolved(const std::string& name) {
  struct stat info {};
  std::error_code ec;
  if (::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    const fs::path target = fs::weakly_canonical(name, ec);
    if (!ec) return target.string();
  }
  return name;
}

std::string Folder(const std::string& name) {
  const fs::path parent = fs::path(name).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string HiddenName(const std::string& name, int attempt) {
  const fs::path path(name);
  return (fs::path(Folder(name)) / ("." + path.filename().string() + ".imgmgr-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(attempt)))
      .string();
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string OutputRefusal(const std::string& name, const std::string& diskLocation, const std::string& sysfsRoot) {
  struct stat target {};
  if (::stat(name.c_str(), &target) != 0) return {};  // a new path (or one the creation will report)
  struct stat disk {};
  const bool diskKnown = !diskLocation.empty() && ::stat(diskLocation.c_str(), &disk) == 0;
  const std::string quoted = "'" + name + "'";
  const std::string isDisk = quoted + " is the disk being read; an export cannot be written onto it";
  if (diskKnown && target.st_dev == disk.st_dev && target.st_ino == disk.st_ino) return isDisk;
  const bool targetNode = S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode);
  if (targetNode && diskKnown && (S_ISCHR(disk.st_mode) || S_ISBLK(disk.st_mode))) {
    const auto key = [&](const struct stat& s) {
      return DeviceNodeKey(S_ISBLK(s.st_mode), ::major(s.st_rdev), ::minor(s.st_rdev), sysfsRoot);
    };
    if (target.st_rdev == disk.st_rdev || key(target) == key(disk)) return isDisk;
  }
  // A folder cannot be replaced by a file either; the creation reports it as any file
  // that cannot be created.
  if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
    return quoted + " is a device or special file; an export writes only to regular files or new paths";
  }
  return {};
}

std::string DiskLocationAt(const DeviceAddress& address) {
  const ScsiDevice* device = ScsiDeviceTable().Find(address.adapter, address.target, address.lun);
  return device == nullptr ? std::string() : device->Location();
}

bool AgreesToReplace(const std::string& name) {
  return Ui().MessageBox("'" + name + "' already exists.\nDo you want to replace it?", MessageText(msg::kQuestion),
                         kFlagsQuestion) == kIdYes;
}

StagedOutput::~StagedOutput() { Discard(); }

std::string WriteStagedText(const std::string& name, const std::string& text) {
  StagedOutput staged;
  const int handle = staged.Create(name);
  if (handle < 0) return "cannot create " + name + ": " + std::strerror(errno);
  const bool written = WriteImageFile(handle, text.data(), text.size()) == text.size();
  const int error = errno;
  CloseImageFile(handle);
  if (!written) return "cannot write " + name + ": " + std::strerror(error);
  if (!staged.Commit()) return "cannot write " + name + ": " + std::strerror(errno);
  return {};
}

int StagedOutput::Create(const std::string& chosen) {
  File file;
  file.name = Resolved(chosen);
  struct stat old {};
  const bool replacing = ::stat(file.name.c_str(), &old) == 0;
  if (replacing && !S_ISREG(old.st_mode)) {
    // The rename would put the file in place of a folder's, a device's or a pipe's entry.
    errno = S_ISDIR(old.st_mode) ? EISDIR : EPERM;
    return -1;
  }
  file.fd = ::open(Folder(file.name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (file.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int attempt = 0; file.fd < 0 && attempt < 100; ++attempt) {
      file.temporary = HiddenName(file.name, attempt);
      file.fd = ::open(file.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (file.fd < 0 && errno != EEXIST) break;
    }
  }
  if (file.fd < 0) return -1;
  if (replacing) ::fchmod(file.fd, old.st_mode & 07777);
  const int handle = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
  if (handle < 0) {
    const int cause = errno;
    ::close(file.fd);
    if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
    errno = cause;
    return -1;
  }
  files_.push_back(std::move(file));
  return handle;
}

// Gives an unnamed file a hidden name beside its chosen one.
bool StagedOutput::Name(File& file) {
  if (!file.temporary.empty()) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = HiddenName(file.name, attempt);
    bool linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0;
    // Without /proc the file can still be named by a process allowed to (AT_EMPTY_PATH).
    if (!linked && errno == ENOENT) linked = ::linkat(file.fd, "", AT_FDCWD, hidden.c_str(), AT_EMPTY_PATH) == 0;
    if (linked) {
      file.temporary = hidden;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool StagedOutput::Commit() {
  // Each file complete on stable storage and under a hidden name first; only then is any
  // chosen name replaced.
  for (File& file : files_) {
    if (::fsync(file.fd) != 0 || !Name(file)) {
      const int cause = errno;
      Discard();
      errno = cause;
      return false;
    }
  }
  bool ok = true;
  int cause = 0;
  for (size_t i = files_.size(); i-- > 0;) {
    File& file = files_[i];
    if (ok && ::rename(file.temporary.c_str(), file.name.c_str()) == 0) {
      file.temporary.clear();
    } else if (ok) {
      ok = false;
      cause = errno;
    }
  }
  // The new names on stable storage too; a folder that cannot be flushed (some file
  // systems refuse it) does not undo a rename that has happened.
  if (ok) {
    for (const File& file : files_) SyncFolder(Folder(file.name));
  }
  Discard();  // closes the handles; removes what could not be renamed
  if (!ok) errno = cause;
  return ok;
}

void StagedOutput::Discard() {
  for (File& file : files_) {
    if (file.fd >= 0) ::close(file.fd);
    if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
  }
  files_.clear();
}

}  // namespace imgmgr
