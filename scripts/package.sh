#!/usr/bin/env bash
# Builds the Debian package the Debian way (dpkg-buildpackage with debhelper, dependencies
# from shlibs) from a clean copy of the sources, and leaves build/image-manager_*.deb.
# Run as root or with sudo available when build dependencies are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The version is set once, in CMakeLists.txt; the changelog's newest entry must name it.
version=$(sed -n 's/^project(ImageManager VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "${changelog_version%%-*}" != "$version" ]; then
  echo "package.sh: debian/changelog names $changelog_version, CMakeLists.txt $version" >&2
  exit 1
fi

# Build dependencies, straight from debian/control.
missing=$(dpkg-checkbuilddeps 2>&1 | sed -n 's/.*Unmet build dependencies: //p' | sed 's/([^)]*)//g')
if [ -n "$missing" ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends $missing >/dev/null ||
    { "${sudo_cmd[@]}" apt-get update -qq && "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends $missing >/dev/null; }
fi

# A copy of what git tracks (and what is being changed), so that build trees, test files and
# anything else lying in the checkout stay out of the package.
scratch=$root/build/package
rm -rf "$scratch"
mkdir -p "$scratch/image-manager-$version"
git ls-files -z --cached --others --exclude-standard |
  (while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
  grep -zv '^build/' | tar --null -T - -cf - | tar -xf - -C "$scratch/image-manager-$version"

# ccache, where installed, makes a second package build cheap.
ccache=()
if command -v ccache >/dev/null; then
  ccache=(IMGMGR_CCACHE=1 CCACHE_BASEDIR="$scratch" CCACHE_NOHASHDIR=1)
fi
options="parallel=${IMGMGR_JOBS:-$(nproc)}"
[ -n "${DEB_BUILD_OPTIONS:-}" ] && options="$DEB_BUILD_OPTIONS $options"
(cd "$scratch/image-manager-$version" &&
  env "${ccache[@]}" DEB_BUILD_OPTIONS="$options" \
    dpkg-buildpackage -b -us -uc >"$scratch/build.log" 2>&1) ||
  { tail -8 "$scratch/build.log" >&2; echo "package.sh: the package build failed (log: $scratch/build.log)" >&2; exit 1; }

rm -f build/image-manager_*.deb
cp "$scratch"/image-manager_"$version"*.deb build/
ls build/image-manager_*.deb
