#include "shell/system_helpers.h"

#include <cmath>
#include <string>

#include "shell/version.h"

namespace imgmgr {

void SplitSeconds(double seconds, int* hours, int* minutes, int* secs, int* milliseconds) {
  // Estimates made before any data moved can be infinite or absurd; keep the fields
  // representable instead of overflowing.
  constexpr double kLimit = 2147483647.0;
  double clamped = std::isfinite(seconds) ? seconds : 0.0;
  if (clamped > kLimit) clamped = kLimit;
  if (clamped < -kLimit) clamped = -kLimit;
  const int64_t whole = static_cast<int64_t>(std::trunc(clamped));
  if (hours) *hours = static_cast<int>(whole / 3600);
  if (minutes) *minutes = static_cast<int>((whole / 60) % 60);
  if (secs) *secs = static_cast<int>(whole % 60);
  if (milliseconds) *milliseconds = static_cast<int>(std::trunc((clamped - static_cast<double>(whole)) * 1000.0));
}

const std::string& UiFontName() {
  // The GUI maps this generic family to the desktop's own font.
  static const std::string name = "Sans Serif";
  return name;
}

bool ReadVersionFields(const std::string& fileName, unsigned& major, unsigned& minor, unsigned& release,
                       unsigned& build, bool* debug) {
  major = minor = release = build = 0;
  if (debug) *debug = false;
  if (fileName.empty()) return false;
  major = kVersionMajor;
  minor = kVersionMinor;
  release = kVersionRelease;
  build = kVersionBuild;
#ifdef NDEBUG
  if (debug) *debug = false;
#else
  if (debug) *debug = true;
#endif
  return true;
}

bool FileVersionText(const std::string& fileName, std::string& text, bool* debug) {
  unsigned major = 0, minor = 0, release = 0, build = 0;
  text.clear();
  if (!ReadVersionFields(fileName, major, minor, release, build, debug)) return false;
  // Three numbers, as the package and the manual name the release; a build number shows
  // only when there is one.
  text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release);
  if (build != 0) text += "." + std::to_string(build);
  return true;
}

}  // namespace imgmgr
