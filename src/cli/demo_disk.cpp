// The demo copier disk: made once, then reopened by every run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/cli_common.h"

namespace imgmgr::cli {

int RunDemo(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string disk = (fs::path(dir) / "copier.img").string();
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  if (!fs::exists(disk)) {
    // Built through the tool's own commands, so the demo shows what a user can do.
    const std::string script = "set -e; tool='" + self + "'; disk='" + disk + "'; dir='" + dir +
                               "'; \"$tool\" mkdisk \"$disk\" --kind auto --partitions 12 >/dev/null;";
    if (std::system(script.c_str()) != 0) {
      std::fprintf(stderr, "imgmgr: preparing the demo disk in %s failed\n", dir.c_str());
      fs::remove(disk, ec);
      return kExitFailed;
    }
  }
  std::printf("Demo copier disk: %s (an emulated SCSI disk backed by this file)\n\n", disk.c_str());
  const std::string list = "'" + self + "' list --disk '" + disk + "'";
  return std::system(list.c_str()) == 0 ? kExitOk : kExitFailed;
}

}  // namespace imgmgr::cli
