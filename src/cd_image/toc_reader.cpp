// cdrdao TOC files. libcdio's reader of them rejects SWAP and "#offset" on audio files and
// stops with a division by zero on some valid files, so the TOC statements are read here;
// the grammar is small (cdrdao(1)).
#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

#include "cd_image/cd_sheet.h"
#include "cd_image/sheet_files.h"

namespace imgmgr {
namespace {

// Larger files are refused as not TOC files; ReadTocFile reads one byte beyond this to tell.
constexpr std::streamsize kMaxTocBytes = 1 << 20;
// 588 stereo samples of four bytes make one 2352-byte audio sector.
constexpr int64_t kSamplesPerSector = 588;
constexpr int64_t kSampleBytes = 4;

struct Token {
  // Commas are given the Colon kind as well.
  enum Kind { Word, Text, Number, Offset, Msf, Open, Close, Colon } kind = Word;
  std::string text;
  int64_t value = 0;  // Number, Offset; Msf in frames
  int line = 0;
};

struct TocMode {
  std::string_view name;
  int32_t mode;
  uint32_t sectorBytes;
  uint32_t skipBytes;
};
// Raw modes keep the file's full 2352-byte sectors but skip their first 16 bytes, so 2048 or 2336
// bytes of each remain.
constexpr TocMode kTocModes[] = {
    {"AUDIO", 0, 2352, 0}, {"MODE1", 1, 2048, 0}, {"MODE1_RAW", 1, 2352, 16}, {"MODE2", 2, 2336, 0}, {"MODE2_RAW", 2, 2352, 16},
};

struct Problem {
  int line;
  std::string reason;
};

// Splits the file into tokens; nullopt with a problem on a character that belongs nowhere.
std::optional<std::vector<Token>> Tokens(const std::string& text, Problem& problem) {
  std::vector<Token> tokens;
  int line = 1;
  size_t i = 0;
  // Reads at most 15 digits so the value cannot overflow int64_t; gives nullopt when no digit
  // starts at at.
  auto digits = [&](size_t& at) {
    int64_t value = 0;
    const size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - from < 15) value = value * 10 + (text[at++] - '0');
    return at > from ? std::optional<int64_t>(value) : std::nullopt;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '"') {
      std::string value;
      ++i;
      while (i < text.size() && text[i] != '"' && text[i] != '\n') {
        // A backslash makes the next character literal, so \" keeps a quote inside a name.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i++];
      }
      // A text may not span lines: a newline or the file's end before the closing quote fails.
      if (i >= text.size() || text[i] != '"') {
        problem = {line, "a text has no closing quote"};
        return std::nullopt;
      }
      ++i;
      tokens.push_back({Token::Text, value, 0, line});
    } else if (c == '{' || c == '}' || c == ',' || c == ':') {
      tokens.push_back({c == '{' ? Token::Open : c == '}' ? Token::Close : Token::Colon, std::string(1, c), 0, line});
      ++i;
    } else if (c == '#') {
      ++i;
      const std::optional<int64_t> value = digits(i);
      if (!value) {
        problem = {line, "\"#\" is not followed by a byte offset"};
        return std::nullopt;
      }
      tokens.push_back({Token::Offset, "#", *value, line});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      const size_t from = i;
      std::optional<int64_t> first = digits(i);
      // A digit right after 15 of them means the number was cut short, and that is reported rather
      // than read as two numbers.
      if (!first || (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))) {
        problem = {line, "a number is too long"};
        return std::nullopt;
      }
      if (i < text.size() && text[i] == ':') {
        ++i;
        const std::optional<int64_t> seconds = digits(i);
        const bool colon = seconds && i < text.size() && text[i] == ':';
        if (colon) ++i;
        const std::optional<int64_t> frames = colon ? digits(i) : std::nullopt;
        // Seconds and frames are range-checked, minutes are not; "01:02:03" gives (1 × 60 + 2) ×
        // 75 + 3 = 4653 frames.
        if (!frames || *seconds > 59 || *frames > 74) {
          problem = {line, "\"" + text.substr(from, i - from) + "\" is not a time mm:ss:ff"};
          return std::nullopt;
        }
        tokens.push_back({Token::Msf, text.substr(from, i - from), (*first * 60 + *seconds) * 75 + *frames, line});
      } else {
        tokens.push_back({Token::Number, text.substr(from, i - from), *first, line});
      }
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::string word;
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) word += text[i++];
      tokens.push_back({Token::Word, word, 0, line});
    } else {
      problem = {line, std::string("the character '") + c + "' is not understood"};
      return std::nullopt;
    }
  }
  return tokens;
}

