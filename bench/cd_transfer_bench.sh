#!/usr/bin/env bash
# A 2 GiB .RUR image loaded into an emulated copier disk by imgmgr (with and without
# --verify) and exported from it, against dd bs=64k moving the same bytes between the same
# files, measured in the same run. dd flushes what it wrote as imgmgr does (a load ends with
# a cache flush, which fdatasyncs the disk's image file; an export fsyncs its file), so like
# is compared with like. Prints the median of each, the median of the runs' ratios
# imgmgr / dd, and imgmgr's peak resident memory.
#
#   bench/cd_transfer_bench.sh [IMGMGR] [RUNS] [WORKDIR]
#
# IMGMGR defaults to build/release/src/cli/imgmgr, RUNS to 5, WORKDIR to a fresh directory
# under ${TMPDIR:-/tmp}; SECTORS (2048-byte sectors, default 1048576: 2 GiB) sizes the image.
# About 3.25 times the image's size of free space is needed; the files stay in the page cache
# between runs, so both sides are measured warm.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_start cd "$@"

sectors=${SECTORS:-1048576}     # CD sectors of 2048 bytes: 2 GiB in one data track
part=$(( sectors * 4 + 8192 ))  # a partition that holds it with header and title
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
    conv=notrunc,fdatasync status=none
}
dd_export() {
  dd if="$rur" of="$out" bs="$header" count=1 status=none
  dd if="$disk" of="$out" bs=64k iflag=skip_bytes,count_bytes oflag=append conv=notrunc,fsync \
    skip="$data_offset" count="$data_bytes" status=none
}

# imgmgr under /usr/bin/time: its peak resident memory (KiB) goes to rss_NAME.
timed_imgmgr() {  # timed_imgmgr NAME ARGS...
  local name=$1; shift
  /usr/bin/time -f %M -o "$work/rss" "$imgmgr" "$@" --disk "$disk" --yes >/dev/null 2>&1
  eval "rss_$name=\$(( \$(cat \"\$work/rss\") > \${rss_$name:-0} ? \$(cat \"\$work/rss\") : \${rss_$name:-0} ))"
}

# One side of one transfer, timed: appends to t_NAME. Each starts from flushed writes.
step() {
  rm -f "$out"
  sync
  local s e
  s=$(now)
  case $1 in
    load) timed_imgmgr load load 1 "$rur" ;;
    verify) timed_imgmgr verify load 1 "$rur" --verify ;;
    dd_load) dd_load ;;
    export) timed_imgmgr export export 1 "$out" ;;
    dd_export) dd_export ;;
  esac
  e=$(now)
  eval "t_$1+=(\"$(elapsed "$s" "$e")\")"
  if [ "$run" -eq 1 ] && [ "${1#*_}" = export ]; then
    cmp -s "$rur" "$out" || { echo "$1: the file differs from the loaded one" >&2; exit 1; }
  fi
}

declare -a t_load t_verify t_dd_load t_export t_dd_export
# The two sides take turns at going first, so that neither always inherits the other's
# leftovers in the page cache.
for run in $(seq 1 "$runs"); do
  if [ $((run % 2)) -eq 1 ]; then
    step load; step verify; step dd_load; step export; step dd_export
  else
    step dd_load; step verify; step load; step dd_export; step export
  fi
  rm -f "$out"
  echo "run $run: load ${t_load[-1]}s, with --verify ${t_verify[-1]}s (dd ${t_dd_load[-1]}s)," \
       "export ${t_export[-1]}s (dd ${t_dd_export[-1]}s)" >&2
done

python3 - "${t_load[*]}" "${t_verify[*]}" "${t_dd_load[*]}" "${t_export[*]}" "${t_dd_export[*]}" "$sectors" \
  "$rss_load" "$rss_verify" "$rss_export" <<'PY'
import statistics, sys
load, verify, dd_load, exp, dd_exp = ([float(x) for x in a.split()] for a in sys.argv[1:6])
sectors = int(sys.argv[6])
rss = [int(x) for x in sys.argv[7:10]]
gib = sectors * 2048 / 2**30
print(f"{gib:g} GiB .RUR image, median of {len(load)} paired runs (warm page cache, emulated disk on an image file;"
      " dd flushes as imgmgr does)")
for name, mine, dd, kib in (("load", load, dd_load, rss[0]), ("load --verify", verify, dd_load, rss[1]),
                            ("export", exp, dd_exp, rss[2])):
    m, d = statistics.median(mine), statistics.median(dd)
    paired = statistics.median(a / b for a, b in zip(mine, dd))
    print(f"  {name:13} imgmgr {m:7.3f} s ({gib / m:5.2f} GiB/s)   dd bs=64k {d:7.3f} s   "
          f"ratio of medians {m / d:5.2f}x   median of run ratios {paired:5.2f}x   peak RSS {kib / 1024:6.1f} MiB")
PY
