/*
 * Tests the Linux sg side of the SCSI layer without a real device. MapSgIoOutcome turns an SG_IO
 * result into a DeviceReply with a readable reason. SgCommandTimeoutSeconds gives per-opcode
 * timeouts, and RunWithStopSignalsHeld defers SIGINT and SIGTERM until its body returns.
 * NormaliseSense rewrites sense data into fixed format. SgQueueMaxTransferBytes reads the transfer
 * limit from a sysfs tree built in a temporary folder, and OpenSgDevice and SgOpenFailureText
 * produce the open error texts. Apart from temporary files, the tests touch signal dispositions,
 * the thread's signal mask and, in one test, a forked child that changes its user.
 */
#include "scsi/sg_device.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace imgmgr {
namespace {

using Outcome = DeviceReply::Outcome;

// ---- What an SG_IO reply becomes ----

TEST(SgIoOutcome, MapsKernelRepliesToDeviceReplies) {
  // Fixed-format sense with key 5 and ASC 0x21, 18 bytes long (8-byte header plus additional
  // length 0x0A); check-condition cases expect it copied into the reply whole.
  const std::vector<uint8_t> fixedSense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x21, 0x00, 0, 0, 0, 0};
  // Fields up to wholeTransfer feed SgIoOutcome; the last four are the expected reply. osError is
  // the ioctl's own errno, ETIMEDOUT for host or driver timeouts, and EIO for the other failures
  // listed.
  struct Case {
    const char* name;
    int ioctlResult, error;
    uint8_t status;
    uint16_t host, driver;
    bool withSense;
    int residual;
    bool wholeTransfer;
    Outcome outcome;
    int osError;
    uint8_t scsiStatus;
    const char* reason;  // the whole reason shown beside the sense text
  };
  // In these cases a failed ioctl reports its errno, and host bytes and driver bytes 0x06 and 0x04
  // fail with a text naming the code. Driver bytes 0x08 and 0x18 with sense, and any non-zero
  // device status, complete so the caller sees the status. A residual fails a command only with
  // good status and wholeTransfer set. Example: residual 512 of 2048 gives "moved 1536 of 2048
  // bytes"; with wholeTransfer false, a residual of 152 completes.
  const Case cases[] = {
      {"refused as invalid", -1, EINVAL, 0, 0, 0, false, 0, true, Outcome::Refused, EINVAL, 0,
       "operating system: Invalid argument (EINVAL)"},
      {"i/o error", -1, EIO, 0, 0, 0, false, 0, true, Outcome::Failed, EIO, 0,
       "operating system: Input/output error (EIO)"},
      {"device gone", -1, ENODEV, 0, 0, 0, false, 0, true, Outcome::Failed, ENODEV, 0,
       "operating system: No such device (ENODEV)"},
      {"node gone", -1, ENXIO, 0, 0, 0, false, 0, true, Outcome::Failed, ENXIO, 0,
       "operating system: No such device or address (ENXIO)"},
      {"no connection (host byte)", 0, 0, 0, 0x01, 0, false, 0, true, Outcome::Failed, EIO, 0,
       "host adapter status 0x01 DID_NO_CONNECT: the device cannot be reached (unplugged or switched off?)"},
      {"bad target", 0, 0, 0, 0x04, 0, false, 0, true, Outcome::Failed, EIO, 0,
       "host adapter status 0x04 DID_BAD_TARGET: the device is not there"},
      {"host timed out", 0, 0, 0, 0x03, 0, false, 0, true, Outcome::Failed, ETIMEDOUT, 0,
       "host adapter status 0x03 DID_TIME_OUT: the command timed out after 30 s"},
      {"transport disrupted", 0, 0, 0, 0x0E, 0, false, 0, true, Outcome::Failed, EIO, 0,
       "host adapter status 0x0e DID_TRANSPORT_DISRUPTED: the connection to the device was disrupted"},
      {"unknown host byte", 0, 0, 0, 0x40, 0, false, 0, true, Outcome::Failed, EIO, 0,
       "host adapter status 0x40: the host adapter gave up on the command"},
      {"driver timed out", 0, 0, 0, 0, 0x06, false, 0, true, Outcome::Failed, ETIMEDOUT, 0,
       "SCSI driver status 0x06 DRIVER_TIMEOUT: the command timed out after 30 s"},
      {"driver error", 0, 0, 0, 0, 0x04, false, 0, true, Outcome::Failed, EIO, 0,
       "SCSI driver status 0x04 DRIVER_ERROR: the kernel gave up on the command"},
      {"good", 0, 0, 0, 0, 0, false, 0, true, Outcome::Completed, 0, 0, ""},
      {"short sector transfer", 0, 0, 0, 0, 0, false, 512, true, Outcome::Failed, EIO, 0,
       "short transfer: the device moved 1536 of 2048 bytes"},
      {"nothing moved", 0, 0, 0, 0, 0, false, 2048, true, Outcome::Failed, EIO, 0,
       "short transfer: the device moved 0 of 2048 bytes"},
      {"short answer to an inquiry is normal", 0, 0, 0, 0, 0, false, 152, false, Outcome::Completed, 0, 0, ""},
      {"check condition wins over a residual", 0, 0, 2, 0, 0x08, true, 2048, true, Outcome::Completed, 0, 2, ""},
      {"check condition", 0, 0, 2, 0, 0x08, true, 0, true, Outcome::Completed, 0, 2, ""},
      {"check condition, retry suggested", 0, 0, 2, 0, 0x18, true, 0, true, Outcome::Completed, 0, 2, ""},
      {"busy", 0, 0, 0x08, 0, 0, false, 0, true, Outcome::Completed, 0, 0x08, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SgIoOutcome in;
    in.ioctlResult = c.ioctlResult;
    in.error = c.error;
    in.status = c.status;
    in.hostStatus = c.host;
    in.driverStatus = c.driver;
    in.residual = c.residual;
    // 2048 and 30 s are the figures the expected reasons quote back.
    in.transferLength = 2048;
    in.wholeTransfer = c.wholeTransfer;
    in.timeoutSeconds = 30;
    // Sense is supplied only where the case has it; the reply's senseLength must then be its 18
    // bytes, and 0 otherwise.
    if (c.withSense) in.sense = fixedSense;
    const DeviceReply reply = MapSgIoOutcome(in);
    EXPECT_EQ(reply.outcome, c.outcome);
    EXPECT_EQ(reply.osError, c.osError);
    EXPECT_EQ(reply.reason, c.reason);
    // Status and sense are checked only on completed replies; a failed reply's other fields are
    // left unasserted.
    if (c.outcome != Outcome::Completed) continue;
    EXPECT_EQ(reply.scsiStatus, c.scsiStatus);
    EXPECT_EQ(reply.senseLength, c.withSense ? fixedSense.size() : 0u);
    if (c.withSense) {
      EXPECT_EQ(reply.sense[2], 0x05);
      EXPECT_EQ(reply.sense[12], 0x21);
    }
  }
}

// Each of five common opcodes must get 10 to 60 s; the existing message explains why 0x35 gets
// more than 0x2A, but still no more than 600 s.
TEST(SgIoOutcome, TimeoutsFitTheCommand) {
  for (uint8_t opcode : {0x28, 0x2A, 0x12, 0x25, 0x9E}) {
    EXPECT_GE(SgCommandTimeoutSeconds(opcode), 10u) << int{opcode};
    EXPECT_LE(SgCommandTimeoutSeconds(opcode), 60u) << int{opcode};
  }
  EXPECT_GT(SgCommandTimeoutSeconds(0x35), SgCommandTimeoutSeconds(0x2A)) << "flushing a cache may take long";
  EXPECT_LE(SgCommandTimeoutSeconds(0x35), 600u);
}

// ---- Ctrl-C and SIGTERM around a pass-through command ----

std::atomic<int> g_stopsServed{0};
// Set at the end of the held body, so a handler that ran earlier would still see it false.
std::atomic<bool> g_commandEnded{false};
// Records a handler run inside the held body; the test requires it to stay false.
std::atomic<bool> g_servedBeforeCommandEnded{false};

// Counts each delivery and notes whether it came before the body finished.
void ServeStop(int) {
  ++g_stopsServed;
  if (!g_commandEnded) g_servedBeforeCommandEnded = true;
}

// A stop signal that arrives while a command runs is served once, right after it: the wait
// for the command is never cut short while the command goes on in the kernel.
TEST(StopSignals, HeldWhileACommandRunsAndServedAfterIt) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = ServeStop;  // without SA_RESTART, as the terminal's own handler
    sigemptyset(&action.sa_mask);
    // The old disposition is saved so that each pass of the loop puts it back.
    ASSERT_EQ(sigaction(signal, &action, &previous), 0);
    g_stopsServed = 0;
    g_commandEnded = false;
    g_servedBeforeCommandEnded = false;