// Walks the tokens with at_ as its cursor: the header first, then one ReadTrack per TRACK
// statement, probing each file the first time it is named. The first problem stops the walk, and
// Fail turns it into the refused reading.
class TocParser {
 public:
  TocParser(std::vector<Token> tokens, std::string path) : tokens_(std::move(tokens)), path_(std::move(path)) {}

  SheetReading Read() {
    // Header: disc type, CATALOG, CD-TEXT, until the first TRACK.
    while (!AtEnd() && !IsWord("TRACK")) {
      if (IsWord("CD_DA") || IsWord("CD_ROM") || IsWord("CD_ROM_XA") || IsWord("CD_I")) {
        ++at_;
      } else if (IsWord("CATALOG")) {
        // Skips CATALOG and the token after it, whatever that token is.
        at_ += 2;
      } else if (IsWord("CD_TEXT")) {
        if (!SkipBlock()) return Fail();
      } else {
        return Refuse("\"" + Here().text + "\" is not understood here");
      }
    }
    while (!AtEnd()) {
      if (!ReadTrack()) return Fail();
    }
    // The track limit is checked only after every track was read and its files probed.
    if (plan_.size() > static_cast<size_t>(kMaxSheetTracks)) {
      return RefuseSheet(plan_[kMaxSheetTracks].line, "more than " + std::to_string(kMaxSheetTracks) + " tracks");
    }
    return BuildSheetImage(std::move(files_), std::move(plan_));
  }

 private:
  bool AtEnd() const { return at_ >= tokens_.size(); }
  // Clamped so that a statement cut off at the file's end reports the last token and its line. It
  // is only reached with at least one token.
  const Token& Here() const { return tokens_[std::min(at_, tokens_.size() - 1)]; }
  bool IsWord(std::string_view word) const { return !AtEnd() && tokens_[at_].kind == Token::Word && tokens_[at_].text == word; }
  bool Is(Token::Kind kind) const { return !AtEnd() && tokens_[at_].kind == kind; }
  int Line() const { return tokens_.empty() ? 0 : Here().line; }

  // Shares its name with the struct, which is why problem_ is declared with struct Problem.
  bool Problem(std::string reason) {
    problem_ = {Line(), std::move(reason)};
    return false;
  }
  SheetReading Refuse(std::string reason) {
    Problem(std::move(reason));
    return Fail();
  }
  SheetReading Fail() const { return RefuseSheet(problem_.line, problem_.reason); }

  bool SkipBlock() {
    ++at_;  // CD_TEXT
    if (!Is(Token::Open)) return Problem("CD_TEXT is not followed by \"{\"");
    int depth = 0;
    do {
      if (AtEnd()) return Problem("a CD_TEXT block is not closed");
      // Starts on the "{", so depth is 1 after the first step; the loop ends just past the
      // matching "}", with nested blocks included.
      depth += Is(Token::Open) ? 1 : Is(Token::Close) ? -1 : 0;
      ++at_;
    } while (depth > 0);
    return true;
  }

  // A length or position: frames for MSF, otherwise samples (audio) or bytes (data).
  std::optional<int64_t> Amount(bool audio, uint32_t sectorBytes, const char* what) {
    // Audio MSF frames give 2352 bytes each, and audio numbers count four-byte samples. Data MSF
    // frames give the mode's sector size each, and data numbers are bytes. MODE1 00:00:10 gives
    // 20480 bytes.
    if (Is(Token::Msf)) return tokens_[at_++].value * (audio ? kSamplesPerSector * kSampleBytes : sectorBytes);
    if (Is(Token::Number)) return tokens_[at_++].value * (audio ? kSampleBytes : 1);
    Problem(std::string("a ") + what + " is expected");
    return std::nullopt;
  }

  int FileIndex(const std::string& name, SheetFileKind kind) {
    const std::string path = SheetRelativePath(path_, name);
    for (size_t f = 0; f < files_.size(); ++f) {
      // Files are shared by resolved path and kind, so two tracks in one file use one reader and
      // one checksum. A file named both as WAVE and as binary is probed twice.
      if (files_[f].path == path && files_[f].kind == kind) return static_cast<int>(f);
    }
    SheetFile file;
    file.path = path;
    file.kind = kind;
    std::string reason;
    if (!ProbeSheetFile(file, reason)) {
      Problem(reason);
      return -1;
    }
    files_.push_back(file);
    return static_cast<int>(files_.size() - 1);
  }

