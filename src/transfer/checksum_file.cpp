/*
 * Reads and writes SHA-256 checksum files. Writing refuses when any digest is empty or when
 * OutputRefusal objects to the name, then hands the lines from ChecksumLines to WriteStagedText.
 * Reading parses a manifest line by line with ParseLine into a name and a lower-cased digest, and
 * gives up on the whole file at the first line that does not parse. ManifestEntriesFor then picks
 * from those lines the one line, or for .DVM the set of lines, that an export is checked against.
 */
#include "transfer/checksum_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "dvd_transfer/dvm_format.h"
#include "manager/staged_output.h"
#include "manager/transfer_io.h"
#include "shell/system_helpers.h"

namespace imgmgr {

namespace {

namespace fs = std::filesystem;

// Goes through unsigned char so that bytes above 127 never reach tolower as negative values;
// digests and names are compared through this, so case never decides a match.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

// One manifest line, or nothing when it is not one.
std::optional<FileChecksum> ParseLine(const std::string& line) {
  // "SHA256 (NAME) = HEX", as `sha256sum --tag` writes it.
  if (line.rfind("SHA256 (", 0) == 0) {
    // The last ") = " is taken, so a name that itself holds ") = " stays whole; a match that
    // reaches back into the "SHA256 (" prefix is refused.
    const size_t close = line.rfind(") = ");
    if (close == std::string::npos || close < 8) return std::nullopt;
    const std::string hex = line.substr(close + 4);
    if (!IsSha256Hex(hex)) return std::nullopt;
    // The name lies between the 8-character prefix and the separator: for "SHA256 (a.iso) = HEX",
    // close is 13 and the name is the 5 characters "a.iso".
    return FileChecksum{line.substr(8, close - 8), Lower(hex)};
  }
  // "HEX  NAME" (text mode) or "HEX *NAME" (binary mode).
  if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return std::nullopt;
  // 64 hex digits, a space, then a space or '*', then a name of at least one character: hence the
  // 67-character minimum, with the name from index 66.
  const std::string hex = line.substr(0, 64);
  if (!IsSha256Hex(hex)) return std::nullopt;
  return FileChecksum{line.substr(66), Lower(hex)};
}

// The files of a .DVM set whose first file is `first` among `lines`: it, then the volume
// lines .001, .002, ... that follow on without a gap.
std::vector<FileChecksum> DvmSetLines(const std::vector<FileChecksum>& lines, const FileChecksum& first) {
  std::vector<FileChecksum> set{first};
  // Each volume is looked up by exact name anywhere in the manifest, and the first line of that
  // name wins; the search stops at the first missing number, so a .003 without a .002 is left out.
  for (int v = 1;; ++v) {
    const std::string name = DvmVolumeName(first.file, v);
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const FileChecksum& c) { return c.file == name; });
    if (found == lines.end()) return set;
    set.push_back(*found);
  }
}

bool HasExtension(const std::string& name, ImageFormat format) {
  // A name whose extension belongs to no format never matches.
  const std::optional<ImageFormat> of = FormatOfFile(name);
  return of && *of == format;
}

}  // namespace

std::string ChecksumFileName(const std::string& imageFile) { return imageFile + ".sha256"; }

std::string WriteChecksumFile(const std::string& imageFile, const std::vector<FileChecksum>& checksums,
                              const std::string& diskLocation) {
  const std::string name = ChecksumFileName(imageFile);
  // One missing digest refuses the whole file rather than writing it without that line.
  if (std::any_of(checksums.begin(), checksums.end(), [](const FileChecksum& c) { return c.sha256.empty(); })) {
    return "no checksum file: a file's digest could not be taken";
  }
  if (const std::string refusal = OutputRefusal(name, diskLocation); !refusal.empty()) return refusal;
  // The folder lets ChecksumLines name the files relative to it.
  std::string folder = fs::path(name).parent_path().string();
  return WriteStagedText(name, ChecksumLines(checksums, folder));
}

ManifestReading ReadManifest(const std::string& path) {
  ManifestReading reading;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reading.problem = "cannot open " + path + ": " + std::strerror(errno);
    return reading;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Drops the carriage return of CRLF line ends so those manifests parse too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::optional<FileChecksum> parsed = ParseLine(line);
    if (!parsed) {
      reading.problem = path + ", line " + std::to_string(number) + ": not a SHA-256 checksum line";
      // Cleared so the caller never gets a partial list together with a problem.
      reading.lines.clear();
      return reading;
    }
    reading.lines.push_back(*parsed);
  }
  // A file of only blank and comment lines is a problem too.
  if (reading.lines.empty()) reading.problem = path + " holds no SHA-256 checksum line";
  return reading;
}

std::vector<FileChecksum> ManifestEntriesFor(const std::vector<FileChecksum>& lines, const std::string& manifestPath,
                                             ImageFormat format, const std::string& title, std::string& problem) {
  const auto take = [&](const FileChecksum& first) {
    return format == ImageFormat::Dvm ? DvmSetLines(lines, first) : std::vector<FileChecksum>{first};
  };
  // Pointers into `lines`, which outlives them within this call.
  std::vector<const FileChecksum*> ofFormat;
  for (const FileChecksum& c : lines) {
    if (HasExtension(c.file, format)) ofFormat.push_back(&c);
  }
  // A single line of the format's extension is taken whatever its name; two or more fall through
  // to the names.
  if (ofFormat.size() == 1) return take(*ofFormat.front());
  // Named like the manifest (NAME.sha256 beside NAME), or after the image's title.
  std::vector<std::string> wanted;
  const std::string manifest = BaseName(manifestPath);
  // A manifest "disc.iso.sha256" asks for "disc.iso"; the manifest's name is tried before the
  // title's.
  if (Lower(fs::path(manifest).extension().string()) == ".sha256") wanted.push_back(fs::path(manifest).stem().string());
  std::string trimmed = title;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  if (!trimmed.empty()) wanted.push_back(trimmed + (DefaultExtensionOf(format) + 1));
  for (const std::string& name : wanted) {
    for (const FileChecksum* c : ofFormat) {
      // Only base names are compared, so folders in the manifest's names do not matter.
      if (Lower(BaseName(c->file)) == Lower(name)) return take(*c);
    }
  }
  // The only line is taken even when its extension is not the format's.
  if (lines.size() == 1) return take(lines.front());
  // When both names were tried, the message names the title's one, the last pushed.
  problem = manifestPath + " lists " + std::to_string(lines.size()) + " files and none of them is the image's (" +
            std::to_string(ofFormat.size()) + " of the format, none named " +
            (wanted.empty() ? std::string("after the manifest or the title") : wanted.back()) + ")";
  return {};
}

}  // namespace imgmgr
