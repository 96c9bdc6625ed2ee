// Feeds arbitrary copier tables and image records to disk recognition, the catalogue and
// the row commands, over a sparse in-memory disk.
//
// Input: 4 bytes capacity (big-endian sectors), then up to 65536 bytes for LBA 0..127, then
// any number of (4-byte big-endian LBA, 512-byte sector) records placed anywhere on the disk.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "manager/image_commands.h"
#include "manager/image_description.h"
#include "manager/title_editing.h"
#include "scsi/bytes.h"
#include "scsi/scsi_layer.h"
#include "scsi/transport.h"
#include "shell/ui.h"

namespace {

using namespace imgmgr;

class SparseDisk final : public ScsiDevice {
 public:
  uint32_t capacity = 0;
  std::map<uint32_t, std::vector<uint8_t>> sectors;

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
      case 0x28:
      case 0x2A: {
        if (cdb.size() < 10) return Check(reply, 0x24);
        const uint32_t lba = GetBe32(&cdb[2]);
        const uint32_t count = GetBe16(&cdb[7]);
        if (uint64_t{lba} + count > capacity) return Check(reply, 0x21);
        if (uint64_t{count} * 512 > length || !data) return Check(reply, 0x24);
        if (cdb[0] == 0x28) {
          // Only the sectors the input placed are visited, so large empty reads stay cheap.
          std::memset(data, 0, size_t{count} * 512);
          for (auto it = sectors.lower_bound(lba); it != sectors.end() && it->first < lba + count; ++it) {
            std::memcpy(data + size_t{it->first - lba} * 512, it->second.data(), 512);
          }
        } else {
          for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* sector = data + size_t{i} * 512;
            sectors[lba + i].assign(sector, sector + 512);
          }
        }
        return reply;
      }
      default:
        return Check(reply, 0x20);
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

// Every question is answered Yes, so the destructive paths run too (in memory).
class YesUi final : public UserInterface {
 public:
  int MessageBox(std::string_view, std::string_view, uint32_t flags) override {
    return (flags & kMbButtonMask) == kMbYesNo ? kIdYes : kIdOk;
  }
  void BringToFront() override {}
  std::optional<std::string> ChooseFile(const FileDialogRequest&) override { return std::nullopt; }
  void ProcessPendingMessages() override {}
  void SetCursor(Cursor) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static YesUi ui;
  SetUi(&ui);
  auto disk = std::make_shared<SparseDisk>();
  disk->capacity = GetBe32(data);
  data += 4;
  size -= 4;
  const size_t head = std::min<size_t>(size, 65536);
  for (size_t off = 0; off < head; off += 512) {
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data(), data + off, std::min<size_t>(512, head - off));
    disk->sectors[static_cast<uint32_t>(off / 512)] = std::move(sector);
  }
  for (size_t off = head; off + 4 + 512 <= size; off += 4 + 512) {
    disk->sectors[GetBe32(data + off)].assign(data + off + 4, data + off + 4 + 512);
  }

  DeviceTable table;
  table.AddAdapter("fuzz");
  table.Attach(0, 0, 0, disk);
  auto transport = MakePassThroughTransport(table);
  SetActiveTransport(transport.get());

  CopierDisk copier;
  Catalogue catalogue(copier);
  if (catalogue.RecogniseDisk(0, 0, 0)) {
    copier.SetAddress({0, 0, 0});
    if (catalogue.ReadLayout(0)) {
      const int rows = static_cast<int>(catalogue.Rows().size());
      for (int i = 0; i < rows && i < 64; ++i) {
        catalogue.Select(i);
        PartitionRow* row = catalogue.SelectedRow();
        if (!row) break;
        const CommandStates states = SelectRow(copier, *row);
        ShowImageInformation(copier, row);
        if (auto edit = BeginTitleEdit(catalogue, states.editTitle)) {
          CommitTitleEdit(catalogue, *edit, TitleTexts{"FUZZ", "A", "B", "C"});
        }
      }
      if (rows > 0) {
        catalogue.Select(rows - 1);
        DeleteImage(catalogue);
      }
    }
  }
  SetActiveTransport(nullptr);
  SetUi(nullptr);
  return 0;
}
