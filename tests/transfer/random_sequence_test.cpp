// Seeded random sequences of loads (whole, aborted at a random piece, failing at an
// injected read, write or cache flush), deletes, title edits, exports and refreshes on every disk
// kind, checked after every step against a model of what each partition must hold:
// every image the model holds is listed with its bytes and texts intact, no partition
// or slot is owned without an image, no operation writes outside its own space or into
// another image, and both copies of the layout stay equal.
//
//   IMGMGR_SEQUENCE_SEED=N   the first seed (each disk kind adds its index); printed on failure
//   IMGMGR_SEQUENCE_STEPS=N  steps per disk kind
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "manager/image_commands.h"
#include "manager/title_editing.h"
#include "manager/transfer_progress.h"
#include "scsi/emulated_disk.h"
#include "support/cd_images.h"
#include "support/dvm_images.h"
#include "support/managed_copier.h"
#include "transfer/transfer.h"

namespace imgmgr {
namespace {

using testing::CopierLayout;
using testing::ManagedCopier;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

struct DiskCase {
  const char* name;
  uint64_t sectors;
  FormatOptions options;
  // Data of the images made for this disk, in disk sectors, at most: DVD and ISO images,
  // and CD images (which never span partitions on the fixed kinds).
  uint32_t largestData;
  uint32_t largestCdData;
};

FormatOptions AutoSpanLayout(uint32_t count, uint32_t size) {
  FormatOptions options = CopierLayout(DiskKind::Fixed, count, size);
  options.autoSpan = true;
  return options;
}

FormatOptions FixedCdSizeLayout(uint32_t count) {
  FormatOptions options = CopierLayout(DiskKind::FixedCdSize, count, kSlotSectors);
  options.dvdSignature = true;
  return options;
}

// Small partitions, so that images near their limits stay small and every step is fast.
const DiskCase kDisks[] = {
    {"Fixed", 2048 + 8 * 256, CopierLayout(DiskKind::Fixed, 9, 256), 300, 300},
    {"FixedCdSize", 2048 + 4 * uint64_t{kSlotSectors}, FixedCdSizeLayout(5), 600, 600},
    {"AutoPartition", 2048 + 16 * 128, CopierLayout(DiskKind::AutoPartition, 16, 128), 560, 560},
    {"AutoSpan", kAutoSpanMarker + 9 * 128, AutoSpanLayout(10, 128), 560, 140},
    {"SimpleFs", 6 * uint64_t{kSlotSectors} + 128, CopierLayout(DiskKind::SimpleFs, 6, 0), 600, 600},
};

// FNV-1a over the bytes of a set of sectors.
uint64_t Hash(const std::vector<uint8_t>& bytes, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

struct Range {
  int64_t first;
  int64_t last;  // inclusive
  bool Overlaps(int64_t a, int64_t b) const { return a <= last && first <= b; }
};

struct Image {
  ImageFormat format = ImageFormat::Rur;
  ImageKind kind = ImageKind::NoImage;
  std::vector<uint8_t> file;
  TitleTexts texts;
  uint32_t start = 0;
  int64_t end = 0;               // the title sector
  std::vector<Range> footprint;  // the sectors its load wrote, and its title sector
  uint64_t hash = 0;
};

bool SameTexts(const TitleTexts& a, const TitleTexts& b) {
  return a.title == b.title && a.subtitle1 == b.subtitle1 && a.subtitle2 == b.subtitle2 && a.comment == b.comment;
}

std::string Describe(const TitleTexts& t) {
  return "[" + t.title + "|" + t.subtitle1 + "|" + t.subtitle2 + "|" + t.comment + "]";
}

class Sequence {
 public:
  Sequence(const DiskCase& disk, uint64_t seed) : disk_(disk), rng_(seed), copier_(disk.sectors, disk.options) {
    catalogue_.ReadLayout(0);
    const std::vector<uint8_t> block = copier_.fixture.Read(0, LayoutBlock::kSectors);
    copiesEqualAtStart_ =
        std::equal(block.begin(), block.begin() + LayoutBlock::kCopyBytes, block.begin() + LayoutBlock::kCopyBytes);
    simpleFs_ = disk.options.kind == DiskKind::SimpleFs;
    tablesEnd_ = simpleFs_ ? kSlotAreaSectors : LayoutBlock::kSectors - 1;
  }

  void Step(int step);
  void CheckInvariants(const char* after);

  int loads = 0;
  int loadedImages = 0;
  int deletes = 0;
  int titleEdits = 0;

 private:
  uint32_t Uniform(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng_); }
  bool Chance(int percent) { return Uniform(1, 100) <= static_cast<uint32_t>(percent); }

  // The listed rows that can hold an image.
  std::vector<int> ImageRows();
  int RowIndexOf(int partition);
  std::vector<uint8_t> MakeFile(ImageFormat format, uint32_t dataSectors);
  std::string RandomText(size_t longest);
  uint64_t HashOf(const Image& image) const;
  void InjectFault(bool& injected);
  // `tables`: the operation may store the layout block (AutoPartition runs) or the slot table.
  void CheckWrites(const char* what, int partition, int64_t first, int64_t last, bool tables);
  // The image the model gave up (a failed step) whose row still lists it must be intact.
  void Forget(int partition, const char* what);

  void Load();
  void Delete();
  void EditTitle();
  // Exports the image of `partition` (any image when there is none) and compares the file.
  void Export(int partition = -1);
  void RepairOrphans();

  const DiskCase& disk_;
  std::mt19937_64 rng_;
  ManagedCopier copier_;
  Catalogue& catalogue_ = ThePartitionCatalogue();
  std::map<int, Image> model_;  // by partition
  bool copiesEqualAtStart_ = false;
  bool simpleFs_ = false;
  int64_t tablesEnd_ = 15;
  bool faultFired_ = false;           // the last step failed at an injected fault
  std::string fault_;                 // the fault injected into the last step
  std::vector<std::string> history_;  // what the steps did, for the failure message
};

std::vector<int> Sequence::ImageRows() {
  std::vector<int> rows;
  for (size_t i = 0; i < catalogue_.Rows().size(); ++i) {
    if (catalogue_.Rows()[i].slotCount > 0) rows.push_back(static_cast<int>(i));
  }
  return rows;
}

int Sequence::RowIndexOf(int partition) {
  for (size_t i = 0; i < catalogue_.Rows().size(); ++i) {
    if (catalogue_.Rows()[i].partition == partition && catalogue_.Rows()[i].slotCount > 0) return static_cast<int>(i);
  }
  return -1;
}

// A file of the format whose data takes about `dataSectors` disk sectors.
std::vector<uint8_t> Sequence::MakeFile(ImageFormat format, uint32_t dataSectors) {
  const uint32_t seed = Uniform(1, 1u << 30);
  switch (format) {
    case ImageFormat::Iso: {
      const bool raw = Chance(40);
      const uint32_t sectors = std::max<uint32_t>(17, raw ? dataSectors * 512 / 2336 : dataSectors / 4);
      std::vector<uint8_t> plain = testing::PatternedIso(sectors, seed);
      return raw ? testing::RawFromPlain(plain) : plain;
    }
    case ImageFormat::Dvm: {
      const uint32_t blocks = std::max<uint32_t>(1, dataSectors / 4);
      const uint32_t tracks = std::min<uint32_t>(Uniform(1, 3), blocks);
      std::vector<int32_t> trackBlocks;
      uint32_t left = blocks;
      for (uint32_t t = 0; t + 1 < tracks; ++t) {
        const uint32_t share = Uniform(1, left - (tracks - 1 - t));
        trackBlocks.push_back(static_cast<int32_t>(share));
        left -= share;
      }
      trackBlocks.push_back(static_cast<int32_t>(left));
      return testing::DvmFile(testing::DvdTracks(blocks, trackBlocks), seed);
    }
    case ImageFormat::Rur:
    case ImageFormat::Cue:  // sheets are not drawn: their files are .RUR tracks in other clothes
    case ImageFormat::Toc: break;
  }
  // Audio, data and CD-XA tracks, each starting on a fresh disk sector.
  const uint32_t tracks = Uniform(1, 3);
  std::vector<testing::TrackSpec> specs;
  for (uint32_t t = 0; t < tracks; ++t) {
    const auto mode = static_cast<int32_t>(Uniform(0, 2));
    const uint32_t bytesPerSector = mode == 0 ? 2352 : mode == 1 ? 2048 : 2336;
    const uint32_t share = std::max<uint32_t>(1, dataSectors / tracks - 1);
    specs.push_back({mode, static_cast<int32_t>(std::max<uint64_t>(1, uint64_t{share} * 512 / bytesPerSector))});
  }
  std::vector<int> sessions = {static_cast<int>(tracks)};
  if (tracks > 1 && Chance(50)) sessions = {1, static_cast<int>(tracks) - 1};
  return testing::RurFile(testing::RurInfo(specs, sessions), seed);
}

// Letters, spaces and UTF-8 characters of two and three bytes; sometimes longer than its box.
std::string Sequence::RandomText(size_t longest) {
  static const char* const kPieces[] = {"a", "Z", "7", " ", "é", "ß", "日", "本", "€"};
  std::string text;
  const size_t length = Uniform(0, static_cast<uint32_t>(longest));
  while (text.size() < length) text += kPieces[Uniform(0, std::size(kPieces) - 1)];
  return text;
}

uint64_t Sequence::HashOf(const Image& image) const {
  uint64_t h = Hash({});
  for (const Range& r : image.footprint) {
    h = Hash(copier_.fixture.Read(static_cast<uint64_t>(r.first), static_cast<size_t>(r.last - r.first + 1)), h);
  }
  return h;
}

void Sequence::InjectFault(bool& injected) {
  injected = false;
  fault_.clear();
  const uint32_t roll = Uniform(1, 100);
  if (roll <= 20) {
    const bool write = roll <= 12;
    const int nth = static_cast<int>(Uniform(1, 8));
    copier_.fixture.Disk().InjectFault({write ? InjectedFault::On::Write : InjectedFault::On::Read, nth, 3,
                                        static_cast<uint8_t>(write ? 0x0C : 0x11), 0});
    injected = true;
    fault_ = std::string(write ? "write " : "read ") + std::to_string(nth) + " fails";
  } else if (roll <= 24) {
    const int nth = static_cast<int>(Uniform(1, 2));
    copier_.fixture.Disk().InjectFault({InjectedFault::On::Flush, nth, 3, 0x0C, 0});
    injected = true;
    fault_ = "flush " + std::to_string(nth) + " fails";
  }
}

// Every write of the last operation on `partition` lies in the tables (as a whole table
// store) or in [first, last], and in no other image of the model.
void Sequence::CheckWrites(const char* what, int partition, int64_t first, int64_t last, bool tables) {
  for (const auto& w : copier_.Writes()) {
    const int64_t a = w.lba;
    const int64_t b = a + w.count - 1;
    if (b <= tablesEnd_) {
      EXPECT_TRUE(tables) << what << ": a table write";
      const bool wholeTable = simpleFs_ ? (a == 1 && w.count == SlotTable::kSectors) || (a == 0 && w.count == 1)
                                        : a == 0 && w.count == LayoutBlock::kSectors;
      EXPECT_TRUE(wholeTable) << what << ": partial table write of " << w.count << " at " << a;
      continue;
    }
    EXPECT_TRUE(a >= first && b <= last) << what << ": write of " << w.count << " at " << a << " outside " << first
                                         << ".." << last;
    for (const auto& [n, image] : model_) {
      if (n == partition) continue;
      for (const Range& r : image.footprint) {
        EXPECT_FALSE(r.Overlaps(a, b)) << what << ": write of " << w.count << " at " << a << " into the image of " << n;
      }
      if (!simpleFs_) {
        const Range space{image.start, image.end};
        EXPECT_FALSE(space.Overlaps(a, b))
            << what << ": write of " << w.count << " at " << a << " into the space of " << n;
      }
    }
  }
}

void Sequence::Forget(int partition, const char* what) {
  SCOPED_TRACE(::testing::Message() << "injected: " << (fault_.empty() ? "nothing" : fault_) << ", last message: "
                                    << (copier_.ui.boxes.empty() ? "none" : copier_.ui.boxes.back().text));
  auto it = model_.find(partition);
  if (it == model_.end()) return;
  catalogue_.ReadLayout(0);
  const int index = RowIndexOf(partition);
  const PartitionRow* row = index >= 0 ? catalogue_.Row(index) : nullptr;
  if (row != nullptr && row->kind != ImageKind::NoImage) {
    // Still listed: it must be the old image, whole.
    EXPECT_EQ(row->kind, it->second.kind) << what;
    EXPECT_EQ(HashOf(it->second), it->second.hash) << what << ": a failed step changed the image it kept";
    return;
  }
  model_.erase(it);
}

void Sequence::Load() {
  const std::vector<int> rows = ImageRows();
  if (rows.empty()) return;
  const int index = rows[Uniform(0, static_cast<uint32_t>(rows.size() - 1))];
  const PartitionRow before = catalogue_.Rows()[static_cast<size_t>(index)];
  const int n = before.partition;
  catalogue_.Select(index);

  std::vector<ImageFormat> formats = {ImageFormat::Rur, ImageFormat::Iso};
  if (catalogue_.DvmCommandsShown()) formats.push_back(ImageFormat::Dvm);
  const ImageFormat format = formats[Uniform(0, static_cast<uint32_t>(formats.size() - 1))];
  // Around the largest the partition (or a run of them) can hold: some fit, some do not.
  const uint32_t largest = format == ImageFormat::Rur ? disk_.largestCdData : disk_.largestData;
  const uint32_t data = Uniform(largest / 8, largest);
  Image image;
  image.format = format;
  image.kind = KindOf(format);
  image.file = MakeFile(format, data);
  const std::string file =
      copier_.File(std::string("in-") + std::to_string(loads) + (format == ImageFormat::Dvm ? ".dvm" : ".img"));
  testing::WriteWholeFile(file, image.file);

  TransferRequest request;
  request.row = index;
  request.file = file;
  request.format = format;
  if (Chance(30)) request.options.verify = [] { return true; };
  const bool decline = Chance(5);
  copier_.ui.answers = {kIdOk, decline ? kIdNo : kIdYes};
  int abortAt = Chance(15) ? static_cast<int>(Uniform(1, 6)) : 0;
  const int abortPiece = abortAt;
  copier_.ui.onPendingMessages = [&abortAt] {
    if (abortAt > 0 && --abortAt == 0) AbortRequested = true;
  };
  // The last sector of every partition as it was: a DVD image's load keeps the title
  // sector its space ends at.
  std::map<int64_t, std::vector<uint8_t>> ends;
  for (int p = 0; p < static_cast<int>(disk_.options.partitionCount) && !simpleFs_; ++p) {
    if (const std::optional<PartitionEntry> entry = TheCopierDisk().Entry(p); entry && entry->size > 0) {
      const int64_t end = int64_t{entry->start} + entry->size - 1;
      ends[end] = copier_.fixture.Read(static_cast<uint64_t>(end), 1);
    }
  }
  bool injected = false;
  InjectFault(injected);
  copier_.ClearCommands();
  ++loads;

  const TransferOutcome outcome = LoadImage(TheCopierDisk(), catalogue_, request, Progress());
  SCOPED_TRACE(::testing::Message() << "load of " << image.file.size() << " bytes (format " << static_cast<int>(format)
                                    << ") into partition " << n << ", verify "
                                    << (request.options.verify ? "on" : "off") << ", outcome "
                                    << static_cast<int>(outcome));
  copier_.fixture.Disk().ClearFaults();
  history_.push_back("load of format " + std::to_string(static_cast<int>(format)) + ", " +
                     std::to_string(image.file.size()) + " bytes, into partition " + std::to_string(n) + " (" +
                     std::to_string(before.start) + "+" + std::to_string(before.sectors) + "), " +
                     (fault_.empty() ? "" : fault_ + ", ") +
                     (abortPiece > 0 ? "abort at piece " + std::to_string(abortPiece) + ", " : std::string()) +
                     "outcome " + std::to_string(static_cast<int>(outcome)));
  copier_.ui.onPendingMessages = nullptr;
  copier_.ui.answers.clear();
  std::filesystem::remove(file);
  // An injected fault may have hit the writes that give a failed load's chain back.
  faultFired_ = injected && outcome != TransferOutcome::Success;

  // Where the load may have written: on plain Fixed disks the row's own partition; where
  // images span partitions, up to the next image the model holds (or the disk's end); on
  // SimpleFS disks any slot no other image holds.
  int64_t last = static_cast<int64_t>(copier_.fixture.Disk().SectorCount()) - 1;
  if (!simpleFs_ && disk_.options.kind != DiskKind::AutoPartition && !disk_.options.autoSpan) {
    last = int64_t{before.start} + static_cast<int64_t>(before.sectors) - 1;
  } else if (!simpleFs_) {
    for (const auto& [m, other] : model_) {
      if (m != n && other.start > before.start) last = std::min<int64_t>(last, int64_t{other.start} - 1);
    }
  }
  const int64_t first = simpleFs_ ? int64_t{kSlotAreaSectors} : int64_t{before.start};
  CheckWrites("load", n, first, last, simpleFs_ || disk_.options.kind == DiskKind::AutoPartition);

  if (outcome != TransferOutcome::Success) {
    Forget(n, "failed load");
    return;
  }
  catalogue_.ReadLayout(0);
  const int after = RowIndexOf(n);
  ASSERT_GE(after, 0) << "a loaded image's row is listed";
  const PartitionRow& row = catalogue_.Rows()[static_cast<size_t>(after)];
  ASSERT_EQ(row.kind, image.kind) << "the loaded image is listed";
  image.start = row.start;
  image.end = int64_t{row.start} + static_cast<int64_t>(row.sectors) - 1;
  // What the load wrote into its space is the image: header, data and the cleared title
  // sector. Beyond it, only the old title sector of the space the row had may be cleared.
  const int64_t oldEnd = int64_t{before.start} + static_cast<int64_t>(before.sectors) - 1;
  for (const auto& w : copier_.Writes()) {
    const int64_t a = w.lba;
    const int64_t b = a + w.count - 1;
    if (b <= tablesEnd_) continue;
    if (a >= image.start && b <= image.end) {
      image.footprint.push_back({a, b});
    } else {
      EXPECT_TRUE(a == oldEnd && b == oldEnd) << "a write of " << w.count << " at " << a
                                              << " outside the image's space " << image.start << ".." << image.end;
    }
  }
  image.footprint.push_back({image.end, image.end});
  // A DVD image on a disk of partitions keeps the title sector its space ends at.
  if (format == ImageFormat::Dvm && !simpleFs_) {
    for (const auto& w : copier_.Writes()) {
      EXPECT_FALSE(image.end >= w.lba && image.end < int64_t{w.lba} + w.count) << "a DVD load wrote its title sector";
    }
    ASSERT_TRUE(ends.count(image.end)) << "a space ends where a partition ends";
    TitleSector title;
    std::memcpy(title.bytes.data(), ends[image.end].data(), title.bytes.size());
    if (title.Accepted()) image.texts = title.Texts();
  }
  image.hash = HashOf(image);
  model_[n] = image;
  ++loadedImages;

  // The file comes back byte for byte.
  Export(n);
}

void Sequence::Export(int partition) {
  if (model_.empty()) return;
  auto it = model_.find(partition);
  if (it == model_.end()) {
    it = model_.begin();
    std::advance(it, Uniform(0, static_cast<uint32_t>(model_.size() - 1)));
  }
  const auto& [n, image] = *it;
  const int index = RowIndexOf(n);
  ASSERT_GE(index, 0);
  catalogue_.Select(index);
  SelectRow(TheCopierDisk(), *catalogue_.SelectedRow());
  const std::string out = copier_.File(image.format == ImageFormat::Dvm ? "out.dvm" : "out.img");
  TransferRequest request;
  request.row = index;
  request.file = out;
  request.format = image.format;
  const bool failRead = Chance(10);
  if (failRead)
    copier_.fixture.Disk().InjectFault({InjectedFault::On::Read, static_cast<int>(Uniform(2, 6)), 3, 0x11, 0});
  copier_.ClearCommands();
  const TransferOutcome outcome = ExportImage(TheCopierDisk(), catalogue_, request, Progress());
  copier_.fixture.Disk().ClearFaults();
  EXPECT_TRUE(copier_.Writes().empty()) << "an export only reads";
  if (outcome == TransferOutcome::Success) {
    EXPECT_EQ(testing::ReadWholeFile(out), image.file) << "export of partition " << n;
  } else {
    EXPECT_TRUE(failRead) << "export of partition " << n
                          << " failed: " << (copier_.ui.boxes.empty() ? "" : copier_.ui.boxes.back().text);
    EXPECT_FALSE(std::filesystem::exists(out)) << "a failed export leaves no file";
  }
  std::filesystem::remove(out);
}

void Sequence::Delete() {
  const std::vector<int> rows = ImageRows();
  if (rows.empty()) return;
  const int index = rows[Uniform(0, static_cast<uint32_t>(rows.size() - 1))];
  const PartitionRow before = catalogue_.Rows()[static_cast<size_t>(index)];
  catalogue_.Select(index);
  if (!SelectRow(TheCopierDisk(), before).deleteImage) {
    EXPECT_EQ(model_.count(before.partition), 0u) << "Delete is offered on an image's row";
    return;
  }
  bool injected = false;
  InjectFault(injected);
  copier_.ui.answers = {kIdYes};
  copier_.ClearCommands();
  ++deletes;
  const DeleteOutcome outcome = DeleteImage(catalogue_);
  copier_.fixture.Disk().ClearFaults();
  history_.push_back("delete of partition " + std::to_string(before.partition) + " (" + std::to_string(before.start) +
                     "+" + std::to_string(before.sectors) + "), " + (fault_.empty() ? "" : fault_ + ", ") + "outcome " +
                     std::to_string(static_cast<int>(outcome)));
  copier_.ui.answers.clear();
  faultFired_ = injected && outcome == DeleteOutcome::Failed;
  const int64_t end = int64_t{before.start} + static_cast<int64_t>(before.sectors) - 1;
  CheckWrites("delete", before.partition, before.start, end,
              simpleFs_ || disk_.options.kind == DiskKind::AutoPartition);
  if (outcome == DeleteOutcome::Deleted) {
    model_.erase(before.partition);
  } else {
    EXPECT_TRUE(injected) << "delete of partition " << before.partition << " failed";
    Forget(before.partition, "failed delete");
  }
}

void Sequence::EditTitle() {
  if (model_.empty()) return;
  auto it = model_.begin();
  std::advance(it, Uniform(0, static_cast<uint32_t>(model_.size() - 1)));
  Image& image = it->second;
  const int index = RowIndexOf(it->first);
  ASSERT_GE(index, 0);
  catalogue_.Select(index);
  const CommandStates states = SelectRow(TheCopierDisk(), *catalogue_.SelectedRow());
  std::optional<TitleEdit> edit = BeginTitleEdit(catalogue_, states.editTitle);
  ASSERT_TRUE(edit.has_value()) << "the editor opens on an image's row";
  EXPECT_TRUE(SameTexts(edit->texts, image.texts))
      << "the editor starts from the texts the list shows: " << Describe(edit->texts) << " vs "
      << Describe(image.texts);
  const TitleTexts texts{RandomText(16), RandomText(20), RandomText(20), RandomText(140)};
  bool injected = false;
  InjectFault(injected);
  copier_.ClearCommands();
  ++titleEdits;
  const bool written = CommitTitleEdit(catalogue_, *edit, texts);
  copier_.fixture.Disk().ClearFaults();
  history_.push_back("title edit of partition " + std::to_string(it->first) + " at " + std::to_string(edit->titleLba) +
                     ", " + (fault_.empty() ? "" : fault_ + ", ") + (written ? "written" : "failed"));
  faultFired_ = false;
  CheckWrites("title edit", it->first, image.end, image.end, false);
  if (written) {
    TitleSector expected;
    expected.Stamp(texts);
    image.texts = expected.Texts();
    image.hash = HashOf(image);
  } else {
    EXPECT_TRUE(injected) << "title edit failed";
  }
}

// A step that failed at an injected fault may leave slots or a run owned without an image
// (the write that would have given them back failed): Delete on that row must give them back.
void Sequence::RepairOrphans() {
  catalogue_.ReadLayout(0);
  for (const int index : ImageRows()) {
    const PartitionRow row = catalogue_.Rows()[static_cast<size_t>(index)];
    if (model_.count(row.partition)) continue;
    bool owned = false;
    if (simpleFs_) owned = !copier_.fixture.Slot(row.partition).Free();
    if (disk_.options.kind == DiskKind::AutoPartition) owned = copier_.fixture.RunCountOnDisk(row.partition) != 0;
    if (!owned) continue;
    catalogue_.Select(index);
    if (!SelectRow(TheCopierDisk(), row).deleteImage) continue;
    copier_.ui.answers = {kIdYes};
    EXPECT_EQ(DeleteImage(catalogue_), DeleteOutcome::Deleted)
        << "giving back what partition " << row.partition << " still owns";
    copier_.ui.answers.clear();
    catalogue_.ReadLayout(0);
  }
}

void Sequence::Step(int step) {
  faultFired_ = false;
  fault_.clear();
  copier_.ui.boxes.clear();
  const uint32_t roll = Uniform(1, 100);
  const char* what = "refresh";
  SCOPED_TRACE(::testing::Message() << "step " << step << ", roll " << roll);
  if (roll <= 45) {
    what = "load";
    Load();
  } else if (roll <= 62) {
    what = "delete";
    Delete();
  } else if (roll <= 80) {
    what = "title edit";
    EditTitle();
  } else if (roll <= 90) {
    what = "export";
    Export();
  } else {
    EXPECT_TRUE(RefreshList(catalogue_));
  }
  if (faultFired_) RepairOrphans();
  std::string recent;
  for (size_t i = history_.size() > 6 ? history_.size() - 6 : 0; i < history_.size(); ++i)
    recent += "\n  " + history_[i];
  SCOPED_TRACE("the last steps:" + recent);
  CheckInvariants(what);
}

void Sequence::CheckInvariants(const char* after) {
  ASSERT_TRUE(catalogue_.ReadLayout(0)) << after;
  // Every listed image is one the model holds, with its texts and bytes; every free row is blank.
  std::set<int> listed;
  for (const PartitionRow& row : catalogue_.Rows()) {
    if (row.slotCount == 0) continue;
    const auto it = model_.find(row.partition);
    if (it == model_.end()) {
      EXPECT_EQ(row.kind, ImageKind::NoImage) << "partition " << row.partition << " lists an image never loaded";
      EXPECT_EQ(row.usedStatus, "") << "partition " << row.partition;
      EXPECT_TRUE(SameTexts({row.title, row.subtitle1, row.subtitle2, row.comment}, {}))
          << "partition " << row.partition << " is free but shows texts";
      continue;
    }
    listed.insert(row.partition);
    const Image& image = it->second;
    EXPECT_EQ(row.kind, image.kind) << "partition " << row.partition;
    EXPECT_EQ(row.start, image.start) << "partition " << row.partition;
    EXPECT_EQ(int64_t{row.start} + static_cast<int64_t>(row.sectors) - 1, image.end) << "partition " << row.partition;
    EXPECT_TRUE(SameTexts({row.title, row.subtitle1, row.subtitle2, row.comment}, image.texts))
        << "partition " << row.partition << " shows "
        << Describe({row.title, row.subtitle1, row.subtitle2, row.comment}) << ", not " << Describe(image.texts);
    EXPECT_EQ(HashOf(image), image.hash) << "the bytes of the image in partition " << row.partition << " changed";
  }
  for (const auto& [n, image] : model_) {
    EXPECT_TRUE(listed.count(n)) << "the image in partition " << n << " is no longer listed";
  }

  // Nothing is owned without an image, and every image owns its slots or run.
  const int count = static_cast<int>(disk_.options.partitionCount);
  if (simpleFs_) {
    for (int j = 1; j < count; ++j) {
      const SlotEntry slot = copier_.fixture.Slot(j);
      if (slot.Free()) continue;
      EXPECT_TRUE(model_.count(slot.owner)) << "slot " << j << " owned by " << slot.owner << " without an image";
    }
    for (const auto& [n, image] : model_) {
      EXPECT_EQ(copier_.fixture.Slot(n).owner, n) << "the image in slot " << n << " does not own it";
    }
  } else if (disk_.options.kind == DiskKind::AutoPartition) {
    for (int n = 0; n < count; ++n) {
      const int8_t runCount = copier_.fixture.RunCountOnDisk(n);
      if (runCount == 0) continue;
      int head = n;
      while (head > 0 && copier_.fixture.RunCountOnDisk(head - 1) == copier_.fixture.RunCountOnDisk(head) + 1) --head;
      EXPECT_TRUE(model_.count(head)) << "partition " << n << " is in a run of " << head << " without an image";
    }
    for (const auto& [n, image] : model_) {
      EXPECT_GT(copier_.fixture.RunCountOnDisk(n), 0) << "the image in partition " << n << " has no run";
    }
  }

  // Both copies of the layout agree.
  if (copiesEqualAtStart_) {
    const std::vector<uint8_t> block = copier_.fixture.Read(0, LayoutBlock::kSectors);
    EXPECT_TRUE(
        std::equal(block.begin(), block.begin() + LayoutBlock::kCopyBytes, block.begin() + LayoutBlock::kCopyBytes))
        << "the two copies of the layout differ";
  }
}

class RandomSequence : public ::testing::TestWithParam<size_t> {};

TEST_P(RandomSequence, KeepsEveryImageThroughLoadsFailuresDeletesAndTitleEdits) {
  const DiskCase& disk = kDisks[GetParam()];
  const uint64_t seed = EnvNumber("IMGMGR_SEQUENCE_SEED", 20261213) + GetParam();
  const int steps = static_cast<int>(EnvNumber("IMGMGR_SEQUENCE_STEPS", 200));
  SCOPED_TRACE(::testing::Message() << disk.name << ": IMGMGR_SEQUENCE_SEED=" << seed - GetParam()
                                    << " reproduces this run");
  Sequence sequence(disk, seed);
  for (int step = 0; step < steps && !HasFailure(); ++step) sequence.Step(step);
  // The sequence did real work: images went in, were edited and deleted.
  EXPECT_GT(sequence.loadedImages, sequence.loads / 10) << "loads " << sequence.loads;
  EXPECT_GT(sequence.deletes, 0);
  EXPECT_GT(sequence.titleEdits, 0);
}

INSTANTIATE_TEST_SUITE_P(DiskKinds, RandomSequence, ::testing::Range<size_t>(0, std::size(kDisks)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(kDisks[info.param].name);
                         });

}  // namespace
}  // namespace imgmgr
