#pragma once
// The partition catalogue: the copier layout turned into the rows of the Image Manager's
// partition list, the partition-size label and whether the .DVM commands are offered.
// The list is data here; a front end shows it.
#include <cstdint>
#include <string>
#include <vector>

#include "copier/copier_disk.h"

namespace imgmgr {

struct PartitionRow {
  // Visible columns.
  std::string caption;     // "%d-%s": number and letter name
  std::string usedStatus;  // "Used" and a kind suffix, or empty
  std::string size;        // "%.1f MB", or empty
  std::string title;
  std::string subtitle1;
  std::string subtitle2;
  std::string comment;
  // Hidden values every command reads instead of consulting the table again.
  int partition = 0;
  uint32_t start = 0;    // first LBA of the image space
  uint64_t sectors = 0;  // disk sectors from start to end of the space, inclusive
  // The row's data value: the table entries it stands for (0: the row is dropped).
  int slotCount = 0;
  ImageKind kind = ImageKind::NoImage;
  // SimpleFS disks: the slot this row stands for.
  int slot = 0;

  // Sub-items 0..8 as the list holds them: used status, size, the four texts, and the
  // partition number, start and sector count in decimal.
  std::vector<std::string> SubItems() const;
};

struct PartSizeLabel {
  bool visible = false;
  std::string text;
};

// Letter name of partition n: "A0", "B5" on AutoPartition disks, bijective base-26 ("A",
// "AA") elsewhere, empty for 0 on those.
std::string PartitionLetters(uint32_t n, bool autoPartition);

// "G.T" GiB of a partition size in sectors, both parts truncated ("4.5" for 9437184).
std::string GibText(uint32_t partitionSize);

// The label and .DVM state a recognised layout calls for (steps of the reading that set
// them, autoSpan included).
struct LayoutPresentation {
  std::string label;
  bool dvmShown = false;
};
LayoutPresentation PresentLayout(const LayoutHeader& header, DiskKind kind, bool autoSpan);

class Catalogue {
 public:
  explicit Catalogue(CopierDisk& disk) : disk_(disk) {}

  // Rebuilds the rows from the disk and selects the row at selectIndex (nothing when there
  // is no such row). Rows the table places beyond the disk are listed empty, with one
  // message for the whole listing. False without a message when the disk has no capacity; false with
  // message 115 when it carries no copier layout. Either way the rows stay as they were.
  bool ReadLayout(int selectIndex);
  // Fills `row` for partition n; a later member of a SimpleFS chain gets slot count 0.
  void FillRow(PartitionRow& row, int n);
  // The main window's check; also forgets the rows so that the next reading starts afresh.
  bool RecogniseDisk(uint8_t host, uint8_t target, uint8_t lun);

  const std::vector<PartitionRow>& Rows() const { return rows_; }
  // The row at index, or nullptr.
  PartitionRow* Row(int index);
  int SelectedIndex() const { return selected_; }
  PartitionRow* SelectedRow() { return Row(selected_); }
  // Selects the row at index; an index without a row selects nothing.
  void Select(int index);

  const PartSizeLabel& Label() const { return label_; }
  bool DvmCommandsShown() const { return dvmShown_; }
  CopierDisk& Disk() { return disk_; }

 private:
  CopierDisk& disk_;
  std::vector<PartitionRow> rows_;
  int selected_ = -1;
  PartSizeLabel label_;
  bool dvmShown_ = false;
  bool pointsPastDisk_ = false;  // a row of this listing lies (partly) beyond the disk
};

// The catalogue of the disk opened from the main window.
Catalogue& ThePartitionCatalogue();
// RecogniseDisk of the process-wide catalogue, in the form the device listing takes.
bool RecogniseDisk(uint8_t host, uint8_t target, uint8_t lun);

}  // namespace imgmgr
