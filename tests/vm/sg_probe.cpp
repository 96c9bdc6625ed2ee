// Checks the SG_IO pass-through device, discovery and the SCSI layer against a real Linux
// SCSI stack. Run by sg_device_vm_test.sh: on the host it makes and checks the disk images,
// inside the test VM (where the images are SCSI disks) it sends the commands.
//
//   sg_probe make-image PATH SECTORS        every sector starts with its own tag
//   sg_probe check-image PATH SECTORS       the guest's writes are there, nothing else changed
//   sg_probe guest SECTORS RO_SECTORS       disk 0 read-write, disk 1 read-only
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "scsi/aspi.h"
#include "scsi/bytes.h"
#include "scsi/discovery.h"
#include "scsi/disk_commands.h"
#include "scsi/emulated_disk.h"
#include "scsi/request_block.h"
#include "scsi/scsi_layer.h"
#include "scsi/sg_device.h"

namespace imgmgr {
namespace {

// Sector size the guest's disks must report through READ CAPACITY; also the stride of every tagged
// image.
constexpr uint32_t kSector = 512;
// The eight-byte vendor field INQUIRY must return, space-padded to its full width.
constexpr char kVendor[] = "IMGTEST ";  // set with -o vendor=IMGTEST
// Where the guest writes: three sectors through the sg node, two through the disk node.
constexpr uint32_t kSgWriteLba = 100, kSgWriteCount = 3;
// Kept apart from the sg writes at LBAs 100 to 102, so both sets land in CheckImage's expected
// image without overlapping.
constexpr uint32_t kSdWriteLba = 200, kSdWriteCount = 2;

// Count of failed checks; a child in AsUser restarts it at zero and reports through its exit
// status instead.
int g_failures = 0;

// Prints one line per check, as 'ok - name' or 'not ok - name: detail', adding the colon only when
// a detail is given, and counts each failure.
void Check(bool ok, const std::string& name, const std::string& detail = {}) {
  std::printf("%s - %s%s%s\n", ok ? "ok" : "not ok", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  if (!ok) ++g_failures;
}

// The kind followed by the LBA as ten zero-padded digits, e.g. Tag("IMAGE", 5) gives "IMAGE
// 0000000005", 16 characters, well within the buffer.
std::string Tag(const char* kind, uint32_t lba) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %010u", kind, lba);
  return text;
}

// Each sector begins with its own tag and is zero after it, so a sector read from the wrong LBA
// fails any comparison.
std::vector<uint8_t> Sectors(const char* kind, uint32_t lba, uint32_t count) {
  std::vector<uint8_t> data(size_t{count} * kSector, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string tag = Tag(kind, lba + i);
    std::memcpy(data.data() + size_t{i} * kSector, tag.data(), tag.size());
  }
  return data;
}

// The transport outcome, then the fixed-format sense fields (response code, sense key from the low
// nibble of byte 2, ASC, ASCQ), then errno for failures that never reached the device.
std::string Describe(const DeviceReply& r) {
  char text[128];
  std::snprintf(text, sizeof text, "outcome %d status 0x%02x sense %02x/%02x/%02x/%02x len %u errno %d",
                static_cast<int>(r.outcome), r.scsiStatus, r.sense[0], r.sense[2] & 0x0F, r.sense[12], r.sense[13],
                r.senseLength, r.osError);
  return text;
}

// ---- host side ----

int MakeImage(const std::string& path, uint32_t sectors) {
  // Truncates any earlier image, so the file holds exactly SECTORS tagged sectors.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::vector<uint8_t> data = Sectors("IMAGE", 0, sectors);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Nonzero when the stream failed during the write.
  return file ? 0 : 1;
}

int CheckImage(const std::string& path, uint32_t sectors, bool writable) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> data(size_t{sectors} * kSector);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // gcount tells how many bytes were read; a short file fails this size check.
  Check(file.gcount() == static_cast<std::streamsize>(data.size()), path + " has its size");
  std::vector<uint8_t> expected = Sectors("IMAGE", 0, sectors);
  // A read-write disk must also hold the guest's WRITTEN sectors at the LBAs CheckDevice wrote
  // through the sg and disk nodes; every other sector keeps its IMAGE tag.
  if (writable) {
    const auto sg = Sectors("WRITTEN", kSgWriteLba, kSgWriteCount);
    const auto sd = Sectors("WRITTEN", kSdWriteLba, kSdWriteCount);
    std::copy(sg.begin(), sg.end(), expected.begin() + kSgWriteLba * kSector);
    std::copy(sd.begin(), sd.end(), expected.begin() + kSdWriteLba * kSector);
  }
  // Byte offset of the first mismatch, reported as a sector: offset 51200 / 512 is sector 100.
  size_t firstDifference = 0;
  while (firstDifference < data.size() && data[firstDifference] == expected[firstDifference]) ++firstDifference;
  Check(firstDifference == data.size(), path + (writable ? " holds the guest's writes and nothing else" : " is unchanged"),
        firstDifference == data.size() ? "" : "first difference in sector " + std::to_string(firstDifference / kSector));
  // Reflects every check so far, not only the two made here.
  return g_failures == 0 ? 0 : 1;
}

// ---- guest side: the device itself ----

std::vector<uint8_t> Read10(uint32_t lba, uint16_t count) {
  // READ(10): opcode 0x28, the LBA big-endian in bytes 2 to 5, the block count big-endian in bytes
  // 7 and 8, and all other bytes zero.
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = 0x28;
  PutBe32(&cdb[2], lba);
  PutBe16(&cdb[7], count);
  return cdb;
}

std::vector<uint8_t> Write10(uint32_t lba, uint16_t count) {
  // Same layout as READ(10), with only the opcode changed to WRITE(10).
  auto cdb = Read10(lba, count);
  cdb[0] = 0x2A;
  return cdb;
}

bool IsSense(const DeviceReply& r, uint8_t key, uint8_t asc, uint8_t ascq) {
  // Fixed-format sense (response code 0x70 once the valid bit is masked off), at least 14 bytes
  // long so that bytes 12 and 13, the ASC and ASCQ, are present.
  return r.outcome == DeviceReply::Outcome::Completed && r.scsiStatus == kScsiStatusCheckCondition &&
         r.senseLength >= 14 && (r.sense[0] & 0x7F) == 0x70 && (r.sense[2] & 0x0F) == key && r.sense[12] == asc &&
         r.sense[13] == ascq;
}

bool IsGood(const DeviceReply& r) {
  // Completed with GOOD status; a CHECK CONDITION answer and a transport failure both count as not
  // good.
  return r.outcome == DeviceReply::Outcome::Completed && r.scsiStatus == kScsiStatusGood;
}

void CheckDevice(const std::string& node, uint32_t sectors, bool writable, uint32_t writeLba, uint32_t writeCount) {
  std::string error;
  auto device = OpenSgDevice(node, error);
  // A failed open carries its reason in error, which is printed as the detail.
  Check(device != nullptr, node + " opens", error);
  if (!device) return;
  const std::string at = " (" + node + ")";
  // Opening only prepares recognition through a read-only handle; writing needs OpenForWriting.
  Check(device->ReadOnly(), "recognition goes through a read-only handle" + at, "");
  // Only writable disks are reopened read-write, and an empty notice means there was nothing to
  // announce.
  if (writable) {
    std::string notice;
    Check(device->OpenForWriting(notice) && !device->ReadOnly() && notice.empty(),
          "the disk worked on is reopened read-write" + at, notice);
  }

  std::vector<uint8_t> inquiry(36, 0);
  // INQUIRY with an allocation length of 36: low five bits of byte 0 equal to zero mean a
  // direct-access device, and bytes 8 to 15 are the vendor.
  const uint8_t inquiryCdb[] = {0x12, 0, 0, 0, 36, 0};
  DeviceReply r = device->Execute(inquiryCdb, DataDirection::In, inquiry.data(), 36);
  Check(IsGood(r) && (inquiry[0] & 0x1F) == 0 && std::memcmp(&inquiry[8], kVendor, 8) == 0,
        "INQUIRY answers a direct-access disk of our vendor" + at, Describe(r));

  std::vector<uint8_t> capacity(8, 0);
  // READ CAPACITY(10): the reply's first four bytes are the last LBA, so a disk of N sectors
  // answers N - 1, followed by the block length.
  const uint8_t capacityCdb[10] = {0x25};
  r = device->Execute(capacityCdb, DataDirection::In, capacity.data(), 8);
  Check(IsGood(r) && GetBe32(&capacity[0]) == sectors - 1 && GetBe32(&capacity[4]) == kSector,
        "READ CAPACITY gives the last LBA and the sector size" + at,
        Describe(r) + " last " + std::to_string(GetBe32(&capacity[0])));

  // Prefilled with 0xEE, so a read that transfers nothing cannot pass.
  std::vector<uint8_t> data(2 * kSector, 0xEE);
  r = device->Execute(Read10(5, 2), DataDirection::In, data.data(), 2 * kSector);
  Check(IsGood(r) && data == Sectors("IMAGE", 5, 2), "READ(10) returns the image's sectors" + at, Describe(r));

  // The last sector, so that a transfer longer than the medium is not mistaken for success.
  std::vector<uint8_t> last(kSector, 0xEE);
  r = device->Execute(Read10(sectors - 1, 1), DataDirection::In, last.data(), kSector);
  Check(IsGood(r) && last == Sectors("IMAGE", sectors - 1, 1), "READ(10) of the last sector" + at, Describe(r));

  if (writable) {
    // Tagged WRITTEN at the LBAs the host's CheckImage expects, and sent from a copy so the
    // original stays for the read-back comparison.
    const std::vector<uint8_t> written = Sectors("WRITTEN", writeLba, writeCount);
    std::vector<uint8_t> copy = written;
    r = device->Execute(Write10(writeLba, static_cast<uint16_t>(writeCount)), DataDirection::Out, copy.data(),
                        writeCount * kSector);
    Check(IsGood(r), "WRITE(10) completes" + at, Describe(r));
    std::vector<uint8_t> back(written.size(), 0xEE);
    r = device->Execute(Read10(writeLba, static_cast<uint16_t>(writeCount)), DataDirection::In, back.data(),
                        writeCount * kSector);
    Check(IsGood(r) && back == written, "what was written reads back" + at, Describe(r));

    std::vector<uint8_t> sector(kSector, 0);
    // An LBA equal to the sector count is one past the last sector: ILLEGAL REQUEST with ASC 21h,
    // LBA out of range.
    r = device->Execute(Write10(sectors, 1), DataDirection::Out, sector.data(), kSector);
    Check(IsSense(r, 0x05, 0x21, 0x00), "WRITE(10) past the end: ILLEGAL REQUEST, 21h" + at, Describe(r));
  } else {
    std::vector<uint8_t> sector(kSector, 0x55);
    // The read-only disk must refuse with DATA PROTECT, ASC 27h, write protected.
    r = device->Execute(Write10(1, 1), DataDirection::Out, sector.data(), kSector);
    Check(IsSense(r, 0x07, 0x27, 0x00), "WRITE(10) to the write-protected disk: DATA PROTECT, 27h" + at,
          Describe(r));
  }

  // last only serves as a buffer here; the check is on the sense alone.
  r = device->Execute(Read10(sectors, 1), DataDirection::In, last.data(), kSector);
  Check(IsSense(r, 0x05, 0x21, 0x00), "READ(10) at the capacity: ILLEGAL REQUEST, 21h" + at, Describe(r));
  // Starts on the last sector but asks for two, so the range crosses the end of the medium.
  r = device->Execute(Read10(sectors - 1, 2), DataDirection::In, data.data(), 2 * kSector);
  Check(IsSense(r, 0x05, 0x21, 0x00), "READ(10) across the end: ILLEGAL REQUEST, 21h" + at, Describe(r));

  // What the kernel turns down before the device sees it.
  std::vector<uint8_t> huge(32u << 20);
  // A 32 MiB buffer (32 << 20 bytes): the reply must be Failed with an errno, not a SCSI status
  // from the device.
  r = device->Execute(Read10(0, static_cast<uint16_t>(huge.size() / kSector)), DataDirection::In, huge.data(),
                      static_cast<uint32_t>(huge.size()));
  Check(r.outcome == DeviceReply::Outcome::Failed && r.osError != 0, "a 32 MiB transfer fails in the kernel" + at,
        Describe(r));
  // A READ CDB sent with data-out direction; the transport rejects the mismatch.
  r = device->Execute(Read10(0, 1), DataDirection::Out, data.data(), kSector);
  Check(r.outcome == DeviceReply::Outcome::Failed, "a read sent as data-out fails in the transport" + at,
        Describe(r));
  // Refused rather than Failed: no command is issued, and osError is EINVAL.
  r = device->Execute({}, DataDirection::None, nullptr, 0);
  Check(r.outcome == DeviceReply::Outcome::Refused && r.osError == EINVAL, "an empty CDB is refused" + at,
        Describe(r));
}

// ---- guest side: the handle's life ----

// The access modes (O_RDONLY, O_RDWR) of this process's open handles on `node`.
std::vector<int> HandlesOn(const std::string& node) {
  std::vector<int> modes;
  // Each entry of /proc/self/fd is a symlink to what the descriptor has open; with the error_code
  // overload an unreadable entry yields an empty path and is skipped instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != node) continue;
    // The flags: line of fdinfo is octal; masking with O_ACCMODE keeps only the access mode.
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key, value;
    while (info >> key >> value) {
      if (key == "flags:") modes.push_back(static_cast<int>(std::stoul(value, nullptr, 8)) & O_ACCMODE);
    }
  }
  return modes;
}

