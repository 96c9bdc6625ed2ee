/*
 * Checks that StagedOutput hides written files until Commit puts them in place, and that
 * OutputRefusal rejects unsafe output names. Create hands out descriptors for chosen names.
 * Nothing new appears in the folder, and old contents stay, until Commit. Destroying the object
 * without a commit, or killing the process, leaves the old file and no other entry. OutputRefusal
 * treats links to the disk being read as that disk, and fifos and devices as special files.
 */
#include "manager/staged_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/temp_dir.h"

namespace imgmgr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string Contents(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Sets of names let a test compare the whole folder, so any staging file left behind shows up as
// an extra entry.
std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A fatal assertion in a helper returns only from the helper; the calling test keeps running and
// is marked failed.
void Put(int fd, const std::string& text) { ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size())); }

TEST(StagedOutput, NothingCarriesTheChosenNameUntilTheCommit) {
  TempDir dir;
  const std::string kept = dir.File("old.dvm"), fresh = dir.File("new.dvm");
  std::ofstream(kept) << "old contents";
  // This mode is checked after the commit, to show a replaced file keeps its permissions.
  chmod(kept.c_str(), 0640);
  {
    StagedOutput out;
    const int first = out.Create(kept);
    const int volume = out.Create(kept + ".001");
    const int other = out.Create(fresh);
    ASSERT_GE(first, 0);
    ASSERT_GE(volume, 0);
    ASSERT_GE(other, 0);
    Put(first, "new ");
    Put(volume, "volume");
    Put(other, "x");
    // Closing a handle before the commit is allowed; the bytes written so far are still committed.
    close(first);  // the writer may close its handle before the commit
    EXPECT_EQ(Contents(kept), "old contents");
    // Before the commit the folder still holds just the old file, with its old contents.
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"old.dvm"}));
    ASSERT_TRUE(out.Commit());
    close(volume);
    close(other);
  }
  EXPECT_EQ(Contents(kept), "new ");
  EXPECT_EQ(Contents(kept + ".001"), "volume");
  EXPECT_EQ(Contents(fresh), "x");
  struct stat info {};
  ASSERT_EQ(stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // a replaced file keeps its permissions
  // Exactly three names after the commit: no staging file is left.
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"old.dvm", "old.dvm.001", "new.dvm"}));
}

TEST(StagedOutput, DiscardedOrKilledLeavesTheOldFileAndNothingElse) {
  TempDir dir;
  const std::string kept = dir.File("disc.rur");
  std::ofstream(kept) << "old contents";
  {
    StagedOutput out;
    const int fd = out.Create(kept);
    ASSERT_GE(fd, 0);
    Put(fd, "partial");
    close(fd);
  }  // destroyed without a commit: a failed or aborted export
  EXPECT_EQ(Contents(kept), "old contents");
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"disc.rur"}));

  // A forked child is killed holding an uncommitted output. Under SIGKILL no destructor runs, so
  // the folder must still be clean. Exit codes 2 and 3 mark a failed setup or a signal that did
  // not end the child, which WIFSIGNALED rejects.
  for (int signal : {SIGTERM, SIGKILL}) {
    const pid_t child = fork();
    if (child == 0) {
      StagedOutput out;
      const int fd = out.Create(kept);
      if (fd < 0 || write(fd, "partial", 7) != 7) _exit(2);
      raise(signal);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(Contents(kept), "old contents") << signal;
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"disc.rur"})) << signal;
  }
}

TEST(StagedOutput, SymbolicLinkReplacesTheFileItNames) {
  TempDir dir;
  fs::create_directory(dir.path() / "images");
  const std::string target = dir.File("images/disc.iso"), link = dir.File("disc.iso");
  std::ofstream(target) << "old";
  fs::create_symlink(target, link);
  StagedOutput out;
  const int fd = out.Create(link);
  ASSERT_GE(fd, 0);
  Put(fd, "new");
  close(fd);
  ASSERT_TRUE(out.Commit());
  // The commit writes through the link to its target and leaves the link a link.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Contents(target), "new");
}

TEST(StagedOutput, MissingFolderOrAFolderAsTheNameFails) {
  TempDir dir;
  StagedOutput out;
  // A missing folder fails, and a folder given as the name fails with EISDIR. Failed creations
  // leave nothing to commit, so Commit succeeds.
  EXPECT_LT(out.Create(dir.File("missing/disc.rur")), 0);
  EXPECT_LT(out.Create(dir.path().string()), 0);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(out.Commit());  // nothing to commit
}

TEST(OutputRefusal, DevicesAndTheDiskBeingReadAreRefused) {
  TempDir dir;
  const std::string disk = dir.File("copier.img");
  std::ofstream(disk) << "disk";
  ASSERT_EQ(link(disk.c_str(), dir.File("hard.img").c_str()), 0);
  fs::create_symlink(disk, dir.File("soft.img"));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::ofstream(dir.File("other.rur")) << "x";
  const std::string isDisk = "is the disk being read";
  const std::string special = "is a device or special file";
  struct Case {
    std::string name, disk, expected;  // expected: a piece of the refusal, empty when allowed
  };
  // Hard and symbolic links to the disk count as the disk. /dev/null as both output and disk is
  // reported as the disk, not as special. A folder passes here and fails later at creation.
  const Case cases[] = {
      {dir.File("new.rur"), disk, ""},
      {dir.File("other.rur"), disk, ""},
      {disk, disk, isDisk},
      {dir.File("hard.img"), disk, isDisk},
      {dir.File("soft.img"), disk, isDisk},
      {dir.File("fifo"), disk, special},
      {dir.path().string(), disk, ""},  // left to the creation, which fails
      {"/dev/null", disk, special},
      {"/dev/null", "/dev/null", isDisk},
      {"/dev/zero", "/dev/null", special},
  };
  for (const Case& c : cases) {
    const std::string refusal = OutputRefusal(c.name, c.disk);
    if (c.expected.empty()) {
      EXPECT_EQ(refusal, "") << c.name;
    } else {
      EXPECT_NE(refusal.find("'" + c.name + "' " + c.expected), std::string::npos) << c.name << ": " << refusal;
    }
  }
}

}  // namespace
}  // namespace imgmgr
