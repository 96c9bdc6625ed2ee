#include "scsi/sg_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace imgmgr {

namespace {

constexpr size_t kMaxCdbLength = 16;  // what a request block can carry
constexpr size_t kKernelSenseLength = 252;

// Driver byte of the SG_IO reply (low nibble); anything but these means the kernel's
// SCSI layer gave up on the command before the device could answer it.
constexpr uint16_t kDriverOk = 0x00;
constexpr uint16_t kDriverTimeout = 0x06;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint16_t kHostTimeOut = 0x03;  // DID_TIME_OUT

constexpr uint8_t kOpRead10 = 0x28;
constexpr uint8_t kOpWrite10 = 0x2A;
constexpr uint8_t kOpRead12 = 0xA8;
constexpr uint8_t kOpWrite12 = 0xAA;
constexpr uint8_t kOpRead16 = 0x88;
constexpr uint8_t kOpWrite16 = 0x8A;
constexpr uint8_t kOpSynchronizeCache10 = 0x35;
constexpr uint8_t kOpSynchronizeCache16 = 0x91;

bool IsSectorTransfer(uint8_t opcode) {
  switch (opcode) {
    case kOpRead10:
    case kOpWrite10:
    case kOpRead12:
    case kOpWrite12:
    case kOpRead16:
    case kOpWrite16:
      return true;
    default:
      return false;
  }
}

// The kernel's host bytes (DID_*), with what each means for the user.
struct HostByte {
  const char* name;
  const char* meaning;
};
constexpr HostByte kHostBytes[] = {
    {"DID_OK", "no error"},
    {"DID_NO_CONNECT", "the device cannot be reached (unplugged or switched off?)"},
    {"DID_BUS_BUSY", "the bus stayed busy"},
    {"DID_TIME_OUT", "the command timed out"},
    {"DID_BAD_TARGET", "the device is not there"},
    {"DID_ABORT", "the command was aborted"},
    {"DID_PARITY", "parity error on the bus"},
    {"DID_ERROR", "internal error of the host adapter"},
    {"DID_RESET", "the bus or the device was reset"},
    {"DID_BAD_INTR", "unexpected interrupt"},
    {"DID_PASSTHROUGH", "pass-through error"},
    {"DID_SOFT_ERROR", "the driver asks for the command to be retried"},
    {"DID_IMM_RETRY", "the driver asks for the command to be retried"},
    {"DID_REQUEUE", "the driver asks for the command to be requeued"},
    {"DID_TRANSPORT_DISRUPTED", "the connection to the device was disrupted"},
    {"DID_TRANSPORT_FAILFAST", "the connection to the device failed"},
    {"DID_TARGET_FAILURE", "the device failed permanently"},
    {"DID_NEXUS_FAILURE", "the device is reserved by another host"},
    {"DID_ALLOC_FAILURE", "the driver ran out of resources"},
    {"DID_MEDIUM_ERROR", "medium error"},
    {"DID_TRANSPORT_MARGINAL", "the connection to the device is unreliable"},
};

constexpr const char* kDriverBytes[] = {"DRIVER_OK",      "DRIVER_BUSY",    "DRIVER_SOFT",
                                        "DRIVER_MEDIA",   "DRIVER_ERROR",   "DRIVER_INVALID",
                                        "DRIVER_TIMEOUT", "DRIVER_HARD",    "DRIVER_SENSE"};

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

std::string TimedOutText(uint32_t seconds) {
  return "the command timed out" + (seconds > 0 ? " after " + std::to_string(seconds) + " s" : std::string());
}

// The name of the group with id `gid`, from /etc/group. Read by hand rather than through
// NSS so that a statically linked tool does not need the shared NSS modules at run time.
std::string GroupName(gid_t gid) {
  std::ifstream file("/etc/group");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string name, password, id;
    if (!std::getline(fields, name, ':') || !std::getline(fields, password, ':') || !std::getline(fields, id, ':'))
      continue;
    if (id == std::to_string(gid)) return name;
  }
  return {};
}