std::string Modes(const std::vector<int>& modes) {
  std::string text = "handles:";
  // O_WRONLY and any other value print as other.
  for (int mode : modes) text += mode == O_RDWR ? " rw" : mode == O_RDONLY ? " ro" : " other";
  return text;
}

// Only the disk being worked on is held open, and only it read-write: recognition reads
// through a read-only handle that is closed once the device has been recognised.
void CheckHandleLife(const std::string& node) {
  std::string error;
  auto device = OpenSgDevice(node, error);
  // OpenSgDevice itself must not leave any descriptor on the node.
  Check(device != nullptr && HandlesOn(node).empty(), "finding the device leaves no handle open", error);
  if (!device) return;
  std::vector<uint8_t> inquiry(36, 0);
  const uint8_t inquiryCdb[] = {0x12, 0, 0, 0, 36, 0};
  // The first command is what opens the read-only handle used for recognition.
  device->Execute(inquiryCdb, DataDirection::In, inquiry.data(), 36);
  Check(HandlesOn(node) == std::vector<int>{O_RDONLY}, "recognition reads through one read-only handle",
        Modes(HandlesOn(node)));
  // Once recognised, the read-only handle is closed and no descriptor remains.
  device->CloseReadOnlyHandle();
  Check(HandlesOn(node).empty(), "once recognised, the device is not held open", Modes(HandlesOn(node)));
  std::string notice;
  const bool writable = device->OpenForWriting(notice);
  Check(writable && HandlesOn(node) == std::vector<int>{O_RDWR}, "the disk worked on has one read-write handle",
        notice + Modes(HandlesOn(node)));
  // Closing the read-only handle a second time must leave the read-write one untouched.
  device->CloseReadOnlyHandle();
  Check(HandlesOn(node) == std::vector<int>{O_RDWR}, "and keeps it", Modes(HandlesOn(node)));
}

