#!/usr/bin/env bash
# End-to-end checks of `imgmgr load` and `imgmgr export` with .DVM files: round trips on the
# disks that offer the .DVM commands, the refusal on those that do not, exit statuses, a
# missing volume file, and Ctrl-C as the Abort button in a load and in an export.
# Usage: dvm_tests.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
cd "$work"
# A .DVM file with tracks of the given block counts; with SPARSE 1 the data is a hole
# between two marked blocks.
make_dvm() {  # make_dvm FILE SPARSE TRACK_BLOCKS...
  python3 - "$@" <<'PY'
import os, random, struct, sys
path, sparse, tracks = sys.argv[1], sys.argv[2] == "1", [int(t) for t in sys.argv[3:]]
h = bytearray(4124); h[0:20] = b"RUDEDEVUR IMAGE 1.00"
struct.pack_into("<Iii", h, 24, sum(tracks), 102, len(tracks))
start = 0
for i, n in enumerate(tracks):
    struct.pack_into("<i", h, 36 + 4 * i, start); struct.pack_into("<i", h, 432 + 4 * i, start + n - 1)
    start += n
rnd = random.Random(len(tracks))
with open(path, "wb") as f:
    f.write(h)
    total = sum(tracks) * 2048
    if sparse:
        f.write(rnd.randbytes(2048)); f.seek(total - 4096, os.SEEK_CUR); f.write(rnd.randbytes(2048))
    else:
        f.write(rnd.randbytes(total))
PY
}
wait_for_percent() {  # wait_for_percent ERRFILE PERCENT PID: until the progress line reaches PERCENT
  for _ in $(seq 1 3000); do
    kill -0 "$3" 2>/dev/null || return 1
    if [ -f "$1" ] && tr '\r' '\n' <"$1" | grep -o '[0-9.]*%' | tail -1 | tr -d '%' |
      awk -v want="$2" '{ v = $1 } END { exit !(NR > 0 && v >= want) }'; then
      return 0
    fi
    sleep 0.01
  done
  return 1
}

# --- round trips on the disks that offer .DVM, format from the extension or --format ---
make_dvm three.dvm 0 33 1 700
"$tool" mkdisk dvd.img --kind fixed --dvd-signature --partitions 4 --partition-size 2200000 >/dev/null
"$tool" mkdisk auto.img --kind auto --partitions 4 --partition-size 20000 >/dev/null
"$tool" mkdisk simplefs.img --kind simplefs --partitions 4 >/dev/null
"$tool" mkdisk span.img --kind fixed-cd --auto-span --partitions 6 --partition-size 2000 >/dev/null
for disk in dvd auto simplefs span; do
  first=1; [ "$disk" = auto ] && first=0
  # On the autoSpan disk the image takes two partitions of 500 blocks.
  other=$((first + 1)); [ "$disk" = span ] && other=$((first + 2))
  "$tool" load $first three.dvm --disk "$disk.img" --yes --verify >load.out 2>load.err
  check "$disk: load dvm" test $? -eq 0
  check "$disk: success message on stdout" grep -q "Import file successfully !" load.out
  check "$disk: description shown" grep -q "Track 03 : Start = 000034  Length = 000700" load.err
  check "$disk: row" test "$(status_of "$disk.img" $first)" = "Used (DVD)"
  "$tool" export $first back.dvm --disk "$disk.img" --yes >/dev/null 2>&1
  check "$disk: export dvm" test $? -eq 0
  check "$disk: round trip" cmp -s three.dvm back.dvm
  cp three.dvm three.img
  "$tool" load $other three.img --format dvm --disk "$disk.img" --yes >/dev/null 2>&1
  check "$disk: load with --format" test $? -eq 0
  "$tool" export $other back.img --format dvm --disk "$disk.img" --yes >/dev/null 2>&1
  check "$disk: export with --format" test $? -eq 0
  check "$disk: round trip with --format" cmp -s three.dvm back.img
  rm -f back.dvm back.img three.img
done

# --- the .DVM commands are not offered on CD-sized partitions ------------------------
"$tool" mkdisk cd.img --kind fixed --partitions 4 --partition-size 20000 >/dev/null
before=$(sha256sum <cd.img)
"$tool" load 1 three.dvm --disk cd.img --yes >/dev/null 2>cd.err
check "CD-sized disk refuses a load (1)" test $? -eq 1
check "refusal says why" grep -q "no .DVM commands" cd.err
check "refused load writes nothing" test "$(sha256sum <cd.img)" = "$before"
"$tool" export 1 cd.dvm --disk cd.img --yes >/dev/null 2>&1
check "CD-sized disk refuses an export (1)" test $? -eq 1
check "refused export leaves no file" test ! -e cd.dvm

