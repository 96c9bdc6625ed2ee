// flock(2) gives the exclusion: it is dropped by the kernel however the holder ends, so a
// killed program never leaves a disk locked. Its weakness is that it locks an inode, and
// the sg and sd nodes of one device are different inodes; real devices are therefore
// locked through a file under /run/lock named after the SCSI device, which both nodes
// lead to. An emulated disk's image file is locked itself.
#include "scsi/disk_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scsi/aspi.h"
#include "scsi/discovery.h"
#include "scsi/disk_commands.h"

namespace imgmgr {
namespace {

namespace fs = std::filesystem;

std::string LockDirectory(const DiskLockOptions& options) {
  if (!options.lockDirectory.empty()) return options.lockDirectory;
  if (const char* dir = std::getenv("IMGMGR_LOCK_DIR"); dir != nullptr && *dir != '\0') return dir;
  // Every program on the machine must pick the same folder: the first that exists. A
  // minimal system (an initramfs, a container) may have no /run/lock.
  for (const char* dir : {"/run/lock", "/var/lock", "/tmp"}) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
  }
  return "/run/lock";
}

bool ProcessExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The PID an exclusive holder wrote into a device's lock file.
pid_t RecordedHolder(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  const long pid = std::strtol(text, nullptr, 10);
  if (pid <= 0 || pid == ::getpid() || !ProcessExists(static_cast<pid_t>(pid))) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

std::string DeviceNodeKey(bool block, unsigned major, unsigned minor, const std::string& sysfsRoot) {
  const std::string number = std::to_string(major) + ":" + std::to_string(minor);
  std::error_code ec;
  const fs::path dir = fs::canonical(fs::path(sysfsRoot) / "dev" / (block ? "block" : "char") / number, ec);
  if (!ec) {
    // A partition's directory lies inside its disk's and has no device link of its own.
    const fs::path owner = block && fs::exists(dir / "partition", ec) ? dir.parent_path() : dir;
    const std::string address = ScsiAddressOfDevice((owner / "device").string());
    if (!address.empty()) return "scsi-" + address;
  }
  return (block ? "block-" : "char-") + number;
}

std::string DiskLockFile(const std::string& location, const DiskLockOptions& options, std::string& error) {
  struct stat info {};
  if (::stat(location.c_str(), &info) != 0) {
    error = "cannot lock " + location + ": " + std::strerror(errno);
    return {};
  }
  if (S_ISREG(info.st_mode)) return location;
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    const std::string key =
        DeviceNodeKey(S_ISBLK(info.st_mode), ::major(info.st_rdev), ::minor(info.st_rdev), options.sysfsRoot);
    return (fs::path(LockDirectory(options)) / ("imgmgr-" + key + ".lock")).string();
  }
  error = "cannot lock " + location + ": neither a disk device nor a disk image file";
  return {};
}

pid_t LockHolderOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return 0;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10954179 0 EOF"; waiters are marked "->".
    if (line.find("->") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string id, type, advisory, access, file;
    long pid = 0;
    if (!(fields >> id >> type >> advisory >> access >> pid >> file)) continue;
    unsigned maj = 0, min = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &maj, &min, &inode) != 3) continue;
    if (maj == ::major(info.st_dev) && min == ::minor(info.st_dev) && inode == info.st_ino && pid > 0 &&
        pid != ::getpid()) {
      return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

DiskLock::~DiskLock() { Release(); }

DiskLock::DiskLock(DiskLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DiskLock& DiskLock::operator=(DiskLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void DiskLock::Release() {
  // The lock files stay: removing one while another program waits to open it would let
  // two programs lock two different files for one disk.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<DiskLock> LockDisk(const std::string& location, DiskLockMode mode, std::string& error, pid_t* holder,
                                 const DiskLockOptions& options) {
  if (holder != nullptr) *holder = 0;
  const std::string file = DiskLockFile(location, options, error);
  if (file.empty()) return std::nullopt;
  const bool lockFile = file != location;
  int fd = -1;
  if (lockFile) {
    // Any user may have made the lock file first; it must be usable by the next one.
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::fchmod(fd, 0666);
    } else if (errno == EEXIST) {
      fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == EACCES) fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
  } else {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    error = "cannot lock " + location + ": " + file + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "cannot lock " + location + ": " + file + " is not a regular file";
    return std::nullopt;
  }
  const int operation = (mode == DiskLockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int cause = errno;
    if (cause == EWOULDBLOCK) {
      pid_t pid = LockHolderOf(fd);
      if (pid == 0 && lockFile) pid = RecordedHolder(fd);
      if (holder != nullptr) *holder = pid;
      error = location + " is in use by another program";
      if (pid > 0) error += " (PID " + std::to_string(pid) + ")";
    } else {
      error = "cannot lock " + location + ": " + std::strerror(cause);
    }
    ::close(fd);
    return std::nullopt;
  }
  if (lockFile && mode == DiskLockMode::Exclusive) {
    // For whoever looks at /run/lock, and for a refused program where /proc/locks is not there.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
      // Only a hint; the lock itself is held.
    }
  }
  DiskLock lock;
  lock.fd_ = fd;
  return lock;
}

std::optional<DiskLock> LockDiskAt(const DeviceAddress& address, DiskLockMode mode, std::string& error) {
  const ScsiDevice* device = ScsiDeviceTable().Find(address.adapter, address.target, address.lun);
  if (device == nullptr) {
    error = "no device at " + std::to_string(address.adapter) + ":" + std::to_string(address.target) + ":" +
            std::to_string(address.lun);
    return std::nullopt;
  }
  return LockDisk(device->Location(), mode, error);
}

}  // namespace imgmgr
