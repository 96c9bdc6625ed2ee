// Cue sheets and TOC files as hostile input: the first byte picks the reader, the rest is
// the sheet. The sheet's folder holds a small BIN file and a WAVE file for names to reach.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cd_image/cd_sheet.h"
#include "cd_image/sheet_source.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/cd-sheet-fuzz.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    std::string dir = made;
    std::vector<char> bin(2352 * 8);
    for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>(i * 7);
    std::ofstream(dir + "/a.bin", std::ios::binary).write(bin.data(), static_cast<std::streamsize>(bin.size()));
    // A WAVE header for 16-bit stereo 44.1 kHz PCM and one sector of samples.
    const unsigned char wav[44] = {'R', 'I', 'F', 'F', 36 + 0x30, 0x09, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                   0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0x30, 0x09, 0, 0};
    std::ofstream out(dir + "/t.wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav), sizeof wav);
    out.write(bin.data(), 2352);
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string path = Folder() + ((data[0] & 1) != 0 ? "/sheet.toc" : "/sheet.cue");
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  const imgmgr::SheetReading reading = imgmgr::ReadCdSheet(path);
  if (!reading.image) return 0;
  imgmgr::SheetDataSource source(*reading.image);
  std::string reason;
  if (!source.Open(reason)) return 0;
  // Generated gaps may stand for a gigabyte of zeros; the first few MiB show the walk.
  std::vector<uint8_t> buffer(70000);
  for (int piece = 0; piece < 60 && source.Read(buffer) > 0; ++piece) {
  }
  return 0;
}
