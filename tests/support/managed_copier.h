#pragma once
// A copier disk opened the way the Image Manager opens it: formatted, its layout read into
// the process-wide disk state and catalogue, a row selected, questions answered by a
// scripted user interface. For the transfer tests, which drive the real handlers.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "copier/catalogue.h"
#include "support/copier_fixture.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "transfer/transfer.h"

namespace imgmgr::testing {

class ManagedCopier {
 public:
  ManagedCopier(uint64_t sectors, const FormatOptions& options);
  ~ManagedCopier();
  ManagedCopier(const ManagedCopier&) = delete;
  ManagedCopier& operator=(const ManagedCopier&) = delete;

  // (Re)reads the layout and selects the row of partition n; fails the test without one.
  void Select(int n);
  const PartitionRow& SelectedRow();
  // Selects partition n, forgets the commands and boxes so far, and gives a request for its
  // row as the window's transfer commands make one.
  TransferRequest Request(int n, const std::string& file, ImageFormat format);
  // The row of partition n after a fresh reading (nullptr when there is none).
  const PartitionRow* RowOf(int n);
  // The kind the disk's header at `start` names, read without SCSI traffic.
  ImageKind KindOnDisk(uint32_t start) const;

  // WRITE(10) commands since the last ClearCommands, as (first LBA, count).
  std::vector<CopierDiskAtZero::SectorCommand> Writes() const;
  std::vector<CopierDiskAtZero::SectorCommand> Reads() const;
  void ClearCommands() { fixture.ClearCommands(); }

  // From now on every READ(10) that covers `lba` returns that sector with one byte changed.
  void CorruptReadsOf(uint32_t lba);

  std::string File(const std::string& name) const { return dir.File(name); }

  ScriptedUi ui;
  TempDir dir;
  CopierDiskAtZero fixture;

 private:
  class CorruptingDevice;
  std::shared_ptr<CorruptingDevice> corrupting_;
  std::unique_ptr<DeviceTable> table_;
  std::unique_ptr<Transport> transport_;
};

FormatOptions CopierLayout(DiskKind kind, uint32_t count, uint32_t size);

// The boxes whose text begins with `prefix`.
int BoxesStartingWith(const ScriptedUi& ui, const std::string& prefix);

}  // namespace imgmgr::testing
