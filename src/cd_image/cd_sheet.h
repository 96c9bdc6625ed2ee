#pragma once
// CD images described by a cue sheet (.cue) or a cdrdao TOC file (.toc) and the files they
// name, turned into the CD image description a .RUR of the same disc holds (sessions,
// tracks of the copier's three modes, start and end sectors, lead-outs) and into a plan of
// where each track's bytes come from. Reading a sheet touches nothing but the sheet and its
// files; a sheet that cannot be carried out exactly is refused with the line and the reason.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "copier/image_records.h"

namespace imgmgr {

// A .RUR names its tracks in 32-bit tables of 101 entries, but a CD holds at most 99.
inline constexpr int kMaxSheetTracks = 99;

enum class SheetFileKind { Binary, Wave };

struct SheetFile {
  std::string path;  // as opened: relative names are taken from the sheet's folder
  SheetFileKind kind = SheetFileKind::Binary;
  uint64_t dataBytes = 0;  // sector or sample bytes in the file (a WAVE file's data chunk)
};

// A run of consecutive CD sectors of one track and where they come from. Each sector
// yields the BytesPerCdSector of the track's mode: the bytes at skipBytes in the file's
// sector of sectorBytes, or zeros for a run the sheet generates (a gap filled in).
struct SheetExtent {
  int file = -1;  // index into SheetImage::files; -1: zeros
  uint64_t offset = 0;  // byte offset of the first sector in the file's data
  uint32_t sectorBytes = 0;
  uint32_t skipBytes = 0;
  bool swapSamples = false;  // 16-bit samples stored big-endian: turned to little-endian
  int64_t sectors = 0;
};

struct SheetImage {
  CdImageInfo info;
  std::vector<SheetFile> files;
  std::vector<std::vector<SheetExtent>> tracks;  // entry t: track t + 1's runs, in order
};

struct SheetProblem {
  int line = 0;  // 1-based line of the sheet the reason is about; 0 for the sheet as a whole
  std::string reason;

  std::string Text() const;  // "line 7: ..." or the bare reason
};

struct SheetReading {
  std::optional<SheetImage> image;
  SheetProblem problem;  // why image is empty
};

// A reading that refuses the sheet: line 0 for the sheet as a whole.
SheetReading RefuseSheet(int line, std::string reason);

// One track as a sheet states it, before sectors are given addresses: the runs from its
// INDEX 01 (body), what lies in the files in front of it (an INDEX 00 pregap) and the
// silence the sheet asks to be generated before and after it.
struct SheetTrackPlan {
  int line = 0;
  int session = 1;
  int32_t mode = 0;  // the copier's track mode: 0 audio, 1 data, 2 CD-ROM XA
  std::vector<SheetExtent> pregap;
  std::vector<SheetExtent> body;
  int64_t generatedPregap = 0;
  int64_t generatedPostgap = 0;
};

// Gives the planned tracks addresses and builds the description. Sessions follow each other
// with a lead-out, a lead-in and a pregap between them (11,400 sectors after the first
// session, 6,900 after later ones), as on a recorded disc. Everything between a track's
// INDEX 01 and the next track's belongs to the earlier track, as a disc's table of contents
// has it; only silence the sheet generates right before a track's INDEX 01 or before a
// lead-out stays unstored, a gap between the track's end and the next start. The pregap of
// a session's first track lies before its address and is not kept.
SheetReading BuildSheetImage(std::vector<SheetFile> files, std::vector<SheetTrackPlan> plan);

// Reads a cue sheet with libcue; FILE types BINARY, MOTOROLA (big-endian audio) and WAVE
// (16-bit stereo 44.1 kHz PCM), track modes AUDIO, MODE1/2048, MODE1/2352, MODE2/2336 and
// MODE2/2352, INDEX 00 and 01, PREGAP, POSTGAP and REM SESSION.
SheetReading ReadCueSheet(const std::string& path);

// Reads a cdrdao TOC file: track modes AUDIO, MODE1, MODE1_RAW, MODE2 and MODE2_RAW; FILE
// and AUDIOFILE (raw big-endian samples, or WAVE for a name ending in ".wav"; SWAP turns
// either round), DATAFILE, SILENCE, ZERO, with #offsets, lengths in MSF, samples or bytes;
// PREGAP and START. Flags, ISRC, CATALOG and CD-TEXT are passed over.
SheetReading ReadTocFile(const std::string& path);

// ReadCueSheet or ReadTocFile by the name's extension (".toc" in any case is a TOC file).
SheetReading ReadCdSheet(const std::string& path);

}  // namespace imgmgr
