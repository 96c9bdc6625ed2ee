/*
 * Packs byte runs of any length into a 64 KiB buffer and hands it to a CdSectorSink in whole disk
 * sectors. Append writes each full buffer, and Flush writes the partial rest. WriteBuffer splits a
 * write in two where the sink's Cut says its place ends.
 */
#include "cd_transfer/staging_writer.h"

#include <algorithm>
#include <cstring>

#include "copier/disk_layout.h"

namespace imgmgr {

namespace {
uint32_t SectorsFor(size_t bytes) { return static_cast<uint32_t>((bytes + kDiskSectorSize - 1) / kDiskSectorSize); }
}  // namespace

CdSectorSink::Result StagingWriter::Append(const uint8_t* data, size_t count) {
  // Using >= writes the buffer as soon as it is exactly full, so fill_ stays below kBufferBytes on
  // return. E.g. fill_ 60000, count 8000: 5536 bytes fill it, it is written, and 2464 stay staged.
  while (fill_ + count >= kBufferBytes) {
    const size_t take = kBufferBytes - fill_;
    std::memcpy(buffer_.data() + fill_, data, take);
    fill_ = kBufferBytes;
    data += take;
    count -= take;
    if (const auto result = WriteBuffer(kBufferBytes); result != CdSectorSink::Result::Ok) return result;
  }
  std::memcpy(buffer_.data() + fill_, data, count);
  fill_ += count;
  return CdSectorSink::Result::Ok;
}

CdSectorSink::Result StagingWriter::Flush() {
  if (fill_ == 0) return CdSectorSink::Result::Ok;
  return WriteBuffer(fill_);
}

CdSectorSink::Result StagingWriter::WriteBuffer(size_t bytes) {
  const uint32_t sectors = SectorsFor(bytes);
  const uint32_t first = sink_.Cut(sectors);
  CdSectorSink::Result result = sink_.Put(buffer_.data(), first);
  if (result == CdSectorSink::Result::Ok && first < sectors) {
    // The rest goes to where the walk moved on to. The bytes behind `bytes` are zero: the
    // buffer is cleared after every write.
    const size_t done = size_t{first} * kDiskSectorSize;
    result = sink_.Put(buffer_.data() + done, SectorsFor(bytes - done));
  }
  std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
  fill_ = 0;
  return result;
}

}  // namespace imgmgr
