#pragma once
// The load frame's trust in a format, checked on any file: when the format takes the file,
// its dry run of the writes adds up to the data sectors it announces, a run of its run size
// holds them, and the data walk writes exactly the pieces the dry run announced, in order,
// whatever the file holds. The bytes each walk wrote are kept for the target to check.
#include <cstdint>
#include <vector>

#include "copier/copier_disk.h"
#include "fuzz_support.h"
#include "manager/transfer_progress.h"
#include "transfer/load_frame.h"

namespace imgmgr::fuzzing {

struct LoadRecord {
  LoadState opened = LoadState::NotAnImage;
  LoadState walked = LoadState::NotAnImage;
  std::vector<uint8_t> written;  // what the walk wrote, in order
};

class RecordingSink final : public LoadSink {
 public:
  explicit RecordingSink(std::vector<uint32_t> expected, bool complete)
      : expected_(std::move(expected)), complete_(complete) {}
  Result Write(const uint8_t* data, uint32_t sectors) override {
    // Each piece is the next one the dry run announced.
    if (next_ < expected_.size()) {
      Require(expected_[next_] == sectors);
    } else {
      Require(!complete_);
    }
    ++next_;
    if (written.size() < kKeptBytes) written.insert(written.end(), data, data + size_t{sectors} * 512);
    return Result::Ok;
  }
  TransferProgress& Progress() override { return imgmgr::Progress(); }
  bool PieceDone(uint64_t) override { return false; }
  size_t Pieces() const { return next_; }

  static constexpr size_t kKeptBytes = size_t{8} << 20;
  std::vector<uint8_t> written;

 private:
  std::vector<uint32_t> expected_;
  bool complete_;
  size_t next_ = 0;
};

inline LoadRecord CheckLoad(LoadFormat& format, const uint8_t* data, size_t size, bool simpleFs) {
  const AnsweringYes answering;
  LoadRecord record;
  MemoryFile file(data, size);
  record.opened = format.Open(file.Name(), simpleFs);
  if (record.opened == LoadState::Success) {
    // The dry run, as far as it stays small.
    constexpr size_t kMostPieces = 1 << 16;
    std::vector<uint32_t> pieces;
    uint64_t sum = 0;
    const bool complete = format.ForEachWrite([&](uint32_t sectors) {
      Require(sectors > 0 && sectors <= 128);
      pieces.push_back(sectors);
      sum += sectors;
      return pieces.size() < kMostPieces;
    });
    if (complete) Require(sum == format.DataSectors());
    Require(format.RunImageSize() * 4 >= format.DataSectors());
    (void)format.DescriptionText();

    // The header the copier gets holds the description's tracks.
    CopierDisk disk;
    const std::span<const uint8_t> header = format.MakeHeader(disk);
    Require(header.size() >= 12 && std::memcmp(header.data(), "MORVACOPIER", 12) == 0);

    const size_t announced = pieces.size();
    RecordingSink sink(std::move(pieces), complete);
    record.walked = format.Walk(sink);
    // A walk that went to the end wrote every piece the dry run announced.
    if (record.walked == LoadState::Success) Require(complete && sink.Pieces() == announced);
    record.written = std::move(sink.written);
  }
  format.Close();
  return record;
}

}  // namespace imgmgr::fuzzing
