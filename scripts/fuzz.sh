#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan+UBSan and runs each for a bounded
# time (IMGMGR_FUZZ_SECONDS, default 60). A crash fails the run and leaves its input.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${IMGMGR_FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMGMGR_SANITIZE=ON \
  -DIMGMGR_BUILD_FUZZERS=ON -DIMGMGR_BUILD_TESTS=OFF -DIMGMGR_BUILD_GUI=OFF -DIMGMGR_BUILD_DOCS=OFF -DIMGMGR_WERROR=ON >/dev/null
cmake --build build/fuzz -j "${IMGMGR_JOBS:-$(nproc)}" --target catalogue_fuzz
mkdir -p build/fuzz/corpus build/fuzz/crashes
# Seed: small layouts of each kind, so the fuzzer starts from recognised disks.
python3 - build/fuzz/corpus <<'PY'
import struct, sys, os
out = sys.argv[1]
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
seeds = {
  "fixed": struct.pack(">I", 20000) + layout(b"MORVACOPIER", 5, 4000) + struct.pack(">I", 2048) + cd,
  "auto": struct.pack(">I", 20000) + layout(b"AUTOPARTMORVACOPIER", 5, 4000),
  "simplefs": struct.pack(">I", 4 * 2097152 + 128) + layout(b"MORVARUDEDEVUR", 4, 2097152, True),
}
for name, data in seeds.items():
    open(os.path.join(out, name), "wb").write(data)
PY
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build/fuzz/fuzz/catalogue_fuzz -max_total_time="$seconds" -max_len=200000 -timeout=120 -rss_limit_mb=4096 \
  -artifact_prefix=build/fuzz/crashes/ -print_final_stats=1 build/fuzz/corpus 2>&1 | tail -n 25
