#include "scsi/disk_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace imgmgr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A sysfs tree laid out as the kernel does: /sys/dev/{char,block}/M:m lead to the node's
// directory, whose device link leads to the SCSI device directory named H:C:T:L.
class FakeSysfs {
 public:
  std::string root() const { return (dir_.path() / "sys").string(); }

  void Node(bool block, unsigned major, unsigned minor, const std::string& name, const std::string& address) {
    const fs::path device = dir_.path() / "sys" / "devices" / "host" / address;
    const fs::path node = device / (block ? "block" : "scsi_generic") / name;
    fs::create_directories(node);
    fs::create_directory_symlink(device, node / "device");
    Link(block, major, minor, node);
  }
  // A partition: a directory inside its disk's, with a partition file and no device link.
  void Partition(unsigned major, unsigned minor, const std::string& disk, const std::string& address,
                 const std::string& name) {
    const fs::path node = dir_.path() / "sys" / "devices" / "host" / address / "block" / disk / name;
    fs::create_directories(node);
    std::ofstream(node / "partition") << "1\n";
    Link(true, major, minor, node);
  }

 private:
  void Link(bool block, unsigned major, unsigned minor, const fs::path& node) {
    const fs::path dir = dir_.path() / "sys" / "dev" / (block ? "block" : "char");
    fs::create_directories(dir);
    fs::create_directory_symlink(node, dir / (std::to_string(major) + ":" + std::to_string(minor)));
  }
  TempDir dir_;
};

TEST(DiskLockKey, NodesOfOneDeviceShareTheirKey) {
  FakeSysfs sys;
  sys.Node(false, 21, 2, "sg2", "2:0:0:0");
  sys.Node(true, 8, 16, "sdb", "2:0:0:0");
  sys.Partition(8, 17, "sdb", "2:0:0:0", "sdb1");
  sys.Node(false, 21, 3, "sg3", "2:0:1:0");
  struct Case {
    bool block;
    unsigned major, minor;
    const char* key;
  };
  const Case cases[] = {
      {false, 21, 2, "scsi-2:0:0:0"},  // sg node
      {true, 8, 16, "scsi-2:0:0:0"},   // its sd node
      {true, 8, 17, "scsi-2:0:0:0"},   // a partition of that disk
      {false, 21, 3, "scsi-2:0:1:0"},  // another target
      {true, 7, 0, "block-7:0"},       // not a SCSI device (a loop device)
      {false, 1, 3, "char-1:3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceNodeKey(c.block, c.major, c.minor, sys.root()), c.key) << c.major << ":" << c.minor;
  }
}

// Runs `body` in a child process that holds a lock until the test lets it go.
class LockHolder {
 public:
  LockHolder(const std::string& location, DiskLockMode mode, const DiskLockOptions& options) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      std::string error;
      auto lock = LockDisk(location, mode, error, nullptr, options);
      const char answer = lock ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      char c;
      while (read(release[0], &c, 1) < 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char answer = 0;
    EXPECT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    locked_ = answer == 'y';
    release_ = release[1];
  }
  ~LockHolder() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  bool locked() const { return locked_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST(DiskLock, SecondProgramRefusedAcrossProcesses) {
  TempDir dir;
  const std::string image = dir.File("copier.img");
  std::ofstream(image) << "disk";
  struct Case {
    DiskLockMode held, wanted;
    bool granted;
  };
  const Case cases[] = {
      {DiskLockMode::Exclusive, DiskLockMode::Exclusive, false},
      {DiskLockMode::Exclusive, DiskLockMode::Shared, false},
      {DiskLockMode::Shared, DiskLockMode::Exclusive, false},
      {DiskLockMode::Shared, DiskLockMode::Shared, true},
  };
  for (const Case& c : cases) {
    LockHolder other(image, c.held, {});
    ASSERT_TRUE(other.locked());
    std::string error;
    pid_t holder = 0;
    auto lock = LockDisk(image, c.wanted, error, &holder);
    EXPECT_EQ(lock.has_value(), c.granted) << error;
    if (!c.granted) {
      EXPECT_EQ(holder, other.pid());
      EXPECT_EQ(error, image + " is in use by another program (PID " + std::to_string(other.pid()) + ")");
    }
    lock.reset();
    other.Stop();
    // Whatever way the holder ended, the disk is free again.
    EXPECT_TRUE(LockDisk(image, DiskLockMode::Exclusive, error).has_value()) << error;
  }
}

TEST(DiskLock, TwoNodesOfOneDeviceConflict) {
  // /dev/null and /dev/zero stand for the sg and sd node of one device: the fake sysfs
  // files both under one SCSI address.
  struct stat null {}, zero {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  ASSERT_EQ(stat("/dev/zero", &zero), 0);
  FakeSysfs sys;
  sys.Node(false, major(null.st_rdev), minor(null.st_rdev), "sg1", "4:0:0:1");
  sys.Node(false, major(zero.st_rdev), minor(zero.st_rdev), "sg2", "4:0:0:1");
  TempDir locks;
  DiskLockOptions options;
  options.sysfsRoot = sys.root();
  options.lockDirectory = locks.path().string();

  LockHolder other("/dev/null", DiskLockMode::Exclusive, options);
  ASSERT_TRUE(other.locked());
  std::string error;
  EXPECT_FALSE(LockDisk("/dev/zero", DiskLockMode::Shared, error, nullptr, options));
  EXPECT_EQ(error, "/dev/zero is in use by another program (PID " + std::to_string(other.pid()) + ")");
  // The lock file names the device and the holder.
  std::ifstream file(locks.path() / "imgmgr-scsi-4:0:0:1.lock");
  pid_t recorded = 0;
  file >> recorded;
  EXPECT_EQ(recorded, other.pid());
  other.Stop();
  EXPECT_TRUE(LockDisk("/dev/zero", DiskLockMode::Exclusive, error, nullptr, options)) << error;
}

TEST(DiskLock, WhatCannotBeLockedSaysWhy) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(LockDisk(dir.File("missing.img"), DiskLockMode::Shared, error));
  EXPECT_NE(error.find("cannot lock " + dir.File("missing.img")), std::string::npos) << error;
  // A folder for lock files that does not exist: no lock, and the reason names the file.
  DiskLockOptions options;
  options.lockDirectory = dir.File("no-such-dir");
  EXPECT_FALSE(LockDisk("/dev/null", DiskLockMode::Exclusive, error, nullptr, options));
  EXPECT_NE(error.find("no-such-dir/imgmgr-char-"), std::string::npos) << error;
  EXPECT_FALSE(LockDisk(dir.path().string(), DiskLockMode::Shared, error));
  EXPECT_NE(error.find("neither a disk device nor a disk image file"), std::string::npos) << error;
}

}  // namespace
}  // namespace imgmgr
