#!/usr/bin/env bash
# Installs what is missing, builds, and opens the embedded demo: an emulated copier
# disk in build/demo/copier.img.
set -euo pipefail
cd "$(dirname "$0")/.."
IMGMGR_WITH_GUI=${IMGMGR_WITH_GUI:-1} scripts/install-deps.sh
scripts/build.sh release imgmgr >/dev/null
exec build/release/src/cli/imgmgr demo --dir build/demo "$@"
