#pragma once
// Reading and writing the data area of a .DVM file set across its volume files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dvd_transfer/dvm_format.h"
#include "manager/file_digest.h"
#include "manager/staged_output.h"

namespace imgmgr {

// Reads units from the first file (already open and past its header) and on into volume
// 1, 2, ... A unit that the current file ends inside takes the rest from the start of the
// next volume, so one unit spans at most one boundary.
class DvmVolumeReader {
 public:
  // Takes over `handle`, the open first file.
  DvmVolumeReader(std::string firstName, int handle);
  ~DvmVolumeReader();
  DvmVolumeReader(const DvmVolumeReader&) = delete;
  DvmVolumeReader& operator=(const DvmVolumeReader&) = delete;

  // The first file's header: the bytes read, fewer when the file is shorter.
  size_t ReadHeader(uint8_t* data, size_t size);
  // False when the bytes cannot all be had: a read error, a missing next volume, or a set
  // that ends too early.
  bool Read(uint8_t* data, size_t size);
  // As Read, but gives the bytes it could have: fewer where the set ends (or a read failed).
  size_t ReadUpTo(uint8_t* data, size_t size);
  // The SHA-256 of the first file and of each volume read so far, taken as they were read;
  // what the last one holds behind the data read is read for it now.
  std::vector<FileChecksum> Checksums();
  // 0 while the first file is read.
  int Volume() const { return volume_; }
  void Close();

 private:
  // The name of the file being read.
  std::string FileName() const;

  std::string firstName_;
  int handle_ = -1;
  int volume_ = 0;
  FileDigest digest_;  // of the file being read
  std::vector<FileChecksum> read_;  // of the files before it
};

// True when `size` more bytes would take a volume holding `bytesInFile` past `limit`: they
// start the next volume. The one rule for writing a .DVM set and for telling its files.
inline bool StartsNextDvmVolume(uint64_t bytesInFile, uint64_t size, uint64_t limit) {
  return bytesInFile + size > limit;
}

// Creates the first file and the volume files as the data grows: a unit that would take
// the current file past the limit starts the next volume. Units of zeros are left as holes,
// so a sparse image gives sparse files; the files read exactly as if they were written.
// The files take their names only at Commit, all together; until then files that had
// those names keep them untouched.
class DvmVolumeWriter {
 public:
  enum class Put { Ok, CreateFailed, WriteFailed };

  explicit DvmVolumeWriter(std::string firstName, uint64_t limit = kDvmVolumeLimit);
  ~DvmVolumeWriter();
  DvmVolumeWriter(const DvmVolumeWriter&) = delete;
  DvmVolumeWriter& operator=(const DvmVolumeWriter&) = delete;

  // Starts the first file.
  bool Create();
  // Appends bytes to the current file, starting the next volume first when they would
  // take it past the limit.
  Put Append(const uint8_t* data, size_t size);
  // Closes the file being written; false when its holes cannot be settled.
  bool Close();
  // Closes, then gives every file of the set its name, the first file last; false when
  // that failed.
  bool Commit();
  // Closes and drops every file of the set; files that had the set's names keep them.
  void Remove();

  bool IsOpen() const { return handle_ >= 0; }
  int Volume() const { return volume_; }
  uint64_t BytesInFile() const { return bytesInFile_; }

 private:
  bool Settle();

  std::string firstName_;
  uint64_t limit_;
  int handle_ = -1;
  int volume_ = 0;
  StagedOutput output_;
  uint64_t bytesInFile_ = 0;
  bool holeAtEnd_ = false;
};

}  // namespace imgmgr
