// imgmgr demo: prepares the demo copier disk (unless it exists) and shows its list.
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"

namespace imgmgr::cli {

int RunDemo(const std::string& dir);  // demo_disk.cpp

void RegisterDemoCommand(CLI::App& app, CommonOptions&, Action& action) {
  static std::string dir = "build/demo";
  CLI::App* demo = app.add_subcommand("demo", "Prepare the demo copier disk image and show its partition list");
  demo->add_option("--dir", dir, "Where the demo disk image and its source files live");
  demo->callback([&action] { action = [] { return RunDemo(dir); }; });
}

}  // namespace imgmgr::cli
