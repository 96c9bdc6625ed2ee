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

bool DvmVolumeReader::Read(uint8_t* data, size_t size) {
  if (handle_ < 0) return false;
  const size_t got = ReadImageFile(handle_, data, size);
  if (got == size) return true;
  // Short because of an error rather than the end of the file: no volume follows that.
  if (!FileAtEnd(handle_)) return false;
  Close();
  ++volume_;
  handle_ = OpenImageFile(DvmVolumeName(firstName_, volume_), kOpenRead);
  if (handle_ < 0) return false;
  AdviseSequentialRead(handle_);
  return ReadImageFile(handle_, data + got, size - got) == size - got;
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
  if (bytesInFile_ + size > limit_) {
    if (!Close()) return Put::WriteFailed;
    ++volume_;
    handle_ = output_.Create(DvmVolumeName(firstName_, volume_));
    if (handle_ < 0) return Put::CreateFailed;
    bytesInFile_ = 0;
  }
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