void ConvertDescriptorSense(std::span<const uint8_t> in, std::array<uint8_t, 32>& out) {
  out.fill(0);
  out[0] = (in[0] & 0x7F) == 0x73 ? 0x71 : 0x70;
  out[2] = in.size() > 1 ? (in[1] & 0x0F) : 0;
  out[7] = 10;  // 18 bytes in all
  if (in.size() > 2) out[12] = in[2];
  if (in.size() > 3) out[13] = in[3];
  if (in.size() <= 8) return;

  const size_t end = std::min(in.size(), size_t{8} + in[7]);
  size_t at = 8;
  while (at + 2 <= end) {
    const uint8_t type = in[at];
    const size_t length = size_t{2} + in[at + 1];
    if (at + length > end) break;  // a descriptor cut short by the buffer is ignored
    const uint8_t* d = in.data() + at;
    switch (type) {
      case 0x00:  // information: fits the fixed format only when the upper half is zero
        if (length >= 12 && d[4] == 0 && d[5] == 0 && d[6] == 0 && d[7] == 0) {
          std::memcpy(&out[3], d + 8, 4);
          if (d[2] & 0x80) out[0] |= 0x80;
        }
        break;
      case 0x01:  // command-specific information
        if (length >= 12) std::memcpy(&out[8], d + 8, 4);
        break;
      case 0x02:  // sense-key specific
        if (length >= 7) std::memcpy(&out[15], d + 4, 3);
        break;
      case 0x03:  // field replaceable unit
        if (length >= 4) out[14] = d[3];
        break;
      case 0x04:  // stream commands: FILEMARK, EOM, ILI sit in the same bits of byte 2
        if (length >= 4) out[2] |= d[3] & 0xE0;
        break;
      case 0x05:  // block commands: ILI
        if (length >= 4) out[2] |= d[3] & 0x20;
        break;
      default:
        break;
    }
    at += length;
  }
}

}  // namespace

uint8_t NormaliseSense(std::span<const uint8_t> in, std::array<uint8_t, 32>& out) {
  out.fill(0);
  if (in.empty()) return 0;
  const uint8_t code = in[0] & 0x7F;
  if (code == 0x72 || code == 0x73) {
    ConvertDescriptorSense(in, out);
    return 18;
  }
  const size_t n = std::min(in.size(), out.size());
  std::memcpy(out.data(), in.data(), n);
  return static_cast<uint8_t>(n);
}

uint32_t SgCommandTimeoutSeconds(uint8_t opcode) {
  return opcode == kOpSynchronizeCache10 || opcode == kOpSynchronizeCache16 ? kSgFlushTimeoutSeconds
                                                                            : kSgDataTimeoutSeconds;
}

std::string SgErrnoReason(int error) {
  const char* name = strerrorname_np(error);
  return std::string("operating system: ") + std::strerror(error) + " (" +
         (name != nullptr ? std::string(name) : "errno " + std::to_string(error)) + ")";
}

DeviceReply MapSgIoOutcome(const SgIoOutcome& outcome) {
  DeviceReply reply;
  if (outcome.ioctlResult < 0) {
    reply.outcome = outcome.error == EINVAL ? DeviceReply::Outcome::Refused : DeviceReply::Outcome::Failed;
    reply.osError = outcome.error;
    reply.reason = SgErrnoReason(outcome.error);
    return reply;
  }
  const uint16_t driver = outcome.driverStatus & 0x0F;
  if (outcome.hostStatus != 0 || (driver != kDriverOk && driver != kDriverSense)) {
    const bool timedOut = outcome.hostStatus == kHostTimeOut || driver == kDriverTimeout;
    reply.outcome = DeviceReply::Outcome::Failed;
    reply.osError = timedOut ? ETIMEDOUT : EIO;
    if (outcome.hostStatus != 0) {
      const bool known = outcome.hostStatus < std::size(kHostBytes);
      reply.reason = "host adapter status " + Hex(outcome.hostStatus) +
                     (known ? std::string(" ") + kHostBytes[outcome.hostStatus].name : std::string()) + ": " +
                     (timedOut ? TimedOutText(outcome.timeoutSeconds)
                               : known ? kHostBytes[outcome.hostStatus].meaning
                                       : "the host adapter gave up on the command");
    } else {
      reply.reason = "SCSI driver status " + Hex(driver) + " " + kDriverBytes[driver < 9 ? driver : 4] + ": " +
                     (timedOut ? TimedOutText(outcome.timeoutSeconds) : "the kernel gave up on the command");
    }
    return reply;
  }
  reply.outcome = DeviceReply::Outcome::Completed;
  reply.scsiStatus = outcome.status;
  reply.senseLength = NormaliseSense(outcome.sense, reply.sense);
  // A sector transfer that the device ended early moved only part of the data: the rest of
  // the buffer would be taken for sectors read, or the disk would miss sectors written.
  if (outcome.status == kScsiStatusGood && outcome.wholeTransfer && outcome.residual != 0) {
    reply.outcome = DeviceReply::Outcome::Failed;
    reply.osError = EIO;
    const int64_t moved = int64_t{outcome.transferLength} - outcome.residual;
    reply.reason = "short transfer: the device moved " + std::to_string(moved) + " of " +
                   std::to_string(outcome.transferLength) + " bytes";
  }
  return reply;
}