    RunWithStopSignalsHeld([&] {
      // raise delivers to this thread at once unless the signal is blocked. One served stop after
      // the call, with the early flag still false, shows the body ran with the signal blocked and
      // that it was delivered on leaving.
      ASSERT_EQ(raise(signal), 0);
      g_commandEnded = true;
    });
    EXPECT_EQ(g_stopsServed, 1);
    EXPECT_FALSE(g_servedBeforeCommandEnded);
    sigset_t now;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_EQ(sigismember(&now, signal), 0) << "the signal is no longer held";
    sigaction(signal, &previous, nullptr);
  }

  // A signal the caller held already stays held.
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  // SIGTERM is already blocked on entry; afterwards the mask must still hold it, so the helper
  // must put back the caller's mask instead of just unblocking both signals.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  RunWithStopSignalsHeld([] {});
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGTERM), 1);
}

// ---- Sense normalisation ----

std::vector<uint8_t> Normalised(const std::vector<uint8_t>& in, uint8_t* length = nullptr) {
  std::array<uint8_t, 32> out{};
  out.fill(0xEE);
  const uint8_t n = NormaliseSense(in, out);
  if (length) *length = n;
  return std::vector<uint8_t>(out.begin(), out.begin() + n);
}

TEST(NormaliseSense, KeepsFixedFormatAsItCame) {
  // 0xF0 is fixed format with the valid bit set; such sense must come back byte for byte,
  // information bytes 3..6 included.
  const std::vector<uint8_t> fixed = {0xF0, 0, 0x03, 0, 0, 0x12, 0x34, 0x0A, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(Normalised(fixed), fixed);

  // Fixed sense longer than the buffer is cut to 32 bytes, and the returned length says 32.
  std::vector<uint8_t> longSense(60, 0x5A);
  longSense[0] = 0x70;
  uint8_t n = 0;
  const auto cut = Normalised(longSense, &n);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(cut, std::vector<uint8_t>(longSense.begin(), longSense.begin() + 32));

  // Empty input gives length 0 and writes nothing that is kept.
  EXPECT_TRUE(Normalised({}).empty());
}

TEST(NormaliseSense, RebuildsDescriptorFormatAsFixedFormat) {
  // Current error, ILLEGAL REQUEST, LBA out of range, with an information descriptor
  // (valid, LBA 0x00012345) and a sense-key-specific descriptor.
  const std::vector<uint8_t> descriptor = {
      0x72, 0x05, 0x21, 0x00, 0, 0, 0, 20,                     // header, 20 bytes of descriptors
      0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0x00, 0x01, 0x23, 0x45,  // information
      0x02, 0x06, 0, 0, 0xC0, 0x00, 0x02, 0,                    // sense-key specific: field pointer 2
  };
  // Bytes of the result: 0xF0 (valid, because the information descriptor's byte 2 had its top bit
  // set), key at 2, information 00 01 23 45 at 3..6, additional length 10 at 7, ASC/ASCQ at 12/13,
  // sense-key-specific C0 00 02 at 15..17.
  const std::vector<uint8_t> expected = {0xF0, 0, 0x05, 0x00, 0x01, 0x23, 0x45, 0x0A, 0, 0,
                                         0,    0, 0x21, 0x00, 0,    0xC0, 0x00, 0x02};
  EXPECT_EQ(Normalised(descriptor), expected);
}

TEST(NormaliseSense, DescriptorCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> expected;
  };
  // Code 0x73 becomes deferred 0x71 and 0x72 becomes 0x70; each result here is 18 bytes with
  // additional length 10. The stream descriptor's flag byte and the block descriptor's 0x20 are
  // ORed above the key: 0x60|0x08 = 0x68, 0x20|0x03 = 0x23. The FRU byte goes to 14 and
  // command-specific information to 8..11. A descriptor longer than the bytes left is skipped; an
  // additional length past the input only limits parsing to what arrived.
  const Case cases[] = {
      {"header only, deferred",
       {0x73, 0x07, 0x27, 0x00, 0, 0, 0, 0},
       {0x71, 0, 0x07, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x27, 0x00, 0, 0, 0, 0}},
      {"shorter than a header",
       {0x72, 0x04},
       {0x70, 0, 0x04, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"information beyond 32 bits is left out and not marked valid",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 7},
       {0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0}},
      {"information not marked valid is carried without the valid bit",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00},
       {0x70, 0, 0x03, 0, 0, 0x10, 0x00, 0x0A, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0}},
      {"stream command bits and the FRU code",
       {0x72, 0x08, 0x00, 0x05, 0, 0, 0, 8, 0x04, 0x02, 0, 0x60, 0x03, 0x02, 0, 0x42},
       {0x70, 0, 0x68, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x00, 0x05, 0x42, 0, 0, 0}},
      {"command-specific information and the block commands ILI bit",
       {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 16, 0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x05, 0x02, 0,
        0x20},
       {0x70, 0, 0x23, 0, 0, 0, 0, 0x0A, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x00, 0, 0, 0, 0}},
      {"a descriptor running past the end is ignored",
       {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 4, 0x02, 0x06, 0xC0, 0x00},
       {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0}},
      {"additional length beyond the bytes received",
       {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 200, 0x02, 0x06, 0, 0, 0x80, 0x00, 0x09, 0},
       {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0x80, 0x00, 0x09}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Normalised(c.in), c.expected);
  }
}

