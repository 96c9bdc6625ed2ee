/*
 * Carries each load's and export's bytes between image files, the disk and the messages. The file
 * functions retry interrupted calls and stop at end of file or a real error, handing off to the
 * read-ahead or write-behind machinery when the handle has it running. WriteFence keeps merged
 * allowed ranges plus denied sectors, and WritePiece consults it and the disk before any sector
 * command. CloseLoad and CloseExport map a transfer's final state to its closing message and
 * outcome.
 */
#include "manager/transfer_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "copier/copier_disk.h"
#include "shell/message_ids.h"
#include "shell/messages.h"
#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

namespace {

// One buffer of each kind for the whole process, aligned to 4096 bytes; every transfer reuses them
// rather than allocating its own.
alignas(4096) std::array<uint8_t, kTransferBufferBytes> g_transferBuffer;
alignas(4096) std::array<uint8_t, kTransferBufferBytes> g_verifyBuffer;

std::string FileProblemText(int id, const std::string& fileName) {
  return std::string(MessageText(id)) + " '" + fileName + "'\n\n" + MessageText(msg::kProcessAbort);
}
}  // namespace

std::span<uint8_t> TransferBuffer() { return g_transferBuffer; }
std::span<uint8_t> VerifyBuffer() { return g_verifyBuffer; }