# --- exit statuses ------------------------------------------------------------------
"$tool" load 1 three.dvm --disk dvd.img >/dev/null 2>&1 </dev/null
check "no terminal and no --yes declines (4)" test $? -eq 4
check "declined load keeps the image" test "$(status_of dvd.img 1)" = "Used (DVD)"
head -c 100000 /dev/urandom >noise.dvm
"$tool" load 3 noise.dvm --disk dvd.img --yes >/dev/null 2>noise.err
check "not a DVM file (1)" test $? -eq 1
check "not a DVM file message" grep -q "This file can not be used" noise.err
"$tool" export 3 empty.dvm --disk dvd.img --yes >/dev/null 2>empty.err
check "export of an empty partition fails (1)" test $? -eq 1
check "empty partition leaves no file" test ! -e empty.dvm
# A set whose volume 1 is missing: the read error names the first file.
make_dvm split.dvm 0 200
head -c $((4124 + 100 * 2048)) split.dvm >part.dvm
"$tool" load 3 part.dvm --disk dvd.img --yes >/dev/null 2>missing.err
check "missing volume (1)" test $? -eq 1
check "missing volume message names the first file" grep -q "Can't read '$work/part.dvm'" missing.err
check "partition reads empty after the read error" test "$(status_of dvd.img 3)" = ""

# --- Ctrl-C is the Abort button, in a load and in an export ---------------------------
# The largest image a partition takes alone, so that both transfers run long enough to be
# interrupted early; the files are sparse and neither transfer gets far.
"$tool" mkdisk abort.img --kind fixed --dvd-signature --partitions 3 --partition-size 19800000 >/dev/null
make_dvm big.dvm 1 4900000
"$tool" load 1 three.dvm --disk abort.img --yes >/dev/null 2>&1
# A load killed halfway leaves the partition empty and its neighbour as it was.
"$tool" load 2 big.dvm --disk abort.img --yes --verify >/dev/null 2>kill.err </dev/null &
pid=$!; pids+=("$pid")
wait_for_percent kill.err 3 "$pid"
check "killed load was running" test $? -eq 0
kill -9 "$pid"
wait "$pid" 2>/dev/null
check "killed partition reads empty" test "$(status_of abort.img 2)" = ""
check "neighbour intact after the kill" test "$(status_of abort.img 1)" = "Used (DVD)"
"$tool" export 1 one.dvm --disk abort.img --yes >/dev/null 2>&1
check "neighbour exports as loaded" cmp -s three.dvm one.dvm

"$tool" load 2 big.dvm --disk abort.img --yes >/dev/null 2>int.err </dev/null &
pid=$!; pids+=("$pid")
wait_for_percent int.err 2 "$pid"
check "interrupted load was running" test $? -eq 0
kill -INT "$pid"
wait "$pid"
check "Ctrl-C aborts a load (3)" test $? -eq 3
check "abort message" grep -q "Process has been aborted !" int.err
check "aborted partition reads empty" test "$(status_of abort.img 2)" = ""
check "neighbour untouched" test "$(status_of abort.img 1)" = "Used (DVD)"

# An image the copier itself could have written, straight into the disk image.
python3 - abort.img $((2048 + 19800000)) 4900000 <<'PY'
import struct, sys
path, lba, blocks = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
h = bytearray(2048)
h[0:12] = b"MORVACOPIER\0"; h[16:19] = b"DVD"
struct.pack_into(">I", h, 19, blocks)
h[23] = h[24] = 1; h[27] = h[128] = h[229] = 1
struct.pack_into(">I", h, 330, 0); struct.pack_into(">I", h, 734, blocks - 1)
with open(path, "r+b") as f:
    f.seek(lba * 512); f.write(h)
PY
check "big image in place" test "$(status_of abort.img 2)" = "Used (DVD DL)"
"$tool" export 2 out.dvm --disk abort.img --yes >/dev/null 2>exp.err </dev/null &
pid=$!; pids+=("$pid")
wait_for_percent exp.err 2 "$pid"
check "interrupted export was running" test $? -eq 0
kill -INT "$pid"
wait "$pid"
check "Ctrl-C aborts an export (3)" test $? -eq 3
check "aborted export leaves no file" test ! -e out.dvm
check "aborted export leaves no volume" test ! -e out.dvm.001

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
