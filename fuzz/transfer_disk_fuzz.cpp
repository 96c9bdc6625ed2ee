// Builds a small copier disk from the input, lists it, and on each row loads a small image,
// exports it and deletes it. Whatever the tables say, no operation writes into the tables
// other than by storing a whole table, below the row it works on, or into the header or
// title sector of another image; an export writes nothing to the disk.
//
// Input: byte 0 the disk kind (Fixed, AutoPartition, SimpleFS, Fixed in autoSpan mode),
// byte 1 the partition count, byte 2 the partition size; then records of 4 bytes that
// change the fresh disk: [what, where (2 bytes, big-endian), value]. what & 3 = 0 sets the
// table byte at where (LBA 0 to 127); 1 puts a CD header of `value` sectors at the start of
// partition where % count, 2 a DVD header, 3 sets byte where % 2048 of that partition's
// header sectors.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "copier/disk_format.h"
#include "fuzz_support.h"
#include "manager/image_commands.h"
#include "manager/transfer_progress.h"
#include "transfer/transfer.h"

namespace {

using namespace imgmgr;
using fuzzing::Require;

constexpr size_t kMostRows = 6;

// Three small image files in memory, made once per process.
struct Images {
  std::unique_ptr<fuzzing::MemoryFile> rur, iso, dvm;
};

std::unique_ptr<fuzzing::MemoryFile> InMemory(const std::vector<uint8_t>& bytes) {
  return std::make_unique<fuzzing::MemoryFile>(bytes.data(), bytes.size());
}

const Images& SmallImages() {
  static const Images images = [] {
    Images made;
    CdImageInfo rur;
    std::memcpy(rur.signature.data(), CdImageInfo::kSignature.data(), rur.signature.size());
    rur.sessionCount = rur.trackCount = 1;
    rur.sessionFirstTrack[0] = rur.sessionLastTrack[0] = 1;
    rur.trackType[0] = 1;
    rur.trackEnd[0] = 7;
    rur.trackStart[1] = 8;
    rur.sessionLeadOut[0] = 158;
    const auto rurHeader = rur.ToBytes();
    std::vector<uint8_t> file(rurHeader.begin(), rurHeader.end());
    file.resize(file.size() + 8 * 2048, 0x5A);
    made.rur = InMemory(file);
    std::vector<uint8_t> iso(20 * 2048, 0xA5);
    std::memcpy(iso.data() + 32768, "\001CD001", 6);
    made.iso = InMemory(iso);
    DvdImageInfo dvm;
    std::memcpy(dvm.signature.data(), DvdImageInfo::kSignature.data(), DvdImageInfo::kSignature.size());
    dvm.imageSize = 8;
    dvm.discType = 100;
    dvm.trackCount = 1;
    dvm.trackEnd[0] = 7;
    const auto dvmHeader = dvm.ToBytes();
    std::vector<uint8_t> dvmFile(dvmHeader.begin(), dvmHeader.end());
    dvmFile.resize(dvmFile.size() + 8 * 2048, 0x3C);
    made.dvm = InMemory(dvmFile);
    return made;
  }();
  return images;
}

// The exports' folder, made afresh for each input; exports flush their files, so it lies
// in memory where it can.
class ExportFolder {
 public:
  ExportFolder() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    path_ = base / ("imgmgr-disk-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(path_);
  }
  ~ExportFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File() const { return (path_ / "out").string(); }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> SectorsOf(const fuzzing::SparseDisk& disk, uint32_t lba, uint32_t count) {
  std::vector<uint8_t> bytes(size_t{count} * 512, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const auto it = disk.sectors.find(lba + i);
    if (it != disk.sectors.end()) std::memcpy(bytes.data() + size_t{i} * 512, it->second.data(), 512);
  }
  return bytes;
}

// The header and title sectors of the images listed outside the row's space, as they are.
struct Neighbours {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sectors;  // (first LBA, bytes)
};

Neighbours NeighboursOf(const Catalogue& catalogue, const PartitionRow& row, const fuzzing::SparseDisk& disk) {
  Neighbours out;
  const int64_t first = row.start;
  const int64_t last = int64_t{row.start} + static_cast<int64_t>(row.sectors) - 1;
  for (const PartitionRow& other : catalogue.Rows()) {
    if (other.slotCount == 0 || other.kind == ImageKind::NoImage || other.partition == row.partition) continue;
    const int64_t title = int64_t{other.start} + static_cast<int64_t>(other.sectors) - 1;
    if (int64_t{other.start} + 3 < first || other.start > last) {
      out.sectors.emplace_back(other.start, SectorsOf(disk, other.start, 4));
    }
    if (other.sectors > 0 && title <= 0xFFFFFFFF && (title < first || title > last)) {
      out.sectors.emplace_back(static_cast<uint32_t>(title), SectorsOf(disk, static_cast<uint32_t>(title), 1));
    }
  }
  return out;
}

void CheckNeighbours(const Neighbours& before, const fuzzing::SparseDisk& disk) {
  for (const auto& [lba, bytes] : before.sectors) {
    Require(SectorsOf(disk, lba, static_cast<uint32_t>(bytes.size() / 512)) == bytes);
  }
}

// Every write since `from`: a whole table at its place, or at or above `lowest`.
void CheckWrites(const fuzzing::SparseDisk& disk, size_t from, const CopierDisk& copier, int64_t lowest) {
  const bool simpleFs = copier.Kind() == DiskKind::SimpleFs;
  for (size_t i = from; i < disk.writes.size(); ++i) {
    const auto [lba, count] = disk.writes[i];
    if (lba == 0 && count == LayoutBlock::kSectors) continue;
    if (simpleFs && ((lba == SlotTable::kFirstLba && count == SlotTable::kSectors) || (lba == 0 && count == 1))) {
      continue;
    }
    if (copier.BeyondBlockLba() && lba == *copier.BeyondBlockLba() && count == LayoutBlock::kSectors) continue;
    Require(int64_t{lba} >= lowest);
    Require(int64_t{lba} >= (simpleFs ? kLowestDataLba : LayoutBlock::kSectors));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Images& images = SmallImages();
  const ExportFolder exports;
  const fuzzing::AnsweringYes answering;

  FormatOptions options;
  const int kind = data[0] % 4;
  options.kind = kind == 1 ? DiskKind::AutoPartition : kind == 2 ? DiskKind::SimpleFs : DiskKind::Fixed;
  options.autoSpan = kind == 3;
  options.partitionCount = 3 + data[1] % 6;
  options.partitionSize = options.kind == DiskKind::SimpleFs ? 0 : 32 + uint32_t{data[2]} * 4;
  const uint64_t front = options.autoSpan ? kAutoSpanMarker : options.reservedSectors;
  options.capacity = static_cast<uint32_t>(options.kind == DiskKind::SimpleFs
                                               ? uint64_t{options.partitionCount} * kSlotSectors + kSlotAreaSectors
                                               : front + uint64_t{options.partitionCount} * options.partitionSize);
  std::vector<SectorWrite> layout;
  std::string error;
  if (!PlanCopierLayout(options, layout, error)) return 0;

  auto disk = std::make_shared<fuzzing::SparseDisk>();
  disk->capacity = options.capacity;
  for (const SectorWrite& w : layout) {
    for (size_t off = 0; off < w.bytes.size(); off += 512) {
      disk->sectors[w.lba + static_cast<uint32_t>(off / 512)].assign(
          w.bytes.begin() + static_cast<ptrdiff_t>(off), w.bytes.begin() + static_cast<ptrdiff_t>(off + 512));
    }
  }
  auto partitionStart = [&](uint32_t k) -> uint32_t {
    if (options.kind == DiskKind::SimpleFs)
      return static_cast<uint32_t>(SlotGridStart(1 + k % (options.partitionCount - 1)));
    const uint32_t first = options.kind == DiskKind::AutoPartition ? 0 : 1;
    return static_cast<uint32_t>(front + uint64_t{(k % (options.partitionCount - first))} * options.partitionSize);
  };
  auto setByte = [&](uint64_t at, uint8_t value) {
    auto& sector = disk->sectors[static_cast<uint32_t>(at / 512)];
    if (sector.empty()) sector.assign(512, 0);
    sector[at % 512] = value;
  };
  for (size_t off = 3; off + 4 <= size; off += 4) {
    const uint8_t what = data[off] & 3;
    const uint32_t where = GetBe16(data + off + 1);
    const uint8_t value = data[off + 3];
    if (what == 0) {
      setByte(where, value);
    } else if (what == 1 || what == 2) {
      std::array<uint8_t, 2048> header{};
      if (what == 1) {
        CdImageInfo info;
        info.sessionCount = info.trackCount = 1;
        info.sessionFirstTrack[0] = info.sessionLastTrack[0] = 1;
        info.trackType[0] = 1;
        info.trackEnd[0] = value;
        info.sessionLeadOut[0] = value + 151;
        CdImageHeader cd;
        InfoToHeader(ImageKind::CdImage, info, cd);
        std::memcpy(header.data(), cd.bytes.data(), cd.bytes.size());
      } else {
        DvdImageInfo info;
        info.imageSize = uint32_t{value} * 97;
        info.trackCount = 1;
        info.trackEnd[0] = static_cast<int32_t>(info.imageSize) - 1;
        DvdImageHeader dvd;
        InfoToHeader(info, dvd);
        std::memcpy(header.data(), dvd.bytes.data(), dvd.bytes.size());
      }
      const uint64_t start = partitionStart(where);
      for (size_t b = 0; b < header.size(); ++b) setByte(start * 512 + b, header[b]);
    } else {
      setByte(uint64_t{partitionStart(where >> 11)} * 512 + where % 2048, value);
    }
  }

  const fuzzing::AttachedDisk attached(disk);
  CopierDisk copier;
  Catalogue catalogue(copier);
  copier.SetAddress({0, 0, 0});
  if (catalogue.ReadLayout(0)) {
    // Each command works on the list as the one before left it (every command that writes
    // rebuilds it).
    for (size_t r = 0; r < kMostRows && r < catalogue.Rows().size(); ++r) {
      const PartitionRow row = catalogue.Rows()[r];
      if (row.slotCount == 0) continue;
      const ImageFormat format = static_cast<ImageFormat>((r + data[1]) % 3);
      TransferRequest request;
      request.row = static_cast<int>(r);
      request.format = format;
      const fuzzing::MemoryFile& file = format == ImageFormat::Rur   ? *images.rur
                                        : format == ImageFormat::Iso ? *images.iso
                                                                     : *images.dvm;
      request.file = file.Name();
      request.options.replace = true;

      // The load: whole tables, nothing below the row (the chain's slots on SimpleFS), no
      // other image's header or title.
      Neighbours neighbours = NeighboursOf(catalogue, row, *disk);
      size_t from = disk->writes.size();
      const TransferOutcome loaded = LoadImage(copier, catalogue, request, Progress());
      CheckWrites(*disk, from, copier, copier.Kind() == DiskKind::SimpleFs ? kLowestDataLba : row.start);
      CheckNeighbours(neighbours, *disk);

      if (r >= catalogue.Rows().size()) break;
      const PartitionRow after = catalogue.Rows()[r];
      if (loaded == TransferOutcome::Success) Require(after.kind == KindOf(format));

      // The export only reads.
      from = disk->writes.size();
      request.file = exports.File();
      catalogue.Select(static_cast<int>(r));
      SelectRow(copier, after);
      ExportImage(copier, catalogue, request, Progress());
      Require(disk->writes.size() == from);
      std::filesystem::remove(request.file);

      // The delete.
      catalogue.Select(static_cast<int>(r));
      if (!SelectRow(copier, after).deleteImage) continue;
      neighbours = NeighboursOf(catalogue, after, *disk);
      DeleteImage(catalogue);
      CheckWrites(*disk, from, copier, copier.Kind() == DiskKind::SimpleFs ? kLowestDataLba : after.start);
      CheckNeighbours(neighbours, *disk);
    }
  }
  return 0;
}
