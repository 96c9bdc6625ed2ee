#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, test and run; only the
# missing ones are fetched. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev
  libsgutils2-dev sg3-utils python3
  genisoimage xorriso udftools
  libcue-dev libsndfile1-dev cdrdao bchunk sox
  libsystemd-dev libssl-dev dbus-daemon e2fsprogs clang-format
  debhelper dpkg-dev lintian help2man librsvg2-bin desktop-file-utils shared-mime-info
  bash-completion man-db udev
)
if [ "${IMGMGR_WITH_GUI:-1}" = 1 ]; then
  packages+=(qt6-base-dev qt6-base-dev-tools qt6-translations-l10n xvfb xauth fonts-noto-cjk)
fi
packages+=(${IMGMGR_EXTRA_PACKAGES:-})

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
