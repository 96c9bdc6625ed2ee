#pragma once
// What the fuzz targets share: a sparse in-memory disk behind the SCSI layer, a user
// interface that answers every question with Yes, an in-memory file with a name the file
// helpers can open, and the check that aborts the fuzzer on a broken property. The disk and
// the user interface are installed by objects that take them away again when they go.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scsi/bytes.h"
#include "scsi/device.h"
#include "scsi/scsi_layer.h"
#include "scsi/transport.h"
#include "shell/ui.h"

namespace imgmgr::fuzzing {

inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A disk of `capacity` sectors that holds only the sectors written to it; reads visit only
// those, so large empty reads stay cheap. Records every WRITE(10) as (LBA, count).
class SparseDisk final : public ScsiDevice {
 public:
  uint32_t capacity = 0;
  std::map<uint32_t, std::vector<uint8_t>> sectors;
  std::vector<std::pair<uint32_t, uint32_t>> writes;

  DeviceReply Execute(std::span<const uint8_t> cdb, DataDirection, uint8_t* data, uint32_t length) override {
    DeviceReply reply;
    if (cdb.empty()) return Check(reply, 0x20);
    switch (cdb[0]) {
      case 0x12:  // INQUIRY: a plain direct-access disk
        if (data) std::memset(data, 0, length);
        return reply;
      case 0x25:  // READ CAPACITY(10)
        if (length < 8 || !data) return Check(reply, 0x24);
        PutBe32(data, capacity ? capacity - 1 : 0);
        PutBe32(data + 4, 512);
        return reply;
      case 0x35:  // SYNCHRONIZE CACHE(10)
        return reply;
      case 0x28:
      case 0x2A: {
        if (cdb.size() < 10) return Check(reply, 0x24);
        const uint32_t lba = GetBe32(&cdb[2]);
        const uint32_t count = GetBe16(&cdb[7]);
        if (uint64_t{lba} + count > capacity) return Check(reply, 0x21);
        if (uint64_t{count} * 512 > length || !data) return Check(reply, 0x24);
        if (cdb[0] == 0x28) {
          std::memset(data, 0, size_t{count} * 512);
          for (auto it = sectors.lower_bound(lba); it != sectors.end() && it->first < lba + count; ++it) {
            std::memcpy(data + size_t{it->first - lba} * 512, it->second.data(), 512);
          }
        } else {
          writes.emplace_back(lba, count);
          for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* sector = data + size_t{i} * 512;
            sectors[lba + i].assign(sector, sector + 512);
          }
        }
        return reply;
      }
      default: return Check(reply, 0x20);
    }
  }
  std::string Location() const override { return "fuzz"; }

 private:
  static DeviceReply Check(DeviceReply& reply, uint8_t asc) {
    reply.scsiStatus = kScsiStatusCheckCondition;
    reply.sense[0] = 0x70;
    reply.sense[2] = 5;
    reply.sense[7] = 10;
    reply.sense[12] = asc;
    reply.senseLength = 18;
    return reply;
  }
};

// Every question is answered Yes and every confirmation OK, so the destructive paths run
// too (in memory); file dialogs are cancelled.
class YesUi final : public UserInterface {
 public:
  int MessageBox(std::string_view, std::string_view, uint32_t flags) override {
    return (flags & kMbButtonMask) == kMbYesNo ? kIdYes : kIdOk;
  }
  void BringToFront() override {}
  std::optional<std::string> ChooseFile(const FileDialogRequest&) override { return std::nullopt; }
  void ProcessPendingMessages() override {}
  void SetCursor(Cursor) override {}
  void LogNote(std::string_view) override {}
};

// Every question the code under test asks goes to a YesUi while this lives.
class AnsweringYes {
 public:
  AnsweringYes() { SetUi(&ui_); }
  ~AnsweringYes() { SetUi(nullptr); }
  AnsweringYes(const AnsweringYes&) = delete;
  AnsweringYes& operator=(const AnsweringYes&) = delete;

 private:
  YesUi ui_;
};

// `disk` is the only device (adapter 0, target 0, LUN 0), behind the pass-through
// transport, while this lives.
class AttachedDisk {
 public:
  explicit AttachedDisk(std::shared_ptr<ScsiDevice> disk) {
    table_.AddAdapter("fuzz");
    table_.Attach(0, 0, 0, std::move(disk));
    transport_ = MakePassThroughTransport(table_);
    SetActiveTransport(transport_.get());
  }
  ~AttachedDisk() { SetActiveTransport(nullptr); }
  AttachedDisk(const AttachedDisk&) = delete;
  AttachedDisk& operator=(const AttachedDisk&) = delete;

 private:
  DeviceTable table_;
  std::unique_ptr<Transport> transport_;
};

// An anonymous in-memory file holding `bytes`, opened again by name through /proc.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", 0)) {
    Require(fd_ >= 0);
    for (size_t done = 0; done < size;) {
      const ssize_t put = write(fd_, data + done, size - done);
      Require(put > 0);
      done += static_cast<size_t>(put);
    }
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string Name() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace imgmgr::fuzzing
