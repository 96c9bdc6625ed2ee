/*
 * Gives uniform access to the files a CD sheet names, either WAVE files read through libsndfile or
 * plain files read with pread. ProbeSheetFile measures a file's data length while a sheet is read.
 * SheetFileReader then opens the same file and serves exact reads at data offsets. For a WAVE file
 * these offsets count bytes of sample data, four per stereo frame, not bytes of the file.
 */
#include "cd_image/sheet_files.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace imgmgr {
namespace {

constexpr int kCdSampleRate = 44100;
constexpr int kCdChannels = 2;
constexpr uint64_t kCdFrameBytes = 4;  // one 16-bit sample per channel

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Accepts only WAV or WAVEX containers with 16-bit PCM, two channels at 44,100 Hz. Anything else
// is closed again before null is returned, so the caller holds a handle only on success.
SNDFILE* OpenSound(const std::string& path, SF_INFO& format, std::string& reason) {
  format = {};
  SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &format);
  if (sound == nullptr) {
    reason = "file " + Quoted(path) + " cannot be read as WAVE: " + sf_strerror(nullptr);
    return nullptr;
  }
  const int container = format.format & SF_FORMAT_TYPEMASK;
  const int encoding = format.format & SF_FORMAT_SUBMASK;
  if ((container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) || encoding != SF_FORMAT_PCM_16 ||
      format.channels != kCdChannels || format.samplerate != kCdSampleRate || format.frames < 0) {
    reason = "file " + Quoted(path) + " is not 16-bit stereo 44.1 kHz PCM WAVE audio";
    sf_close(sound);
    return nullptr;
  }
  return sound;
}

}  // namespace

// A name starting with '/' is kept. Otherwise it replaces whatever follows the sheet's last slash:
// "/discs/a.cue" with "t.bin" gives "/discs/t.bin". A sheet path without a slash leaves the name
// as it is.
std::string SheetRelativePath(const std::string& sheetPath, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  const size_t slash = sheetPath.rfind('/');
  return slash == std::string::npos ? name : sheetPath.substr(0, slash + 1) + name;
}

bool ProbeSheetFile(SheetFile& file, std::string& reason) {
  if (file.kind == SheetFileKind::Wave) {
    SF_INFO format;
    SNDFILE* sound = OpenSound(file.path, format, reason);
    if (sound == nullptr) return false;
    // Frames times four bytes; 588 frames fill one 2352-byte audio sector.
    file.dataBytes = static_cast<uint64_t>(format.frames) * kCdFrameBytes;
    sf_close(sound);
    return true;
  }
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0) {
    reason = "file " + Quoted(file.path) + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  // Only a regular file's st_size is taken as its data length.
  if (!S_ISREG(st.st_mode)) {
    reason = "file " + Quoted(file.path) + " is not a regular file";
    return false;
  }
  file.dataBytes = static_cast<uint64_t>(st.st_size);
  return true;
}

SheetFileReader::~SheetFileReader() { Close(); }

SheetFileReader::SheetFileReader(SheetFileReader&& other) noexcept
    : kind_(other.kind_), path_(std::move(other.path_)), fd_(other.fd_), sound_(other.sound_),
      soundPosition_(other.soundPosition_), digest_(std::move(other.digest_)) {
  // The moved-from reader is left with nothing to close, so its destructor does not touch the
  // handles now owned here.
  other.fd_ = -1;
  other.sound_ = nullptr;
}

void SheetFileReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  if (sound_ != nullptr) sf_close(static_cast<SNDFILE*>(sound_));
  fd_ = -1;
  sound_ = nullptr;
}

bool SheetFileReader::Open(const SheetFile& file, std::string& reason) {
  Close();
  kind_ = file.kind;
  path_ = file.path;
  if (kind_ == SheetFileKind::Wave) {
    SF_INFO format;
    sound_ = OpenSound(path_, format, reason);
    soundPosition_ = 0;
    return sound_ != nullptr;
  }
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    reason = "file " + Quoted(path_) + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SheetFileReader::ReadAt(uint64_t offset, std::span<uint8_t> out, std::string& reason) {
  if (kind_ == SheetFileKind::Wave) {
    auto* sound = static_cast<SNDFILE*>(sound_);
    if (sound == nullptr || offset % kCdFrameBytes != 0 || out.size() % kCdFrameBytes != 0) {
      reason = "file " + Quoted(path_) + " is read outside its sample frames";
      return false;
    }
    // Seeks only when a read does not follow on from the last one, so sequential reads run without
    // seeking.
    if (offset != soundPosition_) {
      if (sf_seek(sound, static_cast<sf_count_t>(offset / kCdFrameBytes), SEEK_SET) < 0) {
        reason = "file " + Quoted(path_) + " ends before its data does";
        return false;
      }
      soundPosition_ = offset;
    }
    const sf_count_t got = sf_read_raw(sound, out.data(), static_cast<sf_count_t>(out.size()));
    if (got != static_cast<sf_count_t>(out.size())) {
      reason = "file " + Quoted(path_) + " ends before its data does";
      // A position no read can match forces the next read to seek, instead of trusting a position
      // counted past the failed read.
      soundPosition_ = ~uint64_t{0};
      return false;
    }
    soundPosition_ += out.size();
    return true;
  }
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    // Interrupted reads are retried. A short read continues at offset plus what arrived, and only
    // a read of zero bytes counts as the file ending.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      reason = "file " + Quoted(path_) + (got < 0 ? " cannot be read: " + std::string(std::strerror(errno))
                                                  : std::string(" ends before its data does"));
      return false;
    }
    done += static_cast<size_t>(got);
  }
  // Fed only after the whole span arrived, together with its offset, so the digest knows where
  // each read lay.
  digest_.Feed(fd_, offset, out.data(), out.size());
  return true;
}

FileChecksum SheetFileReader::Checksum() {
  if (kind_ == SheetFileKind::Wave) return {path_, Sha256OfFile(path_)};
  return {path_, digest_.Finish(fd_)};
}

}  // namespace imgmgr