// ---- guest side: as a user without rights ----

// Runs `body` in a child with the rights of nobody plus `groups`; its checks count as ours.
void AsUser(const std::vector<gid_t>& groups, const std::function<void()>& body) {
  // Flushed first, so output still buffered is not printed twice, once by each process.
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    // setgroups and setgid come before setuid, because once setuid drops root the process can no
    // longer change its groups; 65534 serves as both the uid and the gid of nobody.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      std::printf("not ok - dropping rights: %s\n", std::strerror(errno));
      std::fflush(stdout);
      ::_exit(1);
    }
    // The child's checks start from zero, so its exit status reflects only them.
    g_failures = 0;
    body();
    std::fflush(stdout);
    ::_exit(g_failures == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that failed any check, or did not exit normally, counts here as a single failure
  // however many of its checks failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++g_failures;
}

void CheckRights() {
  const gid_t disk = 6;  // the guest takes the host's /etc/group, where "disk" is group 6
  const char* sg0 = std::getenv("SCSI_VM_SG0");
  const char* sd0 = std::getenv("SCSI_VM_SD0");
  // sg0 goes to root:disk with group read-write, and sd0 is closed to all but root, so the
  // unprivileged child can only try the sg node.
  if (::chown(sg0, 0, disk) != 0 || ::chmod(sg0, 0660) != 0 || ::chmod(sd0, 0600) != 0) {
    Check(false, "giving the nodes to the disk group", std::strerror(errno));
    return;
  }
  // No supplementary groups, so the node's mode denies the open.
  AsUser({}, [&] {
    std::string error;
    // The refusal must name what the user needs: root, or membership of the disk group.
    Check(OpenSgDevice(sg0, error) == nullptr && error == std::string("cannot open ") + sg0 +
                                                              ": Permission denied; run as root or as a member "
                                                              "of the 'disk' group",
          "a node this user may not open says what is needed", error);
    DeviceTable table;
    std::vector<std::string> problems;
    const int found = DiscoverDevices(table, DiscoveryOptions{}, problems);
    bool named = false;
    for (const auto& p : problems) named = named || p.find(sg0) != std::string::npos;
    // The refused node must be named among the problems and no adapter filed; found is 1 here,
    // against 0x101 with one adapter in CheckDiscovery.
    Check(found == 1 && table.AdapterCount() == 0 && named, "discovery without rights finds nothing and says why",
          std::to_string(problems.size()) + " problems, first: " + (problems.empty() ? "" : problems[0]));
  });

  // Group read only: a member of disk can open the node, but not for writing.
  if (::chmod(sg0, 0640) != 0) Check(false, "making the sg node group-readable", std::strerror(errno));
  AsUser({disk}, [&] {
    std::string error;
    auto device = OpenSgDevice(sg0, error);
    Check(device != nullptr && device->ReadOnly(), "a group-readable node opens read-only", error);
    if (!device) return;
    std::string notice;
    Check(!device->OpenForWriting(notice) && device->ReadOnly() &&
              notice == sg0 + std::string(" could only be opened read-only (Permission denied): nothing can be "
                                          "written to this disk"),
          "a node that can only be read is announced as such", notice);
    std::vector<uint8_t> data(kSector);
    DeviceReply r = device->Execute(Read10(5, 1), DataDirection::In, data.data(), kSector);
    Check(IsGood(r) && data == Sectors("IMAGE", 5, 1), "reading through the read-only handle works", Describe(r));
    r = device->Execute(Write10(7, 1), DataDirection::Out, data.data(), kSector);
    // The kernel refuses a write through the read-only descriptor with EPERM, so the reply is
    // Failed rather than carrying sense.
    Check(r.outcome == DeviceReply::Outcome::Failed && r.osError == EPERM,
          "the kernel turns down a write through the read-only handle", Describe(r));
  });
  // Returns the node to root:root with mode 0600.
  if (::chmod(sg0, 0600) != 0 || ::chown(sg0, 0, 0) != 0) Check(false, "restoring the sg node", std::strerror(errno));
}

