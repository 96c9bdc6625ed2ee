#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan+UBSan, the project's libraries
# instrumented for coverage too, and runs each target for a bounded time. A crash fails the
# run and leaves its input in build/fuzz/crashes/.
#   scripts/fuzz.sh [target...]       (default: every target below)
#   IMGMGR_FUZZ_SECONDS=N             seconds per target (default: each target's own below)
set -euo pipefail
cd "$(dirname "$0")/.."

# Target and its default seconds: about four minutes in all.
declare -A budget=([catalogue_fuzz]=60 [cd_sheet_fuzz]=25 [title_sector_fuzz]=20 [sense_fuzz]=20 [rur_format_fuzz]=25
  [dvm_format_fuzz]=25 [iso_image_fuzz]=25 [transfer_disk_fuzz]=30)
all=(catalogue_fuzz cd_sheet_fuzz title_sector_fuzz sense_fuzz rur_format_fuzz dvm_format_fuzz iso_image_fuzz
  transfer_disk_fuzz)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all[@]}"); fi
# The disk-level target's inputs are short records that each change the disk: let them
# grow from the start instead of after libFuzzer's slow length ramp.
declare -A options=([transfer_disk_fuzz]="-len_control=0 -max_len=400")

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMGMGR_SANITIZE=ON \
  -DIMGMGR_BUILD_FUZZERS=ON -DIMGMGR_BUILD_TESTS=OFF -DIMGMGR_BUILD_GUI=OFF -DIMGMGR_BUILD_DOCS=OFF -DIMGMGR_WERROR=ON >/dev/null
cmake --build build/fuzz -j "${IMGMGR_JOBS:-$(nproc)}" --target "${targets[@]}"
mkdir -p build/fuzz/crashes

# Seeds, so that each fuzzer starts from inputs its code recognises.
python3 - build/fuzz/corpus <<'PY'
import struct, sys, os
root = sys.argv[1]
def put(target, name, data):
    os.makedirs(os.path.join(root, target), exist_ok=True)
    open(os.path.join(root, target, name), "wb").write(data)

def layout(sig, count, size, simplefs=False):
    d = bytearray(65536)
    d[0:len(sig)] = sig
    struct.pack_into(">HI", d, 25, count, size)
    if simplefs:
        d[512:526] = b"MORVA SimpleFS"
        for k in range(1, count):
            struct.pack_into(">BII", d, 512 + 16 * k, 0, 2097152, k * 2097152 + 128)
    else:
        struct.pack_into(">BII", d, 512, 0, 2048, 0)
        for n in range(1, count):
            struct.pack_into(">BII", d, 512 + 16 * n, 0, size, 2048 + (n - 1) * size)
        d[4096:8192] = d[0:4096]
    return d
cd = bytearray(512); cd[0:16] = b"MORVACOPIER\0" + b"100\0"; cd[17] = 1; cd[18] = 1; cd[20] = 1; cd[121] = 1
struct.pack_into(">I", cd, 323, 1024)
put("catalogue_fuzz", "fixed", struct.pack(">I", 20000) + layout(b"MORVACOPIER", 5, 4000) + struct.pack(">I", 2048) + cd)
put("catalogue_fuzz", "auto", struct.pack(">I", 20000) + layout(b"AUTOPARTMORVACOPIER", 5, 4000))
put("catalogue_fuzz", "simplefs", struct.pack(">I", 4 * 2097152 + 128) + layout(b"MORVARUDEDEVUR", 4, 2097152, True))

title = bytearray(512); title[0:12] = b"MORVACOPIER\0"; title[12:17] = b"TITLE"; title[256:263] = b"Comment"
put("title_sector_fuzz", "plain", bytes(title) + b"New title\xffSub 1\xffSub 2\xff" + "Commentaire é".encode())
put("title_sector_fuzz", "long", bytes(512) + b"T" * 20 + b"\xff" + b"S" * 20 + b"\xff\xff" + ("日本語" * 20).encode())

def rur(tracks):  # (mode, sectors) per track, one session
    info = bytearray(2456)
    info[0:16] = b"RUR Image V1.00 "
    struct.pack_into("<4i", info, 16, 0, 1, len(tracks), 0)
    struct.pack_into("<i", info, 32, 1)
    struct.pack_into("<i", info, 436, len(tracks))
    start, data = 0, b""
    for t, (mode, sectors) in enumerate(tracks):
        struct.pack_into("<i", info, 840 + 4 * t, mode)
        struct.pack_into("<i", info, 1648 + 4 * t, start)
        struct.pack_into("<i", info, 2052 + 4 * t, start + sectors - 1)
        data += bytes([t + 1]) * (sectors * (2352, 2048, 2336)[mode])
        start += sectors
    struct.pack_into("<i", info, 1648 + 4 * len(tracks), start)
    struct.pack_into("<i", info, 1244, start + 150)
    return bytes(info) + data
put("rur_format_fuzz", "data", rur([(1, 10)]))
put("rur_format_fuzz", "mixed", rur([(1, 4), (0, 3), (2, 2)]))

def dvm(size, tracks):  # (start, end) blocks per track
    info = bytearray(4124)
    info[0:20] = b"RUDEDEVUR IMAGE 1.00"
    struct.pack_into("<Iii", info, 24, size, 100, len(tracks))
    blocks = 0
    for t, (start, end) in enumerate(tracks):
        struct.pack_into("<i", info, 36 + 4 * t, start)
        struct.pack_into("<i", info, 432 + 4 * t, end)
        blocks += end - start + 1
    return bytes(info) + bytes(range(256)) * (8 * blocks)
put("dvm_format_fuzz", "one", dvm(8, [(0, 7)]))
put("dvm_format_fuzz", "two", dvm(12, [(0, 3), (4, 11)]))
put("dvm_format_fuzz", "whole", dvm(5, []))

plain = bytearray(18 * 2048); plain[32768:32774] = b"\x01CD001"
put("iso_image_fuzz", "plain", bytes(plain))
raw = bytearray(18 * 2352); raw[16 * 2352 + 24:16 * 2352 + 30] = b"\x01CD001"
put("iso_image_fuzz", "raw", bytes(raw))
udf = bytearray(18 * 2048); udf[32768:32774] = b"\x00BEA01"
put("iso_image_fuzz", "udf", bytes(udf))

for kind in range(4):
    # A CD header in the first partition, a DVD header in the second.
    put("transfer_disk_fuzz", "kind%d" % kind, bytes([kind, 3, 20, 1, 0, 0, 10, 2, 0, 1, 3]))

put("sense_fuzz", "fixed", bytes([0x70, 0, 3, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0]))
put("sense_fuzz", "descriptor", bytes([0x72, 5, 0x24, 0, 0, 0, 0, 12, 0, 10, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34]))
PY

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  seconds=${IMGMGR_FUZZ_SECONDS:-${budget[$target]:-30}}
  echo "== $target, ${seconds}s" >&2
  mkdir -p "build/fuzz/corpus/$target"
  # shellcheck disable=SC2086 # the options are separate words
  if ! build/fuzz/fuzz/"$target" -max_total_time="$seconds" -max_len=200000 ${options[$target]:-} -timeout=120 \
    -rss_limit_mb=4096 -artifact_prefix=build/fuzz/crashes/"$target"- -print_final_stats=1 "build/fuzz/corpus/$target" \
    2>&1 | tail -n 12; then
    echo "$target found a fault; its input is in build/fuzz/crashes/" >&2
    exit 1
  fi
done
