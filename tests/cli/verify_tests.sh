#!/usr/bin/env bash
# End-to-end checks of the checksums loads and exports report and of `imgmgr verify`: the
# digests are those sha256sum gives, the sidecar checks with `sha256sum -c`, a verify exits 0
# when equal and 1 when different (saying where), takes digests and manifests, and stops on
# Ctrl-C like every transfer.
# Usage: verify_tests.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
cd "$work"
make_images() {  # make_images RUR_DATA_SECTORS SPARSE: a.rur, b.iso and c.dvm
  python3 - "$@" <<'PY'
import os, random, struct, sys
data, sparse = int(sys.argv[1]), sys.argv[2] == "1"
rnd = random.Random(7)
h = bytearray(2456); h[0:16] = b"RUR Image V1.00 "
tracks = [(0, 37), (1, data)]
struct.pack_into("<iiii", h, 16, 0x20, 1, 2, 0)
struct.pack_into("<i", h, 32, 1); struct.pack_into("<i", h, 436, 2)  # session 1: tracks 1 to 2
lba = 0
for t, (mode, n) in enumerate(tracks):
    struct.pack_into("<i", h, 840 + 4 * t, mode)
    struct.pack_into("<i", h, 1648 + 4 * t, lba); struct.pack_into("<i", h, 2052 + 4 * t, lba + n - 1)
    lba += n
struct.pack_into("<i", h, 1244, lba + 150)
with open("a.rur", "wb") as f:
    f.write(h); f.write(rnd.randbytes(37 * 2352))
    if sparse:
        f.write(rnd.randbytes(4096)); f.seek(data * 2048 - 8192, os.SEEK_CUR); f.write(rnd.randbytes(4096))
    else:
        f.write(rnd.randbytes(data * 2048))
iso = bytearray(rnd.randbytes(60 * 2048)); iso[16 * 2048:16 * 2048 + 7] = b"\x01CD001\x01"
open("b.iso", "wb").write(iso)
h = bytearray(4124); h[0:20] = b"RUDEDEVUR IMAGE 1.00"
struct.pack_into("<Iii", h, 24, 200, 102, 2)
for i, (s, e) in enumerate([(0, 99), (100, 199)]):
    struct.pack_into("<i", h, 36 + 4 * i, s); struct.pack_into("<i", h, 432 + 4 * i, e)
open("c.dvm", "wb").write(h + rnd.randbytes(200 * 2048))
PY
}
json_field() {  # json_field FILE KEY
  python3 -c "import json,sys; v=json.load(open('$1'))['$2']; print('' if v is None else v)"
}
flip_byte() {  # flip_byte FILE OFFSET
  python3 -c "
f=open('$1','r+b'); f.seek($2); b=f.read(1); f.seek($2); f.write(bytes([b[0]^1])); f.close()"
}

"$tool" mkdisk d.img --kind auto --partitions 6 --partition-size 8000 >/dev/null
make_images 1500 0
mkdir -p out

# --- Loads and exports report the files' digests --------------------------------------
n=1
for f in a.rur b.iso c.dvm; do
  "$tool" load $n "$f" --disk d.img --yes --checksum-file >load.out 2>/dev/null
  check "$f: load succeeds" test $? -eq 0
  check "$f: the load's last line checks with sha256sum" sh -c 'tail -n 1 load.out | sha256sum -c --status'
  check "$f: it names the file" sh -c "tail -n 1 load.out | grep -q ' $work/$f\$'"
  check "$f: the sidecar checks" sh -c "sha256sum -c --status $f.sha256"
  check "$f: the sidecar names the file beside it" test "$(cat "$f.sha256")" = "$(sha256sum "$f")"
  "$tool" export $n "out/$f" --disk d.img --yes --json --checksum-file >export.json 2>/dev/null
  check "$f: export succeeds" test $? -eq 0
  check "$f: --json gives sha256sum's digest" test "$(json_field export.json sha256)" = "$(sha256sum <"$f" | cut -c1-64)"
  check "$f: --json names the checksum file" test "$(json_field export.json checksum_file)" = "$work/out/$f.sha256"
  check "$f: the export's sidecar checks" sh -c "cd out && sha256sum -c --status $f.sha256"
  n=$((n + 1))
done

# --- verify against a file ------------------------------------------------------------
n=1
for f in a.rur b.iso c.dvm; do
  "$tool" verify $n "$f" --disk d.img >verify.out 2>verify.err
  check "$f: equal file (0)" test $? -eq 0
  check "$f: says so" grep -q "equals '$work/$f' byte for byte" verify.out
  cp "$f" "changed-$f"
  n=$((n + 1))
