#!/usr/bin/env bash
# End-to-end checks of `imgmgr load` and `imgmgr export` on disk image files: round trips,
# exit statuses, Ctrl-C as the Abort button, and a load killed with SIGKILL halfway.
# Usage: transfer_tests.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
cd "$work"
# A .RUR file with an audio, a data and a CD-XA track in two sessions; the data track has
# `data_sectors` CD sectors, written as a hole when `sparse` is 1.
make_rur() {  # make_rur FILE DATA_SECTORS SPARSE SEED
  python3 - "$@" <<'PY'
import os, random, struct, sys
path, data_sectors, sparse, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", int(sys.argv[4])
tracks = [(0, 37), (1, data_sectors), (2, 29)]
h = bytearray(2456); h[0:16] = b"RUR Image V1.00 "
struct.pack_into("<iiii", h, 16, 0x20, 2, 3, 0)
struct.pack_into("<ii", h, 32, 1, 2); struct.pack_into("<ii", h, 436, 1, 3)
lba = 0
for t, (mode, n) in enumerate(tracks):
    struct.pack_into("<i", h, 840 + 4 * t, mode)
    struct.pack_into("<i", h, 1648 + 4 * t, lba); struct.pack_into("<i", h, 2052 + 4 * t, lba + n - 1)
    lba += n
struct.pack_into("<ii", h, 1244, lba + 150, lba + 150)
rnd = random.Random(seed)
with open(path, "wb") as f:
    f.write(h)
    for mode, n in tracks:
        size = n * (2352, 2048, 2336)[mode]
        if sparse and mode == 1:
            f.write(rnd.randbytes(4096)); f.seek(size - 8192, os.SEEK_CUR); f.write(rnd.randbytes(4096))
        else:
            f.write(rnd.randbytes(size))
PY
}
# Hash of the disk image without the sectors first..last.
hash_outside() {  # hash_outside DISK FIRST LAST
  python3 - "$@" <<'PY'
import hashlib, sys
disk, first, last = sys.argv[1], int(sys.argv[2]) * 512, (int(sys.argv[3]) + 1) * 512
h = hashlib.sha256()
with open(disk, "rb") as f:
    for begin, end in ((0, first), (last, None)):
        f.seek(begin)
        left = None if end is None else end - begin
        while left is None or left > 0:
            chunk = f.read(1 << 22 if left is None else min(1 << 22, left))
            if not chunk:
                break
            h.update(chunk)
            if left is not None:
                left -= len(chunk)
print(h.hexdigest())
PY
}
wait_for_percent() {  # wait_for_percent ERRFILE PERCENT PID: until the progress line reaches PERCENT
  for _ in $(seq 1 600); do
    kill -0 "$3" 2>/dev/null || return 1
    local p
    p=$(tr '\r' '\n' <"$1" | grep -o '[0-9.]*%' | tail -1 | tr -d '%')
    if [ -n "$p" ] && python3 -c "import sys; sys.exit(0 if float('$p') >= $2 else 1)"; then return 0; fi
    sleep 0.05
  done
  return 1
}

# --- round trips on every disk kind, format from the extension ----------------------
make_rur small.rur 45 0 1
mkdir -p tree/sub && head -c 300000 /dev/urandom >tree/a.bin && head -c 77777 /dev/urandom >tree/sub/b.bin
genisoimage -quiet -J -R -o plain.iso tree 2>/dev/null
check "genisoimage made an image" test -s plain.iso
for kind in fixed fixed-cd auto simplefs; do
  "$tool" mkdisk "$kind.img" --kind "$kind" --partitions 4 >/dev/null
  first=1; [ "$kind" = auto ] && first=0
  "$tool" load $first small.rur --disk "$kind.img" --yes --verify >load.out 2>load.err
  check "$kind: load rur" test $? -eq 0
  check "$kind: success message on stdout" grep -q "Import file successfully !" load.out
  "$tool" export $first back.rur --disk "$kind.img" --yes >/dev/null 2>&1
  check "$kind: export rur" test $? -eq 0
  check "$kind: rur round trip" cmp -s small.rur back.rur
  "$tool" load $((first + 1)) plain.iso --disk "$kind.img" --yes >/dev/null 2>&1
  check "$kind: load iso" test $? -eq 0
  check "$kind: iso row" test "$(status_of "$kind.img" $((first + 1)))" = "Used (ISO)"
  "$tool" export $((first + 1)) back.img --format iso --disk "$kind.img" --yes >/dev/null 2>&1
  check "$kind: export iso with --format" test $? -eq 0
  check "$kind: iso round trip" cmp -s plain.iso back.img
  rm -f back.rur back.img
