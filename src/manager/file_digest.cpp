/*
 * Computes SHA-256 digests with OpenSSL's EVP interface. FileDigest keeps a byte position and a
 * latched failure flag. Feed takes reads in any order: it first fills a forward gap through the
 * file handle and skips bytes already hashed. Finish hashes the rest of the file through the
 * handle, then ends the digest once and returns lowercase hex. After any failure, every later call
 * does nothing and Finish returns empty. Sha256OfFile uses a fresh digest and Finish alone to hash
 * a whole file, and ChecksumLines formats results in the sha256sum style.
 */
#include "manager/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "manager/transfer_io.h"

namespace imgmgr {

namespace {

EVP_MD_CTX* Context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// Gaps and tails are read in pieces of this size.
constexpr size_t kCatchUpBytes = 1 << 16;

}  // namespace

std::string ChecksumLines(const std::vector<FileChecksum>& checksums, const std::string& folder) {
  std::string lines;
  for (const FileChecksum& c : checksums) {
    if (c.sha256.empty()) continue;
    std::string name = c.file;
    if (!folder.empty()) {
      const std::filesystem::path relative = std::filesystem::path(c.file).lexically_relative(folder);
      // A file outside the folder, where the relative path starts with "..", keeps its full name.
      if (!relative.empty() && *relative.begin() != "..") name = relative.string();
    }
    lines += c.sha256 + "  " + name + "\n";
  }
  return lines;
}

bool IsSha256Hex(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

FileDigest::FileDigest() : context_(EVP_MD_CTX_new()) {
  // A failed init latches failed_, so Update and Feed do nothing and Finish gives empty.
  if (context_ == nullptr || EVP_DigestInit_ex(Context(context_), EVP_sha256(), nullptr) != 1) failed_ = true;
}

FileDigest::~FileDigest() { EVP_MD_CTX_free(Context(context_)); }

FileDigest::FileDigest(FileDigest&& other) noexcept
    : context_(other.context_), position_(other.position_), failed_(other.failed_) {
  other.context_ = nullptr;
  // The moved-from object holds no context, so its Finish returns empty and its destructor frees
  // only a null pointer.
  other.failed_ = true;
}

FileDigest& FileDigest::operator=(FileDigest&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(Context(context_));
    context_ = other.context_;
    position_ = other.position_;
    failed_ = other.failed_;
    other.context_ = nullptr;
    other.failed_ = true;
  }
  return *this;
}

void FileDigest::Update(const void* data, size_t size) {
  if (failed_ || size == 0) return;
  if (EVP_DigestUpdate(Context(context_), data, size) != 1) failed_ = true;
  position_ += size;
}

void FileDigest::Feed(int handle, uint64_t offset, const void* data, size_t size) {
  if (failed_) return;
  // If position_ is 100, then Feed at offset 200 with 10 bytes first reads 100..199 through the
  // handle and then hashes the 10 bytes. Feed at offset 50 with 100 bytes hashes only bytes
  // 100..149.
  if (offset > position_ && !CatchUp(handle, offset)) return;
  const uint64_t end = offset + size;
  // A read that lies wholly before the position was hashed already and is ignored.
  if (end <= position_) return;
  const uint64_t skip = position_ - offset;
  Update(static_cast<const uint8_t*>(data) + skip, static_cast<size_t>(end - position_));
}

bool FileDigest::CatchUp(int handle, uint64_t offset) {
  if (handle < 0) {
    failed_ = true;
    return false;
  }
  std::array<uint8_t, kCatchUpBytes> buffer;
  while (offset > position_) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), offset - position_));
    const size_t got = ReadImageFileAt(handle, static_cast<int64_t>(position_), buffer.data(), want);
    // A short read inside the gap latches failure, because the digest would otherwise skip bytes.
    if (got != want) {
      failed_ = true;
      return false;
    }
    Update(buffer.data(), got);
  }
  return !failed_;
}

std::string FileDigest::Finish(int handle) {
  if (failed_ || context_ == nullptr) return {};
  if (handle >= 0) {
    std::array<uint8_t, kCatchUpBytes> buffer;
    for (;;) {
      // errno is cleared so that a short read with errno still zero counts as the end of the file,
      // not as an error.
      errno = 0;
      const size_t got = ReadImageFileAt(handle, static_cast<int64_t>(position_), buffer.data(), buffer.size());
      Update(buffer.data(), got);
      // The loop stops at the first short read. A file whose size is an exact multiple of the
      // buffer ends with a read of 0 bytes.
      if (got < buffer.size()) {
        if (errno != 0) failed_ = true;
        break;
      }
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  const bool done = !failed_ && EVP_DigestFinal_ex(Context(context_), digest.data(), &length) == 1;
  failed_ = true;  // a context is finished once
  if (!done) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string Sha256OfFile(const std::string& path) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // An unopenable file gives an empty string, as a failed read does.
  if (handle < 0) return {};
  FileDigest digest;
  std::string hex = digest.Finish(handle);
  ::close(handle);
  return hex;
}

}  // namespace imgmgr
