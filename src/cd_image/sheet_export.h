#pragma once
// A copier CD image written for other burners: as a cue sheet with one BIN file of raw
// 2352-byte sectors (every burning tool reads it), or as a cdrdao TOC file that describes
// the copier's own sector sizes and points into a file holding the image's bytes as a .RUR
// holds them (no conversion at all).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "copier/image_records.h"

namespace imgmgr {

// A sheet's text, or why the image cannot be described by one.
struct SheetText {
  std::string text;
  std::string problem;
};

// Bytes of the BIN file the cue sheet names: 2352 per CD sector of every track.
uint64_t RawBinBytes(const CdImageInfo& info);

// The cue sheet for an image whose BIN file is binName (a name in the sheet's folder).
// Tracks are AUDIO, MODE1/2352 and MODE2/2352; a gap between tracks becomes a PREGAP, a gap
// before a session's lead-out a POSTGAP, sessions after the first REM SESSION lines.
SheetText CueSheetText(const CdImageInfo& info, const std::string& binName);

// The cdrdao TOC file for an image whose bytes, as a .RUR holds them after its header,
// begin at byte dataOffset of dataName (2456 in a .RUR, 0 in a file of the bytes alone).
// Audio samples there are little-endian, so audio tracks read them with SWAP. A TOC file
// describes one session.
SheetText TocFileText(const CdImageInfo& info, const std::string& dataName, uint64_t dataOffset);

// Turns the image's bytes, as a .RUR holds them after its header, into the raw sectors of
// its BIN file: audio sectors as they are, Mode 1 sectors with sync, header, EDC and ECC,
// Mode 2 sectors with sync and header. Bytes are given in order, in pieces of any size.
class RawBinEncoder {
 public:
  explicit RawBinEncoder(const CdImageInfo& info);
  // Appends the raw sectors completed by these bytes to out. Bytes past the image's end
  // are ignored.
  void Put(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
  // True once every track's bytes were given.
  bool Finished() const { return track_ >= trackCount_; }

 private:
  void Emit(const uint8_t* stored, std::vector<uint8_t>& out);
  void SkipEmptyTracks();

  const CdImageInfo info_;
  int trackCount_ = 0;
  int track_ = 0;
  int64_t sector_ = 0;  // within the track
  std::vector<uint8_t> partial_;
};

}  // namespace imgmgr
