// Image files are plain POSIX descriptors; off_t is 64-bit on every platform we build
// for, so images larger than 4 GiB need nothing special.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/system_helpers.h"

namespace imgmgr {

static_assert(sizeof(off_t) == sizeof(int64_t), "image files need 64-bit offsets");

int OpenImageFile(const std::string& name, int mode) {
  if (mode == kOpenCreate) {
    // Create or empty the file first, then reopen it read-write: the exports write and
    // read back through the same handle.
    const int created = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (created < 0) return created;
    ::close(created);
    return ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  }
  return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

void CloseImageFile(int handle) {
  EndReadAhead(handle);
  FinishWriteBehind(handle);
  if (handle >= 0) ::close(handle);
}

int64_t FilePosition64(int handle) {
  // A read-ahead moves the handle's own position only when it ends: one system call less
  // for every piece a load reads.
  if (ReadAheadActive(handle)) return ReadAheadPosition(handle);
  return ::lseek(handle, 0, SEEK_CUR);
}

int64_t FileSize64(int handle) {
  // Seeking to the end measures block devices too, for which fstat gives 0; the position
  // is put back, which the callers rely on.
  const off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) return -1;
  const off_t end = ::lseek(handle, 0, SEEK_END);
  if (::lseek(handle, position, SEEK_SET) != position) return -1;
  return end;
}

bool FileAtEnd(int handle) {
  const int64_t position = FilePosition64(handle);
  const int64_t size = FileSize64(handle);
  // A handle that cannot be queried has nothing more to read either.
  if (position < 0 || size < 0) return true;
  return position >= size;
}

}  // namespace imgmgr
