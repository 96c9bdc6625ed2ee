// CD images in the chains of a SimpleFS disk: data that crosses from the first extent into
// the second, with the first two extents adjacent and apart, and loads that would run out
// of their chain. These move a little over 1 GiB each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "support/transfer_commands.h"
#include "cd_transfer/rur_format.h"
#include "copier/copier_disk.h"
#include "support/cd_images.h"
#include "support/managed_copier.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;

constexpr uint64_t kGib = 2097152;
constexpr uint64_t kFirstExtentData = 2096900 - 4;  // data sectors behind the header

// A sparse file of `size` bytes: `head` at 0, patterned 64 KiB blocks at `marks`, holes between.
void WriteSparse(const std::string& path, uint64_t size, const std::vector<uint8_t>& head,
                 const std::vector<uint64_t>& marks) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  uint32_t seed = 40;
  for (uint64_t mark : marks) {
    const auto block = testing::Pattern(65536, ++seed);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(65536, size - mark));
    ASSERT_EQ(::pwrite(fd, block.data(), n, static_cast<off_t>(mark)), static_cast<ssize_t>(n));
  }
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

void TakeSlot(ManagedCopier& copier, int slot) {
  SlotEntry entry = copier.fixture.Slot(slot);
  entry.owner = static_cast<uint16_t>(slot);
  entry.chainLength = 1;
  entry.sequence = 1;
  copier.fixture.SetSlot(slot, entry);
}

TransferOutcome RunHandler(ManagedCopier& copier, int n, const std::string& file, TransferOutcome (*handler)()) {
  copier.Select(n);
  copier.ClearCommands();
  copier.ui.boxes.clear();
  copier.ui.files = {file};
  copier.ui.answers = {kIdOk};
  return handler();
}

void ExpectWritesIn(const ManagedCopier& copier, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  for (const auto& w : copier.Writes()) {
    const uint64_t last = uint64_t{w.lba} + w.count - 1;
    const bool inTable = w.lba >= 1 && last <= 128;
    const bool inRange = std::any_of(ranges.begin(), ranges.end(),
                                     [&](const auto& r) { return w.lba >= r.first && last <= r.second; });
    EXPECT_TRUE(inTable || inRange) << "write of " << w.count << " at " << w.lba;
  }
}

TEST(CdChain, DataContinuesInASecondExtentThatDoesNotFollowTheFirst) {
  ManagedCopier copier(5 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 5, 0));
  TakeSlot(copier, 2);  // the chain from slot 1 goes on in slot 3
  const uint64_t e0 = SlotGridStart(1), e1 = SlotGridStart(3);
  // What the load must leave alone: the first extent's last 252 sectors.
  const auto reserve = testing::Pattern(252 * 512, 50);
  copier.fixture.Write(e0 + 2096900, reserve);

  const CdImageInfo info = testing::RurInfo({{1, 524224 + 100}});  // 400 sectors more than extent 0 takes
  const uint64_t dataBytes = TotalTrackBytes(info);
  const auto header = info.ToBytes();
  const uint64_t crossing = 2456 + kFirstExtentData * 512;
  const std::string in = copier.File("big.rur"), out = copier.File("out.rur");
  WriteSparse(in, 2456 + dataBytes, std::vector<uint8_t>(header.begin(), header.end()),
              {2456, crossing - 65536, crossing - 1000, crossing, 2456 + dataBytes - 65536});

  ASSERT_EQ(RunHandler(copier, 1, in, LoadRur), TransferOutcome::Success);
  EXPECT_EQ(copier.fixture.Read(e0 + 2096900, 252), reserve);
  // The byte after the first extent's last data sector is the second extent's first.
  std::ifstream f(in, std::ios::binary);
  std::vector<uint8_t> around(1024);
  f.seekg(static_cast<std::streamoff>(crossing - 512));
  f.read(reinterpret_cast<char*>(around.data()), 1024);
  const auto lastOfFirst = copier.fixture.Read(e0 + 2096899, 1);
  const auto firstOfSecond = copier.fixture.Read(e1, 1);
  EXPECT_TRUE(std::equal(lastOfFirst.begin(), lastOfFirst.end(), around.begin()));
  EXPECT_TRUE(std::equal(firstOfSecond.begin(), firstOfSecond.end(), around.begin() + 512));
  ExpectWritesIn(copier, {{e0, SlotGridEnd(1)}, {e1, SlotGridEnd(3)}});
  EXPECT_EQ(copier.fixture.Slot(1).next, 3);

  ASSERT_EQ(RunHandler(copier, 1, out, ExportRur), TransferOutcome::Success);
  EXPECT_TRUE(SameFiles(in, out));
}