// ---- Opening a node ----

// The queue limit is found from the node's device numbers: an sg node through its disk, a
// disk directly, a partition through its disk. Nodes are faked with the numbers of nodes
// every system has (/dev/null, /dev/loop0 when present) under a made-up sysfs.
TEST(SgQueueMaxTransferBytes, ReadsMaxSectorsKbOfTheQueueBehindTheNode) {
  testing::TempDir dir;
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  // The major:minor of /dev/null names its folder under sys/dev/char, the way an sg node is found
  // in sysfs.
  const std::string number = std::to_string(major(null.st_rdev)) + ":" + std::to_string(minor(null.st_rdev));
  const std::string root = dir.File("sys");
  std::filesystem::create_directories(root + "/dev/char/" + number + "/device/block/sdq");
  std::filesystem::create_directories(root + "/block/sdq/queue");
  EXPECT_EQ(SgQueueMaxTransferBytes("/dev/null", root), 0u);  // no queue file yet
  // The sg node's device/block/sdq is a link into /sys/block in a real sysfs.
  std::filesystem::remove(root + "/dev/char/" + number + "/device/block/sdq");
  std::filesystem::create_directory_symlink(root + "/block/sdq", root + "/dev/char/" + number + "/device/block/sdq");
  std::ofstream(root + "/block/sdq/queue/max_sectors_kb") << "1280\n";
  // max_sectors_kb is in KiB: 1280 gives 1280 × 1024 = 1310720 bytes.
  EXPECT_EQ(SgQueueMaxTransferBytes("/dev/null", root), 1280u * 1024);
  std::ofstream(root + "/block/sdq/queue/max_sectors_kb") << "0\n";
  // A limit of 0 gives 0, the same as a missing file.
  EXPECT_EQ(SgQueueMaxTransferBytes("/dev/null", root), 0u);
  EXPECT_EQ(SgQueueMaxTransferBytes(dir.File("absent"), root), 0u);
  EXPECT_EQ(SgQueueMaxTransferBytes(root, root), 0u);  // a folder is no node

  struct stat loop {};
  // Runs only where a loop block device exists; its dev/block folder is read directly as a disk's.
  if (::stat("/dev/loop0", &loop) == 0 && S_ISBLK(loop.st_mode)) {
    const std::string disk =
        root + "/dev/block/" + std::to_string(major(loop.st_rdev)) + ":" + std::to_string(minor(loop.st_rdev));
    std::filesystem::create_directories(disk + "/queue");
    std::ofstream(disk + "/queue/max_sectors_kb") << "512\n";
    EXPECT_EQ(SgQueueMaxTransferBytes("/dev/loop0", root), 512u * 1024);
    // A disk node maps the caller's pages: no more than max_segments of them, one kept for a
    // buffer that starts inside a page (virtio-scsi: 126 segments, 1280 KiB per command).
    std::ofstream(disk + "/queue/max_sectors_kb") << "1280\n";
    std::ofstream(disk + "/queue/max_segments") << "126\n";
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 125 × 4096 = 512000 bytes is below 1310720, so the segment count sets
    // the limit.
    EXPECT_EQ(SgQueueMaxTransferBytes("/dev/loop0", root), std::min<uint64_t>(1280u * 1024, 125 * page));
    // The sg node of a disk copies through its own reserve: its segments do not count.
    std::ofstream(root + "/block/sdq/queue/max_sectors_kb") << "1280\n";
    std::ofstream(root + "/block/sdq/queue/max_segments") << "126\n";
    EXPECT_EQ(SgQueueMaxTransferBytes("/dev/null", root), 1280u * 1024);
  }
}