// A handle with read-ahead running is served from what its reader thread fetched; otherwise short
// reads are continued, EINTR is retried, and a 0 (end of file) or any other error stops the loop
// with the count so far.
size_t ReadImageFile(int handle, void* data, size_t size) {
  if (ReadAheadActive(handle)) return ReadAheadRead(handle, data, size);
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(handle, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t ReadImageFileAt(int handle, int64_t offset, void* data, size_t size) {
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    // The offset advances with `done`, so after a short read of 4096 bytes at offset 0 the next
    // pread starts at 4096; the file position is never used.
    const ssize_t got = ::pread(handle, out + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t WriteImageFile(int handle, const void* data, size_t size) {
  // With write-behind running the bytes go to its queue; otherwise the same retry loop as
  // ReadImageFile.
  if (WriteBehindActive(handle)) return WriteBehindWrite(handle, data, size);
  const auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(handle, in + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

size_t WriteImageFileAt(int handle, int64_t offset, const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t put =
        ::pwrite(handle, in + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

bool SeekImageFile(int handle, int64_t offset) {
  // A read-ahead reads on from where it was; it starts again from the new position.
  const bool ahead = ReadAheadActive(handle);
  EndReadAhead(handle);
  // The read-ahead is ended before lseek, so its thread is no longer reading when the position
  // changes, and it is restarted only when it had been running and the move succeeded.
  const bool moved = ::lseek(handle, offset, SEEK_SET) == offset;
  if (moved && ahead) StartReadAhead(handle);
  return moved;
}

void AdviseSequentialRead(int handle) {
  ::posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
  StartReadAhead(handle);
}

bool DeleteImageFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

// One memcmp of the data against itself shifted by a byte: memory speed, where a loop over
// the bytes would cost as much as the copy it saves.
bool AllZero(const uint8_t* data, size_t size) {
  // data[0] == 0 and every byte equal to its successor means all are zero: for {0,0,5} the compare
  // of {0,0} against {0,5} differs. One byte compares zero bytes and reduces to data[0] == 0.
  return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

void WriteFence::Allow(int64_t first, int64_t last) {
  // A reversed range is ignored rather than swapped.
  if (first > last) return;
  // Ranges that touch or overlap become one, so that a piece may cross from one slot
  // into the next where a chain's extents follow each other directly.
  for (auto it = allowed_.begin(); it != allowed_.end();) {
    // Touching counts as overlapping: with [10,19] held, Allow(20,29) gives [10,29], while [21,30]
    // stays separate. One call may absorb several ranges, since first and last grow as it goes.
    if (it->first <= last + 1 && first <= it->second + 1) {
      first = std::min(first, it->first);
      last = std::max(last, it->second);
      it = allowed_.erase(it);
    } else {
      ++it;
    }
  }
  allowed_.emplace_back(first, last);
}

void WriteFence::Deny(int64_t lba) { denied_.push_back(lba); }

void WriteFence::Clear() {
  allowed_.clear();
  denied_.clear();
}

bool WriteFence::Allows(int64_t lba, uint64_t count) const {
  // A negative start, an empty count or an end past INT64_MAX is refused outright.
  if (lba < 0 || count == 0 || count > static_cast<uint64_t>(INT64_MAX - lba)) return false;
  const int64_t last = lba + static_cast<int64_t>(count) - 1;
  // The span must fit in one range; adjacent ranges have already been merged by Allow, so a piece
  // crossing their joint still passes.
  const bool inside = std::any_of(allowed_.begin(), allowed_.end(),
                                  [&](const auto& range) { return lba >= range.first && last <= range.second; });
  if (!inside) return false;
  return std::none_of(denied_.begin(), denied_.end(), [&](int64_t d) { return d >= lba && d <= last; });
}

PieceWrite WritePiece(CopierDisk& disk, const WriteFence& fence, int64_t lba, uint16_t count, const uint8_t* data,
                      bool verify, std::span<uint8_t> readBack) {
  // Refused means no command was sent: both the fence and the disk's own range check run first.
  if (!fence.Allows(lba, count) || !disk.ImageRangeWritable(lba, count)) return PieceWrite::Refused;
  const size_t bytes = size_t{count} * kDiskSectorSize;
  if (!disk.WriteSectors(lba, count, data, bytes)) return PieceWrite::Failed;
  if (!verify) return PieceWrite::Ok;
  const std::span<uint8_t> back = readBack.empty() ? VerifyBuffer() : readBack;
  // A read-back buffer too small for the piece fails without reading.
  if (bytes > back.size()) return PieceWrite::Failed;
  // The read-back covers only the written sectors, and only those bytes are compared.
  if (!disk.ReadSectors(lba, count, back.data(), back.size(), true)) return PieceWrite::Failed;
  return std::memcmp(back.data(), data, bytes) == 0 ? PieceWrite::Ok : PieceWrite::Mismatch;
}

std::string CantReadText(const std::string& fileName) { return FileProblemText(msg::kCantRead, fileName); }
std::string CantWriteText(const std::string& fileName) { return FileProblemText(msg::kCantWrite, fileName); }

void ShowLoadEnd(LoadEnd end, const std::string& fileName, const std::string& reason) {
  // Only Success, NotAnImage and ReadError carry `reason` as a second line; an abort shows the
  // bare message.
  const MessageNotes notes{reason, {}};
  switch (end) {
    case LoadEnd::Success:
      ShowMessageBox(MessageText(msg::kImported), MessageText(msg::kInformation), kFlagsInformation, notes);
      break;
    case LoadEnd::NotAnImage:
      ShowMessageBox(MessageText(msg::kUnusableFile), MessageText(msg::kError), kFlagsError, notes);
      break;
    case LoadEnd::Aborted:
      ShowMessageBox(MessageText(msg::kAborted), MessageText(msg::kError), kFlagsError);
      break;
    case LoadEnd::ReadError:
      ShowMessageBox(CantReadText(fileName), MessageText(msg::kError), kFlagsError, notes);
      break;
    case LoadEnd::Silent:
      break;
  }
}

void ShowExportEnd(ExportEnd end, const std::string& fileName, const std::string& checksums) {
  switch (end) {
    case ExportEnd::Success:
      ShowMessageBox(MessageText(msg::kExported), MessageText(msg::kInformation), kFlagsInformation,
                     MessageNotes{checksums, {}});
      break;
    case ExportEnd::Aborted:
      ShowMessageBox(MessageText(msg::kAborted), MessageText(msg::kError), kFlagsError);
      break;
    case ExportEnd::WriteError:
      ShowMessageBox(CantWriteText(fileName), MessageText(msg::kError), kFlagsError);
      break;
    case ExportEnd::Silent:
      break;
  }
}

std::optional<std::string> ChooseTransferFile(FileDialogRequest::Kind kind, const std::string& filter,
                                              const char* defaultExtension) {
  FileDialogRequest request;
  request.kind = kind;
  request.filter = filter;
  request.defaultExtension = defaultExtension;
  return Ui().ChooseFile(request);
}

// TooSmall, NoRoom and SectorFailure show nothing here, since their message came during the load.
// BadLocation shows the abort message but counts as Failed, not Aborted.
TransferOutcome CloseLoad(LoadState state, const std::string& fileName, const std::string& reason) {
  switch (state) {
    case LoadState::Success:
      ShowLoadEnd(LoadEnd::Success, fileName, reason);
      return TransferOutcome::Success;
    case LoadState::Declined:
      return TransferOutcome::Declined;
    case LoadState::NotAnImage:
      ShowLoadEnd(LoadEnd::NotAnImage, fileName, reason);
      return TransferOutcome::Failed;
    case LoadState::ReadError:
      ShowLoadEnd(LoadEnd::ReadError, fileName, reason);
      return TransferOutcome::Failed;
    case LoadState::Aborted:
      ShowLoadEnd(LoadEnd::Aborted, fileName);
      return TransferOutcome::Aborted;
    case LoadState::BadLocation:
      ShowLoadEnd(LoadEnd::Aborted, fileName);
      return TransferOutcome::Failed;
    case LoadState::VerifyMismatch:
      ShowMessageBox(MessageText(msg::kVerifyMismatch), MessageText(msg::kError), kFlagsError);
      return TransferOutcome::Failed;
    case LoadState::TooSmall:
    case LoadState::NoRoom:
    case LoadState::SectorFailure:
      break;
  }
  return TransferOutcome::Failed;
}

// Unusable, Refused, SectorFailure and BadLocation end silently as Failed; their messages were
// shown before the export closed.
TransferOutcome CloseExport(ExportState state, const std::string& fileName, const std::string& checksums) {
  switch (state) {
    case ExportState::Success:
      ShowExportEnd(ExportEnd::Success, fileName, checksums);
      return TransferOutcome::Success;
    case ExportState::Declined:
      return TransferOutcome::Declined;
    case ExportState::Aborted:
      ShowExportEnd(ExportEnd::Aborted, fileName);
      return TransferOutcome::Aborted;
    case ExportState::WriteError:
      ShowExportEnd(ExportEnd::WriteError, fileName);
      return TransferOutcome::Failed;
    case ExportState::Unusable:
    case ExportState::Refused:
    case ExportState::SectorFailure:
    case ExportState::BadLocation:
      break;
  }
  return TransferOutcome::Failed;
}

}  // namespace imgmgr