// ---- guest side: discovery and the SCSI layer ----

void CheckDiscovery() {
  DeviceTable table;
  std::vector<std::string> problems;
  const int found = DiscoverDevices(table, DiscoveryOptions{}, problems);
  // 0x101 is the value expected with one adapter; CheckRights expects 1 when none is filed.
  Check(found == 0x101, "discovery reports one adapter", std::to_string(found));
  Check(problems.empty(), "discovery has nothing to complain about", problems.empty() ? "" : problems[0]);
  Check(table.AdapterName(0) == "virtio_scsi", "the adapter is named after its driver", table.AdapterName(0));
  // Adapter 0, targets 0 and 1, LUN 0: each must point at its own sg node, as named by the script
  // in SCSI_VM_SG0 and SCSI_VM_SG1.
  const ScsiDevice* d0 = table.Find(0, 0, 0);
  const ScsiDevice* d1 = table.Find(0, 1, 0);
  Check(d0 && d0->Location() == std::getenv("SCSI_VM_SG0") && d1 && d1->Location() == std::getenv("SCSI_VM_SG1"),
        "disk i is target i, LUN 0, reached through its sg node");
  int devices = 0;
  // Scans 128 targets by 8 LUNs on adapter 0, so a device filed twice or at a wrong address is
  // counted.
  for (int t = 0; t < 128; ++t)
    for (int l = 0; l < 8; ++l) devices += table.Find(0, t, l) != nullptr;
  Check(devices == 2, "nothing else is filed", std::to_string(devices));
}

