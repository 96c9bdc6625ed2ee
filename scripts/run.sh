#!/usr/bin/env bash
# Installs what is missing, builds, prepares the demo copier disk (build/demo/copier.img,
# an emulated SCSI disk whose images were loaded by the tool itself) and opens it: in the
# GUI when there is a display, else as the partition list on the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
targets=(imgmgr)
[ "${IMGMGR_WITH_GUI:-1}" = 1 ] && targets+=(image-manager)
scripts/build.sh release "${targets[@]}" >/dev/null
disk=$(scripts/demo.sh build/demo)
gui=build/release/src/gui/image-manager
if [ -x "$gui" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$gui" --disk "$disk" "$@"
fi
echo "Demo copier disk: $disk (an emulated SCSI disk backed by this file)"
echo
build/release/src/cli/imgmgr list --disk "$disk"
if [ -x "$gui" ]; then
  echo
  echo "No display here, so this is the command-line view. For the GUI run: xvfb-run -a scripts/run.sh"
  echo "(or set DISPLAY), or open the disk yourself: $gui --disk $disk"
fi
