/*
 * Builds a backup plan by walking the copier disk's layout and then each catalogue row, gathering
 * the sector stretches a backup must copy. A Planner appends raw stretches and writes notes
 * straight into the plan it was given. Take hands the list to NormaliseRanges, which yields the
 * sorted, non-overlapping plan. An overlap goes to the stretch that starts first, or, on an equal
 * start, to the one added first. Find then looks a sector up in the finished plan by binary
 * search.
 */
#include "backup/backup_plan.h"

#include <algorithm>

#include "cd_transfer/cd_placement.h"
#include "cd_transfer/rur_format.h"
#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "dvd_transfer/dvd_placement.h"
#include "dvd_transfer/dvm_format.h"
#include "manager/transfer_io.h"

namespace imgmgr {
namespace {

// Gathers unsorted, possibly overlapping stretches for one plan; plan_.capacity must be set before
// the first Add, since every stretch is checked against it.
class Planner {
 public:
  Planner(CopierDisk& disk, BackupPlan& plan) : disk_(disk), plan_(plan) {}

  // Empty stretches are dropped. A stretch that starts on the disk but runs off its end is noted
  // and clipped; one that starts off the disk is noted and dropped. Example: with capacity 100,
  // Add(95, 10) notes sectors 95 to 104 and keeps [95, 100).
  void Add(int64_t first, uint64_t count, int owner) {
    if (count == 0) return;
    if (first < 0 || static_cast<uint64_t>(first) >= plan_.capacity ||
        count > plan_.capacity - static_cast<uint64_t>(first)) {
      plan_.notes.push_back(OwnerText(owner) + ": sectors " + std::to_string(first) + " to " +
                            std::to_string(first + static_cast<int64_t>(count) - 1) +
                            " lie beyond the disk and are not copied");
      if (first < 0 || static_cast<uint64_t>(first) >= plan_.capacity) return;
      count = plan_.capacity - static_cast<uint64_t>(first);
    }
    ranges_.push_back({first, count, owner});
  }

  void AddLayout() {
    const uint64_t tableSectors =
        disk_.Kind() == DiskKind::SimpleFs ? SlotTable::kFirstLba + SlotTable::kSectors : LayoutBlock::kSectors;
    // The first stretch covers the tables or the copier's cache sectors, whichever is larger.
    Add(0, std::max<uint64_t>(tableSectors, CopierDisk::kCacheSectors), PlannedRange::kLayout);
    if (const auto beyond = disk_.BeyondBlockLba()) Add(*beyond, LayoutBlock::kSectors, PlannedRange::kLayout);
  }

  void AddRow(const PartitionRow& row) {
    const int n = row.partition;
    Add(row.start, kImageHeaderSectors, n);
    const bool simpleFs = disk_.Kind() == DiskKind::SimpleFs;
    if (row.kind == ImageKind::NoImage) {
      // A partition keeps its title sector when an image replaces another, so it is kept
      // even while the partition is empty.
      if (!simpleFs && row.sectors > 0)
        Add(static_cast<int64_t>(row.start) + static_cast<int64_t>(row.sectors) - 1, 1, n);
      return;
    }
    // On a SimpleFs disk the title sector is the end of the partition's chain; otherwise it is the
    // row's last sector.
    const int64_t title =
        simpleFs ? disk_.ChainEnd(n) : static_cast<int64_t>(row.start) + static_cast<int64_t>(row.sectors) - 1;
    Add(title, 1, n);
    std::vector<uint32_t> extents;
    if (simpleFs) {
      extents = disk_.ChainStarts(n);
      // An empty chain, or one that does not begin at the row's start, is treated as an unusable
      // description; the header and title added above stay in the plan.
      if (extents.empty() || extents.front() != row.start) {
        Unusable(n);
        return;
      }
    }
    if (row.kind == ImageKind::DvdImage) {
      AddDvdData(n, row, extents);
    } else {
      AddCdData(n, row, extents);
    }
  }

  // Moves the gathered stretches out and leaves ranges_ moved-from, so it is called once, after
  // the layout and all rows.
  std::vector<PlannedRange> Take() { return std::move(ranges_); }

 private:
  static std::string OwnerText(int owner) {
    return owner == PlannedRange::kLayout ? std::string("layout") : "partition " + std::to_string(owner);
  }

  void Unusable(int n) {
    plan_.notes.push_back("partition " + std::to_string(n) +
                          ": the image's description is unusable; only its header and title are copied");
  }