void CheckScsiLayer(ScsiLayerOptions::Mode mode, uint32_t sectors) {
  const std::string how = mode == ScsiLayerOptions::Mode::Aspi ? " (ASPI-like transport)" : " (pass-through)";
  std::string error;
  // A 64-sector emulated disk file, which the layer adds as a second adapter next to the real one.
  const std::string emulated = "/tmp/emulated.img";
  Check(EmulatedDisk::CreateFile(emulated, 64, error) != nullptr, "an emulated disk file is made", error);
  ScsiLayerOptions options;
  options.mode = mode;
  options.emulatedDiskFiles = {emulated};
  // Set before AspiStart, which builds the adapters from these options.
  SetScsiLayerOptions(options);
  const int adapters = AspiStart();
  Check(adapters == 2 && HostAdapterCount() == 2, "the real adapter and the emulated one" + how,
        std::to_string(adapters));
  Check(HostAdapterName(0) == "virtio_scsi" && HostAdapterName(1) == "emulated", "adapter names" + how,
        HostAdapterName(0) + ", " + HostAdapterName(1));

  uint64_t count = 0;
  uint32_t blockSize = 0;
  // Adapter 0 is the real bus and adapter 1 the emulated disk; here count is the number of
  // sectors, not the last LBA that raw READ CAPACITY gives.
  ReadCapacity(0, 0, 0, &count, &blockSize);
  Check(count == sectors && blockSize == kSector, "ReadCapacity of the real disk" + how, std::to_string(count));
  ReadCapacity(1, 0, 0, &count, &blockSize);
  Check(count == 64, "ReadCapacity of the emulated disk" + how, std::to_string(count));

  std::vector<uint8_t> data(2 * kSector);
  Check(ReadDiskSector(0, 0, 0, kSector, 8, 2, data.data(), data.size(), 0) == 0 && data == Sectors("IMAGE", 8, 2),
        "ReadDiskSector on the real disk" + how);

  RequestBlock block;
  std::vector<uint8_t> sector(kSector);
  const auto outOfRange = Read10(sectors, 1);
  // A request block for adapter 0, target 0: the CDB is copied in after PrepareExecute, and
  // WaitSrb runs the request to completion.
  block.PrepareExecute(0, 0, 0, srb::kDataIn, sector.data(), kSector, 10);
  std::memcpy(block.Cdb(), outOfRange.data(), outOfRange.size());
  WaitSrb(block);
  Check(block.Status() == srb::kError && block.TargetStatus() == kScsiStatusCheckCondition &&
            block.Sense()[0] == 0x70 && (block.Sense()[2] & 0x0F) == 0x05 && block.Sense()[12] == 0x21 &&
            block.Sense()[13] == 0x00,
        "a read beyond the end carries the device's own sense into the block" + how,
        "status " + std::to_string(block.Status()));

  const auto protectedWrite = Write10(1, 1);
  // Target 1 is the write-protected disk.
  block.PrepareExecute(0, 1, 0, srb::kDataOut, sector.data(), kSector, 10);
  std::memcpy(block.Cdb(), protectedWrite.data(), protectedWrite.size());
  WaitSrb(block);
  Check(block.Status() == srb::kError && (block.Sense()[2] & 0x0F) == 0x07 && block.Sense()[12] == 0x27,
        "a write to the write-protected disk carries DATA PROTECT into the block" + how);

  // Everything must be closed, so that the next call, in the other mode, starts from an empty
  // table.
  AspiStop();
  Check(ActiveTransport() == nullptr && ScsiDeviceTable().AdapterCount() == 0, "AspiStop closes everything" + how);
}