done

# --- exit statuses ------------------------------------------------------------------
"$tool" load 2 small.rur --disk fixed.img >/dev/null 2>decline.err </dev/null
check "no terminal and no --yes declines (4)" test $? -eq 4
check "declined load keeps the image" test "$(status_of fixed.img 2)" = "Used (ISO)"
"$tool" export 1 small.rur --disk fixed.img >/dev/null 2>&1 </dev/null
check "replacing a file asks first (4)" test $? -eq 4
check "declined export keeps the file" cmp -s small.rur <(make_rur /dev/stdout 45 0 1)
"$tool" export 2 x.rur --disk fixed.img --yes >/dev/null 2>wrong.err
check "export of the wrong kind fails (1)" test $? -eq 1
check "wrong kind says why" grep -q "holds no CD image" wrong.err
check "wrong kind leaves no file" test ! -e x.rur
"$tool" load 9 small.rur --disk fixed.img --yes >/dev/null 2>&1
check "partition that is no row (1)" test $? -eq 1
"$tool" load 1 small.bin --disk fixed.img --yes >/dev/null 2>&1
check "unknown extension is a usage error (2)" test $? -eq 2
"$tool" load 1 small.rur --format dvd --disk fixed.img --yes >/dev/null 2>&1
check "unknown format is a usage error (2)" test $? -eq 2
head -c 100000 /dev/urandom >noise.rur
"$tool" load 3 noise.rur --disk fixed.img --yes >/dev/null 2>noise.err
check "not a RUR file (1)" test $? -eq 1
check "not a RUR file message" grep -q "This file can not be used" noise.err
check "the reason follows on the next line" sh -c \
  'grep -A1 -F "Please re-select file !" noise.err | tail -n 1 | grep -qxF "not a RUR file: header does not begin with \"RUR Image\""'

# --- Ctrl-C is the Abort button -------------------------------------------------------
"$tool" mkdisk big.img --kind fixed --partitions 4 --partition-size 3000000 >/dev/null
make_rur big.rur 700000 1 2
"$tool" load 1 small.rur --disk big.img --yes >/dev/null 2>&1
"$tool" load 3 small.rur --disk big.img --yes >/dev/null 2>&1
# SIGTERM (a logout, a shutdown) is served as Ctrl-C is.
for signal in INT TERM; do
  "$tool" load 2 big.rur --disk big.img --yes >/dev/null 2>int.err </dev/null &
  pid=$!; pids+=("$pid")
  wait_for_percent int.err 5 "$pid"
  check "load interrupted by SIG$signal was running" test $? -eq 0
  kill -"$signal" "$pid"
  wait "$pid"
  check "SIG$signal aborts (3)" test $? -eq 3
  check "SIG$signal: abort message" grep -q "Process has been aborted !" int.err
  check "SIG$signal: aborted partition reads empty" test "$(status_of big.img 2)" = ""
done
# A second Ctrl-C before the first is served ends the program at once (130); served in
# between, the abort ends it (3). Either way the partition reads empty.
"$tool" load 2 big.rur --disk big.img --yes >/dev/null 2>int.err </dev/null &
pid=$!; pids+=("$pid")
wait_for_percent int.err 5 "$pid"
check "load interrupted twice was running" test $? -eq 0
kill -INT "$pid"; kill -INT "$pid"
wait "$pid"
status=$?
check "two Ctrl-C end the program (exit $status)" test $status -eq 130 -o $status -eq 3
check "two Ctrl-C: partition reads empty" test "$(status_of big.img 2)" = ""

# --- a load killed halfway ------------------------------------------------------------
before=$(hash_outside big.img 3002048 6002047)
"$tool" load 2 big.rur --disk big.img --yes --verify >/dev/null 2>kill.err </dev/null &
pid=$!; pids+=("$pid")
wait_for_percent kill.err 40 "$pid"
check "killed load was halfway" test $? -eq 0
kill -9 "$pid"
wait "$pid" 2>/dev/null
check "killed partition reads empty" test "$(status_of big.img 2)" = ""
check "other partitions intact" test "$(status_of big.img 1)|$(status_of big.img 3)" = "Used (CD)|Used (CD)"
check "nothing outside the partition changed" test "$(hash_outside big.img 3002048 6002047)" = "$before"
"$tool" export 3 three.rur --disk big.img --yes >/dev/null 2>&1
check "neighbour exports as loaded" cmp -s small.rur three.rur
"$tool" load 2 big.rur --disk big.img --yes >/dev/null 2>&1
check "the partition takes a load again" test "$(status_of big.img 2)" = "Used (CD)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
