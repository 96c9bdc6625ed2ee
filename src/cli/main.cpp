// imgmgr: the command-line front end of Image Manager.
#include <cstdio>

#include "cli/commands.h"
#include "cli/terminal_ui.h"
#include "shell/system_helpers.h"

int main(int argc, char** argv) {
  using namespace imgmgr::cli;
  imgmgr::ReadLocale();

  std::string version;
  // The version text filled here heads the help text and is also what --version prints.
  imgmgr::FileVersionText(argv[0], version, nullptr);
  CLI::App app{"imgmgr " + version +
               " - manage the disc images on a CD/DVD copier's image disk.\n"
               "The disk is a real SCSI device (--device, --address) or an emulated one backed by an image "
               "file (--disk), such as a dd copy of a copier disk."};
  // Exactly one subcommand is required; none or more than one is a parse error.
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", version);

  CommonOptions options;
  Action action;
  // Each registration binds the shared options and action, and parsing fills them for the
  // subcommand that was chosen.
  RegisterDevicesCommand(app, options, action);
  RegisterDiskCommands(app, options, action);
  RegisterTransferCommands(app, options, action);
  RegisterVerifyCommand(app, options, action);
  RegisterBackupCommands(app, options, action);
  RegisterProbeCommand(app, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11's exit prints the help, version or error and returns 0 for --help and --version, which
    // therefore end with kExitOk.
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  // A parse that set no action ends with the usage status.
  if (!action) return kExitUsage;
  return action();
}
