// Cue sheets are parsed by libcue. libcue keeps neither a FILE statement's type nor
// REM SESSION, stops silently after 99 tracks and tells no line numbers, so the sheet's
// FILE, TRACK and REM SESSION lines are also located here, only to know those and to name
// the line of a problem; positions, pregaps and postgaps are libcue's.
#include <fcntl.h>
#include <libcue.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "cd_image/cd_sheet.h"
#include "cd_image/sheet_files.h"
#include "cd_transfer/rur_format.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMGMGR_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(IMGMGR_LEAK_CHECKED)
// libcue does not free what it had built of a sheet it fails to parse (a few KiB each
// time). That memory is the library's; the leak checker is told so, and reports ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcue.so\n"; }
#endif

namespace imgmgr {
namespace {

// Far above any real sheet (99 tracks with CD-TEXT take a few tens of KiB); a larger file
// is not a cue sheet and is not handed to the parser.
constexpr std::streamsize kMaxSheetBytes = 1 << 20;

struct CueMode {
  std::string_view name;
  int32_t mode;
  uint32_t sectorBytes;
  uint32_t skipBytes;
};
constexpr CueMode kCueModes[] = {
    {"AUDIO", 0, 2352, 0},      {"MODE1/2048", 1, 2048, 0}, {"MODE1/2352", 1, 2352, 16},
    {"MODE2/2336", 2, 2336, 0}, {"MODE2/2352", 2, 2352, 16},
};

struct FileLine {
  int line = 0;
  std::string type;
};
struct TrackLine {
  int line = 0;
  std::string number;
  std::string mode;
  int session = 1;
  int file = -1;  // index into the FILE lines
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Whitespace-separated words; a double-quoted file name counts as one.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      word = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? line.size() : end + 1;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 4 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// libcue reports what it does not understand on stderr and often goes on, dropping the
// word it did not understand (an INDEX with a bad time simply vanishes). That output is
// caught instead: a sheet that draws any complaint is refused, with its line.
class CaughtStderr {
 public:
  CaughtStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    catcher_ = std::tmpfile();
    if (saved_ >= 0 && catcher_ != nullptr) ::dup2(::fileno(catcher_), STDERR_FILENO);
  }
  ~CaughtStderr() { Restore(); if (catcher_ != nullptr) std::fclose(catcher_); }
  CaughtStderr(const CaughtStderr&) = delete;
  CaughtStderr& operator=(const CaughtStderr&) = delete;

  // True when anything was written while caught.
  bool Complained() {
    Restore();
    return catcher_ == nullptr || std::ftell(catcher_) != 0 || ::lseek(::fileno(catcher_), 0, SEEK_END) > 0;
  }

 private:
  void Restore() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }
  int saved_ = -1;
  std::FILE* catcher_ = nullptr;
};

struct CdDeleter {
  void operator()(Cd* cd) const { cd_delete(cd); }
};
using CdPtr = std::unique_ptr<Cd, CdDeleter>;

// The parsed sheet, or nothing when libcue failed or complained.
CdPtr Parse(const std::string& text) {
  CaughtStderr caught;
  CdPtr cd(cue_parse_string(text.c_str()));
  if (caught.Complained()) cd.reset();
  return cd;
}

std::string Prefix(const std::vector<std::string>& lines, int count) {
  std::string prefix;
  for (int i = 0; i < count; ++i) prefix += lines[i] + "\n";
  return prefix;
}

// Whether the first count lines parse cleanly as the start of a sheet. libcue wants every
// FILE to have a track and every track an index, so a prefix that ends inside such a
// statement is tried again with the missing piece completed.
bool CleanPrefix(const std::vector<std::string>& lines, int count) {
  const std::string prefix = Prefix(lines, count);
  for (const char* completion : {"", "INDEX 01 00:00:00\n", "TRACK 99 AUDIO\nINDEX 01 00:00:00\n"}) {
    if (Parse(prefix + completion)) return true;
  }
  return false;
}

// The first line at which the sheet stops parsing cleanly, found by halving: prefixes stay
// clean up to the faulty line.
int FirstBadLine(const std::vector<std::string>& lines) {
  int good = 0;
  int bad = static_cast<int>(lines.size());
  while (bad - good > 1) {
    const int middle = (good + bad) / 2;
    if (CleanPrefix(lines, middle)) {
      good = middle;
    } else {
      bad = middle;
    }
  }
  return bad;
}

}  // namespace

