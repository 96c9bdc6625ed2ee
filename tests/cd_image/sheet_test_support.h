#pragma once
// Small helpers of the CD sheet tests: sheets written as text, an image's bytes read whole.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cd_image/cd_sheet.h"
#include "cd_image/sheet_source.h"

namespace imgmgr::testing {

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every byte the image's source gives, read in pieces of `piece` bytes.
inline std::vector<uint8_t> ReadSheetBytes(const SheetImage& image, size_t piece = 65536) {
  SheetDataSource source(image);
  std::string reason;
  EXPECT_TRUE(source.Open(reason)) << reason;
  std::vector<uint8_t> all;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    const int64_t got = source.Read(buffer);
    EXPECT_GE(got, 0) << source.reason();
    if (got <= 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + got);
  }
  EXPECT_EQ(all.size(), source.TotalBytes());
  return all;
}

}  // namespace imgmgr::testing
