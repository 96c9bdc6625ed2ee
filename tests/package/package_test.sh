#!/usr/bin/env bash
# Checks the Debian package as a user gets it: lintian has no errors; unpacked, its desktop
# file validates, its manual pages render with their exit statuses and examples, the bash
# completion loads and completes, the file types are known, the programs run and tell the
# version the build was given. As root on a machine where the package is not installed, it
# is also installed with apt (the udev rule must parse, the installed imgmgr must run) and
# removed again, leaving none of its files behind.
# Usage: package_test.sh PATH/TO/image-manager_VERSION_ARCH.deb
set -u
deb=$(realpath "$1")
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(ImageManager VERSION \([0-9.]*\).*/\1/p' "$root_dir/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name" >&2
  fi
}

# --- lintian --------------------------------------------------------------------------
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1
check "lintian reports no errors" test $? -eq 0
grep '^E:' "$work/lintian.txt" >&2

# --- the unpacked package -------------------------------------------------------------
dpkg-deb --field "$deb" Version >"$work/version.txt"
check "package version is the build's ($version)" grep -qx "$version" "$work/version.txt"
check "dependencies come from the libraries" bash -c "dpkg-deb --field '$deb' Depends | grep -q 'libqt6widgets6'"
u=$work/root
dpkg-deb -x "$deb" "$u"
for f in usr/bin/imgmgr usr/bin/image-manager usr/share/applications/image-manager.desktop \
         usr/share/mime/packages/image-manager.xml usr/share/bash-completion/completions/imgmgr \
         usr/share/icons/hicolor/scalable/apps/image-manager.svg usr/share/icons/hicolor/48x48/apps/image-manager.png \
         usr/share/man/man1/imgmgr.1.gz usr/share/man/man1/image-manager.1.gz usr/share/doc/image-manager/copyright \
         usr/share/doc/image-manager/changelog.gz; do
  check "package holds /$f" test -s "$u/$f"
done
rules=$(cd "$u" && ls {usr/,}lib/udev/rules.d/70-image-manager.rules 2>/dev/null | head -n 1)
check "package holds the udev rule" test -n "$rules"
check "the rule runs the installed probe" grep -q 'PROGRAM="/usr/bin/imgmgr probe --quiet $devnode", TAG+="uaccess"' "$u/$rules"

desktop-file-validate "$u/usr/share/applications/image-manager.desktop"
check "desktop file validates" test $? -eq 0
check "the menu entry passes the chosen file" grep -qx 'Exec=image-manager %f' "$u/usr/share/applications/image-manager.desktop"

for page in imgmgr image-manager; do
  MANWIDTH=100 man -l "$u/usr/share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.err"
  check "man page $page renders" test $? -eq 0 -a -s "$work/$page.txt"
  check "man page $page has exit statuses" grep -q '^EXIT STATUS' "$work/$page.txt"
  check "man page $page has examples" grep -q '^EXAMPLES' "$work/$page.txt"
  check "man page $page names version $version" grep -q "$version" "$work/$page.txt"
done
# Made from the real help texts: each command's options are in imgmgr(1).
check "imgmgr(1) has the load command's options" grep -q -- '--verify' "$work/imgmgr.txt"
check "imgmgr(1) has the probe command" grep -q 'imgmgr probe' "$work/imgmgr.txt"

# The file types, compiled as the system's trigger does, by extension and by content.
mkdir -p "$work/mime/packages"
cp "$u/usr/share/mime/packages/image-manager.xml" "$work/mime/packages/"
XDG_DATA_DIRS=$work update-mime-database "$work/mime" 2>"$work/mime.err"
check "the file types compile" test $? -eq 0
check "the file types compile without complaint" bash -c "! grep -qiE 'error|invalid|unknown' '$work/mime.err'"
check "*.rur is a RUR image" grep -q 'application/x-rur-image:\*\.rur' "$work/mime/globs2"
check "*.dvm is a DVM image" grep -q 'application/x-dvm-image:\*\.dvm' "$work/mime/globs2"
check "a RUR header is recognised by its signature" grep -aq 'RUR Image V1.00 ' "$work/mime/magic"
check "the desktop offers itself for both types" \
  grep -q '^MimeType=.*application/x-rur-image;.*application/x-dvm-image;' "$u/usr/share/applications/image-manager.desktop"

"$u/usr/bin/imgmgr" --version >"$work/v.txt" 2>&1
check "unpacked imgmgr --version is $version" grep -qx "$version" "$work/v.txt"
QT_QPA_PLATFORM=offscreen "$u/usr/bin/image-manager" --version >"$work/gv.txt" 2>/dev/null
check "unpacked image-manager --version names $version" grep -q " $version\$" "$work/gv.txt"

# The completion, loaded as bash-completion loads it, completes commands, --format values
# and the partitions of the disk named on the line.
"$u/usr/bin/imgmgr" mkdisk "$work/c.img" --kind fixed --partitions 4 >/dev/null
cat >"$work/complete.sh" <<'SH'
source /usr/share/bash-completion/bash_completion
source "$1"
comp() {
  COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<"$*"
  [[ "$*" == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _imgmgr; echo "${COMPREPLY[*]}"
}
comp "imgmgr "
comp "imgmgr ex"
comp "imgmgr load --format "
comp "imgmgr info --disk $2 "
comp "imgmgr load --v"
SH
PATH="$u/usr/bin:$PATH" bash "$work/complete.sh" "$u/usr/share/bash-completion/completions/imgmgr" "$work/c.img" \
  >"$work/complete.txt" 2>&1
mapfile -t got <"$work/complete.txt"
check "completes the commands (${got[0]:-})" test "${got[0]:-}" = "devices mkdisk list info delete title load export verify backup restore probe"
check "completes a command's start" test "${got[1]:-}" = "export"
check "completes --format values" test "${got[2]:-}" = "rur iso dvm cue toc"
check "completes partitions from the disk" test "${got[3]:-}" = "1 2 3"
check "completes options" test "${got[4]:-}" = "--verify"

# --- installed with apt and removed ----------------------------------------------------
if [ "$(id -u)" -ne 0 ] || dpkg-query -W -f='${Status}' image-manager 2>/dev/null | grep -q 'ok installed'; then
  echo "package_test: not root, or image-manager already installed: install and removal not tried" >&2
else
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/install.txt" 2>&1
  check "apt installs the package" test $? -eq 0
  check "installed imgmgr --version is $version" bash -c "imgmgr --version | grep -qx '$version'"
  dpkg -L image-manager >"$work/files.txt"
  udevadm test /sys/class/mem/null >"$work/udev.txt" 2>&1
  check "udev reads the rule" grep -q 'Reading rules file: .*70-image-manager.rules' "$work/udev.txt"
  check "udev finds no fault in the rule" bash -c "! grep '70-image-manager.rules:' '$work/udev.txt' | grep -qiE 'invalid|error|fail|unknown'"
  check "installed probe says no for a blank disk" bash -c "truncate -s 1M '$work/blank.img'; ! imgmgr probe -q '$work/blank.img'"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq image-manager >"$work/remove.txt" 2>&1
  check "apt removes the package" test $? -eq 0
  left=0
  while read -r f; do [ -f "$f" ] && { echo "left behind: $f" >&2; left=1; }; done <"$work/files.txt"
  check "removal leaves none of its files" test "$left" -eq 0
  check "dpkg forgets the package" bash -c "! dpkg-query -W -f='\${Status}' image-manager 2>/dev/null | grep -qE 'ok installed|config-files'"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