TEST(CdChain, DataRunsStraightOnIntoAnAdjacentSecondExtent) {
  ManagedCopier copier(4 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 4, 0));
  const uint64_t e0 = SlotGridStart(1);
  const int64_t sectors = 524288 + 200;  // a plain ISO image just over 1 GiB
  const uint64_t bytes = static_cast<uint64_t>(sectors) * 2048;
  const std::string in = copier.File("big.iso"), out = copier.File("out.iso");
  std::vector<uint8_t> head = testing::Pattern(65536, 60);
  std::memcpy(head.data() + 32768, "\x01" "CD001", 6);
  const uint64_t crossing = kFirstExtentData * 512;
  WriteSparse(in, bytes, head, {crossing - 4096, crossing + 200000, bytes - 65536});

  ASSERT_EQ(RunHandler(copier, 1, in, LoadIso), TransferOutcome::Success);
  // With adjacent extents the first one's last 252 sectors carry data like any others.
  std::ifstream f(in, std::ios::binary);
  std::vector<uint8_t> expected(4096);
  f.seekg(static_cast<std::streamoff>(crossing));
  f.read(reinterpret_cast<char*>(expected.data()), 4096);
  EXPECT_EQ(copier.fixture.Read(e0 + 2096900, 8), expected);
  ExpectWritesIn(copier, {{e0, SlotGridEnd(2)}});

  ASSERT_EQ(RunHandler(copier, 1, out, ExportIso), TransferOutcome::Success);
  EXPECT_TRUE(SameFiles(in, out));
}

TEST(CdChain, ChainHoldsHeaderReserveAndTitleBesideTheData) {
  ManagedCopier copier(3 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 3, 0));
  const uint64_t e0 = SlotGridStart(1);
  // 2,096,900 data sectors fit one slot by their byte count, but not with the header and
  // the title sector: the chain takes a second slot instead of running out of the first.
  const CdImageInfo info = testing::RurInfo({{1, 524225}});
  const auto header = info.ToBytes();
  const std::string in = copier.File("over.rur");
  WriteSparse(in, 2456 + TotalTrackBytes(info), std::vector<uint8_t>(header.begin(), header.end()), {});

  EXPECT_EQ(RunHandler(copier, 1, in, LoadRur), TransferOutcome::Success) << copier.ui.boxes.back().text;
  ExpectWritesIn(copier, {{e0, SlotGridEnd(2)}});
  EXPECT_EQ(copier.fixture.Slot(1).chainLength, 2);
  EXPECT_EQ(copier.fixture.Slot(2).owner, 1);
  EXPECT_EQ(copier.KindOnDisk(static_cast<uint32_t>(e0)), ImageKind::CdImage);
}

TEST(CdChain, IsoThatCannotHaveItsSecondSlotIsRefusedBeforeAnyWrite) {
  // Slot 2 belongs to another image: an ISO of exactly 1 GiB needs it for header and title.
  ManagedCopier copier(3 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 3, 0));
  TakeSlot(copier, 2);
  const std::string in = copier.File("gib.iso");
  std::vector<uint8_t> head(65536, 0);
  std::memcpy(head.data() + 32768, "\x01" "CD001", 6);
  WriteSparse(in, kGib * 512, head, {});

  EXPECT_EQ(RunHandler(copier, 1, in, LoadIso), TransferOutcome::Failed);
  EXPECT_EQ(copier.ui.boxes.back().text, "Not enough partition to write image file!");
  EXPECT_TRUE(copier.Writes().empty());
  EXPECT_EQ(copier.fixture.Slot(1).chainLength, 0);
}

TEST(CdChain, SlotWhoseDataStartsNearItsEndKeepsTheLoadInsideIt) {
  ManagedCopier copier(3 * kGib + 128, CopierLayout(DiskKind::SimpleFs, 3, 0));
  SlotEntry slot = copier.fixture.Slot(1);
  slot.start = static_cast<uint32_t>(SlotGridEnd(1) - 50);  // inside its cell, 51 sectors left
  copier.fixture.SetSlot(1, slot);
  const auto next = copier.fixture.Read(SlotGridStart(2), 1);
  const std::string in = copier.File("small.rur");
  testing::WriteWholeFile(in, testing::RurFile(testing::RurInfo({{1, 100}})));

  // The data would leave the slot: refused before any of it is written, the slot given back.
  EXPECT_EQ(RunHandler(copier, 1, in, LoadRur), TransferOutcome::Failed);
  EXPECT_EQ(copier.ui.boxes.back().text, "Not enough partition to write image file!");
  ExpectWritesIn(copier, {{slot.start, slot.start + 3}, {SlotGridEnd(1), SlotGridEnd(1)}});
  EXPECT_EQ(copier.fixture.Slot(1).chainLength, 0);
  EXPECT_EQ(copier.fixture.Read(SlotGridStart(2), 1), next);
}

}  // namespace
}  // namespace imgmgr
