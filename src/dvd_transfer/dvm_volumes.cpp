/*
 * Carries a .DVM set's data across its volume files in both directions. The reader continues each
 * read from the first file into "<name>.001", "<name>.002" and so on, and keeps a SHA-256 for
 * every file it passes; the finished digests pile up in read_. The writer opens each volume
 * through a StagedOutput and moves to the next one by the same size rule a reader of the set would
 * use. A unit of zeros becomes a skipped region, and Settle makes it real before the file is
 * closed. Create must come before Append, and Commit or Remove ends the set.
 */
#include "dvd_transfer/dvm_volumes.h"

#include <unistd.h>

#include "manager/transfer_io.h"
#include "shell/system_helpers.h"

namespace imgmgr {

// ---- Reading ----

DvmVolumeReader::DvmVolumeReader(std::string firstName, int handle)
    : firstName_(std::move(firstName)), handle_(handle) {}

DvmVolumeReader::~DvmVolumeReader() { Close(); }

void DvmVolumeReader::Close() {
  CloseImageFile(handle_);
  handle_ = -1;
}

std::string DvmVolumeReader::FileName() const {
  return volume_ == 0 ? firstName_ : DvmVolumeName(firstName_, volume_);
}

size_t DvmVolumeReader::ReadHeader(uint8_t* data, size_t size) {
  if (handle_ < 0) return 0;
  const size_t got = ReadImageFile(handle_, data, size);
  digest_.Update(data, got);
  return got;
}

bool DvmVolumeReader::Read(uint8_t* data, size_t size) { return ReadUpTo(data, size) == size; }

// A read that meets the end of the current file files that file's digest under its name, opens the
// next volume and takes the rest from its start. For example, 65536 bytes asked with 40960 left
// gives 40960 plus 24576 from volume 1. Only one boundary is crossed per call.
size_t DvmVolumeReader::ReadUpTo(uint8_t* data, size_t size) {
  if (handle_ < 0) return 0;
  const size_t got = ReadImageFile(handle_, data, size);
  digest_.Update(data, got);
  if (got == size) return got;
  // Short because of an error rather than the end of the file: no volume follows that.
  if (!FileAtEnd(handle_)) return got;
  read_.push_back({FileName(), digest_.Finish()});
  digest_ = FileDigest();
  Close();
  // volume_ is raised before the open so FileName names the new file. When the open fails, handle_
  // stays negative and later reads return 0.
  ++volume_;
  handle_ = OpenImageFile(DvmVolumeName(firstName_, volume_), kOpenRead);
  if (handle_ < 0) return got;
  AdviseSequentialRead(handle_);
  const size_t rest = ReadImageFile(handle_, data + got, size - got);
  digest_.Update(data + got, rest);
  return got + rest;
}

std::vector<FileChecksum> DvmVolumeReader::Checksums() {
  std::vector<FileChecksum> checksums = read_;
  // The open file's digest is finished through its handle, so it also covers bytes after the last
  // unit read.
  if (handle_ >= 0) checksums.push_back({FileName(), digest_.Finish(handle_)});
  return checksums;
}

// ---- Writing ----

DvmVolumeWriter::DvmVolumeWriter(std::string firstName, uint64_t limit)
    : firstName_(std::move(firstName)), limit_(limit) {}

DvmVolumeWriter::~DvmVolumeWriter() { Close(); }

bool DvmVolumeWriter::Create() {
  handle_ = output_.Create(firstName_);
  if (handle_ < 0) return false;
  volume_ = 0;
  bytesInFile_ = 0;
  holeAtEnd_ = false;
  return true;
}

bool DvmVolumeWriter::Settle() {
  // Skipping bytes with lseek does not lengthen the file. Without this truncate, a file ending in
  // zeros would be shorter than bytesInFile_ says.
  if (!holeAtEnd_) return true;
  holeAtEnd_ = false;
  // Bytes skipped at the end exist only once the file's length reaches over them.
  return ::ftruncate(handle_, static_cast<off_t>(bytesInFile_)) == 0;
}

bool DvmVolumeWriter::Close() {
  if (handle_ < 0) return true;
  const bool settled = Settle();
  CloseImageFile(handle_);
  handle_ = -1;
  return settled;
}

DvmVolumeWriter::Put DvmVolumeWriter::Append(const uint8_t* data, size_t size) {
  if (handle_ < 0) return Put::WriteFailed;
  // With bytesInFile_ at limit - 65536, a 65536-byte unit reaches the limit exactly and stays in
  // this file. The next unit starts a new volume.
  if (StartsNextDvmVolume(bytesInFile_, size, limit_)) {
    if (!Close()) return Put::WriteFailed;
    ++volume_;
    handle_ = output_.Create(DvmVolumeName(firstName_, volume_));
    if (handle_ < 0) return Put::CreateFailed;
    bytesInFile_ = 0;
  }
  // If the seek fails, the zeros are written out as ordinary data instead.
  if (AllZero(data, size) && ::lseek(handle_, static_cast<off_t>(size), SEEK_CUR) >= 0) {
    holeAtEnd_ = true;
  } else {
    if (WriteImageFile(handle_, data, size) != size) return Put::WriteFailed;
    holeAtEnd_ = false;
  }
  bytesInFile_ += size;
  return Put::Ok;
}

bool DvmVolumeWriter::Commit() {
  // A volume whose tail cannot be settled discards the whole set rather than naming it.
  if (!Close()) {
    output_.Discard();
    return false;
  }
  return output_.Commit();
}

void DvmVolumeWriter::Remove() {
  Close();
  output_.Discard();
}

}  // namespace imgmgr