TEST(OpenSgDevice, NamesTheNodeThatCannotBeOpened) {
  testing::TempDir dir;
  std::string error;
  EXPECT_EQ(OpenSgDevice(dir.File("sg9"), error), nullptr);
  // The message is the path followed by the system text for the failed open.
  EXPECT_EQ(error, "cannot open " + dir.File("sg9") + ": No such file or directory");
}

TEST(OpenSgDevice, RefusesANodeThatIsNotASCSIDevice) {
  testing::TempDir dir;
  std::ofstream(dir.File("plain")) << "not a device";
  std::string error;
  EXPECT_EQ(OpenSgDevice(dir.File("plain"), error), nullptr);
  EXPECT_EQ(error, "cannot use " + dir.File("plain") + ": not a SCSI device");
}

// Advice is added only for EACCES and EPERM. A group other than root is named; root or an empty
// name gives the root-only hint; ENXIO gets none.
TEST(OpenSgDevice, PermissionMessageSaysWhatGrantsAccess) {
  EXPECT_EQ(SgOpenFailureText("/dev/sg3", EACCES, "disk"),
            "cannot open /dev/sg3: Permission denied; run as root or as a member of the 'disk' group");
  EXPECT_EQ(SgOpenFailureText("/dev/sg3", EPERM, "root"), "cannot open /dev/sg3: Operation not permitted; run as root");
  EXPECT_EQ(SgOpenFailureText("/dev/sg3", EACCES, ""), "cannot open /dev/sg3: Permission denied; run as root");
  EXPECT_EQ(SgOpenFailureText("/dev/sg3", ENXIO, "disk"), "cannot open /dev/sg3: No such device or address");
}

