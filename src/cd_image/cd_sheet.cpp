#include "cd_image/cd_sheet.h"

#include <algorithm>
#include <limits>

#include "cd_image/cd_sector.h"
#include "cd_transfer/rur_format.h"

namespace imgmgr {
namespace {

// Addresses of a recorded multi-session disc: lead-out (6,750 sectors after the first
// session, 2,250 after later ones), the next session's lead-in (4,500) and the two-second
// pregap of its first track.
constexpr int64_t kFirstSessionGap = 6750 + 4500 + 150;
constexpr int64_t kLaterSessionGap = 2250 + 4500 + 150;
// Room above the last address for the lead-out entry (address + 150) and a session gap.
constexpr int64_t kLastUsableLba = std::numeric_limits<int32_t>::max() - kFirstSessionGap - 150;

int64_t Sectors(const std::vector<SheetExtent>& runs) {
  int64_t total = 0;
  for (const SheetExtent& run : runs) total += run.sectors;
  return total;
}

SheetExtent Zeros(int64_t sectors) {
  SheetExtent run;
  run.sectors = sectors;
  return run;
}

}  // namespace

SheetReading RefuseSheet(int line, std::string reason) {
  SheetReading reading;
  reading.problem = {line, std::move(reason)};
  return reading;
}

std::string SheetProblem::Text() const { return line > 0 ? "line " + std::to_string(line) + ": " + reason : reason; }

SheetReading BuildSheetImage(std::vector<SheetFile> files, std::vector<SheetTrackPlan> plan) {
  if (plan.empty()) return RefuseSheet(0, "the sheet names no track");
  if (plan.size() > static_cast<size_t>(kMaxSheetTracks)) {
    return RefuseSheet(plan[kMaxSheetTracks].line, "more than " + std::to_string(kMaxSheetTracks) + " tracks");
  }

  SheetImage image;
  CdImageInfo& info = image.info;
  std::copy(CdImageInfo::kSignature.begin(), CdImageInfo::kSignature.end(), info.signature.begin());
  image.files = std::move(files);
  image.tracks.resize(plan.size());

  int64_t lba = 0;
  int session = 0;  // sessions counted so far
  for (size_t t = 0; t < plan.size(); ++t) {
    const SheetTrackPlan& track = plan[t];
    const std::string name = "track " + std::to_string(t + 1);
    if (BytesPerCdSector(track.mode) == 0) return RefuseSheet(track.line, name + " has no mode the copier keeps");
    const int64_t bodySectors = Sectors(track.body);
    if (bodySectors <= 0) return RefuseSheet(track.line, name + " has no sectors after its INDEX 01");

    const bool opensSession = t == 0 || track.session != plan[t - 1].session;
    if (opensSession) {
      if (track.session != session + 1) {
        return RefuseSheet(track.line, "session " + std::to_string(track.session) + " where session " +
                                      std::to_string(session + 1) + " was expected");
      }
      if (t > 0) {
        const int64_t leadOut = lba + plan[t - 1].generatedPostgap;
        info.sessionLeadOut[session - 1] = static_cast<int32_t>(leadOut + kMsfLbaOffset);
        info.sessionLastTrack[session - 1] = static_cast<int32_t>(t);
        lba = leadOut + (session == 1 ? kFirstSessionGap : kLaterSessionGap);
      }
      ++session;
      info.sessionFirstTrack[session - 1] = static_cast<int32_t>(t + 1);
    } else {
      // Between the previous track's body and this INDEX 01: its generated postgap, this
      // track's generated pregap and the pregap the files hold. Generated silence with
      // nothing from a file behind it is left as a gap; otherwise it is stored as zeros.
      std::vector<SheetExtent>& previous = image.tracks[t - 1];
      const int64_t generated = plan[t - 1].generatedPostgap + track.generatedPregap;
      const int64_t held = Sectors(track.pregap);
      if (held > 0) {
        if (generated > 0) previous.push_back(Zeros(generated));
        if (track.mode == plan[t - 1].mode) {
          previous.insert(previous.end(), track.pregap.begin(), track.pregap.end());
        } else {
          // Sectors of another mode cannot be kept in this track's sector format; what a
          // pregap of a mode change carries is silence or padding.
          previous.push_back(Zeros(held));
        }
        lba += generated + held;
        info.trackEnd[t - 1] = static_cast<int32_t>(lba - 1);
      } else {
        lba += generated;
      }
    }

    if (lba + bodySectors > kLastUsableLba) return RefuseSheet(track.line, name + " lies beyond the addresses of a CD image");
    info.trackType[t] = track.mode;
    info.trackStart[t] = static_cast<int32_t>(lba);
    lba += bodySectors;
    info.trackEnd[t] = static_cast<int32_t>(lba - 1);
    image.tracks[t].insert(image.tracks[t].end(), track.body.begin(), track.body.end());
    if (track.mode == static_cast<int32_t>(TrackMode::CdXa)) info.discType = 0x20;
  }
  const int64_t leadOut = lba + plan.back().generatedPostgap;
  if (leadOut > kLastUsableLba) return RefuseSheet(plan.back().line, "the lead-out lies beyond the addresses of a CD image");
  info.sessionLeadOut[session - 1] = static_cast<int32_t>(leadOut + kMsfLbaOffset);
  info.sessionLastTrack[session - 1] = static_cast<int32_t>(plan.size());
  info.sessionCount = session;
  info.trackCount = static_cast<int32_t>(plan.size());

  SheetReading reading;
  reading.image = std::move(image);
  return reading;
}

}  // namespace imgmgr
