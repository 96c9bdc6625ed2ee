// A reader thread per image file being loaded: file reads and device writes take turns
// otherwise, and on a cold cache or a slow file system the disk waits for every read. The
// reader fills a few chunks ahead; the loading thread takes bytes from them in file order,
// so everything that looks at the bytes (the formats, their digests) sees them exactly as
// a plain read gives them. Memory stays bounded by the chunks.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/handle_table.h"
#include "shell/system_helpers.h"

namespace imgmgr {

namespace {

constexpr size_t kChunkBytes = size_t{1} << 20;
constexpr size_t kChunks = 4;

class ReadAhead {
 public:
  ReadAhead(int handle, int64_t offset) : handle_(handle), next_(offset), position_(offset) {
    for (Chunk& chunk : chunks_) chunk.bytes.resize(kChunkBytes);
    reader_ = std::thread([this] { Run(); });
  }
  ~ReadAhead() {
    // The handle is left where the bytes handed out leave the file, for whoever reads on.
    ::lseek(handle_, static_cast<off_t>(position_), SEEK_SET);
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  size_t Read(uint8_t* out, size_t size) {
    size_t done = 0;
    int error = 0;
    while (done < size) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return filled_ > 0; });
      Chunk& chunk = chunks_[head_];
      const size_t n = std::min(size - done, chunk.size - chunk.taken);
      lock.unlock();
      std::memcpy(out + done, chunk.bytes.data() + chunk.taken, n);
      done += n;
      lock.lock();
      chunk.taken += n;
      if (chunk.taken < chunk.size) continue;
      if (chunk.last) {
        // The file ended or a read failed here: nothing follows, and the chunk stays as the
        // last word for any read after this one.
        error = chunk.error;
        break;
      }
      head_ = (head_ + 1) % kChunks;
      --filled_;
      lock.unlock();
      changed_.notify_all();
    }
    position_ += static_cast<int64_t>(done);
    errno = error;
    return done;
  }
  // Where the bytes handed out leave the file (the handle's own position lags behind).
  int64_t Position() const { return position_; }

 private:
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t size = 0;
    size_t taken = 0;
    bool last = false;  // the file ended, or a read failed, within this chunk
    int error = 0;
  };

  void Run() {
    size_t tail = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || filled_ < kChunks; });
        if (stop_) return;
      }
      Chunk& chunk = chunks_[tail];
      size_t got = 0;
      int error = 0;
      while (got < kChunkBytes) {
        const ssize_t r = ::pread(handle_, chunk.bytes.data() + got, kChunkBytes - got, static_cast<off_t>(next_));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) error = errno;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
        next_ += r;
      }
      const bool last = got < kChunkBytes;
      {
        std::lock_guard lock(mutex_);
        chunk.size = got;
        chunk.taken = 0;
        chunk.last = last;
        chunk.error = error;
        ++filled_;
      }
      changed_.notify_all();
      if (last) return;
      tail = (tail + 1) % kChunks;
    }
  }

  int handle_;
  int64_t next_;      // where the reader reads next (its own)
  int64_t position_;  // the bytes handed out (the loading thread's)
  std::array<Chunk, kChunks> chunks_;
  size_t head_ = 0;    // the chunk being taken from
  size_t filled_ = 0;  // chunks read and not yet taken whole
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread reader_;
};

HandleTable<ReadAhead>& Table() {
  static HandleTable<ReadAhead> table;
  return table;
}

ReadAhead* Find(int handle) { return Table().Find(handle); }

}  // namespace

void StartReadAhead(int handle) {
  if (handle < 0 || Find(handle) != nullptr) return;
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) return;  // a pipe or the like: read as it comes
  Table().Add(handle, std::make_unique<ReadAhead>(handle, position));
}

void EndReadAhead(int handle) { Table().Take(handle); }

bool ReadAheadActive(int handle) { return handle >= 0 && Find(handle) != nullptr; }

int64_t ReadAheadPosition(int handle) {
  const ReadAhead* reader = Find(handle);
  return reader == nullptr ? -1 : reader->Position();
}

size_t ReadAheadRead(int handle, void* data, size_t size) {
  ReadAhead* reader = Find(handle);
  return reader == nullptr ? 0 : reader->Read(static_cast<uint8_t*>(data), size);
}

}  // namespace imgmgr
