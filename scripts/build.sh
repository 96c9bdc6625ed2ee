#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh release|sanitize [targets...]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true
case "$flavour" in
  release)  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMGMGR_SANITIZE=OFF) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DIMGMGR_SANITIZE=ON) ;;
  *) echo "usage: $0 release|sanitize [targets...]" >&2; exit 2 ;;
esac
gui=-DIMGMGR_BUILD_GUI=${IMGMGR_WITH_GUI:-1}
[ "$gui" = -DIMGMGR_BUILD_GUI=1 ] && gui=-DIMGMGR_BUILD_GUI=ON || gui=-DIMGMGR_BUILD_GUI=OFF
# ccache, where installed, lets a second tree or worktree reuse the first one's objects.
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
# Our own trees treat warnings as errors; a user's plain cmake build does not.
flags+=(-DIMGMGR_WERROR=ON)
# Configured on every call, so that a tree made by an older script gets today's flags.
cmake -S . -B "build/$flavour" -G Ninja "${flags[@]}" "$gui" >/dev/null
jobs=${IMGMGR_JOBS:-$(nproc)}
if [ $# -gt 0 ]; then
  cmake --build "build/$flavour" -j "$jobs" --target "$@"
else
  cmake --build "build/$flavour" -j "$jobs"
fi