  void AddCdData(int n, const PartitionRow& row, std::vector<uint32_t> extents) {
    CdImageHeader header;
    if (!disk_.ReadImageHeader(row.kind, row.start, header)) return Unusable(n);
    CdImageInfo info;
    HeaderToInfo(header, info);
    if (!CdInfoProblem(info).empty()) return Unusable(n);
    uint64_t sectors = 0;
    if (row.kind == ImageKind::IsoImage) {
      const int64_t cdSectors = TrackSectors(info, 0);
      // An ISO keeps only track 0; its byte size is rounded up to whole disk sectors, so a partial
      // last disk sector is copied whole.
      const uint64_t bytes = cdSectors > 0 ? static_cast<uint64_t>(cdSectors) * BytesPerCdSector(info.trackType[0]) : 0;
      sectors = (bytes + kDiskSectorSize - 1) / kDiskSectorSize;
    } else {
      sectors = TotalTrackDiskSectors(info);
    }
    // Without a chain, the data follows the header contiguously.
    if (extents.empty()) {
      Add(static_cast<int64_t>(row.start) + kImageHeaderSectors, sectors, n);
      return;
    }
    CdDataWalk walk = CdDataWalk::Chain(std::move(extents), kImageHeaderSectors);
    while (sectors > 0) {
      // Each step takes at most one transfer piece. A zero cut or a walk past the chain stops the
      // loop with a note, which also keeps it from repeating forever.
      const uint32_t cut = walk.Cut(static_cast<uint32_t>(std::min<uint64_t>(sectors, kTransferPieceSectors)));
      if (walk.PastChainEnd() || cut == 0) {
        plan_.notes.push_back("partition " + std::to_string(n) +
                              ": the image runs past its chain; the rest is not copied");
        return;
      }
      Add(walk.Lba(), cut, n);
      walk.Advance(cut);
      sectors -= cut;
    }
  }

  void AddDvdData(int n, const PartitionRow& row, const std::vector<uint32_t>& extents) {
    DvdImageHeader header;
    if (!disk_.ReadImageHeader(row.kind, row.start, header)) return Unusable(n);
    DvdImageInfo info;
    HeaderToInfo(header, info);
    if (!DvmInfoProblem(info).empty()) return Unusable(n);
    const int64_t first = static_cast<int64_t>(row.start) + kImageHeaderSectors;
    // The walk maps the image's units onto disk pieces, either straight after the header or
    // through the chain, and every piece it visits is added.
    const DvdDataWalk walk = extents.empty() ? DvdDataWalk::Straight(first) : DvdDataWalk::Chain(extents, first);
    VisitUnits(info, walk, [&](const DiskPiece& piece) {
      Add(piece.lba, piece.sectors, n);
      return true;
    });
  }

  CopierDisk& disk_;
  BackupPlan& plan_;
  std::vector<PlannedRange> ranges_;
};

}  // namespace

uint64_t BackupPlan::Sectors() const {
  uint64_t total = 0;
  for (const PlannedRange& r : ranges) total += r.count;
  return total;
}

// Needs ranges sorted by first. upper_bound finds the first range starting after lba, so the one
// before it is the only candidate. Example: with [0,10) and [20,25), lba 22 lands on [20,25) and
// is found; lba 15 lands on [0,10) and gives null.
const PlannedRange* BackupPlan::Find(int64_t lba) const {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), lba,
                             [](int64_t value, const PlannedRange& r) { return value < r.first; });
  if (it == ranges.begin()) return nullptr;
  --it;
  return lba < it->first + static_cast<int64_t>(it->count) ? &*it : nullptr;
}

std::vector<PlannedRange> NormaliseRanges(std::vector<PlannedRange> ranges, uint64_t capacity) {
  // The sort is stable, so stretches with the same first keep insertion order and the one added
  // earlier wins the overlap.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const PlannedRange& a, const PlannedRange& b) { return a.first < b.first; });
  std::vector<PlannedRange> out;
  for (PlannedRange r : ranges) {
    if (r.first < 0 || r.count == 0 || static_cast<uint64_t>(r.first) >= capacity) continue;
    r.count = std::min<uint64_t>(r.count, capacity - static_cast<uint64_t>(r.first));
    if (!out.empty()) {
      PlannedRange& last = out.back();
      const int64_t lastEnd = last.first + static_cast<int64_t>(last.count);
      const int64_t end = r.first + static_cast<int64_t>(r.count);
      if (r.first < lastEnd) {  // overlap: the earlier owner keeps what it has
        if (end <= lastEnd) continue;
        // Example: last is [0,10) of the layout and r is [5,15) of partition 3, so r becomes
        // [10,15).
        r.count = static_cast<uint64_t>(end - lastEnd);
        r.first = lastEnd;
      }
      // Only touching stretches of one owner merge, so Find still reports each sector's owner.
      if (r.first == lastEnd && r.partition == last.partition) {
        last.count += r.count;
        continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

BackupPlan PlanBackup(CopierDisk& disk, Catalogue& catalogue) {
  BackupPlan plan;
  // Capacity is capped at what the copier can address; Add notes and clips anything above it.
  plan.capacity = std::min<uint64_t>(disk.Capacity(), kMaxAddressableSectors);
  Planner planner(disk, plan);
  planner.AddLayout();
  for (const PartitionRow& row : catalogue.Rows()) planner.AddRow(row);
  plan.ranges = NormaliseRanges(planner.Take(), plan.capacity);
  return plan;
}

}  // namespace imgmgr
