/*
 * Streams a parsed sheet image as stored CD sector bytes, walking each track's runs in order. Its
 * place is kept across Read calls in track_, run_ and byte_. Runs of zeros, and runs whose file
 * bytes already are the stored form, are copied at any byte boundary. Runs that need bytes skipped
 * or samples swapped are converted whole sectors at a time through scratch_. Open must succeed
 * before Read, which indexes readers_ by file.
 */
#include "cd_image/sheet_source.h"

#include <algorithm>
#include <cstring>

#include "cd_transfer/rur_format.h"

namespace imgmgr {
namespace {

// Raw sectors converted per file read: enough for a 64 KiB piece of the output at once.
constexpr int64_t kSectorsPerRead = 64;

// Runs whose file bytes are the bytes kept, read as they stand at any byte boundary.
bool Direct(const SheetExtent& run, uint32_t stored) {
  // Swapping needs whole sectors read at once, so swapped runs never take the byte-level path.
  return run.sectorBytes == stored && run.skipBytes == 0 && !run.swapSamples;
}

}  // namespace

SheetDataSource::SheetDataSource(const SheetImage& image) : image_(image) {
  for (size_t t = 0; t < image_.tracks.size(); ++t) {
    const uint32_t stored = BytesPerCdSector(image_.info.trackType[t]);
    // The total counts stored bytes per sector of the track's mode, whatever the file's sector
    // size: a MODE1_RAW run of 10 sectors adds 20480.
    for (const SheetExtent& run : image_.tracks[t]) total_ += static_cast<uint64_t>(run.sectors) * stored;
  }
}

bool SheetDataSource::Open(std::string& reason) {
  readers_.clear();
  readers_.resize(image_.files.size());
  for (size_t f = 0; f < image_.files.size(); ++f) {
    if (image_.files[f].path.empty()) continue;  // named by no track
    if (!readers_[f].Open(image_.files[f], reason)) return false;
  }
  scratch_.resize(static_cast<size_t>(kSectorsPerRead) * 2352);
  return true;
}

bool SheetDataSource::Convert(const SheetExtent& run, int64_t first, int64_t count, uint32_t stored, uint8_t* out) {
  const size_t outBytes = static_cast<size_t>(count) * stored;
  if (run.file < 0) {
    std::memset(out, 0, outBytes);
    return true;
  }
  SheetFileReader& reader = readers_[static_cast<size_t>(run.file)];
  const uint64_t offset = run.offset + static_cast<uint64_t>(first) * run.sectorBytes;
  // Unlike Direct, this lets swapped runs read straight into out, since whole sectors are swapped
  // after reading.
  const bool direct = run.sectorBytes == stored && run.skipBytes == 0;
  if (direct) {
    if (!reader.ReadAt(offset, {out, outBytes}, reason_)) return false;
  } else {
    const size_t inBytes = static_cast<size_t>(count) * run.sectorBytes;
    if (scratch_.size() < inBytes) scratch_.resize(inBytes);
    if (!reader.ReadAt(offset, {scratch_.data(), inBytes}, reason_)) return false;
    // A MODE1_RAW run, with 2352-byte sectors, skip 16 and 2048 stored, keeps bytes 16 to 2063 of
    // each sector. A file sector shorter than skip plus stored leaves the rest zero.
    const uint32_t kept = std::min(stored, run.sectorBytes - std::min(run.skipBytes, run.sectorBytes));
    for (int64_t s = 0; s < count; ++s) {
      uint8_t* to = out + static_cast<size_t>(s) * stored;
      std::memcpy(to, scratch_.data() + static_cast<size_t>(s) * run.sectorBytes + run.skipBytes, kept);
      std::memset(to + kept, 0, stored - kept);
    }
  }
  if (run.swapSamples) {
    for (size_t i = 0; i + 1 < outBytes; i += 2) std::swap(out[i], out[i + 1]);
  }
  return true;
}

int64_t SheetDataSource::Read(std::span<uint8_t> out) {
  size_t given = 0;
  while (given < out.size()) {
    if (pendingUsed_ < pending_.size()) {
      const size_t n = std::min(pending_.size() - pendingUsed_, out.size() - given);
      std::memcpy(out.data() + given, pending_.data() + pendingUsed_, n);
      pendingUsed_ += n;
      given += n;
      continue;
    }
    if (track_ >= image_.tracks.size()) break;
    const std::vector<SheetExtent>& runs = image_.tracks[track_];
    if (run_ >= runs.size()) {
      ++track_;
      run_ = 0;
      byte_ = 0;
      continue;
    }
    const SheetExtent& run = runs[run_];
    const uint32_t stored = BytesPerCdSector(image_.info.trackType[track_]);
    const uint64_t runBytes = static_cast<uint64_t>(run.sectors) * stored;
    if (byte_ >= runBytes) {
      ++run_;
      byte_ = 0;
      continue;
    }
    if (run.file < 0 || Direct(run, stored)) {
      // Zeros and unconverted bytes: one read or fill for all the caller has room for.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(runBytes - byte_, out.size() - given));
      if (run.file < 0) {
        std::memset(out.data() + given, 0, n);
      } else if (!readers_[static_cast<size_t>(run.file)].ReadAt(run.offset + byte_, {out.data() + given, n}, reason_)) {
        return -1;
      }
      byte_ += n;
      given += n;
      continue;
    }
    const int64_t sector = static_cast<int64_t>(byte_ / stored);
    const int64_t room = static_cast<int64_t>((out.size() - given) / stored);
    // Converted runs move by whole sectors, capped by what remains of the run, the caller's room
    // and kSectorsPerRead.
    const int64_t count = std::min({run.sectors - sector, room, kSectorsPerRead});
    if (count > 0) {
      if (!Convert(run, sector, count, stored, out.data() + given)) return -1;
      given += static_cast<size_t>(count) * stored;
    } else {
      // With room for less than one sector, a sector goes into pending_ and the first branch hands
      // out what fits. With 3000 bytes of room on a Mode 1 run, one sector goes out directly and
      // 952 bytes of the next come from pending_. The other 1096 bytes wait for the next call.
      pending_.resize(stored);
      if (!Convert(run, sector, 1, stored, pending_.data())) return -1;
      pendingUsed_ = 0;
    }
    byte_ += static_cast<uint64_t>(std::max<int64_t>(count, 1)) * stored;
  }
  position_ += given;
  return static_cast<int64_t>(given);
}

std::vector<FileChecksum> SheetDataSource::Checksums() {
  std::vector<FileChecksum> checksums;
  for (SheetFileReader& reader : readers_) checksums.push_back(reader.Checksum());
  return checksums;
}

}  // namespace imgmgr