std::string SgOpenFailureText(const std::string& path, int error, const std::string& group) {
  std::string text = "cannot open " + path + ": " + std::strerror(error);
  if (error == EACCES || error == EPERM) {
    text += "; run as root";
    if (!group.empty() && group != "root") text += " or as a member of the '" + group + "' group";
  }
  return text;
}

namespace {
uint64_t QueueValue(const std::filesystem::path& queue, const char* name) {
  std::ifstream file(queue / name);
  uint64_t value = 0;
  return (file >> value) ? value : 0;
}

// max_sectors_kb in the queue folder `queue`, in bytes; 0 when absent or unreadable. SG_IO on
// a disk node maps the caller's buffer page by page into the request, so there a command
// must also fit the queue's max_segments, one page each (and one more page for a buffer
// that does not start on a page): the kernel refuses a larger one with EINVAL. The sg
// driver copies through its own reserve and has no such limit.
uint32_t QueueLimitIn(const std::filesystem::path& queue, bool mapsCallerPages) {
  const uint64_t kib = QueueValue(queue, "max_sectors_kb");
  if (kib == 0) return 0;
  uint64_t bytes = kib * 1024;
  if (mapsCallerPages) {
    const uint64_t segments = QueueValue(queue, "max_segments");
    const long page = ::sysconf(_SC_PAGESIZE);
    if (segments >= 2 && page > 0) bytes = std::min<uint64_t>(bytes, (segments - 1) * static_cast<uint64_t>(page));
  }
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}
}  // namespace

uint32_t SgQueueMaxTransferBytes(const std::string& path, const std::string& sysRoot) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  const std::string number = std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
  const std::filesystem::path root(sysRoot);
  std::error_code error;
  if (S_ISBLK(info.st_mode)) {
    const std::filesystem::path node = root / "dev/block" / number;
    // A partition has no queue of its own: its disk's is one folder up.
    if (const uint32_t bytes = QueueLimitIn(node / "queue", true)) return bytes;
    return QueueLimitIn(node / ".." / "queue", true);
  }
  if (!S_ISCHR(info.st_mode)) return 0;
  // An sg node of a disk names the disk's block device under device/block.
  for (const auto& entry : std::filesystem::directory_iterator(root / "dev/char" / number / "device/block", error)) {
    if (const uint32_t bytes = QueueLimitIn(entry.path() / "queue", false)) return bytes;
  }
  return 0;
}

std::unique_ptr<SgDevice> OpenSgDevice(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int openError = errno;
    struct stat info{};
    std::string group;
    if (::stat(path.c_str(), &info) == 0) group = GroupName(info.st_gid);
    error = SgOpenFailureText(path, openError, group);
    return nullptr;
  }
  // Both sg nodes and SCSI disk nodes answer this; anything else cannot take SG_IO.
  int version = 0;
  const bool scsi = ::ioctl(fd, SG_GET_VERSION_NUM, &version) == 0;
  ::close(fd);
  if (!scsi) {
    error = "cannot use " + path + ": not a SCSI device";
    return nullptr;
  }
  return std::unique_ptr<SgDevice>(new SgDevice(-1, path, SgQueueMaxTransferBytes(path)));
}

