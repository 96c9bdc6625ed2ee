/*
 * Checks StagingWriter. It gathers appended bytes into a 64 KiB buffer and, when the buffer is
 * full, hands it to a CdSectorSink as 512-byte sectors, asking the sink's Cut how many may go in
 * one Put. Flush sends what is left, padded with zeros to a whole sector. RecordingSink keeps
 * every Put's data, can cut once at a chosen sector count, and answers each Put with a chosen
 * result.
 */
#include "cd_transfer/staging_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/cd_images.h"

namespace imgmgr {
namespace {

// Records every write; cuts once after `cutAfter` sectors, as the walk does at an extent's end.
class RecordingSink : public CdSectorSink {
 public:
  struct Put {
    uint32_t sectors;
    std::vector<uint8_t> data;
  };
  std::vector<Put> puts;
  int64_t cutAfter = -1;
  Result answer = Result::Ok;
  uint64_t written = 0;

  // Shortens a request only while cutAfter lies ahead of what has been written and this request
  // would cross it. With 0 written, 128 asked and cutAfter 100, it returns 100. Once 100 are
  // written, it no longer cuts.
  uint32_t Cut(uint32_t sectors) override {
    if (cutAfter > static_cast<int64_t>(written) && static_cast<int64_t>(written) + sectors > cutAfter) {
      return static_cast<uint32_t>(cutAfter - static_cast<int64_t>(written));
    }
    return sectors;
  }
  Result Put(const uint8_t* data, uint32_t sectors) override {
    // Copies sectors × 512 bytes, the whole sectors handed over, including any zero padding.
    puts.push_back({sectors, std::vector<uint8_t>(data, data + size_t{sectors} * 512)});
    written += sectors;
    return answer;
  }
  std::vector<uint8_t> All() const {
    std::vector<uint8_t> all;
    for (const auto& p : puts) all.insert(all.end(), p.data.begin(), p.data.end());
    return all;
  }
};

// 10 × 2336 = 23360 bytes stay staged, below 64 KiB. Flush sends 46 sectors, 23552 bytes, the last
// 192 of them zero.
TEST(StagingWriter, TenRawSectorsBecome46DiskSectorsWithAZeroTail) {
  RecordingSink sink;
  StagingWriter writer(sink);
  const auto data = testing::Pattern(10 * 2336, 3);
  ASSERT_EQ(writer.Append(data.data(), data.size()), CdSectorSink::Result::Ok);
  EXPECT_TRUE(sink.puts.empty());
  ASSERT_EQ(writer.Flush(), CdSectorSink::Result::Ok);
  ASSERT_EQ(sink.puts.size(), 1u);
  EXPECT_EQ(sink.puts[0].sectors, 46u);
  const auto all = sink.All();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
  EXPECT_TRUE(std::all_of(all.begin() + 23360, all.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(all.size() - 23360, 192u);
}

TEST(StagingWriter, FullBuffersGoOutAt64KibAndTheStreamStaysContiguous) {
  RecordingSink sink;
  StagingWriter writer(sink);
  const auto data = testing::Pattern(200000, 4);
  // Appends of odd sizes, as 16 raw sectors at a time would give.
  for (size_t at = 0; at < data.size(); at += 37376) {
    const size_t count = std::min<size_t>(37376, data.size() - at);
    ASSERT_EQ(writer.Append(data.data() + at, count), CdSectorSink::Result::Ok);
  }
  ASSERT_EQ(sink.puts.size(), 3u);
  for (const auto& p : sink.puts) EXPECT_EQ(p.sectors, 128u);
  EXPECT_EQ(writer.Staged(), 200000u - 3 * 65536u);
  ASSERT_EQ(writer.Flush(), CdSectorSink::Result::Ok);
  EXPECT_EQ(sink.puts.back().sectors, (200000u - 3 * 65536u + 511) / 512);
  const auto all = sink.All();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
}

// The first full buffer is cut at 100 sectors, and the writer sends its other 28 in a second Put.
// Flush then sends the last 1000 bytes as 2 sectors.
TEST(StagingWriter, ACutBufferContinuesWhereTheWalkMovedOn) {
  RecordingSink sink;
  sink.cutAfter = 100;  // the extent ends 100 sectors in
  StagingWriter writer(sink);
  const auto data = testing::Pattern(65536 + 1000, 5);
  ASSERT_EQ(writer.Append(data.data(), data.size()), CdSectorSink::Result::Ok);
  ASSERT_EQ(sink.puts.size(), 2u);
  EXPECT_EQ(sink.puts[0].sectors, 100u);
  EXPECT_EQ(sink.puts[1].sectors, 28u);
  ASSERT_EQ(writer.Flush(), CdSectorSink::Result::Ok);
  EXPECT_EQ(sink.puts.back().sectors, 2u);
  const auto all = sink.All();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
}

TEST(StagingWriter, AFailedWriteStopsTheAppend) {
  RecordingSink sink;
  sink.answer = CdSectorSink::Result::BadLocation;
  StagingWriter writer(sink);
  const auto data = testing::Pattern(3 * 65536, 6);
  // The first Put fails. Append returns that result at once with no further Put, and Flush finds
  // nothing left to send.
  EXPECT_EQ(writer.Append(data.data(), data.size()), CdSectorSink::Result::BadLocation);
  EXPECT_EQ(sink.puts.size(), 1u);
  EXPECT_EQ(writer.Flush(), CdSectorSink::Result::Ok);  // nothing staged after a failed write
  EXPECT_EQ(sink.puts.size(), 1u);
}

}  // namespace
}  // namespace imgmgr
