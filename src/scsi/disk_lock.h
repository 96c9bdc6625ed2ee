#pragma once
// One writer per disk. A program that may change a copier disk holds an exclusive lock on
// it for as long as it works on it; one that only reads holds a shared lock. The lock
// belongs to the disk, not to the node it was reached through: the sg and the sd node of
// one SCSI device take the same lock, so two programs cannot each write back the layout
// they cached at start.
#include <sys/types.h>

#include <optional>
#include <string>

namespace imgmgr {

enum class DiskLockMode { Shared, Exclusive };

struct DiskLockOptions {
  std::string sysfsRoot = "/sys";
  // Where the lock files of real devices live; empty: $IMGMGR_LOCK_DIR, else the first of
  // /run/lock, /var/lock and /tmp that exists.
  std::string lockDirectory;
};

// The name of the disk a device node reaches: "scsi-H:C:T:L" when sysfs knows the SCSI
// device behind the node (a partition's node counts as its whole disk), else "block-M:m"
// or "char-M:m" from the device number.
std::string DeviceNodeKey(bool block, unsigned major, unsigned minor, const std::string& sysfsRoot);

// The lock file that stands for a device node, or the file itself for anything else (an
// emulated disk is locked through its image file). Empty with a reason when `location`
// cannot be examined.
std::string DiskLockFile(const std::string& location, const DiskLockOptions& options, std::string& error);

// A held lock; released when destroyed (or when the process ends, whatever the way).
class DiskLock {
 public:
  DiskLock() = default;
  ~DiskLock();
  DiskLock(DiskLock&& other) noexcept;
  DiskLock& operator=(DiskLock&& other) noexcept;
  DiskLock(const DiskLock&) = delete;
  DiskLock& operator=(const DiskLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  friend std::optional<DiskLock> LockDisk(const std::string&, DiskLockMode, std::string&, pid_t*,
                                          const DiskLockOptions&);
  int fd_ = -1;
};

// Takes the lock of the disk at `location` (a device node or an emulated disk's image
// file) without waiting. Refused: nothing, `error` says "<location> is in use by another
// program (PID n)" (the PID where it can be known, also stored in *holder), or why the
// lock could not be taken at all.
std::optional<DiskLock> LockDisk(const std::string& location, DiskLockMode mode, std::string& error,
                                 pid_t* holder = nullptr, const DiskLockOptions& options = {});

struct DeviceAddress;
// The same for the disk filed at `address` in the SCSI layer's device table.
std::optional<DiskLock> LockDiskAt(const DeviceAddress& address, DiskLockMode mode, std::string& error);

// A process other than this one holding a lock on the open file `fd`, from /proc/locks;
// 0 when none is seen.
pid_t LockHolderOf(int fd);

}  // namespace imgmgr