  // FILE, AUDIOFILE or DATAFILE; the keyword was read.
  bool ReadFile(bool audioStatement, const TocMode& mode, std::vector<SheetExtent>& runs) {
    const int line = Line();
    if (!Is(Token::Text)) return Problem("a file name in quotes is expected");
    const std::string name = tokens_[at_++].text;
    const bool audio = mode.mode == 0;
    if (audioStatement != audio) return Problem(audio ? "an audio track takes FILE or AUDIOFILE" : "a data track takes DATAFILE");
    bool swap = false;
    if (IsWord("SWAP")) {
      swap = true;
      ++at_;
    }
    int64_t offset = 0;
    if (Is(Token::Offset)) offset = tokens_[at_++].value;
    // A name ending in ".wav", in any case, on an audio track is read as WAVE; the same name on a
    // data track is read as plain bytes.
    const bool wave = audio && name.size() >= 4 && std::equal(name.end() - 4, name.end(), ".wav", [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    const int f = FileIndex(name, wave ? SheetFileKind::Wave : SheetFileKind::Binary);
    if (f < 0) return false;
    if (audio) {
      const std::optional<int64_t> start = Amount(true, mode.sectorBytes, "start position");
      if (!start) return false;
      // An audio statement's start position is added to the # offset; both are bytes of the file's
      // data by now.
      offset += *start;
    }
    std::optional<int64_t> length;
    if (Is(Token::Msf) || Is(Token::Number)) {
      length = Amount(audio, mode.sectorBytes, "length");
      if (*length == 0) length.reset();  // zero means: to the end of the file
    }
    const uint64_t size = files_[f].dataBytes;
    // The offset is checked alone first, so the default length of size minus offset cannot go
    // negative.
    if (static_cast<uint64_t>(offset) > size) {
      problem_ = {line, "file \"" + files_[f].path + "\" is too short: its data starts beyond its end"};
      return false;
    }
    const int64_t bytes = length ? *length : static_cast<int64_t>(size) - offset;
    if (static_cast<uint64_t>(offset + bytes) > size) {
      problem_ = {line, "file \"" + files_[f].path + "\" is too short for the length given (" + std::to_string(size) + " bytes)"};
      return false;
    }
    // An empty remainder is refused too: data ending exactly at the offset gives zero bytes.
    if (bytes <= 0 || bytes % mode.sectorBytes != 0) {
      problem_ = {line, std::to_string(bytes) + " bytes of \"" + files_[f].path + "\" are not whole " +
                            std::to_string(mode.sectorBytes) + "-byte sectors"};
      return false;
    }
    SheetExtent run;
    run.file = f;
    run.offset = static_cast<uint64_t>(offset);
    run.sectorBytes = mode.sectorBytes;
    run.skipBytes = mode.skipBytes;
    // Raw audio files hold big-endian samples, WAVE files little-endian ones; SWAP turns
    // either round.
    run.swapSamples = audio && (wave == swap);
    run.sectors = bytes / mode.sectorBytes;
    runs.push_back(run);
    return true;
  }

  bool ReadTrack() {
    SheetTrackPlan track;
    track.line = Line();
    // Entered with at_ on TRACK, which the header loop and the previous ReadTrack both stop at.
    ++at_;  // TRACK
    if (!Is(Token::Word)) return Problem("a track mode is expected");
    const std::string modeName = tokens_[at_].text;
    const TocMode* mode = nullptr;
    for (const TocMode& m : kTocModes) {
      if (m.name == modeName) mode = &m;
    }
    if (mode == nullptr) return Problem("track mode " + modeName + " is not one the copier keeps (AUDIO, MODE1, MODE1_RAW, MODE2, MODE2_RAW)");
    ++at_;
    if (IsWord("RW") || IsWord("RW_RAW")) return Problem("sub-channel data is not kept");
    track.mode = mode->mode;

    std::vector<SheetExtent> runs;
    std::optional<int64_t> pregapSectors;
    int64_t generated = 0;
    while (!AtEnd() && !IsWord("TRACK")) {
      const std::string word = Here().kind == Token::Word ? Here().text : "";
      // NO is followed by the word it negates, as in NO COPY, so both are skipped.
      if (word == "NO") {
        at_ += 2;
      } else if (word == "COPY" || word == "PRE_EMPHASIS" || word == "TWO_CHANNEL_AUDIO" || word == "FOUR_CHANNEL_AUDIO") {
        ++at_;
      } else if (word == "ISRC") {
        at_ += 2;
      } else if (word == "CD_TEXT") {
        if (!SkipBlock()) return false;
      } else if (word == "FILE" || word == "AUDIOFILE" || word == "DATAFILE") {
        ++at_;
        if (!ReadFile(word != "DATAFILE", *mode, runs)) return false;
      } else if (word == "SILENCE" || word == "ZERO") {
        ++at_;
        const std::optional<int64_t> bytes = Amount(mode->mode == 0, mode->sectorBytes, "length");
        if (!bytes) return false;
        if (*bytes % mode->sectorBytes != 0) return Problem("the length is not whole sectors");
        SheetExtent zeros;
        // Silence becomes a run with no file set, holding only a sector count of the track's mode.
        zeros.sectors = *bytes / mode->sectorBytes;
        runs.push_back(zeros);
      } else if (word == "PREGAP") {
        ++at_;
        if (!Is(Token::Msf)) return Problem("PREGAP takes a time mm:ss:ff");
        // PREGAP's frames are all generated sectors. Setting pregapSectors to 0 makes a later
        // START fail and keeps any data from being taken as pregap.
        generated = tokens_[at_++].value;
        if (!runs.empty() || pregapSectors) return Problem("PREGAP must come before the track's data and instead of START");
        pregapSectors = 0;
      } else if (word == "START") {
        ++at_;
        int64_t sectors = 0;
        // START without a time makes all data listed so far the pregap; with a time, that many
        // sectors from the track's runs become the pregap.
        for (const SheetExtent& run : runs) sectors += run.sectors;
        if (Is(Token::Msf)) sectors = tokens_[at_++].value;
        if (pregapSectors) return Problem("a track has one START or PREGAP");
        pregapSectors = sectors;
      } else if (word == "INDEX") {
        ++at_;
        if (!Is(Token::Msf)) return Problem("INDEX takes a time mm:ss:ff");
        ++at_;
      } else if (word == "FIFO") {
        return Problem("FIFO data cannot be loaded");
      } else {
        return Problem("\"" + Here().text + "\" is not understood here");
      }
    }
    // Split the runs at the pregap's end: what lies before START is the pregap.
    int64_t left = pregapSectors.value_or(0);
    for (SheetExtent run : runs) {
      if (left > 0) {
        const int64_t taken = std::min(left, run.sectors);
        SheetExtent head = run;
        head.sectors = taken;
        track.pregap.push_back(head);
        left -= taken;
        run.sectors -= taken;
        // The rest of the run starts after the taken sectors. A 1000-sector audio run with START
        // 00:02:00 gives a pregap of 150 sectors and a body of 850 beginning 352800 bytes later.
        run.offset += static_cast<uint64_t>(taken) * run.sectorBytes;
      }
      if (run.sectors > 0) track.body.push_back(run);
    }
    if (left > 0) {
      problem_ = {track.line, "the track's pregap is longer than its data"};
      return false;
    }
    // A pregap of nothing but silence is a generated one, as PREGAP would give.
    if (std::all_of(track.pregap.begin(), track.pregap.end(), [](const SheetExtent& r) { return r.file < 0; })) {
      // An empty pregap passes this test too and adds nothing, so a PREGAP value stands as read.
      for (const SheetExtent& run : track.pregap) generated += run.sectors;
      track.pregap.clear();
    }
    track.generatedPregap = generated;
    plan_.push_back(std::move(track));
    return true;
  }

  std::vector<Token> tokens_;
  std::string path_;
  size_t at_ = 0;
  struct Problem problem_ {};
  std::vector<SheetFile> files_;
  std::vector<SheetTrackPlan> plan_;
};

}  // namespace

SheetReading ReadTocFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return RefuseSheet(0, "the TOC file \"" + path + "\" cannot be opened");
  // One byte more than the limit is read, so an over-long file shows as a count above
  // kMaxTocBytes.
  std::string text(static_cast<size_t>(kMaxTocBytes) + 1, '\0');
  in.read(text.data(), kMaxTocBytes + 1);
  text.resize(static_cast<size_t>(in.gcount()));
  // A NUL byte marks binary content, and such a file is refused before tokenizing.
  if (in.gcount() > kMaxTocBytes || text.find('\0') != std::string::npos) return RefuseSheet(0, "the file is not a TOC file");
  Problem problem{0, {}};
  std::optional<std::vector<Token>> tokens = Tokens(text, problem);
  if (!tokens) return RefuseSheet(problem.line, problem.reason);
  return TocParser(std::move(*tokens), path).Read();
}

SheetReading ReadCdSheet(const std::string& path) {
  // Only a ".toc" ending, in any case, picks the TOC reader; every other path, short ones
  // included, goes to the cue sheet reader.
  std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".toc" ? ReadTocFile(path) : ReadCueSheet(path);
}

}  // namespace imgmgr
