#pragma once
// Small services shared by the windows and the transfers.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/ui.h"

namespace imgmgr {

// Brings the application to the front, then shows a modal message box through the
// user-interface seam; returns the pressed button (kIdYes = 6, kIdOk = 1, ...).
int ShowMessageBox(std::string_view text, std::string_view caption, uint32_t flags);
// The same with the reason and details the box carries beside its text (MessageNotes).
int ShowMessageBox(std::string_view text, std::string_view caption, uint32_t flags, const MessageNotes& notes);

// One command, one error box. While a group is open, an error box (OK only, stop icon) is
// held back; the errors after it, which follow from the same cause, become its details.
// The held box is shown when the outermost group closes, or before any other box (a
// question, a completion) so that the order of what the user reads is kept.
class MessageGroup {
 public:
  MessageGroup();
  ~MessageGroup();
  MessageGroup(const MessageGroup&) = delete;
  MessageGroup& operator=(const MessageGroup&) = delete;
};

inline constexpr int kOpenCreate = 1;   // create or truncate, then open read-write
inline constexpr int kOpenRead = 0x40;  // open an existing file for reading
// A file handle (>= 0) or a negative value on failure.
int OpenImageFile(const std::string& name, int mode);
// Ends the handle's read-ahead and finishes its write-behind, if any, before the handle goes.
void CloseImageFile(int handle);

// Reads of `handle` from its position on are served by a reader thread that runs a few
// chunks ahead of them, so that the file is read while the disk is being written. Every
// image file is read start to end once; a seek or a close ends it (the reader is joined).
void StartReadAhead(int handle);
void EndReadAhead(int handle);
// Whether reads of `handle` are served by its read-ahead.
bool ReadAheadActive(int handle);
// The next `size` bytes of the handle's file, or fewer where it ends or a read failed
// (errno set, 0 at the end). FilePosition64 gives the position past them; the handle's
// own is put there when the read-ahead ends.
size_t ReadAheadRead(int handle, void* data, size_t size);
// Where the bytes read through the handle's read-ahead leave the file; -1 without one.
int64_t ReadAheadPosition(int handle);

// Writes of `handle` are handed to a writer thread that puts them in the file in order, so
// that the disk is read while the file is being written. FinishWriteBehind waits until
// every byte is written and says whether all were (errno set when not); a close finishes
// it too. A failed write makes every later hand-over fail; nothing after it is written.
// `observe`, when given, sees the bytes on the writer thread, in file order, before they
// are written (an export's checksum is taken there, beside the disk reads); whatever it
// touches is the caller's again once FinishWriteBehind has returned.
using WrittenBytesObserver = std::function<void(const uint8_t* data, size_t size)>;
void StartWriteBehind(int handle, WrittenBytesObserver observe = {});
bool FinishWriteBehind(int handle);
bool WriteBehindActive(int handle);
// Takes `size` bytes for the file; fewer (errno set) once a write has failed.
size_t WriteBehindWrite(int handle, const void* data, size_t size);


int64_t FilePosition64(int handle);
int64_t FileSize64(int handle);  // the position is unchanged
bool FileAtEnd(int handle);

// Splits seconds into clock fields, truncating toward zero; outputs may be null.
void SplitSeconds(double seconds, int* hours, int* minutes, int* secs, int* milliseconds);

const std::string& UiFontName();

// The program's own version, compiled in from the build. fileName names the program's
// file; since the version is part of the running program rather than read from a file,
// any non-empty name gives it, and an empty name gives false with zeroed outputs. The text
// is "major.minor.release", with ".build" only when the build number is not 0.
bool ReadVersionFields(const std::string& fileName, unsigned& major, unsigned& minor, unsigned& release,
                       unsigned& build, bool* debug);
bool FileVersionText(const std::string& fileName, std::string& text, bool* debug);

// The Windows-style locale id (LCID) for a POSIX locale name such as "zh_TW.UTF-8":
// 0x0404 Chinese (Taiwan), 0x0804 Chinese (PRC), 0x0C04 Chinese (Hong Kong),
// 0x1004 Chinese (Singapore), 0x1404 Chinese (Macau), 0x0411 Japanese, and 0x0409
// English (United States) for everything else, including "C", "POSIX" and "".
uint32_t LocaleIdFromName(std::string_view localeName);

// Sets the primary language (id & 0x3FF) and sublanguage ((id & 0xFFFF) >> 10) from the
// environment's locale: the first non-empty of LC_ALL, LC_MESSAGES and LANG.
void ReadLocale();
uint32_t LocalePrimaryLanguage();
uint32_t LocaleSubLanguage();

}  // namespace imgmgr
