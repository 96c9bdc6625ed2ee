#!/usr/bin/env bash
# A 4 GiB .DVM set loaded into and exported from an emulated copier disk by imgmgr, against
# dd bs=64k moving the same bytes between the same files, measured in the same run. dd
# flushes what it wrote as imgmgr does (a load ends with a cache flush, which fdatasyncs the
# disk's image file; an export fsyncs each file of the set). Prints the median of each, the
# ratios imgmgr / dd and imgmgr's peak resident memory.
#
#   bench/dvm_transfer_bench.sh [IMGMGR] [RUNS] [WORKDIR]
#
# IMGMGR defaults to build/release/src/cli/imgmgr, RUNS to 5, WORKDIR to a fresh directory
# under ${TMPDIR:-/tmp}. About 13 GiB of free space are needed; the files stay in the page
# cache between runs, so both sides are measured warm.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_start dvm "$@"

blocks=2097152                  # 4 GiB of 2048-byte blocks, one track
part=8400000                    # a DVD-sized partition that holds it with header and title
first=2048                      # partition 1 starts behind the reserved sectors
header=4124
data_offset=$(( (first + 4) * 512 ))
# The set as the exporter splits it: 32,767 units behind the header, 32,768 in volume 1, the
# last unit in volume 2.
sizes=(2147422236 2147483648 65536)

disk="$work/disk.img"
set_dir="$work/set"
out_dir="$work/out"
mkdir -p "$set_dir" "$out_dir"

"$imgmgr" mkdisk "$disk" --kind fixed --dvd-signature --partitions 3 --partition-size "$part" >/dev/null

# The header: signature, image size, disc type DVD-ROM, one track from 0 to blocks - 1.
python3 - "$set_dir/disc.dvm" "$blocks" <<'PY'
import struct, sys
path, blocks = sys.argv[1], int(sys.argv[2])
h = bytearray(4124)
h[0:20] = b"RUDEDEVUR IMAGE 1.00"
struct.pack_into("<IiiI", h, 24, blocks, 100, 1, 0)
struct.pack_into("<i", h, 432, blocks - 1)
open(path, "wb").write(h)
PY
iv=000102030405060708090a0b0c0d0e0f
noise $(( ${sizes[0]} - header )) "$iv" >>"$set_dir/disc.dvm"
noise "${sizes[1]}" "$iv" >"$set_dir/disc.dvm.001"
noise "${sizes[2]}" "$iv" >"$set_dir/disc.dvm.002"

# dd's load: each file's data into the partition, one after the other.
dd_load() {
  local at=$data_offset skip=$header i name
  for i in 0 1 2; do
    name="$set_dir/disc.dvm"
    if [ "$i" -gt 0 ]; then name="$name.$(printf %03d "$i")"; skip=0; fi
    dd if="$name" of="$disk" bs=64k iflag=skip_bytes oflag=seek_bytes skip="$skip" seek="$at" \
      conv=notrunc,fdatasync status=none
    at=$(( at + ${sizes[$i]} - skip ))
  done
}
# dd's export: the header, then the same bytes from the partition into files of the set's sizes.
dd_export() {
  local at=$data_offset i name bytes
  dd if="$set_dir/disc.dvm" of="$out_dir/disc.dvm" bs="$header" count=1 status=none
  for i in 0 1 2; do
    name="$out_dir/disc.dvm"
    bytes=${sizes[$i]}
    if [ "$i" -eq 0 ]; then bytes=$(( bytes - header )); else name="$name.$(printf %03d "$i")"; fi
    dd if="$disk" of="$name" bs=64k iflag=skip_bytes,count_bytes oflag=append conv=notrunc,fsync skip="$at" \
      count="$bytes" status=none
    at=$(( at + bytes ))
  done
}

# Each step starts from flushed writes; a step that writes the set removes the last one first.
step() {  # step NAME: runs and times one side of one transfer, appending to t_NAME
  rm -f "$out_dir"/disc.dvm*
  sync
  local s e
  s=$(now)
  case $1 in
    load) /usr/bin/time -f %M -o "$work/rss" "$imgmgr" load 1 "$set_dir/disc.dvm" --disk "$disk" --yes >/dev/null 2>&1
      rss_load+=("$(cat "$work/rss")") ;;
    dd_load) dd_load ;;
    export) /usr/bin/time -f %M -o "$work/rss" "$imgmgr" export 1 "$out_dir/disc.dvm" --disk "$disk" --yes >/dev/null 2>&1
      rss_export+=("$(cat "$work/rss")") ;;
    dd_export) dd_export ;;
  esac
  e=$(now)
  eval "t_$1+=(\"$(elapsed "$s" "$e")\")"
  if [ "$run" -eq 0 ] && [ "${1#*_}" = export ]; then
    for v in disc.dvm disc.dvm.001 disc.dvm.002; do
      cmp -s "$set_dir/$v" "$out_dir/$v" || { echo "$1: $v differs from the set loaded" >&2; exit 1; }
    done
  fi
}

declare -a t_load t_dd_load t_export t_dd_export rss_load rss_export
# Round 0 only warms up: the first pass over fresh files pays for allocating their pages.
# The two sides take turns at going first, so that neither always inherits the other's
# leftovers in the page cache.
for run in $(seq 0 "$runs"); do
  if [ $((run % 2)) -eq 0 ]; then
    step load; step dd_load; step export; step dd_export
  else
    step dd_load; step load; step dd_export; step export
  fi
  echo "run $run: load ${t_load[-1]}s (dd ${t_dd_load[-1]}s), export ${t_export[-1]}s (dd ${t_dd_export[-1]}s)" >&2
  if [ "$run" -eq 0 ]; then t_load=(); t_dd_load=(); t_export=(); t_dd_export=(); fi
done
rm -f "$out_dir"/disc.dvm*

python3 - "${t_load[*]}" "${t_dd_load[*]}" "${t_export[*]}" "${t_dd_export[*]}" "${rss_load[*]}" \
  "${rss_export[*]}" <<'PY'
import statistics, sys
load, dd_load, exp, dd_exp = ([float(x) for x in a.split()] for a in sys.argv[1:5])
rss = {"load": max(int(x) for x in sys.argv[5].split()), "export": max(int(x) for x in sys.argv[6].split())}
gib = 4.0
print(f"4 GiB .DVM set, median of {len(load)} runs (warm page cache, emulated disk on an image file)")
for name, mine, dd in (("load", load, dd_load), ("export", exp, dd_exp)):
    m, d = statistics.median(mine), statistics.median(dd)
    paired = statistics.median(a / b for a, b in zip(mine, dd))
    print(f"  {name:6} imgmgr {m:7.3f} s ({gib / m:5.2f} GiB/s)   dd bs=64k {d:7.3f} s   "
          f"ratio of medians {m / d:5.2f}x   median of run ratios {paired:5.2f}x   "
          f"peak RSS {rss[name] / 1024:6.1f} MiB")
PY
