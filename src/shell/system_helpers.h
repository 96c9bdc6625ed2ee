#pragma once
// Small services shared by the windows and the transfers.
#include <cstdint>
#include <string>
#include <string_view>

namespace imgmgr {

// Brings the application to the front, then shows a modal message box through the
// user-interface seam; returns the pressed button (kIdYes = 6, kIdOk = 1, ...).
int ShowMessageBox(std::string_view text, std::string_view caption, uint32_t flags);

inline constexpr int kOpenCreate = 1;    // create or truncate, then open read-write
inline constexpr int kOpenRead = 0x40;   // open an existing file for reading
// A file handle (>= 0) or a negative value on failure.
int OpenImageFile(const std::string& name, int mode);
void CloseImageFile(int handle);

int64_t FilePosition64(int handle);
int64_t FileSize64(int handle);  // the position is unchanged
bool FileAtEnd(int handle);

// Splits seconds into clock fields, truncating toward zero; outputs may be null.
void SplitSeconds(double seconds, int* hours, int* minutes, int* secs, int* milliseconds);

const std::string& UiFontName();

// The program's own version, compiled in from the build.
bool ReadVersionFields(const std::string& fileName, unsigned& major, unsigned& minor, unsigned& release,
                       unsigned& build, bool* debug);
bool FileVersionText(const std::string& fileName, std::string& text, bool* debug);

// Sets the primary language and sublanguage from the environment's locale
// (LC_ALL, then LC_MESSAGES, then LANG).
void ReadLocale();
uint32_t LocalePrimaryLanguage();
uint32_t LocaleSubLanguage();

}  // namespace imgmgr
