// What the .RUR, .ISO and .DVM exports do differently: which header they carry, the
// file's own header, and the walk that turns the image's disk sectors into the file's
// bytes. Everything else is the export frame's.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cd_transfer/iso_image.h"
#include "cd_transfer/raw_sector.h"
#include "cd_transfer/rur_format.h"
#include "copier/copier_disk.h"
#include "dvd_transfer/dvm_format.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "transfer/export_frame.h"

namespace imgmgr {

namespace {

using Step = ExportFormat::Step;

uint64_t SectorsFor(uint64_t bytes) { return (bytes + kDiskSectorSize - 1) / kDiskSectorSize; }

// Raw sectors are read 120 disk sectors at a time, so that the carried bytes of an
// unfinished sector (fewer than 2336) and one read fit the transfer buffer together.
constexpr uint32_t kRawReadSectors = 120;

// The reads of one track whose `bytes` lie on the disk as they go to the file: pieces of up
// to 128 sectors, the last one's file bytes cut at the track's end.
bool VisitStream(int track, uint64_t bytes, uint32_t bytesPerSector, const std::function<bool(const Step&)>& visit) {
  for (uint64_t remaining = bytes; remaining > 0;) {
    const auto sectors = static_cast<uint32_t>(std::min<uint64_t>(SectorsFor(remaining), kTransferPieceSectors));
    const uint64_t w = std::min<uint64_t>(uint64_t{sectors} * kDiskSectorSize, remaining);
    remaining -= w;
    const auto units = bytesPerSector == 0 ? 0 : static_cast<int64_t>((bytes - remaining) / bytesPerSector);
    if (!visit({Step::Kind::Read, track, units, sectors, w})) return false;
  }
  return true;
}

bool VisitTrackStart(int track, int64_t units, const std::function<bool(const Step&)>& visit) {
  return visit({Step::Kind::TrackStart, track, units, 0, 0});
}
bool VisitTrackEnd(int track, const std::function<bool(const Step&)>& visit) {
  return visit({Step::Kind::TrackEnd, track, 0, 0, 0});
}

// CD images: a .RUR file's tracks, or track 1 of an ISO image.
class CdExportFormat : public ExportFormat {
 public:
  bool TakeHeader(CopierDisk& disk, std::span<const uint8_t> sectors) override {
    std::memcpy(disk.currentCdHeader.bytes.data(), sectors.data(), CdImageHeader::kSize);
    HeaderToInfo(disk.currentCdHeader, disk.currentCdInfo);
    info_ = disk.currentCdInfo;
    return CdInfoProblem(info_).empty();
  }

 protected:
  CdImageInfo info_;
};

class RurExport final : public CdExportFormat {
 public:
  explicit RurExport(std::function<bool(const CdImageInfo&)> accepts) : accepts_(std::move(accepts)) {}
  ImageKind Kind() const override { return ImageKind::CdImage; }
  bool TakeHeader(CopierDisk& disk, std::span<const uint8_t> sectors) override {
    return CdExportFormat::TakeHeader(disk, sectors) && (!accepts_ || accepts_(info_));
  }
  std::vector<uint8_t> FileHeader() const override {
    const std::array<uint8_t, kRurHeaderBytes> header = info_.ToBytes();
    return {header.begin(), header.end()};
  }
  int TrackCount() const override { return info_.trackCount; }
  uint64_t DataSectors() const override { return TotalTrackDiskSectors(info_); }
  void ForEachStep(const std::function<bool(const Step&)>& visit) const override {
    for (int t = 0; t < info_.trackCount; ++t) {
      if (!VisitTrackStart(t, TrackSectors(info_, t), visit) ||
          !VisitStream(t, TrackBytes(info_, t), BytesPerCdSector(info_.trackType[t]), visit) ||
          !VisitTrackEnd(t, visit)) {
        return;
      }
    }
  }

 private:
  std::function<bool(const CdImageInfo&)> accepts_;
};

// Track 1 only: 2048-byte sectors as they are, CD-ROM XA sectors as raw 2352-byte sectors
// with their sync pattern and header rebuilt, any other mode as nothing.
class IsoExport final : public CdExportFormat {
 public:
  ImageKind Kind() const override { return ImageKind::IsoImage; }
  bool TakeHeader(CopierDisk& disk, std::span<const uint8_t> sectors) override {
    return CdExportFormat::TakeHeader(disk, sectors) && TrackSectors(info_, 0) >= 0;
  }
  std::vector<uint8_t> FileHeader() const override { return {}; }
  int TrackCount() const override { return 1; }
  std::string TracksLabel() const override { return std::string("1 ") + MessageText(msg::kTracks); }
  uint64_t DataSectors() const override {
    switch (Mode()) {
      case Layout::Plain: return SectorsFor(Sectors() * kPlainSectorBytes);
      case Layout::Raw: return SectorsFor(Sectors() * kRawStoredBytes);
      case Layout::None: break;
    }
    return 0;
  }
  void ForEachStep(const std::function<bool(const Step&)>& visit) const override {
    if (!VisitTrackStart(0, TrackSectors(info_, 0), visit)) return;
    bool done = true;
    if (Mode() == Layout::Plain) {
      done = VisitStream(0, Sectors() * kPlainSectorBytes, kPlainSectorBytes, visit);
    } else if (Mode() == Layout::Raw) {
      done = VisitRaw(visit);
    }
    if (done) VisitTrackEnd(0, visit);
  }
  size_t ReadOffset() const override { return carry_; }
  std::span<const uint8_t> FileBytes(std::span<uint8_t> buffer, const Step& step) override {
    if (Mode() != Layout::Raw) return ExportFormat::FileBytes(buffer, step);
    // The load kept subheader and data of each sector; sync and header are rebuilt from the
    // address. Recognition caps a raw image below 2^31 - 150 sectors, so the address fits.
    carry_ += size_t{step.sectors} * kDiskSectorSize;
    size_t i = 0;
    for (; carry_ >= kRawStoredBytes; ++i, carry_ -= kRawStoredBytes) {
      uint8_t* sector = output_.data() + i * kRawCdSectorBytes;
      WriteSectorPrefix(std::span<uint8_t, kRawCdSectorBytes>(sector, kRawCdSectorBytes),
                        static_cast<int32_t>(done_ + static_cast<int64_t>(i)), 2);
      std::memcpy(sector + kRawSectorPrefixBytes, buffer.data() + i * kRawStoredBytes, kRawStoredBytes);
    }
    // An unfinished sector waits at the front for the next read. What is carried after the
    // last read is the last disk sector's filler: no sector beyond the image is written.
    if (carry_ > 0) std::memmove(buffer.data(), buffer.data() + i * kRawStoredBytes, carry_);
    done_ += static_cast<int64_t>(i);
    return std::span<const uint8_t>(output_.data(), i * kRawCdSectorBytes);
  }

