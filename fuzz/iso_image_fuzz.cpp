// Feeds arbitrary files to ISO recognition and the ISO load: an image is recognised only
// where its descriptor lies, its size is the whole sectors the file holds, and the walk
// writes the sectors' user data in order (for raw images, each sector less its 16 bytes of
// sync and header).
//
// Input: the file.
#include <cstdint>
#include <cstring>
#include <optional>

#include "cd_transfer/iso_image.h"
#include "load_format_check.h"
#include "shell/system_helpers.h"

using namespace imgmgr;
using imgmgr::fuzzing::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<IsoImage> image;
  {
    fuzzing::MemoryFile file(data, size);
    const int handle = OpenImageFile(file.Name(), kOpenRead);
    Require(handle >= 0);
    image = RecogniseIso(handle);
    CloseImageFile(handle);
  }
  const std::unique_ptr<LoadFormat> format = MakeIsoLoad();
  const fuzzing::LoadRecord record = fuzzing::CheckLoad(*format, data, size, false);
  Require((record.opened == LoadState::Success) == image.has_value());
  if (!image) return 0;

  // Recognised where the descriptor lies, with the whole sectors of the file.
  const int64_t descriptor = image->layout == IsoLayout::Plain ? kPlainDescriptorOffset : kRawDescriptorOffset;
  Require(static_cast<uint64_t>(descriptor) + kDescriptorProbeBytes <= size);
  Require(IsVolumeDescriptor(std::span<const uint8_t>(data + descriptor, kDescriptorProbeBytes)));
  if (image->layout == IsoLayout::Raw) {
    Require(!(size >= kPlainDescriptorOffset + kDescriptorProbeBytes &&
              IsVolumeDescriptor(std::span<const uint8_t>(data + kPlainDescriptorOffset, kDescriptorProbeBytes))));
  }
  Require(image->sectors == static_cast<int64_t>(size / image->FileSectorBytes()));
  const CdImageInfo info = IsoImageInfo(*image);
  Require(info.trackCount == 1 && info.sessionCount == 1 && ImageSizeOf(info) == image->sectors + 150);

  // The walk wrote each sector's stored bytes in order, zeros behind the last.
  const uint32_t skip = image->layout == IsoLayout::Plain ? 0 : kRawSectorPrefixBytes;
  const uint32_t stored = image->StoredSectorBytes();
  for (size_t at = 0; at < record.written.size(); ++at) {
    const uint64_t sector = at / stored;
    const uint8_t expected = sector < static_cast<uint64_t>(image->sectors)
                                 ? data[sector * image->FileSectorBytes() + skip + at % stored]
                                 : 0;
    Require(record.written[at] == expected);
  }
  if (record.walked == LoadState::Success) Require(record.written.size() >= image->StoredBytes());
  return 0;
}
