/*
 * Builds the text of the Image Information box from an image header. ImageDescriptionOf reads the
 * header of the CD, ISO or DVD image at a row's start into the disk's current header fields,
 * overwriting the previous contents. It converts the header into the matching info, then builds
 * the lines from catalogue formats. ShowImageInformation shows the busy cursor while doing this
 * and shows a box only when there was an image.
 */
#include "manager/image_description.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {


// The session and track lines are catalogue formats (%02d and %06ld placeholders).
template <typename... Args>
std::string FormatMessage(int id, Args... args) {
  // Formatted in two passes: a measuring pass with a null buffer, then a write into a buffer one
  // byte longer for the terminator. A negative or zero length gives an empty string.
  const char* format = MessageText(id);
  const int length = std::snprintf(nullptr, 0, format, args...);
  if (length <= 0) return {};
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), format, args...);
  return std::string(text.data(), static_cast<size_t>(length));
}

std::string TrackLine(int number, int64_t start, int64_t length) {
  // Cast to long to match the %ld in the catalogue format.
  return FormatMessage(msg::kTrackLine, number, static_cast<long>(start), static_cast<long>(length));
}

const char* TrackTypeWord(int32_t type) {
  // Only the low byte chooses the word; any other value reads as an unknown track.
  switch (type & 0xFF) {
    case 0: return MessageText(msg::kAudioTrack);
    case 1: return MessageText(msg::kDataTrack);
    case 2: return MessageText(msg::kCdXaTrack);
    default: return MessageText(msg::kUnknownTrack);
  }
}

}  // namespace

std::string ComposeImageDescription(ImageKind kind, const CdImageInfo& info) {
  std::string text = kind == ImageKind::IsoImage ? "ISO\n" : "CD\n";
  text += MessageText(msg::kSessionsHeading);
  // The session count is clamped to the table size, so a damaged count of -1 or 500 cannot index
  // outside the arrays.
  const int sessions = std::clamp(info.sessionCount, 0, kCdTableEntries);
  for (int i = 1; i <= sessions; ++i) {
    text += FormatMessage(msg::kSessionLine, i, info.sessionFirstTrack[i - 1], info.sessionLastTrack[i - 1],
                          static_cast<long>(info.sessionLeadOut[i - 1]));
  }
  text += "\n\n";
  text += MessageText(msg::kTracksHeading);
  for (int i = 0; i < sessions; ++i) {
    // The track numbers are kept within 1..kCdTableEntries, so t - 1 always indexes inside the
    // track arrays.
    const int first = std::max(info.sessionFirstTrack[i], 1);
    const int last = std::min(info.sessionLastTrack[i], kCdTableEntries);
    for (int t = first; t <= last; ++t) {
      const int64_t start = info.trackStart[t - 1];
      // Ends are inclusive: a track from sector 0 to sector 149 is 150 long. Widening to int64_t
      // keeps the subtraction from overflowing.
      text += TrackLine(t, start, int64_t{info.trackEnd[t - 1]} - start + 1);
      text += TrackTypeWord(info.trackType[t - 1]);
    }
  }
  return text;
}

std::string ComposeImageDescription(const DvdImageInfo& info) {
  std::string text = "DVD\n";
  text += MessageText(msg::kTracksHeading);
  // With fewer than two tracks, a single data track from 0 of the whole image size is reported,
  // and the track tables are not read.
  if (info.trackCount < 2) {
    text += TrackLine(1, 0, info.imageSize);
    text += MessageText(msg::kDataTrack);
    return text;
  }
  const int tracks = std::min(info.trackCount, kDvdMaxTracks);
  for (int i = 1; i <= tracks; ++i) {
    const int64_t start = info.trackStart[i - 1];
    text += TrackLine(i, start, int64_t{info.trackEnd[i - 1]} - start + 1);
    text += MessageText(msg::kDataTrack);
  }
  return text;
}

std::string ImageDescriptionOf(CopierDisk& disk, const PartitionRow& row) {
  const ImageKind kind = disk.ImageKindAt(row.start);
  switch (kind) {
    case ImageKind::CdImage:
    case ImageKind::IsoImage:
      disk.ReadImageHeader(kind, row.start, disk.currentCdHeader);
      HeaderToInfo(disk.currentCdHeader, disk.currentCdInfo);
      return ComposeImageDescription(kind, disk.currentCdInfo);
    case ImageKind::DvdImage:
      disk.ReadImageHeader(kind, row.start, disk.currentDvdHeader);
      HeaderToInfo(disk.currentDvdHeader, disk.currentDvdInfo);
      return ComposeImageDescription(disk.currentDvdInfo);
    // An empty result tells ShowImageInformation that there is nothing to show.
    case ImageKind::NoImage:
      break;
  }
  return {};
}

bool ShowImageInformation(CopierDisk& disk, const PartitionRow* row) {
  if (!row) return false;
  Ui().SetCursor(Cursor::Hourglass);
  const std::string text = ImageDescriptionOf(disk, *row);
  if (!text.empty()) ShowMessageBox(text, MessageText(msg::kImageInformation), kFlagsInformation);
  Ui().SetCursor(Cursor::Default);
  // Returns false when the row has no image, and in that case no box was shown.
  return !text.empty();
}

}  // namespace imgmgr
