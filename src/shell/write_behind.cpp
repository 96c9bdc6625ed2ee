// A writer thread per export file: disk reads and file writes take turns otherwise, and the
// disk waits for every write. The exporting thread hands its bytes over in file order and
// reads on; the writer puts them in the file in the same order. A failed write is reported
// on the next hand-over or when the writer is finished; nothing handed over after it is
// written. Memory stays bounded by the chunks.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/handle_table.h"
#include "shell/system_helpers.h"

namespace imgmgr {

namespace {

// Chunks of the size the exports hand over: the writer copies each into the page cache
// while it is still in the processor's cache. With 1 MiB chunks a 1 GiB export took 2.5
// times as long as dd (the copies went to memory and back); with these it is faster than dd.
constexpr size_t kChunkBytes = size_t{1} << 16;
constexpr size_t kChunks = 16;
// The writer is woken when this many chunks wait, and then writes until none does; the
// exporting thread, held by a full ring, is woken when this many are free again. Waking
// either side for every chunk cost two thread switches per 64 KiB.
constexpr size_t kBatch = kChunks / 2;

class WriteBehind {
 public:
  WriteBehind(int handle, WrittenBytesObserver observe) : handle_(handle), observe_(std::move(observe)) {
    for (Chunk& chunk : chunks_) chunk.bytes.resize(kChunkBytes);
    writer_ = std::thread([this] { Run(); });
  }
  ~WriteBehind() {
    Finish();
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  size_t Write(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      std::unique_lock lock(mutex_);
      // The chunk being filled is free once the writer has taken it and every chunk before.
      changed_.wait(lock, [&] { return error_ != 0 || queued_ < kChunks; });
      if (error_ != 0) {
        errno = error_;
        return done;
      }
      lock.unlock();
      Chunk& chunk = chunks_[fill_];
      const size_t n = std::min(size - done, kChunkBytes - chunk.size);
      std::memcpy(chunk.bytes.data() + chunk.size, data + done, n);
      chunk.size += n;
      done += n;
      if (chunk.size == kChunkBytes) Submit();
    }
    return done;
  }

  // Hands over what is left and waits until the writer has put every byte in the file;
  // false when a write failed (errno set).
  bool Finish() {
    std::unique_lock lock(mutex_);
    // With every chunk handed over, the one to fill next is the writer's, and holds nothing new.
    if (error_ == 0 && queued_ < kChunks && chunks_[fill_].size > 0) {
      ++queued_;
      fill_ = (fill_ + 1) % kChunks;
    }
    flushing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return error_ != 0 || queued_ == 0; });
    if (error_ != 0) errno = error_;
    return error_ == 0;
  }

 private:
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t size = 0;
  };

  void Submit() {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = ++queued_ == kBatch;
    }
    fill_ = (fill_ + 1) % kChunks;
    if (wake) changed_.notify_all();
  }

  void Run() {
    size_t next = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [&] { return stop_ || (error_ == 0 && (queued_ >= kBatch || (flushing_ && queued_ > 0))); });
        if (stop_) return;
      }
      // Once awake, the writer goes on while chunks wait.
      for (bool more = true; more; next = (next + 1) % kChunks) more = WriteChunk(chunks_[next]);
    }
  }

  // Writes one handed-over chunk; true while more wait and no write failed.
  bool WriteChunk(Chunk& chunk) {
    if (observe_) observe_(chunk.bytes.data(), chunk.size);
    size_t put = 0;
    int error = 0;
    while (put < chunk.size) {
      const ssize_t w = ::write(handle_, chunk.bytes.data() + put, chunk.size - put);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = w < 0 ? errno : EIO;
        break;
      }
      put += static_cast<size_t>(w);
    }
    bool wake = false;
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      chunk.size = 0;
      --queued_;
      // Nothing handed over after a failed write reaches the file.
      if (error != 0) error_ = error;
      // The exporting thread waits for room in a full ring, or, finishing, for an empty one.
      wake = error_ != 0 || queued_ == kChunks - kBatch || queued_ == 0;
      more = error_ == 0 && queued_ > 0;
    }
    if (wake) changed_.notify_all();
    return more;
  }

  int handle_;
  // Sees every chunk, in file order, on the writer thread.
  WrittenBytesObserver observe_;
  std::array<Chunk, kChunks> chunks_;
  size_t fill_ = 0;    // the chunk being filled (the exporting thread's)
  size_t queued_ = 0;  // chunks handed over and not yet written
  int error_ = 0;
  bool stop_ = false;
  bool flushing_ = false;  // Finish was called: write what waits, however little
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread writer_;
};

HandleTable<WriteBehind>& Table() {
  static HandleTable<WriteBehind> table;
  return table;
}

WriteBehind* Find(int handle) { return Table().Find(handle); }

}  // namespace

void StartWriteBehind(int handle, WrittenBytesObserver observe) {
  if (handle >= 0 && Find(handle) == nullptr) {
    Table().Add(handle, std::make_unique<WriteBehind>(handle, std::move(observe)));
  }
}

bool FinishWriteBehind(int handle) {
  bool written = true;
  int cause = 0;
  {
    const std::unique_ptr<WriteBehind> writer = Table().Take(handle);
    if (writer == nullptr) return true;
    written = writer->Finish();
    cause = errno;
  }  // the writer thread is joined here, which may touch errno
  errno = cause;
  return written;
}

bool WriteBehindActive(int handle) { return handle >= 0 && Find(handle) != nullptr; }

size_t WriteBehindWrite(int handle, const void* data, size_t size) {
  WriteBehind* writer = Find(handle);
  return writer == nullptr ? 0 : writer->Write(static_cast<const uint8_t*>(data), size);
}

}  // namespace imgmgr
