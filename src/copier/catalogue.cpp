/*
 * Turns the copier layout into list rows. ReadLayout reads the layout blocks, sets the size label
 * and the .DVM state, then walks the partition table and calls FillRow for each entry, advancing
 * by the slot count each row reports. FillRow reads each image's header and title sector through
 * the shared CopierDisk, leaving that disk's current CD or DVD header and info set by the last row
 * filled. RecogniseDisk clears the rows and checks the disk, and comes before ReadLayout. One
 * process-wide catalogue is bound to TheCopierDisk.
 */
#include "copier/catalogue.h"

#include <algorithm>
#include <cstdio>

#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {



// The buffer holds 63 characters; longer output is cut, which the short size texts never reach.
std::string Format(const char* format, auto... values) {
  char text[64];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

const char* KindSuffix(ImageKind kind, bool dualLayer) {
  switch (kind) {
    case ImageKind::CdImage: return " (CD)";
    case ImageKind::IsoImage: return " (ISO)";
    case ImageKind::DvdImage: return dualLayer ? " (DVD DL)" : " (DVD)";
    case ImageKind::NoImage: break;
  }
  return "";
}

}  // namespace

std::vector<std::string> PartitionRow::SubItems() const {
  return {usedStatus, size, title, subtitle1, subtitle2, comment,
          std::to_string(partition), std::to_string(start), std::to_string(sectors)};
}

std::string PartitionLetters(uint32_t n, bool autoPartition) {
  if (autoPartition) {
    // The tens become a letter and the units a digit: n = 15 gives 'B' and '5', so "B5".
    return {static_cast<char>(static_cast<uint8_t>('A' + n / 10)), static_cast<char>('0' + n % 10)};
  }
  std::string letters;
  // Bijective base 26: n = 28 gives 'B' from (28-1)%26, then v = 27/26 = 1 gives 'A', so "AB"; n =
  // 26 gives "Z"; n = 0 never enters the loop and gives "".
  for (uint64_t v = n; v > 0; v = (v - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (v - 1) % 26));
  return letters;
}

std::string GibText(uint32_t partitionSize) {
  const uint64_t whole = partitionSize / kSlotSectors;
  // The tenths are truncated, not rounded, so a remainder just short of a whole shows ".9" and
  // never rounds up to the next whole.
  const uint64_t tenths = uint64_t{partitionSize % kSlotSectors} * 10 / kSlotSectors;
  return std::to_string(whole) + "." + std::to_string(tenths);
}

LayoutPresentation PresentLayout(const LayoutHeader& header, DiskKind kind, bool autoSpan) {
  LayoutPresentation shown;
  if (kind == DiskKind::AutoPartition) {
    shown = {"Partition Size:" + GibText(header.partitionSize) + "GB", true};
  } else if (kind == DiskKind::SimpleFs) {
    shown = {"Simple FS Partition", true};
  } else if (kind == DiskKind::FixedCdSize || header.signature == kSignatureCopier) {
    shown = {"CD Partition", false};
  } else if (header.partitionSize > kDualLayerPartitionLabel) {
    shown = {"DL Partition", true};
  } else {
    shown = {"DVD Partition", true};
  }
  // Only "CD Partition" has dvmShown false, so autoSpan replaces just that label and turns the
  // .DVM commands on.
  if (kind != DiskKind::AutoPartition && autoSpan && !shown.dvmShown) {
    shown = {"Auto Partition Size:" + GibText(header.partitionSize) + "GB", true};
  }
  return shown;
}

PartitionRow* Catalogue::Row(int index) {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(index)];
}

void Catalogue::Select(int index) { selected_ = Row(index) ? index : -1; }

