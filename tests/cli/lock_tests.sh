#!/usr/bin/env bash
# One writer per disk, end to end: a second imgmgr on a disk that another program is
# changing is refused and writes nothing; readers share the disk with each other. And an
# export writes only where it may: never onto a device or the disk it reads, and never
# over a file before the new one is complete.
# Usage: lock_tests.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
cd "$work"
export IMGMGR_LOCK_DIR=$work

# An ISO image that is mostly a hole: a primary volume descriptor and some noise.
make_iso() {  # make_iso FILE MEGABYTES
  truncate -s "$2M" "$1"
  printf '\001CD001\001' | dd of="$1" bs=1 seek=32768 conv=notrunc 2>/dev/null
  head -c 1000000 /dev/urandom | dd of="$1" bs=1M seek=20 conv=notrunc 2>/dev/null
}
wait_for_progress() {  # wait_for_progress ERRFILE PID: until the progress line shows a percentage
  for _ in $(seq 1 600); do
    kill -0 "$2" 2>/dev/null || return 1
    tr '\r' '\n' <"$1" | grep -q '[0-9.]*%' && return 0
    sleep 0.02
  done
  return 1
}

"$tool" mkdisk d.img --kind fixed --partitions 4 --partition-size 3000000 >/dev/null
make_iso big.iso 1200
make_iso small.iso 30

# --- a second program while a load runs -----------------------------------------------
"$tool" load 1 big.iso --disk d.img --yes --verify >/dev/null 2>load.err </dev/null &
pid=$!; pids+=("$pid")
wait_for_progress load.err "$pid"
check "first load is running" test $? -eq 0
message="d.img is in use by another program (PID $pid)"
for command in "load 2 small.iso --yes" "list" "info 1" "export 1 out.iso --yes" "delete 1 --yes" \
               "title 1 --title X"; do
  # shellcheck disable=SC2086
  "$tool" $command --disk d.img </dev/null >/dev/null 2>second.err
  status=$?
  check "while a load runs, '$command' exits 1" test $status -eq 1
  check "while a load runs, '$command' names the holder" grep -q "$message" second.err
done
check "the first load was still running during the checks" kill -0 "$pid"
wait "$pid"
check "first load completed" test $? -eq 0
check "refused load left partition 2 empty" test "$(status_of d.img 2)" = ""
check "refused export left no file" test ! -e out.iso
"$tool" export 1 back.iso --disk d.img --yes >/dev/null 2>&1
check "first image intact" cmp -s big.iso back.iso

# --- readers share, writers wait for nobody -------------------------------------------
flock -o -s d.img sleep 30 &
holder=$!; pids+=("$holder")
for _ in $(seq 1 100); do grep -q " $holder " /proc/locks && break; sleep 0.02; done
"$tool" list --disk d.img >/dev/null 2>&1
check "list beside a reader" test $? -eq 0
"$tool" title 1 --disk d.img >/dev/null 2>&1
check "title without changes beside a reader" test $? -eq 0
"$tool" export 1 again.iso --disk d.img --yes >/dev/null 2>&1
check "export beside a reader" test $? -eq 0
"$tool" title 1 --title X --disk d.img >/dev/null 2>title.err
check "title with changes beside a reader exits 1" test $? -eq 1
check "title refusal names the reader" grep -q "d.img is in use by another program (PID $holder)" title.err
"$tool" load 2 small.iso --disk d.img --yes >/dev/null 2>&1
check "load beside a reader exits 1" test $? -eq 1
kill "$holder"; wait "$holder" 2>/dev/null
"$tool" title 1 --title X --disk d.img >/dev/null 2>&1
check "title once the reader is gone" test $? -eq 0
"$tool" load 2 small.iso --disk d.img --yes >/dev/null 2>&1
check "load once the reader is gone" test "$(status_of d.img 2)" = "Used (ISO)"