int Guest(uint32_t sectors, uint32_t readOnlySectors) {
  const char* sg0 = std::getenv("SCSI_VM_SG0");
  const char* sd0 = std::getenv("SCSI_VM_SD0");
  const char* sg1 = std::getenv("SCSI_VM_SG1");
  const char* sd1 = std::getenv("SCSI_VM_SD1");
  // The script passes the sg and disk nodes of both disks in these variables.
  if (!sg0 || !sd0 || !sg1 || !sd1) {
    std::printf("not ok - the VM has no two disks\n");
    return 1;
  }
  // The writable disk is tested through both of its nodes at separate LBAs, so the host can check
  // that each write arrived.
  CheckDevice(sg0, sectors, true, kSgWriteLba, kSgWriteCount);
  CheckDevice(sd0, sectors, true, kSdWriteLba, kSdWriteCount);
  CheckDevice(sg1, readOnlySectors, false, 0, 0);
  CheckDevice(sd1, readOnlySectors, false, 0, 0);
  {
    std::string error;
    auto device = OpenSgDevice(sd1, error);
    std::string notice;
    // On the read-only disk's disk node, asking for write access must fail and leave a notice.
    Check(device && !device->OpenForWriting(notice) && device->ReadOnly() &&
              notice.find("could only be opened read-only") != std::string::npos,
          "the write-protected disk's own node opens read-only, and says so", error + notice);
  }
  CheckHandleLife(sg0);
  CheckDiscovery();
  CheckScsiLayer(ScsiLayerOptions::Mode::PassThrough, sectors);
  CheckScsiLayer(ScsiLayerOptions::Mode::Aspi, sectors);
  // Last, because it changes the owners and modes of the nodes that the earlier checks open as
  // root.
  CheckRights();
  // A summary line after the lines of the individual checks.
  std::printf("%d failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace imgmgr

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // check-image's last argument 'rw' marks the read-write disk, and anything else checks for an
  // unchanged image; a wrong argument count falls through to the usage text.
  if (mode == "make-image" && argc == 4) return imgmgr::MakeImage(argv[2], std::stoul(argv[3]));
  if (mode == "check-image" && argc == 5)
    return imgmgr::CheckImage(argv[2], std::stoul(argv[3]), std::string(argv[4]) == "rw");
  if (mode == "guest" && argc == 4) return imgmgr::Guest(std::stoul(argv[2]), std::stoul(argv[3]));
  std::fprintf(stderr,
               "usage: sg_probe make-image PATH SECTORS | check-image PATH SECTORS rw|ro | guest SECTORS RO_SECTORS\n");
  // Exit status 2 marks a usage error, apart from 1 for failed checks.
  return 2;
}
