#!/usr/bin/env bash
# A 700 MB mixed-mode CD loaded into an emulated copier disk by imgmgr from a cue sheet
# with its BIN file (a raw Mode 1 data track and audio tracks), against loading the same
# tracks from a .RUR, and against dd bs=64k moving the .RUR's bytes, all in the same run.
# Prints the median of each and the ratios cue / RUR and cue / dd.
#
#   bench/cue_load_bench.sh [IMGMGR] [RUNS] [WORKDIR]
#
# IMGMGR defaults to build/release/src/cli/imgmgr, RUNS to 5, WORKDIR to a fresh directory
# under ${TMPDIR:-/tmp}. About 2.5 GiB of free space are needed; the files stay in the page
# cache between runs, so every side is measured warm.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_start cue "$@"

data_sectors=150000             # raw Mode 1: 352.8 MB in the BIN, 307.2 MB on the copier
audio_sectors=(50000 50000 48000)  # 348 MB of audio in three tracks
part=1500000                    # a partition that holds it with header and title
first=2048
header=2456
data_offset=$(( (first + 4) * 512 ))

disk="$work/disk.img"
"$imgmgr" mkdisk "$disk" --kind fixed --partitions 2 --partition-size "$part" >/dev/null

noise $(( data_sectors * 2048 )) 1 >"$work/user.bin"
total_audio=0
for s in "${audio_sectors[@]}"; do total_audio=$(( total_audio + s )); done
noise $(( total_audio * 2352 )) 2 >"$work/audio.bin"

python3 - "$work" "$data_sectors" "${audio_sectors[@]}" <<'PY'
import struct, sys, os
work, n = sys.argv[1], int(sys.argv[2])
audio = [int(a) for a in sys.argv[3:]]
sync = b"\x00" + b"\xff" * 10 + b"\x00"
bcd = lambda v: (v // 10) * 16 + v % 10
with open(f"{work}/user.bin", "rb") as user, open(f"{work}/disc.bin", "wb") as out:
    for lba in range(n):
        f = lba + 150
        out.write(sync + bytes([bcd(f // 4500), bcd(f // 75 % 60), bcd(f % 75), 1]) + user.read(2048) + bytes(288))
    with open(f"{work}/audio.bin", "rb") as a:
        while chunk := a.read(1 << 20):
            out.write(chunk)
msf = lambda fr: f"{fr // 4500:02d}:{fr // 75 % 60:02d}:{fr % 75:02d}"
lines = ['FILE "disc.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00"]
pos = n
for t, count in enumerate(audio, start=2):
    lines += [f"  TRACK {t:02d} AUDIO", f"    INDEX 01 {msf(pos)}"]
    pos += count
open(f"{work}/disc.cue", "w").write("\n".join(lines) + "\n")
# The .RUR of the same disc: one session, the data track and the audio tracks back to back.
h = bytearray(2456)
h[0:16] = b"RUR Image V1.00 "
tracks = [(1, n)] + [(0, a) for a in audio]
struct.pack_into("<iiii", h, 16, 0, 1, len(tracks), 0)
struct.pack_into("<i", h, 32, 1); struct.pack_into("<i", h, 436, len(tracks))
lba = 0
for t, (mode, count) in enumerate(tracks):
    struct.pack_into("<i", h, 840 + 4 * t, mode)
    struct.pack_into("<i", h, 1648 + 4 * t, lba)
    struct.pack_into("<i", h, 2052 + 4 * t, lba + count - 1)
    lba += count
struct.pack_into("<i", h, 1244, lba + 150)
with open(f"{work}/disc.rur", "wb") as out, open(f"{work}/user.bin", "rb") as user, open(f"{work}/audio.bin", "rb") as a:
    out.write(h)
    for src in (user, a):
        while chunk := src.read(1 << 20):
            out.write(chunk)
PY
rm -f "$work/user.bin" "$work/audio.bin"

# Both loads must leave the same image: the .RUR exported after each is the .RUR loaded.
check_export() {
  rm -f "$work/out.rur"
  "$imgmgr" export 1 "$work/out.rur" --disk "$disk" --yes >/dev/null 2>&1
  cmp -s "$work/disc.rur" "$work/out.rur" || { echo "the image loaded from $1 is not the .RUR" >&2; exit 1; }
  rm -f "$work/out.rur"
}

declare -a t_cue t_rur t_dd
for run in $(seq 1 "$runs"); do
  sync
  s=$(now); "$imgmgr" load 1 "$work/disc.cue" --disk "$disk" --yes >/dev/null 2>&1; e=$(now)
  t_cue+=("$(elapsed "$s" "$e")")
  [ "$run" -eq 1 ] && check_export disc.cue
  sync
  s=$(now); "$imgmgr" load 1 "$work/disc.rur" --disk "$disk" --yes >/dev/null 2>&1; e=$(now)
  t_rur+=("$(elapsed "$s" "$e")")
  [ "$run" -eq 1 ] && check_export disc.rur
  sync
  s=$(now)
  dd if="$work/disc.rur" of="$disk" bs=64k iflag=skip_bytes oflag=seek_bytes skip="$header" seek="$data_offset" \
    conv=notrunc status=none
  e=$(now)
  t_dd+=("$(elapsed "$s" "$e")")
  echo "run $run: cue ${t_cue[-1]}s, rur ${t_rur[-1]}s, dd ${t_dd[-1]}s" >&2
done

python3 - "$(median "${t_cue[@]}")" "$(median "${t_rur[@]}")" "$(median "${t_dd[@]}")" "$runs" <<'PY'
import sys
mc, mr, md, runs = map(float, sys.argv[1:])
print(f"700 MB mixed-mode CD, median of {int(runs)} runs (warm page cache, emulated disk on an image file)")
print(f"  load .cue/.bin {mc:7.3f} s   load .rur {mr:7.3f} s   dd bs=64k {md:7.3f} s")
print(f"  ratio cue / rur {mc / mr:5.2f}x   cue / dd {mc / md:5.2f}x   rur / dd {mr / md:5.2f}x")
PY
