#pragma once
// The SHA-256 of an image file, taken from its bytes as a load reads them or an export
// writes them, so that no file is read a second time for its checksum.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imgmgr {

// One line of what sha256sum lists: a file and the lower-case hex digest of its bytes.
struct FileChecksum {
  std::string file;
  std::string sha256;
};

// The lines as sha256sum prints them ("HEX  NAME"), each ended by a newline; a file
// without a digest has none. A name in `folder` (empty: none) is given relative to it, so
// that the lines check from there.
std::string ChecksumLines(const std::vector<FileChecksum>& checksums, const std::string& folder = {});

// True for 64 hex digits (either case).
bool IsSha256Hex(const std::string& text);

class FileDigest {
 public:
  FileDigest();
  ~FileDigest();
  FileDigest(FileDigest&& other) noexcept;
  FileDigest& operator=(FileDigest&& other) noexcept;
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  // The file's next bytes, in order.
  void Update(const void* data, size_t size);
  // Bytes read at `offset` of the file open as `handle`. Bytes the reader passed over
  // between the digest's position and `offset` are read through the handle first; bytes
  // hashed already are not hashed again. A reader that goes through the file in order pays
  // nothing extra.
  void Feed(int handle, uint64_t offset, const void* data, size_t size);
  // How far into the file the digest has come.
  uint64_t Position() const { return position_; }
  // Hashes the rest of the file through `handle` (-1: there is no rest), up to its end,
  // and gives the digest in hex; empty when a read failed or the digest was finished before.
  std::string Finish(int handle = -1);

 private:
  bool CatchUp(int handle, uint64_t offset);

  void* context_ = nullptr;  // EVP_MD_CTX
  uint64_t position_ = 0;
  bool failed_ = false;
};

// The digest of a whole file read on its own; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace imgmgr
