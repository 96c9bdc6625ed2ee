#pragma once
// What every load and export shares below its own algorithm: the two 64 KiB buffers, whole
// reads and writes of image files, the fence that keeps a load's writes inside the space
// it belongs to, the write-and-verify of one piece, and the closing messages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/ui.h"

namespace imgmgr {

class CopierDisk;

// How a transfer ended, for a front end that needs more than the closing message (the
// command-line tool chooses its exit status from it).
enum class TransferOutcome {
  Success,
  Failed,    // a reported failure: a file or sector error, an unusable file, no room
  Declined,  // the user cancelled a dialog or answered No / Cancel
  Aborted,   // the user confirmed Abort while the transfer ran
};

// Data moves in pieces of at most this many bytes: 128 disk sectors per command.
inline constexpr size_t kTransferBufferBytes = 65536;
inline constexpr uint16_t kTransferPieceSectors = 128;

// The transfer buffer and the verify buffer, shared by all transfers; kTransferBufferBytes each.
std::span<uint8_t> TransferBuffer();
std::span<uint8_t> VerifyBuffer();

// Reads until `size` bytes came or the file ended; the number of bytes read (short on an
// error as well).
size_t ReadImageFile(int handle, void* data, size_t size);
// Reads at `offset` without moving the file position; the number of bytes read.
size_t ReadImageFileAt(int handle, int64_t offset, void* data, size_t size);
// Writes all `size` bytes unless the file system refuses; the number written.
size_t WriteImageFile(int handle, const void* data, size_t size);
// Writes at `offset` without moving the file position; the number of bytes written.
size_t WriteImageFileAt(int handle, int64_t offset, const void* data, size_t size);
// Positions the file; false when it cannot be.
bool SeekImageFile(int handle, int64_t offset);
// Tells the system the file is read from start to end once, so read-ahead runs deep, and
// starts the handle's reader thread (StartReadAhead): ReadImageFile then takes the bytes
// it read ahead, while the caller writes the disk.
void AdviseSequentialRead(int handle);
bool DeleteImageFile(const std::string& name);
// True when every byte is zero: such data is skipped, not written, where a file is sparse.
bool AllZero(const uint8_t* data, size_t size);

// The disk sectors a transfer may write: a set of inclusive LBA ranges, less single sectors
// it must keep its data out of. Checked before every write, so a wrong computation or a
// hostile table can never reach a neighbour's sectors.
class WriteFence {
 public:
  void Allow(int64_t first, int64_t last);
  void Deny(int64_t lba);
  void Clear();
  // True when every sector of [lba, lba + count) lies in one allowed range and none is denied.
  bool Allows(int64_t lba, uint64_t count) const;

 private:
  std::vector<std::pair<int64_t, int64_t>> allowed_;
  std::vector<int64_t> denied_;
};

enum class PieceWrite {
  Ok,
  Failed,    // the write or the read-back failed (the command showed its message)
  Mismatch,  // the sectors read back differ from those written
  Refused,   // outside the fence: nothing was sent
};

// Writes `count` whole sectors of `data` at `lba` when the fence allows; with `verify` reads
// them back into `readBack` (the verify buffer when empty; report set) and compares every byte.
PieceWrite WritePiece(CopierDisk& disk, const WriteFence& fence, int64_t lba, uint16_t count, const uint8_t* data,
                      bool verify, std::span<uint8_t> readBack = {});

// The closing message of a load: 118, 136, 121, or 119 with the file name and 120.
enum class LoadEnd { Success, NotAnImage, Aborted, ReadError, Silent };
// `reason` (why the file was refused or could not be read, or after a success the
// checksum lines of the files read) goes with the message as its second line.
void ShowLoadEnd(LoadEnd end, const std::string& fileName, const std::string& reason = {});
// The closing message of an export: 122, 121, or 123 with the file name and 120.
enum class ExportEnd { Success, Aborted, WriteError, Silent };
// `checksums`: the checksum lines of the files written, under the success message.
void ShowExportEnd(ExportEnd end, const std::string& fileName, const std::string& checksums = {});

// The file dialog of a transfer: open or save, the filter ("description|pattern" pairs) and
// default extension ("*.rur"); nothing when the user cancelled.
std::optional<std::string> ChooseTransferFile(FileDialogRequest::Kind kind, const std::string& filter,
                                              const char* defaultExtension);

// How a load ended. Every load ends through CloseLoad, which shows the closing message
// (none where a message has been shown on the way) and gives the outcome.
enum class LoadState {
  Success,
  Declined,       // a dialog cancelled, or No / Cancel to a question
  NotAnImage,     // message 136
  ReadError,      // message 119 with the file name
  TooSmall,       // message 153 was shown
  NoRoom,         // message 158 was shown
  SectorFailure,   // the sector command showed its message
  VerifyMismatch,  // a read-back differed from what was written
  BadLocation,     // message 159 was shown; ends like an abort
  Aborted,
};
TransferOutcome CloseLoad(LoadState state, const std::string& fileName, const std::string& reason = {});

// How an export ended; CloseExport shows the closing message and gives the outcome.
enum class ExportState {
  Success,
  Declined,
  Unusable,       // the partition holds no image this format can carry (message shown)
  WriteError,     // message 123 with the file name
  SectorFailure,  // the read command showed its message
  BadLocation,    // the data would lie outside its space or chain (message 159 shown)
  Refused,        // the chosen file must not be written: a device, or the disk being read (message shown)
  Aborted,
};
TransferOutcome CloseExport(ExportState state, const std::string& fileName, const std::string& checksums = {});

// "Can't read 'name'\n\nProcess abort !" and "Can't write ..." as the messages show them.
std::string CantReadText(const std::string& fileName);
std::string CantWriteText(const std::string& fileName);

}  // namespace imgmgr
