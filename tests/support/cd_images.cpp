/*
 * Builds test CD images in memory. Pattern supplies varying nonzero bytes, and RurInfo lays tracks
 * and sessions end to end. RurFile appends one pattern per track after the serialised header.
 * PatternedIso and MakePlainIso give plain images of 2048-byte sectors, and RawFromPlain wraps a
 * plain image into raw 2352-byte sectors. MakePlainIso is the only function that runs external
 * tools through the shell.
 */
#include "support/cd_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace imgmgr::testing {

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Setting the low bit makes every byte odd. No byte, and so no sector, is ever zero, even if x
    // itself reaches zero.
    bytes[i] = static_cast<uint8_t>(x | 1);
  }
  return bytes;
}

CdImageInfo RurInfo(const std::vector<TrackSpec>& tracks, const std::vector<int>& sessions) {
  CdImageInfo info;
  std::memcpy(info.signature.data(), CdImageInfo::kSignature.data(), info.signature.size());
  info.trackCount = static_cast<int32_t>(tracks.size());
  // Tracks are laid end to end from LBA 0: sectors {100, 50} give tracks 0..99 and 100..149, and
  // leave lba at 150.
  int32_t lba = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    info.trackType[t] = tracks[t].mode;
    info.trackStart[t] = lba;
    info.trackEnd[t] = lba + tracks[t].sectors - 1;
    lba += tracks[t].sectors;
  }
  const std::vector<int> perSession = sessions.empty() ? std::vector<int>{static_cast<int>(tracks.size())} : sessions;
  info.sessionCount = static_cast<int32_t>(perSession.size());
  int next = 1;
  for (size_t s = 0; s < perSession.size(); ++s) {
    // Track numbers in sessions are 1-based: sessions {1, 1} give session 0 tracks 1..1 and
    // session 1 tracks 2..2.
    info.sessionFirstTrack[s] = next;
    info.sessionLastTrack[s] = next + perSession[s] - 1;
    next += perSession[s];
    // Every session gets the same lead-out, 150 past the last track's end; with the example above
    // that is 300.
    info.sessionLeadOut[s] = lba + 150;
  }
  info.discType = 0x20;
  info.reserved = 7;
  return info;
}

std::vector<uint8_t> RurFile(const CdImageInfo& info, uint32_t seed) {
  const auto header = info.ToBytes();
  std::vector<uint8_t> file(header.begin(), header.end());
  for (int t = 0; t < info.trackCount; ++t) {
    const int64_t sectors = int64_t{info.trackEnd[t]} - info.trackStart[t] + 1;
    // Bytes per sector follow the mode: 0 gives 2352, 1 gives 2048 and anything else 2336. One
    // mode-1 track of 10 sectors appends 20480 bytes.
    const int64_t size = info.trackType[t] == 0 ? 2352 : info.trackType[t] == 1 ? 2048 : 2336;
    const auto data = Pattern(static_cast<size_t>(sectors * size), seed + static_cast<uint32_t>(t));
    file.insert(file.end(), data.begin(), data.end());
  }
  return file;
}

std::vector<uint8_t> PatternedIso(uint32_t sectors, uint32_t seed) {
  std::vector<uint8_t> iso = Pattern(size_t{sectors} * 2048, seed);
  // Offset 32768 is the start of 2048-byte sector 16, where a type byte of 1 and the identifier
  // go. It needs at least 17 sectors for the six bytes to fit.
  std::memcpy(iso.data() + 32768, "\001CD001", 6);
  return iso;
}

std::vector<uint8_t> MakePlainIso(const std::string& workDir, size_t payloadBytes, IsoTool tool) {
  namespace fs = std::filesystem;
  const fs::path tree = fs::path(workDir) / "iso-tree";
  fs::remove_all(tree);
  fs::create_directories(tree / "sub");
  // The two files add up to payloadBytes + 4: for 1000, a.bin has 501 bytes and b.bin has 503.
  WriteWholeFile((tree / "a.bin").string(), Pattern(payloadBytes / 2 + 1, 11));
  WriteWholeFile((tree / "sub" / "b.bin").string(), Pattern(payloadBytes - payloadBytes / 2 + 3, 12));
  const std::string image = (fs::path(workDir) / "made.iso").string();
  fs::remove(image);
  const std::string quiet = " >/dev/null 2>&1";
  std::string command;
  switch (tool) {
    case IsoTool::Genisoimage:
      command = "genisoimage -quiet -J -R -o '" + image + "' '" + tree.string() + "'" + quiet;
      break;
    case IsoTool::Xorriso:
      command = "xorriso -as mkisofs -quiet -o '" + image + "' '" + tree.string() + "'" + quiet;
      break;
    case IsoTool::GenisoimageUdf:
      command = "genisoimage -quiet -udf -o '" + image + "' '" + tree.string() + "'" + quiet;
      break;
    case IsoTool::Mkudffs:
      // mkudffs formats an existing file, so the file is first sized to the payload rounded up to
      // whole 2048-byte blocks plus 1 MiB. For 5000 that is 6144 + 1048576 = 1054720 bytes. The
      // file tree is not used here.
      command = "truncate -s " + std::to_string((payloadBytes + 2047) / 2048 * 2048 + (1 << 20)) + " '" + image +
                "' && mkudffs --blocksize=2048 --media-type=hd '" + image + "'" + quiet;
      break;
  }
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  return ReadWholeFile(image);
}

std::vector<uint8_t> RawFromPlain(const std::vector<uint8_t>& plain) {
  static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const size_t sectors = plain.size() / 2048;
  std::vector<uint8_t> raw(sectors * 2352, 0);
  const auto filler = Pattern(280, 99);
  for (size_t i = 0; i < sectors; ++i) {
    uint8_t* s = raw.data() + i * 2352;
    std::memcpy(s, kSync, 12);
    // Addresses start 150 sectors in, so sector 0 carries 00:02:00 as minutes, seconds and frames.
    const size_t lba = i + 150;
    const auto bcd = [](size_t v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | (v % 10)); };
    // 4500 sectors make a minute and 75 make a second: i = 4350 gives lba 4500 and the header
    // 01:00:00.
    s[12] = bcd(lba / 4500);
    s[13] = bcd(lba / 75 % 60);
    s[14] = bcd(lba % 75);
    s[15] = 2;                    // Mode 2
    s[16] = s[20] = 0;            // file number
    s[17] = s[21] = 0;            // channel
    s[18] = s[22] = 0x08;         // submode: data
    s[19] = s[23] = static_cast<uint8_t>(i);  // coding info: anything, carried along
    std::memcpy(s + 24, plain.data() + i * 2048, 2048);
    std::memcpy(s + 24 + 2048, filler.data(), 280);
  }
  return raw;
}

}  // namespace imgmgr::testing