void Catalogue::FillRow(PartitionRow& row, int n) {
  const bool simpleFs = disk_.Kind() == DiskKind::SimpleFs;
  // Resetting first leaves slotCount 0 on every early return, so ReadLayout drops the row and
  // moves on one entry.
  row = PartitionRow{};
  if (simpleFs) {
    const auto slot = disk_.CachedSlot(n);
    if (!slot) return;
    // A chain member other than its owner returns with slotCount 0; the owner's row covers it.
    if (slot->chainLength != 0 && slot->owner != n) return;  // a later member of a chain
  } else if (!disk_.Entry(n)) {
    return;
  }
  row.caption = std::to_string(n) + "-" + PartitionLetters(static_cast<uint32_t>(n), disk_.Kind() == DiskKind::AutoPartition);

  const uint32_t start = simpleFs ? disk_.CachedSlot(n)->start : disk_.Entry(n)->start;
  // A table pointing past the disk is reported once per listing (ReadLayout), not by a
  // failed read per row.
  const bool startOnDisk = disk_.RangeOnDisk(start, kImageHeaderSectors);
  // The start is off the disk, so the row is treated as having no image and ReadLayout reports
  // this once for the listing.
  if (!startOnDisk) pointsPastDisk_ = true;
  const ImageKind kind = startOnDisk ? disk_.ImageKindAt(start) : ImageKind::NoImage;
  int64_t imageSize = 0;
  bool headerValid = false;
  switch (kind) {
    case ImageKind::CdImage:
    case ImageKind::IsoImage:
      // The header lands in the disk's shared current header, which stays set after this row.
      disk_.ReadImageHeader(kind, start, disk_.currentCdHeader);
      HeaderToInfo(disk_.currentCdHeader, disk_.currentCdInfo);
      imageSize = ImageSizeOf(disk_.currentCdInfo);
      headerValid = disk_.currentCdHeader.Valid();
      break;
    case ImageKind::DvdImage:
      disk_.ReadImageHeader(kind, start, disk_.currentDvdHeader);
      HeaderToInfo(disk_.currentDvdHeader, disk_.currentDvdInfo);
      imageSize = disk_.currentDvdInfo.imageSize;
      headerValid = disk_.currentDvdHeader.Valid();
      break;
    case ImageKind::NoImage:
      // Zeroing the CD header keeps the previous row's header from standing in for this empty
      // partition.
      disk_.currentCdHeader.bytes.fill(0);
      break;
  }

  // The space gives the row's start, end, slot count and whether the image is dual layer.
  const ImageSpace space = disk_.SpaceOf(n, kind, imageSize);
  // A partition without an image shows no texts, whatever an old title sector still says.
  TitleSector titleSector;
  if (kind != ImageKind::NoImage) {
    // The title sector lies at the space's last sector; when that sector is off the disk, the
    // texts stay empty.
    if (disk_.RangeOnDisk(space.end, 1)) {
      disk_.ReadTitleSector(space.end, titleSector);
    } else {
      pointsPastDisk_ = true;
    }
  }

  row.kind = kind;
  // The status needs a valid header and the size only a positive size, so a row can show either
  // without the other.
  if (headerValid) row.usedStatus = std::string(MessageText(msg::kUsed)) + KindSuffix(kind, space.dualLayer);
  // For example, an image size of 358400 shows as "700.0 MB".
  if (imageSize > 0) row.size = Format("%.1f MB", static_cast<double>(imageSize) / 512.0);
  const TitleTexts texts = titleSector.Texts();
  row.title = texts.title;
  row.subtitle1 = texts.subtitle1;
  row.subtitle2 = texts.subtitle2;
  row.comment = texts.comment;
  row.partition = n;
  row.start = space.start;
  row.sectors = space.Sectors();
  row.slotCount = space.slots;
}

bool Catalogue::ReadLayout(int selectIndex) {
  label_.visible = false;
  const LayoutReading reading = disk_.ReadLayoutBlocks();
  // Both failures return before the rows are cleared, so the previous listing stays in place.
  if (reading == LayoutReading::NoCapacity || reading == LayoutReading::UnsupportedBlockSize) return false;
  if (reading == LayoutReading::Unrecognised) {
    ShowMessageBox(MessageText(msg::kNotInitialised), MessageText(msg::kError), kFlagsError);
    return false;
  }
  const LayoutPresentation shown = PresentLayout(disk_.Header(), disk_.Kind(), disk_.AutoSpan());
  label_ = {true, shown.label};
  dvmShown_ = shown.dvmShown;

  rows_.clear();
  selected_ = -1;
  pointsPastDisk_ = false;
  const bool simpleFs = disk_.Kind() == DiskKind::SimpleFs;
  // AutoPartition tables number from 0 and the others from 1.
  const int first = disk_.Kind() == DiskKind::AutoPartition ? 0 : 1;
  // The count is bounded by the cached table, so a count beyond it ends the list there.
  const int limit = disk_.EntryLimit();
  // One slot table reading is kept for the whole loop.
  const CopierDisk::SharedSlotTableScope oneTableReading(disk_);
  // n advances by the row's slot count, so an image spanning entries 3 and 4 gives one row and the
  // loop goes on at 5; an empty or dropped entry advances by 1.
  for (int n = first; n < limit;) {
    PartitionRow row;
    FillRow(row, n);
    if (row.slotCount == 0) {
      ++n;
    } else {
      if (simpleFs) row.slot = n;
      n += row.slotCount;
      rows_.push_back(std::move(row));
    }
    // Each row gives the front end a turn, where a terminal Ctrl-C is served.
    Ui().ProcessPendingMessages();
  }
  if (pointsPastDisk_) disk_.ReportBadLocation();

  if (simpleFs) {
    // On SimpleFS disks a selected slot of 0 selects the first row; otherwise the row for that
    // slot is selected, and the caller's index is kept if no row matches.
    if (disk_.selectedSlot == 0) {
      selectIndex = 0;
    } else {
      const auto found = std::find_if(rows_.begin(), rows_.end(), [this](const PartitionRow& r) {
        return static_cast<uint32_t>(r.slot) == disk_.selectedSlot;
      });
      if (found != rows_.end()) selectIndex = static_cast<int>(found - rows_.begin());
    }
  }
  Select(selectIndex);
  return true;
}

bool Catalogue::RecogniseDisk(uint8_t host, uint8_t target, uint8_t lun) {
  // The rows are cleared before the check, so a failed recognition never leaves another disk's
  // rows behind.
  rows_.clear();
  selected_ = -1;
  return disk_.RecogniseQuietly({host, target, lun});
}

Catalogue& ThePartitionCatalogue() {
  // Built on the first call and bound to the process-wide copier disk.
  static Catalogue catalogue(TheCopierDisk());
  return catalogue;
}

bool RecogniseDisk(uint8_t host, uint8_t target, uint8_t lun) {
  return ThePartitionCatalogue().RecogniseDisk(host, target, lun);
}

}  // namespace imgmgr
