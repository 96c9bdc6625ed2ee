# Shared by the benchmarks, sourced after `set -euo pipefail`. Gives bench_start, the timing
# and median helpers, noise (data no one can compress or skip) and rur_header.

# bench_start NAME [IMGMGR] [RUNS] [WORKDIR]: sets imgmgr (default build/release/src/cli/imgmgr),
# runs (default 5) and work (default a fresh folder under ${TMPDIR:-/tmp}), which is removed
# at exit unless KEEP is set.
bench_start() {
  imgmgr=${2:-build/release/src/cli/imgmgr}
  runs=${3:-5}
  work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/$1-bench.XXXXXX")}
  [ -x "$imgmgr" ] || { echo "no imgmgr at $imgmgr (build first, or pass its path)" >&2; exit 2; }
  mkdir -p "$work"
  trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
}

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# noise BYTES IV: AES-CTR of zeros under a fixed key; openssl ends on SIGPIPE once head has enough.
noise() {
  { openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv "$2" -nosalt -in /dev/zero 2>/dev/null || true; } |
    head -c "$1"
}

# rur_header FILE SECTORS: the header of a .RUR image of one Mode 1 data track of SECTORS
# 2048-byte sectors.
rur_header() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
h = bytearray(2456)
h[0:16] = b"RUR Image V1.00 "
struct.pack_into("<iiii", h, 16, 0, 1, 1, 0)
struct.pack_into("<i", h, 32, 1); struct.pack_into("<i", h, 436, 1)
struct.pack_into("<i", h, 840, 1)
struct.pack_into("<i", h, 1244, n + 150)
struct.pack_into("<i", h, 1648, 0); struct.pack_into("<i", h, 2052, n - 1)
open(path, "wb").write(h)
PY
}