 private:
  enum class Layout { Plain, Raw, None };
  Layout Mode() const {
    const int32_t mode = info_.trackType[0];
    if (mode == static_cast<int32_t>(TrackMode::Data)) return Layout::Plain;
    if (mode == static_cast<int32_t>(TrackMode::CdXa)) return Layout::Raw;
    return Layout::None;
  }
  uint64_t Sectors() const { return static_cast<uint64_t>(std::max<int64_t>(TrackSectors(info_, 0), 0)); }

  // The reads of a raw track: the disk holds 2336 bytes a sector, packed; each read gives
  // the file as many 2352-byte sectors as the bytes read so far complete.
  bool VisitRaw(const std::function<bool(const Step&)>& visit) const {
    uint64_t remaining = Sectors() * kRawStoredBytes;
    uint64_t carry = 0;
    int64_t done = 0;
    while (remaining > 0) {
      const auto k = static_cast<uint32_t>(std::min<uint64_t>(SectorsFor(remaining), kRawReadSectors));
      carry += uint64_t{k} * kDiskSectorSize;
      const uint64_t sectors = carry / kRawStoredBytes;
      carry %= kRawStoredBytes;
      done += static_cast<int64_t>(sectors);
      remaining -= std::min<uint64_t>(remaining, uint64_t{k} * kDiskSectorSize);
      if (!visit({Step::Kind::Read, 0, done, k, sectors * kRawCdSectorBytes})) return false;
    }
    return true;
  }

  size_t carry_ = 0;
  int64_t done_ = 0;
  std::vector<uint8_t> output_ = std::vector<uint8_t>(kTransferBufferBytes, 0);
};

class DvmExport final : public ExportFormat {
 public:
  ImageKind Kind() const override { return ImageKind::DvdImage; }
  bool TakeHeader(CopierDisk& disk, std::span<const uint8_t> sectors) override {
    std::memcpy(disk.currentDvdHeader.bytes.data(), sectors.data(), DvdImageHeader::kSize);
    // A .DVM header has room for 99 tracks; an image with more cannot be carried whole.
    if (DvdHeaderTrackCount(disk.currentDvdHeader) > kDvdMaxTracks) return false;
    HeaderToInfo(disk.currentDvdHeader, disk.currentDvdInfo);
    NormaliseDvmInfo(disk.currentDvdInfo);
    info_ = disk.currentDvdInfo;
    return DvmInfoProblem(info_).empty();
  }
  std::vector<uint8_t> FileHeader() const override {
    const std::array<uint8_t, kDvmHeaderBytes> header = info_.ToBytes();
    return {header.begin(), header.end()};
  }
  int TrackCount() const override { return info_.trackCount; }
  uint64_t DataSectors() const override { return DvmDataSectors(info_); }
  void ForEachStep(const std::function<bool(const Step&)>& visit) const override {
    for (int t = 0; t < info_.trackCount; ++t) {
      if (!VisitTrackStart(t, DvdTrackBlocks(info_, t), visit)) return;
      int64_t done = 0;
      for (int64_t remaining = DvdTrackBlocks(info_, t); remaining > 0;) {
        const auto blocks = static_cast<uint32_t>(std::min<int64_t>(kDvdUnitBlocks, remaining));
        remaining -= blocks;
        done += blocks;
        if (!visit({Step::Kind::Read, t, done, blocks * kSectorsPerDvdBlock, uint64_t{blocks} * kDvdBlockBytes})) {
          return;
        }
      }
      if (!VisitTrackEnd(t, visit)) return;
    }
  }

 private:
  DvdImageInfo info_;
};

}  // namespace

std::unique_ptr<ExportFormat> MakeRurExport(std::function<bool(const CdImageInfo&)> accepts) {
  return std::make_unique<RurExport>(std::move(accepts));
}
std::unique_ptr<ExportFormat> MakeIsoExport() { return std::make_unique<IsoExport>(); }
std::unique_ptr<ExportFormat> MakeDvmExport() { return std::make_unique<DvmExport>(); }

}  // namespace imgmgr
