#include "scsi/sg_device.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

DeviceReply MapSgIoOutcome(const SgIoOutcome& outcome) {
  DeviceReply reply;
  if (outcome.ioctlResult < 0) {
    reply.outcome = outcome.error == EINVAL ? DeviceReply::Outcome::Refused : DeviceReply::Outcome::Failed;
    reply.osError = outcome.error;
    return reply;
  }
  const uint16_t driver = outcome.driverStatus & 0x0F;
  if (outcome.hostStatus != 0 || (driver != kDriverOk && driver != kDriverSense)) {
    reply.outcome = DeviceReply::Outcome::Failed;
    reply.osError = (outcome.hostStatus == kHostTimeOut || driver == kDriverTimeout) ? ETIMEDOUT : EIO;
    return reply;
  }
  reply.outcome = DeviceReply::Outcome::Completed;
  reply.scsiStatus = outcome.status;
  reply.senseLength = NormaliseSense(outcome.sense, reply.sense);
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

std::unique_ptr<SgDevice> OpenSgDevice(const std::string& path, std::string& error) {
  bool readOnly = false;
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    readOnly = true;
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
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
  if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0) {
    ::close(fd);
    error = "cannot use " + path + ": not a SCSI device";
    return nullptr;
  }
  return std::unique_ptr<SgDevice>(new SgDevice(fd, path, readOnly));
}

SgDevice::~SgDevice() { ::close(fd_); }

DeviceReply SgDevice::Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                              uint32_t length) {
  if (cdb.empty() || cdb.size() > kMaxCdbLength || (length > 0 && data == nullptr)) {
    DeviceReply refused;
    refused.outcome = DeviceReply::Outcome::Refused;
    refused.osError = EINVAL;
    return refused;
  }
  std::array<uint8_t, kMaxCdbLength> command{};
  std::copy(cdb.begin(), cdb.end(), command.begin());
  std::array<uint8_t, kKernelSenseLength> sense{};

  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.cmd_len = static_cast<unsigned char>(cdb.size());
  header.cmdp = command.data();
  header.mx_sb_len = static_cast<unsigned char>(sense.size());
  header.sbp = sense.data();
  header.timeout = kSgTimeoutSeconds * 1000u;
  if (length == 0 || direction == DataDirection::None) {
    header.dxfer_direction = SG_DXFER_NONE;
  } else {
    header.dxfer_direction = direction == DataDirection::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    header.dxfer_len = length;
    header.dxferp = data;
  }

  SgIoOutcome outcome;
  outcome.ioctlResult = ::ioctl(fd_, SG_IO, &header);
  outcome.error = outcome.ioctlResult < 0 ? errno : 0;
  outcome.status = header.status;
  outcome.hostStatus = header.host_status;
  outcome.driverStatus = header.driver_status;
  outcome.sense = std::span<const uint8_t>(sense.data(), std::min<size_t>(header.sb_len_wr, sense.size()));
  return MapSgIoOutcome(outcome);
}

}  // namespace imgmgr
