#pragma once
// The files a CD sheet names: opening them to learn their data length (a WAVE file through
// libsndfile, which also vouches for its sample format) and reading their bytes.
#include <cstdint>
#include <span>
#include <string>

#include "cd_image/cd_sheet.h"
#include "manager/file_digest.h"

namespace imgmgr {

// The sheet's folder joined with a relative name; an absolute name as it is.
std::string SheetRelativePath(const std::string& sheetPath, const std::string& name);

// Fills file.dataBytes. A WAVE file must hold 16-bit PCM, two channels, 44,100 Hz: the
// samples of a CD. False with the reason otherwise or when the file cannot be opened.
bool ProbeSheetFile(SheetFile& file, std::string& reason);

// An open sheet file read at byte offsets of its data.
class SheetFileReader {
 public:
  SheetFileReader() = default;
  ~SheetFileReader();
  SheetFileReader(const SheetFileReader&) = delete;
  SheetFileReader& operator=(const SheetFileReader&) = delete;
  SheetFileReader(SheetFileReader&& other) noexcept;
  SheetFileReader& operator=(SheetFileReader&&) = delete;

  bool Open(const SheetFile& file, std::string& reason);
  // Reads exactly out.size() bytes at offset of the data; false (with reason) when the file
  // gives fewer.
  bool ReadAt(uint64_t offset, std::span<uint8_t> out, std::string& reason);
  // The file's SHA-256, once its data has been read. A binary file's digest follows its
  // reads (what they passed over and its tail are read for it now); a WAVE file, which the
  // sound library reads by samples, is read once more whole.
  FileChecksum Checksum();

 private:
  void Close();
  SheetFileKind kind_ = SheetFileKind::Binary;
  std::string path_;
  int fd_ = -1;
  void* sound_ = nullptr;  // SNDFILE*
  uint64_t soundPosition_ = 0;
  FileDigest digest_;
};

}  // namespace imgmgr