void RunWithStopSignalsHeld(const std::function<void()>& call) {
  sigset_t held, previous;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &held, &previous);
  call();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

SgDevice::~SgDevice() {
  if (fd_ >= 0) ::close(fd_);
}

int SgDevice::EnsureOpen(int& error) {
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      error = errno;
    } else {
      ReserveCommandBuffer(fd_);
    }
  }
  return fd_;
}

void SgDevice::ReserveCommandBuffer(int fd) const {
  // The sg driver's default reserve is 32 KiB: a larger command would have a buffer built
  // and freed for it each time. Once per handle, as large as the sector commands this
  // device gets; a node or kernel that does not keep a reserve simply refuses, which
  // costs nothing.
  int size = static_cast<int>(CommandBytesFor(maxTransferBytes_));
  ::ioctl(fd, SG_SET_RESERVED_SIZE, &size);
}

bool SgDevice::OpenForWriting(std::string& notice) {
  notice.clear();
  std::lock_guard lock(mutex_);
  if (writable_) return true;
  const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    notice = path_ + " could only be opened read-only (" + std::strerror(errno) +
             "): nothing can be written to this disk";
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  writable_ = true;
  ReserveCommandBuffer(fd_);
  return true;
}

bool SgDevice::ReadOnly() const {
  std::lock_guard lock(mutex_);
  return !writable_;
}

void SgDevice::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SgDevice::CloseReadOnlyHandle() {
  std::lock_guard lock(mutex_);
  if (writable_ || fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

bool SgDevice::HandleOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

DeviceReply SgDevice::Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                              uint32_t length) {
  if (cdb.empty() || cdb.size() > kMaxCdbLength || (length > 0 && data == nullptr)) {
    DeviceReply refused;
    refused.outcome = DeviceReply::Outcome::Refused;
    refused.osError = EINVAL;
    refused.reason = SgErrnoReason(EINVAL);
    return refused;
  }
  std::array<uint8_t, kMaxCdbLength> command{};
  std::copy(cdb.begin(), cdb.end(), command.begin());
  // The kernel addresses the LUN itself, and puts the old LUN bits into byte 1 for the
  // SCSI-2 devices that want them. On later devices these bits are other fields
  // (RDPROTECT/WRPROTECT on READ and WRITE) and the command would be refused.
  if (cdb.size() > 1) command[1] &= 0x1F;
  std::array<uint8_t, kKernelSenseLength> sense{};

  SgIoOutcome outcome;
  outcome.timeoutSeconds = SgCommandTimeoutSeconds(command[0]);
  outcome.wholeTransfer = IsSectorTransfer(command[0]) && length > 0;
  outcome.transferLength = length;

  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.cmd_len = static_cast<unsigned char>(cdb.size());
  header.cmdp = command.data();
  header.mx_sb_len = static_cast<unsigned char>(sense.size());
  header.sbp = sense.data();
  header.timeout = outcome.timeoutSeconds * 1000u;
  if (length == 0 || direction == DataDirection::None) {
    header.dxfer_direction = SG_DXFER_NONE;
  } else {
    header.dxfer_direction = direction == DataDirection::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    header.dxfer_len = length;
    header.dxferp = data;
  }

  std::lock_guard lock(mutex_);
  int openError = 0;
  const int fd = EnsureOpen(openError);
  if (fd < 0) {
    DeviceReply failed;
    failed.outcome = DeviceReply::Outcome::Failed;
    failed.osError = openError;
    failed.reason = "cannot open " + path_ + ": " + SgErrnoReason(openError);
    return failed;
  }
  RunWithStopSignalsHeld([&] {
    outcome.ioctlResult = ::ioctl(fd, SG_IO, &header);
    outcome.error = outcome.ioctlResult < 0 ? errno : 0;
  });

  outcome.status = header.status;
  outcome.hostStatus = header.host_status;
  outcome.driverStatus = header.driver_status;
  outcome.residual = header.resid;
  outcome.sense = std::span<const uint8_t>(sense.data(), std::min<size_t>(header.sb_len_wr, sense.size()));
  return MapSgIoOutcome(outcome);
}

}  // namespace imgmgr
