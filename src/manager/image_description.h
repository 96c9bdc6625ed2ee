#pragma once
// The image description text: what an image holds (sessions, tracks, their starts,
// lengths and types), as the information box, the load confirmations and the title
// editor show it.
#include <string>

#include "copier/catalogue.h"
#include "copier/image_records.h"

namespace imgmgr {

// For CdImage and IsoImage. Session and track numbers outside the 101-entry tables are
// skipped, so a corrupted description never reads outside them.
std::string ComposeImageDescription(ImageKind kind, const CdImageInfo& info);
// For DvdImage; at most 99 track lines.
std::string ComposeImageDescription(const DvdImageInfo& info);

// The description text of the row's image, read from its header into the disk's current
// header and description; empty for NoImage.
std::string ImageDescriptionOf(CopierDisk& disk, const PartitionRow& row);

// The Image Information command for a row: reads the header at the row's start into the
// disk's current header and description, and shows the text (nothing for NoImage).
// True when a box was shown.
bool ShowImageInformation(CopierDisk& disk, const PartitionRow* row);

}  // namespace imgmgr
