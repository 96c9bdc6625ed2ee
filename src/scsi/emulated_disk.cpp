/*
 * Emulates a SCSI direct-access disk on an image file, a device node or an in-memory byte vector.
 * It answers INQUIRY, READ CAPACITY(10)/(16), READ(10), WRITE(10) and SYNCHRONIZE CACHE(10) with a
 * DeviceReply that carries fixed-format sense on failure. OpenFile, CreateFile and InMemory build
 * an Impl that owns the descriptor or buffer. Execute records each CDB, validates it, then reads
 * and writes through Impl's Load, Store and Flush. The identity, injected faults, unreadable
 * ranges, transfer limit and command record sit behind Impl's stateMutex, while the in-memory
 * bytes have a mutex of their own.
 */
#include "scsi/emulated_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "scsi/bytes.h"

namespace imgmgr {

// Byte offsets are sector number times sector size held in 64 bits, and they are cast to off_t for
// pread, pwrite and ftruncate; a 32-bit off_t would wrap them.
static_assert(sizeof(off_t) == 8, "image files beyond 2 GiB need 64-bit file offsets");

namespace {

constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpReadCapacity10 = 0x25;
constexpr uint8_t kOpRead10 = 0x28;
constexpr uint8_t kOpWrite10 = 0x2A;
constexpr uint8_t kOpSynchronizeCache10 = 0x35;
constexpr uint8_t kOpServiceActionIn16 = 0x9E;
constexpr uint8_t kServiceActionReadCapacity16 = 0x10;

constexpr uint8_t kKeyMediumError = 0x03;
constexpr uint8_t kKeyIllegalRequest = 0x05;
constexpr uint8_t kKeyDataProtect = 0x07;

constexpr uint8_t kAscUnrecoveredReadError = 0x11;
constexpr uint8_t kAscWriteError = 0x0C;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr uint8_t kAscWriteProtected = 0x27;

constexpr size_t kFixedSenseLength = 18;
constexpr size_t kReadCapacity16Length = 32;
constexpr size_t kStandardInquiryLength = 96;
constexpr size_t kInquiryBufferLength = 256;

// A default DeviceReply stands for GOOD status with no sense data.
DeviceReply Good() { return DeviceReply{}; }

DeviceReply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  DeviceReply reply;
  reply.scsiStatus = kScsiStatusCheckCondition;
  reply.sense[0] = 0x70;  // current error, fixed format
  reply.sense[2] = key & 0x0F;
  // The additional sense length counts the bytes after byte 7: 18 - 8 = 10.
  reply.sense[7] = kFixedSenseLength - 8;
  reply.sense[12] = asc;
  reply.sense[13] = ascq;
  reply.senseLength = kFixedSenseLength;
  return reply;
}

DeviceReply IllegalRequest(uint8_t asc) { return CheckCondition(kKeyIllegalRequest, asc, 0); }

// Fills the field with blanks first, so shorter text is blank-padded and longer text is cut to
// `width`.
void PutText(uint8_t* at, const std::string& text, size_t width) {
  std::memset(at, ' ', width);
  std::memcpy(at, text.data(), std::min(text.size(), width));
}

// Applies patches to `data`, clipping at its end; returns the end of the furthest patch.
size_t ApplyPatches(const std::vector<EmulatedIdentity::Patch>& patches, int page,
                    std::array<uint8_t, kInquiryBufferLength>& data) {
  // With page == -1 (the standard page) every patch applies; otherwise a patch applies when its
  // page is -1 or equals `page`. A patch starting at or past 256 is skipped, and one that runs
  // over is cut at the buffer's end.
  size_t end = 0;
  for (const auto& patch : patches) {
    if (page >= 0 && patch.page != -1 && patch.page != page) continue;
    if (patch.offset >= data.size()) continue;
    const size_t n = std::min(patch.bytes.size(), data.size() - patch.offset);
    std::memcpy(data.data() + patch.offset, patch.bytes.data(), n);
    end = std::max(end, patch.offset + n);
  }
  return end;
}

bool ReadAll(int fd, uint8_t* p, uint64_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero-byte read means end of file before `n` bytes arrived; the caller turns this into a
    // medium error.
    if (r == 0) return false;  // the file shrank behind our back
    p += r;
    n -= static_cast<uint64_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, uint64_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t r = pwrite(fd, p, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Stops on a zero-byte write rather than looping forever without progress.
    if (r == 0) return false;
    p += r;
    n -= static_cast<uint64_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

std::string ErrnoText(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

struct EmulatedDisk::Impl {
  int fd = -1;
  bool readOnly = false;

  bool inMemory = false;
  // Load and Store take this lock only for the in-memory case; file access relies on pread and
  // pwrite at explicit offsets instead.
  mutable std::mutex memoryMutex;  // the worker of an asynchronous transport and test fixtures share it
  std::vector<uint8_t> memory;

  // `remaining` counts the matching commands still to pass before the fault fires.
  struct PendingFault {
    InjectedFault fault;
    int remaining;
  };
  mutable std::mutex stateMutex;
  EmulatedIdentity identity;
  std::vector<PendingFault> faults;
  // Half-open LBA ranges, added by MarkUnreadable and emptied by ClearFaults.
  std::vector<std::pair<uint64_t, uint64_t>> unreadable;  // [first, end)
  std::vector<RecordedCommand> commands;
  bool recording = true;
  // 0 means no limit on a READ(10) or WRITE(10) transfer.
  uint32_t maxTransferBytes = 0;

  ~Impl() {
    if (fd >= 0) close(fd);
  }

  // No bounds check here: Execute and ReadRaw check the range against sectors_ before calling.
  bool Load(uint64_t offset, uint8_t* out, uint64_t n) const {
    if (inMemory) {
      std::lock_guard lock(memoryMutex);
      std::memcpy(out, memory.data() + offset, n);
      return true;
    }
    return ReadAll(fd, out, n, offset);
  }

  bool Store(uint64_t offset, const uint8_t* in, uint64_t n) {
    if (inMemory) {
      std::lock_guard lock(memoryMutex);
      std::memcpy(memory.data() + offset, in, n);
      return true;
    }
    return WriteAll(fd, in, n, offset);
  }

  // Puts everything written so far on stable storage, as a drive empties its write cache.
  bool Flush() const {
    if (inMemory) return true;
    // fdatasync is retried when a signal interrupts it; any other error reports failure, which
    // Execute answers as a write error.
    while (fdatasync(fd) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  // Counts this READ(10) or WRITE(10) against the injected faults; returns the one that fires.
  std::optional<InjectedFault> TakeFault(InjectedFault::On on) {
    // Every pending fault of this kind is counted down on each call, not only the first. For
    // example, a fault injected with nth 3 fires on the third matching command. When two reach
    // zero on the same command, both are removed but only the earlier one is returned.
    std::lock_guard lock(stateMutex);
    std::optional<InjectedFault> fired;
    for (auto it = faults.begin(); it != faults.end();) {
      if (it->fault.on == on && --it->remaining <= 0) {
        if (!fired) fired = it->fault;
        it = faults.erase(it);
      } else {
        ++it;
      }
    }
    return fired;
  }

  bool Unreadable(uint64_t lba, uint64_t count) const {
    std::lock_guard lock(stateMutex);
    for (const auto& [first, end] : unreadable) {
      // Overlap test between half-open ranges. With [10, 20) marked, a read of LBA 19 for 1 sector
      // hits it, but a read of LBA 20 does not.
      if (lba < end && first < lba + count) return true;
    }
    return false;
  }
};

EmulatedDisk::~EmulatedDisk() = default;

std::unique_ptr<EmulatedDisk> EmulatedDisk::OpenFile(const std::string& path, std::string& error,
                                                     EmulatedIdentity identity, bool readOnly) {
  // Tries read-write unless read-only was asked for. If that open fails for any reason, it falls
  // back to read-only and marks the disk so; OpenForWriting then reports it.
  int fd = readOnly ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = ErrnoText("cannot open", path, errno);
      return nullptr;
    }
    readOnly = true;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // When fstat fails, `st` stays zeroed, so S_ISDIR is false and fstat's errno is reported.
    error = ErrnoText("cannot use", path, S_ISDIR(st.st_mode) ? EISDIR : errno);
    close(fd);
    return nullptr;
  }
  // lseek also sizes block devices, where st_size is 0.
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) {
    error = ErrnoText("cannot size", path, errno);
    close(fd);
    return nullptr;
  }
  // The constructor is private to the factories, hence new rather than make_unique.
  std::unique_ptr<EmulatedDisk> disk(new EmulatedDisk());
  disk->impl_ = std::make_unique<Impl>();
  disk->impl_->fd = fd;
  disk->impl_->readOnly = readOnly;
  disk->impl_->identity = std::move(identity);
  disk->location_ = path;
  // A file of 2 TiB or more is a disk of that size: READ CAPACITY(10) then answers
  // 0xFFFFFFFF and READ CAPACITY(16) tells the rest, as a big drive does.
  disk->sectors_ = static_cast<uint64_t>(size) / kSectorSize;
  return disk;
}

std::unique_ptr<EmulatedDisk> EmulatedDisk::CreateFile(const std::string& path, uint64_t sectors,
                                                       std::string& error, EmulatedIdentity identity) {
  if (sectors > kMaxSectors) {
    error = "cannot create " + path + ": more sectors than READ CAPACITY(10) can report";
    return nullptr;
  }
  // O_TRUNC discards whatever the file held before.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = ErrnoText("cannot create", path, errno);
    return nullptr;
  }
  // Leaves the file sparse: a 2 TiB image takes no space until it is written.
  if (ftruncate(fd, static_cast<off_t>(sectors * kSectorSize)) != 0) {
    error = ErrnoText("cannot size", path, errno);
    close(fd);
    return nullptr;
  }
  std::unique_ptr<EmulatedDisk> disk(new EmulatedDisk());
  disk->impl_ = std::make_unique<Impl>();
  disk->impl_->fd = fd;
  disk->impl_->identity = std::move(identity);
  disk->location_ = path;
  disk->sectors_ = sectors;
  return disk;
}

std::unique_ptr<EmulatedDisk> EmulatedDisk::InMemory(std::vector<uint8_t> bytes, EmulatedIdentity identity) {
  std::unique_ptr<EmulatedDisk> disk(new EmulatedDisk());
  disk->impl_ = std::make_unique<Impl>();
  disk->impl_->inMemory = true;
  // Rounds the buffer up to a whole number of sectors with zero bytes. A buffer one byte longer
  // than a sector gains a second sector that is all zeros except that byte.
  bytes.resize((bytes.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
  // The sector count is capped at kMaxSectors, but the memory keeps its full length; bytes past
  // the cap are never addressed by Execute or the raw calls.
  disk->sectors_ = std::min<uint64_t>(bytes.size() / kSectorSize, kMaxSectors);
  disk->impl_->memory = std::move(bytes);
  disk->impl_->identity = std::move(identity);
  disk->location_ = "memory";
  return disk;
}

bool EmulatedDisk::OpenForWriting(std::string& notice) {
  notice.clear();
  if (!impl_->readOnly) return true;
  notice = "the disk image " + location_ + " could only be opened read-only: nothing can be written to it";
  return false;
}

bool EmulatedDisk::ReadOnly() const { return impl_->readOnly; }

void EmulatedDisk::SetIdentity(EmulatedIdentity identity) {
  std::lock_guard lock(impl_->stateMutex);
  impl_->identity = std::move(identity);
}

void EmulatedDisk::InjectFault(const InjectedFault& fault) {
  std::lock_guard lock(impl_->stateMutex);
  // An nth of 0 or below is treated as 1, so the fault fires on the next matching command.
  impl_->faults.push_back({fault, std::max(fault.nth, 1)});
}

void EmulatedDisk::SetMaxTransferBytes(uint32_t bytes) {
  std::lock_guard lock(impl_->stateMutex);
  impl_->maxTransferBytes = bytes;
}

uint32_t EmulatedDisk::MaxTransferBytes() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->maxTransferBytes;
}

void EmulatedDisk::MarkUnreadable(uint64_t lba, uint64_t count) {
  std::lock_guard lock(impl_->stateMutex);
  if (count > 0) impl_->unreadable.emplace_back(lba, lba + count);
}

void EmulatedDisk::ClearFaults() {
  std::lock_guard lock(impl_->stateMutex);
  impl_->faults.clear();
  impl_->unreadable.clear();
}

std::vector<RecordedCommand> EmulatedDisk::Commands() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->commands;
}

void EmulatedDisk::ClearCommands() {
  std::lock_guard lock(impl_->stateMutex);
  impl_->commands.clear();
}

void EmulatedDisk::SetRecording(bool on) {
  std::lock_guard lock(impl_->stateMutex);
  impl_->recording = on;
}

bool EmulatedDisk::ReadRaw(uint64_t byteOffset, void* out, size_t length) const {
  const uint64_t capacity = sectors_ * kSectorSize;
  // Written so that offset + length cannot overflow. With a capacity of 1024, offset 1000 and
  // length 30 is refused because 30 > 24.
  if (byteOffset > capacity || length > capacity - byteOffset) return false;
  if (length == 0) return true;
  if (out == nullptr) return false;
  return impl_->Load(byteOffset, static_cast<uint8_t*>(out), length);
}

bool EmulatedDisk::WriteRaw(uint64_t byteOffset, const void* data, size_t length) {
  const uint64_t capacity = sectors_ * kSectorSize;
  // Raw writes honour read-only just as WRITE(10) does, and report it only as false.
  if (impl_->readOnly || byteOffset > capacity || length > capacity - byteOffset) return false;
  if (length == 0) return true;
  if (data == nullptr) return false;
  return impl_->Store(byteOffset, static_cast<const uint8_t*>(data), length);
}

DeviceReply EmulatedDisk::Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                                  uint32_t length) {
  {
    std::lock_guard lock(impl_->stateMutex);
    // Recording happens before any check, so the record also holds empty and refused CDBs.
    if (impl_->recording) impl_->commands.push_back({std::vector<uint8_t>(cdb.begin(), cdb.end()), length});
  }
  if (cdb.empty()) return IllegalRequest(kAscInvalidOpcode);

  // Data-in commands hand back at most what the caller's buffer holds.
  auto deliver = [&](const uint8_t* from, size_t available) -> DeviceReply {
    // A zero-length answer succeeds even without a buffer. Otherwise the command must be data-in
    // with a buffer, and the copy is cut to `length`.
    const size_t n = std::min<size_t>(available, length);
    if (n == 0) return Good();
    if (direction != DataDirection::In || data == nullptr) return IllegalRequest(kAscInvalidFieldInCdb);
    std::memcpy(data, from, n);
    return Good();
  };

  switch (cdb[0]) {
    case kOpInquiry: {
      if (cdb.size() < 6) return IllegalRequest(kAscInvalidFieldInCdb);
      const bool evpd = (cdb[1] & 0x01) != 0;
      const uint8_t pageCode = cdb[2];
      if (!evpd && pageCode != 0) return IllegalRequest(kAscInvalidFieldInCdb);
      const size_t allocation = cdb[4];

      std::array<uint8_t, kInquiryBufferLength> page{};
      size_t size = 0;
      // The lock stays held until the case returns, so the identity cannot change while the page
      // is built.
      std::lock_guard lock(impl_->stateMutex);
      const EmulatedIdentity& id = impl_->identity;
      if (!evpd) {
        page[0] = 0x00;  // direct-access block device, connected
        page[1] = 0x00;  // not removable
        page[2] = 0x05;
        page[3] = 0x02;  // response data format
        page[7] = 0x02;  // command queuing
        PutText(page.data() + 8, id.vendor, 8);
        PutText(page.data() + 16, id.product, 16);
        PutText(page.data() + 32, id.revision, 4);
        // The standard page is at least 96 bytes long, or as long as its furthest patch. Byte 4 is
        // the additional length: a patch ending at 120 gives size 120 and byte 4 = 115.
        size = std::max(kStandardInquiryLength, ApplyPatches(id.standardBytes, -1, page));
        page[4] = static_cast<uint8_t>(size - 5);
      } else {
        page[0] = 0x00;
        page[1] = pageCode;
        switch (pageCode) {
          case 0x83:  // device identification: one T10 vendor id designator
            page[4] = 0x02;  // ASCII
            page[5] = 0x01;  // T10 vendor id
            page[7] = 24;
            PutText(page.data() + 8, id.vendor, 8);
            PutText(page.data() + 16, id.product, 16);
            size = 32;
            break;
          case 0x50:  // ASCII information
            page[4] = 16;
            PutText(page.data() + 5, id.product, 16);
            size = 21;
            break;
          case 0xC3:  // vendor specific, empty unless patched
            size = 4;
            break;
          default:
            return IllegalRequest(kAscInvalidFieldInCdb);
        }
        size = std::max(size, ApplyPatches(id.evpdBytes, pageCode, page));
        // VPD page length, bytes 2 and 3, counts the bytes after the 4-byte header.
        PutBe16(page.data() + 2, static_cast<uint16_t>(size - 4));
      }
      // The CDB's one-byte allocation length also cuts the answer, so at most 255 bytes leave.
      return deliver(page.data(), std::min(size, allocation));
    }

    case kOpReadCapacity10: {
      if (cdb.size() < 10) return IllegalRequest(kAscInvalidFieldInCdb);
      uint8_t answer[8];
      // Reports the last LBA, capped at 0xFFFFFFFF for disks too big for ten bytes. An empty disk
      // also answers 0, the same as a one-sector disk.
      PutBe32(answer, static_cast<uint32_t>(std::min<uint64_t>(sectors_ == 0 ? 0 : sectors_ - 1, 0xFFFFFFFFu)));
      PutBe32(answer + 4, kSectorSize);
      return deliver(answer, sizeof answer);
    }

    case kOpServiceActionIn16: {
      if (cdb.size() < 16 || (cdb[1] & 0x1F) != kServiceActionReadCapacity16) {
        return IllegalRequest(kAscInvalidFieldInCdb);
      }
      uint8_t answer[kReadCapacity16Length] = {};
      const uint64_t last = sectors_ == 0 ? 0 : sectors_ - 1;
      PutBe32(answer, static_cast<uint32_t>(last >> 32));
      PutBe32(answer + 4, static_cast<uint32_t>(last));
      PutBe32(answer + 8, kSectorSize);
      // The allocation length in bytes 10 to 13 cuts the 32-byte answer.
      return deliver(answer, std::min<size_t>(sizeof answer, GetBe32(cdb.data() + 10)));
    }

    case kOpSynchronizeCache10: {
      // An injected flush fault fires before the CDB is even checked, so it also fires on a
      // malformed CDB.
      if (auto fault = impl_->TakeFault(InjectedFault::On::Flush)) {
        return CheckCondition(fault->senseKey, fault->asc, fault->ascq);
      }
      if (cdb.size() < 10) return IllegalRequest(kAscInvalidFieldInCdb);
      const uint64_t lba = GetBe32(cdb.data() + 2);
      const uint64_t count = GetBe16(cdb.data() + 7);  // 0: from the LBA to the end
      // A count of 0 reaches from the LBA to the end. For a disk of 100 sectors, LBA 100 with
      // count 0 passes, while LBA 90 with count 20 is refused.
      if (lba > sectors_ || lba + count > sectors_) return IllegalRequest(kAscLbaOutOfRange);
      if (!impl_->Flush()) return CheckCondition(kKeyMediumError, kAscWriteError, 0);
      return Good();
    }

    case kOpRead10:
    case kOpWrite10: {
      const bool write = cdb[0] == kOpWrite10;
      // As with the flush, an injected fault is counted and fires ahead of every check.
      if (auto fault = impl_->TakeFault(write ? InjectedFault::On::Write : InjectedFault::On::Read)) {
        return CheckCondition(fault->senseKey, fault->asc, fault->ascq);
      }
      if (cdb.size() < 10) return IllegalRequest(kAscInvalidFieldInCdb);
      const uint64_t lba = GetBe32(cdb.data() + 2);
      const uint64_t count = GetBe16(cdb.data() + 7);
      // Both fields are widened to 64 bits, so lba + count cannot wrap.
      if (lba + count > sectors_) return IllegalRequest(kAscLbaOutOfRange);
      // Zero sectors transfer nothing and need no buffer.
      if (count == 0) return Good();
      const uint64_t bytes = count * kSectorSize;
      if (length < bytes || data == nullptr) return IllegalRequest(kAscInvalidFieldInCdb);
      // Imitates a device that refuses transfers larger than SetMaxTransferBytes allows.
      if (const uint32_t limit = MaxTransferBytes(); limit != 0 && bytes > limit) {
        return IllegalRequest(kAscInvalidFieldInCdb);
      }
      if (direction != (write ? DataDirection::Out : DataDirection::In)) {
        return IllegalRequest(kAscInvalidFieldInCdb);
      }
      const uint64_t offset = lba * kSectorSize;
      if (!write) {
        // Unreadable ranges make any overlapping read fail as a whole; nothing is copied.
        if (impl_->Unreadable(lba, count)) return CheckCondition(kKeyMediumError, kAscUnrecoveredReadError, 0);
        if (!impl_->Load(offset, data, bytes)) return CheckCondition(kKeyMediumError, kAscUnrecoveredReadError, 0);
        return Good();
      }
      // Read-only is checked only after the range and buffer checks, so a malformed WRITE(10) to a
      // read-only disk gets ILLEGAL REQUEST rather than DATA PROTECT.
      if (impl_->readOnly) return CheckCondition(kKeyDataProtect, kAscWriteProtected, 0);
      if (!impl_->Store(offset, data, bytes)) return CheckCondition(kKeyMediumError, kAscWriteError, 0);
      return Good();
    }

    default:
      // Any other opcode is refused with ILLEGAL REQUEST, INVALID OPERATION CODE.
      return IllegalRequest(kAscInvalidOpcode);
  }
}

}  // namespace imgmgr