SheetReading ReadCueSheet(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return RefuseSheet(0, "the sheet \"" + path + "\" cannot be opened");
  std::string text(static_cast<size_t>(kMaxSheetBytes) + 1, '\0');
  in.read(text.data(), kMaxSheetBytes + 1);
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.gcount() > kMaxSheetBytes) return RefuseSheet(0, "the sheet is larger than any cue sheet");
  if (text.find('\0') != std::string::npos) return RefuseSheet(0, "the sheet is not text");

  std::vector<std::string> lines;
  {
    std::istringstream split(text);
    std::string line;
    while (std::getline(split, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }

  std::vector<FileLine> fileLines;
  std::vector<TrackLine> trackLines;
  int session = 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int lineNumber = static_cast<int>(i + 1);
    const std::vector<std::string> words = Words(lines[i]);
    if (words.empty()) continue;
    const std::string keyword = Upper(words[0]);
    if (keyword == "FILE" && words.size() >= 3) {
      fileLines.push_back({lineNumber, Upper(words.back())});
    } else if (keyword == "TRACK" && words.size() >= 3) {
      trackLines.push_back({lineNumber, words[1], Upper(words[2]), session, static_cast<int>(fileLines.size()) - 1});
    } else if (keyword == "REM" && words.size() >= 3 && Upper(words[1]) == "SESSION") {
      if (!AllDigits(words[2])) return RefuseSheet(lineNumber, "session number \"" + words[2] + "\" is not a number");
      session = std::stoi(words[2]);
    }
  }
  if (trackLines.empty()) return RefuseSheet(0, "the sheet names no track");
  if (trackLines.size() > static_cast<size_t>(kMaxSheetTracks)) {
    return RefuseSheet(trackLines[kMaxSheetTracks].line, "more than " + std::to_string(kMaxSheetTracks) + " tracks");
  }
  for (size_t t = 0; t < trackLines.size(); ++t) {
    const TrackLine& track = trackLines[t];
    if (!AllDigits(track.number) || std::stoi(track.number) != static_cast<int>(t + 1)) {
      return RefuseSheet(track.line, "track number " + track.number + " where " + std::to_string(t + 1) +
                                    " was expected: tracks are numbered 1, 2, 3... in order");
    }
    const bool known = std::any_of(std::begin(kCueModes), std::end(kCueModes), [&](const CueMode& m) { return m.name == track.mode; });
    if (!known) {
      return RefuseSheet(track.line, "track mode " + track.mode +
                                    " is not one the copier keeps (AUDIO, MODE1/2048, MODE1/2352, MODE2/2336, MODE2/2352)");
    }
    if (track.file < 0) return RefuseSheet(track.line, "track " + track.number + " comes before any FILE");
  }
  for (const FileLine& file : fileLines) {
    if (file.type != "BINARY" && file.type != "MOTOROLA" && file.type != "WAVE") {
      return RefuseSheet(file.line, "file type " + file.type + " is not read (BINARY, MOTOROLA or WAVE)");
    }
  }

  CdPtr cd = Parse(text);
  if (!cd) return RefuseSheet(FirstBadLine(lines), "the line is not understood");
  if (cd_get_ntrack(cd.get()) != static_cast<int>(trackLines.size())) {
    return RefuseSheet(0, "the sheet names " + std::to_string(trackLines.size()) + " tracks but " +
                         std::to_string(cd_get_ntrack(cd.get())) + " could be parsed");
  }

  // The files, in the order of their FILE lines; a FILE line without tracks is not opened.
  std::vector<SheetFile> files(fileLines.size());
  std::vector<bool> named(fileLines.size(), false);
  for (size_t t = 0; t < trackLines.size(); ++t) {
    const int f = trackLines[t].file;
    if (named[f]) continue;
    const Track* track = cd_get_track(cd.get(), static_cast<int>(t + 1));
    const char* name = track_get_filename(track);
    if (name == nullptr || *name == '\0') return RefuseSheet(fileLines[f].line, "the FILE line names no file");
    files[f].path = SheetRelativePath(path, name);
    files[f].kind = fileLines[f].type == "WAVE" ? SheetFileKind::Wave : SheetFileKind::Binary;
    std::string reason;
    if (!ProbeSheetFile(files[f], reason)) return RefuseSheet(fileLines[f].line, reason);
    named[f] = true;
  }

  std::vector<SheetTrackPlan> plan(trackLines.size());
  // Per file: the previous track's INDEX 01 (frames) and its byte offset, to place the next.
  for (size_t t = 0; t < trackLines.size(); ++t) {
    const TrackLine& line = trackLines[t];
    const Track* track = cd_get_track(cd.get(), static_cast<int>(t + 1));
    const CueMode& mode = *std::find_if(std::begin(kCueModes), std::end(kCueModes), [&](const CueMode& m) { return m.name == line.mode; });
    const SheetFile& file = files[line.file];
    const std::string name = "track " + std::to_string(t + 1);
    if (file.kind == SheetFileKind::Wave && mode.mode != 0) return RefuseSheet(line.line, name + " is data and its file is WAVE audio");

    const long index1 = track_get_index(track, 1);
    const long index0 = track_get_index(track, 0);
    if (index1 < 0) return RefuseSheet(line.line, name + " has no INDEX 01");
    if (index0 > index1) return RefuseSheet(line.line, name + " has its INDEX 00 after its INDEX 01");

    const bool firstInFile = t == 0 || trackLines[t - 1].file != line.file;
    // A file's sectors in front of its first track's INDEX 01 belong to that track's pregap.
    const int64_t first = firstInFile ? 0 : (index0 >= 0 ? index0 : index1);
    uint64_t startOffset = 0;
    if (!firstInFile) {
      const long previousIndex1 = track_get_index(cd_get_track(cd.get(), static_cast<int>(t)), 1);
      if (first <= previousIndex1) {
        return RefuseSheet(line.line, name + " starts where track " + std::to_string(t) +
                                     " has not yet begun: tracks in a file must follow each other without overlapping");
      }
      SheetExtent& previousBody = plan[t - 1].body.back();
      previousBody.sectors = first - previousIndex1;
      startOffset = previousBody.offset + static_cast<uint64_t>(previousBody.sectors) * previousBody.sectorBytes;
    }
    SheetExtent run;
    run.file = line.file;
    run.sectorBytes = mode.sectorBytes;
    run.skipBytes = mode.skipBytes;
    run.swapSamples = fileLines[line.file].type == "MOTOROLA" && mode.mode == 0;
    run.offset = startOffset;
    run.sectors = index1 - first;
    SheetTrackPlan& planned = plan[t];
    planned.line = line.line;
    planned.session = line.session;
    planned.mode = mode.mode;
    if (run.sectors > 0) planned.pregap.push_back(run);
    run.offset = startOffset + static_cast<uint64_t>(run.sectors) * mode.sectorBytes;
    run.sectors = 0;  // known when the next track of the file or the file's end is reached
    planned.body.push_back(run);
    if (index0 < 0 && track_get_zero_pre(track) > 0) planned.generatedPregap = track_get_zero_pre(track);
    if (track_get_zero_post(track) > 0) planned.generatedPostgap = track_get_zero_post(track);
  }
  for (size_t t = 0; t < trackLines.size(); ++t) {
    const SheetTrackPlan& planned = plan[t];
    const uint64_t start = planned.pregap.empty() ? planned.body.front().offset : planned.pregap.front().offset;
    const SheetFile& file = files[trackLines[t].file];
    if (start >= file.dataBytes) {
      return RefuseSheet(trackLines[t].line, "file \"" + file.path + "\" is too short for track " + std::to_string(t + 1) +
                                            " (" + std::to_string(file.dataBytes) + " bytes)");
    }
  }
  // Each file's last track runs to the file's end, which must be a whole sector after it and
  // not before any track's data.
  for (size_t t = 0; t < trackLines.size(); ++t) {
    SheetExtent& body = plan[t].body.back();
    const SheetFile& file = files[trackLines[t].file];
    const std::string name = "track " + std::to_string(t + 1);
    const uint64_t end = body.offset + static_cast<uint64_t>(body.sectors) * body.sectorBytes;
    const bool lastInFile = t + 1 == trackLines.size() || trackLines[t + 1].file != trackLines[t].file;
    if (body.offset >= file.dataBytes || end > file.dataBytes) {
      return RefuseSheet(trackLines[t].line, "file \"" + file.path + "\" is too short for " + name + " (" +
                                            std::to_string(file.dataBytes) + " bytes)");
    }
    if (lastInFile) {
      const uint64_t rest = file.dataBytes - body.offset;
      if (rest % body.sectorBytes != 0) {
        return RefuseSheet(fileLines[trackLines[t].file].line,
                      "file \"" + file.path + "\" ends inside a sector of " + name + ": " + std::to_string(rest) +
                          " bytes are not whole " + std::to_string(body.sectorBytes) + "-byte sectors");
      }
      body.sectors = static_cast<int64_t>(rest / body.sectorBytes);
    }
  }
  return BuildSheetImage(std::move(files), std::move(plan));
}

}  // namespace imgmgr