done
# One byte in track 2 (data, after 37 audio sectors) sector 10; ISO sector 20; DVD block 150.
flip_byte changed-a.rur $((2456 + 37 * 2352 + 10 * 2048 + 5))
flip_byte changed-b.iso $((20 * 2048 + 9))
flip_byte changed-c.dvm $((4124 + 150 * 2048))
"$tool" verify 1 changed-a.rur --disk d.img >/dev/null 2>verify.err
check "rur: one byte different (1)" test $? -eq 1
check "rur: says the track and sector" grep -q "first at track 2, sector 47 (sector 10 of the track" verify.err
"$tool" verify 2 changed-b.iso --disk d.img >/dev/null 2>verify.err
check "iso: one byte different (1)" test $? -eq 1
check "iso: says the sector" grep -q "first at track 1, sector 20 " verify.err
"$tool" verify 3 changed-c.dvm --disk d.img --json >verify.json 2>verify.err
check "dvm: one byte different (1)" test $? -eq 1
check "dvm: says the sector" grep -q "first at sector 150 (byte $((4124 + 150 * 2048)) of the file)" verify.err
check "dvm: --json result" test "$(json_field verify.json result)" = different
check "dvm: --json sector" test "$(python3 -c "import json; print(json.load(open('verify.json'))['difference']['sector'])")" = 150
"$tool" verify 1 c.dvm --disk d.img >/dev/null 2>verify.err
check "a file of another kind is refused (1)" test $? -eq 1

# --- verify against digests -----------------------------------------------------------
"$tool" verify 1 --sha256 "$(sha256sum a.rur | cut -c1-64 | tr a-f A-F)" --disk d.img --json >verify.json 2>/dev/null
check "--sha256 equal (0), in either case" test $? -eq 0
check "--sha256: --json result" test "$(json_field verify.json result)" = equal
"$tool" verify 1 --sha256 "$(sha256sum changed-a.rur | cut -c1-64)" --disk d.img >/dev/null 2>verify.err
check "--sha256 different (1)" test $? -eq 1
check "--sha256 different: only 'differs'" grep -qx "Error: The image in partition 1 differs from the SHA-256 given." verify.err
"$tool" verify 2 b.iso.sha256 --disk d.img >/dev/null 2>&1
check "the load's sidecar is a manifest (0)" test $? -eq 0
sha256sum a.rur changed-b.iso c.dvm >SHA256SUMS
"$tool" verify 1 SHA256SUMS --disk d.img >/dev/null 2>&1
check "manifest: the line of the format (0)" test $? -eq 0
"$tool" verify 2 SHA256SUMS --disk d.img >/dev/null 2>&1
check "manifest: a different line (1)" test $? -eq 1
sha256sum a.rur changed-a.rur >TWO
"$tool" verify 1 TWO --disk d.img >/dev/null 2>verify.err
check "manifest: two lines and nothing tells which (1)" test $? -eq 1
check "manifest: says why" grep -q "none of them is the image's" verify.err
"$tool" title 1 --title CHANGED-A --disk d.img --yes >/dev/null 2>&1
"$tool" verify 1 TWO --disk d.img >/dev/null 2>&1
check "manifest: the line named after the title (1: that file differs)" test $? -eq 1

# --- usage -------------------------------------------------------------------------------
"$tool" verify 1 --disk d.img >/dev/null 2>&1
check "nothing to compare with (2)" test $? -eq 2
"$tool" verify 1 a.rur --sha256 "$(sha256sum a.rur | cut -c1-64)" --disk d.img >/dev/null 2>&1
check "a file and a digest (2)" test $? -eq 2
"$tool" verify 1 --sha256 1234 --disk d.img >/dev/null 2>&1
check "a digest that is none (2)" test $? -eq 2
"$tool" verify 5 a.rur --disk d.img >/dev/null 2>&1
check "an empty partition (1)" test $? -eq 1

# --- Ctrl-C -------------------------------------------------------------------------------
"$tool" mkdisk big.img --kind fixed --partitions 2 --partition-size 1100000 >/dev/null
make_images 250000 1
"$tool" load 1 a.rur --disk big.img --yes >/dev/null 2>&1
"$tool" verify 1 a.rur --disk big.img >/dev/null 2>int.err </dev/null &
pid=$!; pids+=("$pid")
for _ in $(seq 1 3000); do
  tr '\r' '\n' <int.err | grep -q '[0-9.]*%' && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.01
done
kill -INT "$pid"
wait "$pid"
check "Ctrl-C aborts a verify (3)" test $? -eq 3
check "Ctrl-C: abort message" grep -q "Process has been aborted !" int.err

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
