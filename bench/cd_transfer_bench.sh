#!/usr/bin/env bash
# A 2 GiB .RUR image loaded into an emulated copier disk by imgmgr (with and without
# --verify) and exported from it, against dd bs=64k moving the same bytes between the same
# files, measured in the same run. Prints the median of each and the ratios imgmgr / dd.
#
#   bench/cd_transfer_bench.sh [IMGMGR] [RUNS] [WORKDIR]
#
# IMGMGR defaults to build/release/src/cli/imgmgr, RUNS to 5, WORKDIR to a fresh directory
# under ${TMPDIR:-/tmp}. About 6.5 GiB of free space are needed; the files stay in the page
# cache between runs, so both sides are measured warm.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_start cd "$@"

sectors=1048576                 # CD sectors of 2048 bytes: 2 GiB in one data track
part=4200000                    # a partition that holds it with header and title
first=2048                      # partition 1 starts behind the reserved sectors
header=2456
data_bytes=$(( sectors * 2048 ))
data_offset=$(( (first + 4) * 512 ))

disk="$work/disk.img"
rur="$work/image.rur"
out="$work/out.rur"
"$imgmgr" mkdisk "$disk" --kind fixed --partitions 3 --partition-size "$part" >/dev/null

rur_header "$rur" "$sectors"
noise "$data_bytes" 0 >>"$rur"
[ "$(stat -c %s "$rur")" -eq $(( header + data_bytes )) ] || { echo "could not make the image" >&2; exit 1; }

dd_load() {
  dd if="$rur" of="$disk" bs=64k iflag=skip_bytes oflag=seek_bytes skip="$header" seek="$data_offset" \
    conv=notrunc status=none
}
dd_export() {
  dd if="$rur" of="$out" bs="$header" count=1 status=none
  dd if="$disk" of="$out" bs=64k iflag=skip_bytes,count_bytes oflag=append conv=notrunc skip="$data_offset" \
    count="$data_bytes" status=none
}

declare -a t_load t_verify t_dd_load t_export t_dd_export
for run in $(seq 1 "$runs"); do
  sync
  s=$(now); "$imgmgr" load 1 "$rur" --disk "$disk" --yes >/dev/null 2>&1; e=$(now)
  t_load+=("$(elapsed "$s" "$e")")
  sync
  s=$(now); "$imgmgr" load 1 "$rur" --disk "$disk" --yes --verify >/dev/null 2>&1; e=$(now)
  t_verify+=("$(elapsed "$s" "$e")")
  sync
  s=$(now); dd_load; e=$(now)
  t_dd_load+=("$(elapsed "$s" "$e")")

  rm -f "$out"
  sync
  s=$(now); "$imgmgr" export 1 "$out" --disk "$disk" --yes >/dev/null 2>&1; e=$(now)
  t_export+=("$(elapsed "$s" "$e")")
  if [ "$run" -eq 1 ]; then cmp -s "$rur" "$out" || { echo "the export differs from the loaded file" >&2; exit 1; }; fi
  rm -f "$out"
  sync
  s=$(now); dd_export; e=$(now)
  t_dd_export+=("$(elapsed "$s" "$e")")
  if [ "$run" -eq 1 ]; then cmp -s "$rur" "$out" || { echo "dd's export differs: the comparison is not fair" >&2; exit 1; }; fi
  rm -f "$out"
  echo "run $run: load ${t_load[-1]}s, with --verify ${t_verify[-1]}s (dd ${t_dd_load[-1]}s)," \
       "export ${t_export[-1]}s (dd ${t_dd_export[-1]}s)" >&2
done

python3 - "$(median "${t_load[@]}")" "$(median "${t_verify[@]}")" "$(median "${t_dd_load[@]}")" \
  "$(median "${t_export[@]}")" "$(median "${t_dd_export[@]}")" "$runs" <<'PY'
import sys
ml, mv, mdl, me, mde, runs = map(float, sys.argv[1:])
gib = 2.0
print(f"2 GiB .RUR image, median of {int(runs)} runs (warm page cache, emulated disk on an image file)")
print(f"  load          imgmgr {ml:7.3f} s ({gib / ml:5.2f} GiB/s)   dd bs=64k {mdl:7.3f} s   ratio {ml / mdl:5.2f}x")
print(f"  load --verify imgmgr {mv:7.3f} s ({gib / mv:5.2f} GiB/s)   dd bs=64k {mdl:7.3f} s   ratio {mv / mdl:5.2f}x")
print(f"  export        imgmgr {me:7.3f} s ({gib / me:5.2f} GiB/s)   dd bs=64k {mde:7.3f} s   ratio {me / mde:5.2f}x")
PY
