/*
 * Opens a copier disk the way the Image Manager does. The fixture formats it, and the process-wide
 * copier disk is pointed at its address. Select reads the layout into the process-wide catalogue
 * and picks a row, and Request prepares each transfer. CorruptReadsOf can swap the active
 * transport for one whose device damages chosen sectors on their way back.
 */
#include "support/managed_copier.h"

#include <gtest/gtest.h>

#include "copier/copier_disk.h"
#include "scsi/bytes.h"
#include "scsi/scsi_layer.h"

namespace imgmgr::testing {

// Passes every command on to the emulated disk, changing the data of reads that cover a
// chosen sector: a disk that loses what it was given.
class ManagedCopier::CorruptingDevice final : public ScsiDevice {
 public:
  explicit CorruptingDevice(EmulatedDisk& disk) : disk_(disk) {}
  std::set<uint32_t> corrupted;

  // Reads are forwarded first and damaged afterwards, so the sectors stored on the disk stay
  // intact and writes pass unchanged.
  DeviceReply Execute(std::span<const uint8_t> cdb, DataDirection direction, uint8_t* data,
                      uint32_t length) override {
    DeviceReply reply = disk_.Execute(cdb, direction, data, length);
    if (cdb.size() >= 10 && cdb[0] == 0x28 && data != nullptr) {
      const uint32_t lba = GetBe32(cdb.data() + 2);
      const uint16_t count = GetBe16(cdb.data() + 7);
      for (uint32_t bad : corrupted) {
        // Sectors are taken as 512 bytes, and byte 100 of each is flipped: reading LBA 10 for 4
        // sectors with 12 corrupted changes data[1124]. Sectors beyond length are left alone.
        if (bad >= lba && bad < lba + count && (bad - lba + 1) * 512 <= length) data[(bad - lba) * 512 + 100] ^= 0x5A;
      }
    }
    return reply;
  }
  std::string Location() const override { return disk_.Location(); }
  uint32_t MaxTransferBytes() const override { return disk_.MaxTransferBytes(); }

 private:
  EmulatedDisk& disk_;
};

ManagedCopier::ManagedCopier(uint64_t sectors, const FormatOptions& options) : fixture(sectors) {
  fixture.Format(options);
  TheCopierDisk().SetAddress(fixture.Address());
}

ManagedCopier::~ManagedCopier() {
  if (transport_) SetActiveTransport(nullptr);
}

void ManagedCopier::Select(int n) {
  Catalogue& catalogue = ThePartitionCatalogue();
  // Rereads the layout, then matches on the partition number, not the row index.
  ASSERT_TRUE(catalogue.ReadLayout(0));
  for (size_t i = 0; i < catalogue.Rows().size(); ++i) {
    if (catalogue.Rows()[i].partition == n) {
      catalogue.Select(static_cast<int>(i));
      return;
    }
  }
  FAIL() << "no row for partition " << n;
}

TransferRequest ManagedCopier::Request(int n, const std::string& file, ImageFormat format) {
  Select(n);
  // Forgetting the commands and boxes here leaves only the transfer's own traffic and messages to
  // check.
  ClearCommands();
  ui.boxes.clear();
  TransferRequest request;
  request.row = ThePartitionCatalogue().SelectedIndex();
  request.file = file;
  request.format = format;
  return request;
}

const PartitionRow& ManagedCopier::SelectedRow() {
  // A reference to return when nothing is selected, after the failed expectation.
  static const PartitionRow none;
  const PartitionRow* row = ThePartitionCatalogue().SelectedRow();
  EXPECT_NE(row, nullptr);
  return row ? *row : none;
}

const PartitionRow* ManagedCopier::RowOf(int n) {
  Catalogue& catalogue = ThePartitionCatalogue();
  const int selected = catalogue.SelectedIndex();
  // Keeps the current selection while rereading, using 0 when there is none. The returned pointer
  // points into the catalogue's rows.
  if (!catalogue.ReadLayout(selected < 0 ? 0 : selected)) return nullptr;
  for (const PartitionRow& row : catalogue.Rows()) {
    if (row.partition == n) return &row;
  }
  return nullptr;
}

ImageKind ManagedCopier::KindOnDisk(uint32_t start) const {
  return ImageKindOfHeader(fixture.Read(start, kImageHeaderSectors));
}

std::vector<CopierDiskAtZero::SectorCommand> ManagedCopier::Writes() const {
  std::vector<CopierDiskAtZero::SectorCommand> out;
  for (const auto& c : fixture.SectorCommands()) {
    if (c.write) out.push_back(c);
  }
  return out;
}

std::vector<CopierDiskAtZero::SectorCommand> ManagedCopier::Reads() const {
  std::vector<CopierDiskAtZero::SectorCommand> out;
  for (const auto& c : fixture.SectorCommands()) {
    if (!c.write) out.push_back(c);
  }
  return out;
}

void ManagedCopier::CorruptReadsOf(uint32_t lba) {
  // The device, table and transport are built only once. Later calls just add LBAs, and none is
  // ever removed.
  if (!corrupting_) {
    corrupting_ = std::make_shared<CorruptingDevice>(fixture.Disk());
    table_ = std::make_unique<DeviceTable>();
    table_->AddAdapter("corrupting");
    // The device wraps the fixture's disk by reference. corrupting_ is declared after fixture, so
    // it is destroyed first.
    table_->Attach(0, 0, 0, corrupting_);
    transport_ = MakePassThroughTransport(*table_);
    SetActiveTransport(transport_.get());
  }
  corrupting_->corrupted.insert(lba);
}

FormatOptions CopierLayout(DiskKind kind, uint32_t count, uint32_t size) {
  FormatOptions options;
  options.kind = kind;
  options.partitionCount = count;
  options.partitionSize = size;
  return options;
}

int BoxesStartingWith(const ScriptedUi& ui, const std::string& prefix) {
  int found = 0;
  // rfind from position 0 is a prefix test, so an empty prefix counts every box.
  for (const ShownBox& box : ui.boxes) found += box.text.rfind(prefix, 0) == 0 ? 1 : 0;
  return found;
}

}  // namespace imgmgr::testing
