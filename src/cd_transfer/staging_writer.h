#pragma once
// Raw images reach the copier disk as 2336-byte sectors, which do not divide a 64 KiB
// piece: the staging writer packs them into a full buffer before each write and writes
// what is left, rounded up to whole disk sectors, at the end.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgmgr {

// Where the staged pieces go.
class CdSectorSink {
 public:
  enum class Result { Ok, Failed, BadLocation };
  virtual ~CdSectorSink() = default;
  // How many of `sectors` fit before the data must move on to another place.
  virtual uint32_t Cut(uint32_t sectors) = 0;
  // Writes whole sectors at the current place and moves on behind them.
  virtual Result Put(const uint8_t* data, uint32_t sectors) = 0;
};

class StagingWriter {
 public:
  static constexpr size_t kBufferBytes = 65536;

  explicit StagingWriter(CdSectorSink& sink) : sink_(sink), buffer_(kBufferBytes, 0) {}

  CdSectorSink::Result Append(const uint8_t* data, size_t count);
  // Writes what is staged, the last sector padded with zeros.
  CdSectorSink::Result Flush();
  size_t Staged() const { return fill_; }

 private:
  CdSectorSink::Result WriteBuffer(size_t bytes);

  CdSectorSink& sink_;
  std::vector<uint8_t> buffer_;
  size_t fill_ = 0;
};

}  // namespace imgmgr