// The whole path of a refused open: the node's group is looked up and named. Needs a user
// that the permission bits stop, so as root the check runs in a child that drops to nobody.
TEST(OpenSgDevice, RefusedOpenNamesTheNodesGroup) {
  testing::TempDir dir;
  const std::string node = dir.File("sg0");
  std::ofstream(node) << "x";
  // The folder must be searchable by everyone and the file open to owner and group only, so the
  // child is stopped by the file's own bits.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
  // Group 6 is "disk" on Debian; any group in /etc/group serves as long as it is named.
  std::string group;
  gid_t gid = 0;
  {
    std::ifstream groups("/etc/group");
    std::string line;
    while (std::getline(groups, line)) {
      // An /etc/group line reads name:password:gid:members; the gid is the text between the second
      // and third colons.
      const auto a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
      if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
      const std::string name = line.substr(0, a);
      if (name == "root") continue;
      group = name;
      gid = static_cast<gid_t>(std::stoul(line.substr(b + 1, c - b - 1)));
      // Keeps the last non-root group seen, unless disk turns up, which ends the search.
      if (name == "disk") break;
    }
  }
  ASSERT_FALSE(group.empty());
  // Not root: chown to one of the user's groups may work; mode 0 then denies even the owner, so
  // the open fails with EACCES.
  if (::geteuid() != 0) {
    if (::chown(node.c_str(), static_cast<uid_t>(-1), gid) != 0) GTEST_SKIP() << "cannot give the node a group";
    ASSERT_EQ(::chmod(node.c_str(), 0), 0);
    std::string error;
    EXPECT_EQ(OpenSgDevice(node, error), nullptr);
    EXPECT_EQ(error, "cannot open " + node + ": Permission denied; run as root or as a member of the '" + group +
                         "' group");
    return;
  }
  ASSERT_EQ(::chown(node.c_str(), 0, gid), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    // Supplementary groups are cleared and the group dropped before the user, since once setuid
    // succeeds the process may no longer change its groups. Exit code 2 marks a failed drop.
    const gid_t nogroup = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::string error;
    const bool opened = OpenSgDevice(node, error) != nullptr;
    // The error text goes back through the pipe; exit 0 means the open failed and every byte was
    // written.
    const ssize_t written = ::write(pipeFds[1], error.data(), error.size());
    ::_exit(opened || written != static_cast<ssize_t>(error.size()) ? 1 : 0);
  }
  ::close(pipeFds[1]);
  std::string error;
  char buffer[512];
  // Reads until the child's exit closes its end; the parent closed its own write end first, or
  // read would never see end of file.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(error,
            "cannot open " + node + ": Permission denied; run as root or as a member of the '" + group + "' group");
}

}  // namespace
}  // namespace imgmgr