# --- an export never destroys what it did not make ----------------------------------------
disk_state() { stat -c '%s %Y' d.img; "$tool" list --disk d.img --json | sha256sum; }
before=$(disk_state)
"$tool" export 2 /dev/null --format iso --disk d.img --yes >/dev/null 2>dev.err
check "export to a device node exits 1" test $? -eq 1
check "export to a device node says why" grep -q "'/dev/null' is a device or special file" dev.err
ln d.img hard-link.img
ln -s d.img soft-link.img
for name in d.img hard-link.img soft-link.img; do
  "$tool" export 2 "$name" --format iso --disk d.img --yes >/dev/null 2>self.err
  check "export onto the disk itself ($name) exits 1" test $? -eq 1
  check "export onto the disk itself ($name) says why" grep -q "is the disk being read" self.err
done
check "the disk is unchanged" test "$(disk_state)" = "$before"

# Abort and SIGTERM in the middle of an export over a file: that file stays as it was,
# and nothing else is left in the folder.
for signal in INT TERM; do
  echo "precious" >keep.iso
  ls -A | grep -v -e '^export.err$' -e '^folder\.' >folder.before
  "$tool" export 1 keep.iso --disk d.img --yes >/dev/null 2>export.err </dev/null &
  pid=$!; pids+=("$pid")
  wait_for_progress export.err "$pid"
  check "export under way before SIG$signal" test $? -eq 0
  kill -"$signal" "$pid"
  wait "$pid"
  check "SIG$signal ends the export unsuccessfully" test $? -ne 0
  check "SIG$signal keeps the old file" test "$(cat keep.iso)" = "precious"
  ls -A | grep -v -e '^export.err$' -e '^folder\.' >folder.after
  check "SIG$signal leaves nothing in the folder" diff folder.before folder.after
done
"$tool" export 2 keep.iso --disk d.img --yes >/dev/null 2>&1
check "an export that completes replaces the old file" cmp -s small.iso keep.iso

# --- mkdisk makes regular files and removes only what it made -----------------------------
mkfifo pipe
"$tool" mkdisk pipe --kind fixed >/dev/null 2>mk.err
check "mkdisk on a special file exits 1" test $? -eq 1
check "mkdisk on a special file says why" grep -q "'pipe' is a device or special file" mk.err
check "mkdisk leaves the special file" test -p pipe
echo "not a disk" >plain.img
"$tool" mkdisk plain.img --kind fixed </dev/null >/dev/null 2>&1
check "mkdisk over a file, not agreed, exits 4" test $? -eq 4
check "mkdisk over a file, not agreed, leaves it" test "$(cat plain.img)" = "not a disk"
flock -o plain.img sleep 30 &
holder=$!; pids+=("$holder")
for _ in $(seq 1 100); do grep -q " $holder " /proc/locks && break; sleep 0.02; done
"$tool" mkdisk plain.img --kind fixed --yes >/dev/null 2>mk.err
check "mkdisk over a file in use exits 1" test $? -eq 1
check "mkdisk over a file in use names the holder" grep -q "plain.img is in use by another program (PID $holder)" mk.err
check "mkdisk over a file in use leaves it" test "$(cat plain.img)" = "not a disk"
kill "$holder"; wait "$holder" 2>/dev/null
"$tool" mkdisk plain.img --kind fixed --yes >/dev/null 2>&1
check "mkdisk over a file, agreed" test "$(status_of plain.img 1)" = ""
# A layout that cannot be written (the file may not grow that far): a file mkdisk made is
# removed, one that was there before is not.
(trap '' XFSZ; ulimit -f 1000; "$tool" mkdisk new.img --kind fixed >/dev/null 2>&1)
check "failed mkdisk removes the file it made" test ! -e new.img
echo "kept" >old.img
(trap '' XFSZ; ulimit -f 1000; "$tool" mkdisk old.img --kind fixed --yes >/dev/null 2>&1)
check "failed mkdisk keeps a path it did not make" test -e old.img

echo "lock_tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
