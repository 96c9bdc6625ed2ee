#!/usr/bin/env bash
# imgmgr backup of an emulated copier disk with 10 % of its space used by images, against a
# backup made with dd (the whole disk into an image file, flushed at the end as imgmgr
# flushes its own), measured in the same run. Free space holds noise, as an old disk's does,
# so dd has real data to read everywhere. Before each side the disk file is dropped from the
# page cache, so both read it as they would read a real disk. dd merely reading the whole
# disk (to /dev/null) is shown as well. Prints the medians, the share of the disk's sectors
# the backup read and the time ratios.
#
#   bench/backup_bench.sh [IMGMGR] [RUNS] [WORKDIR]
#
# IMGMGR defaults to build/release/src/cli/imgmgr, RUNS to 5, WORKDIR to a fresh directory
# under ${TMPDIR:-/tmp}. About 5 GiB of free space are needed.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_start backup "$@"
export IMGMGR_LOCK_DIR=$work

part=400000     # sectors per partition (about 195 MiB)
count=10        # partitions 0..9 of an AutoPartition disk
first=2048
disk="$work/disk.img"
"$imgmgr" mkdisk "$disk" --kind auto --partitions "$count" --partition-size "$part" >/dev/null
capacity=$(( $(stat -c %s "$disk") / 512 ))

# Noise over every partition: what an old disk's free space holds.
noise $(( (capacity - first) * 512 )) 0f0e0d0c0b0a09080706050403020100 |
  dd of="$disk" bs=1M seek=$(( first * 512 )) oflag=seek_bytes conv=notrunc status=none

# Images filling 10 % of the disk: ISO files of noise in every other partition.
used_target=$(( capacity / 10 ))
images=5
per=$(( used_target / images / 4 * 2048 ))  # bytes per image, whole 2048-byte sectors
for i in $(seq 1 "$images"); do
  iso="$work/image$i.iso"
  noise "$per" "$(printf '%032x' "$i")" >"$iso"
  printf '\001CD001\001' | dd of="$iso" bs=1 seek=32768 conv=notrunc status=none
  "$imgmgr" load $(( 2 * i - 1 )) "$iso" --disk "$disk" --yes >/dev/null 2>&1
  rm -f "$iso"
done

uncache() { sync; dd if="$1" iflag=nocache count=0 status=none; }
dd_times=()
dd_read_times=()
backup_times=()
read_sectors=0
for _ in $(seq 1 "$runs"); do
  rm -f "$work/dd.img"
  uncache "$disk"
  t0=$(now); dd if="$disk" of="$work/dd.img" bs=1M conv=fsync status=none; t1=$(now)
  dd_times+=("$(elapsed "$t0" "$t1")")
  rm -f "$work/dd.img"
  uncache "$disk"
  t0=$(now); dd if="$disk" of=/dev/null bs=1M status=none; t1=$(now)
  dd_read_times+=("$(elapsed "$t0" "$t1")")
  rm -f "$work/backup.img" "$work/backup.img.map"
  uncache "$disk"
  t0=$(now); "$imgmgr" backup "$work/backup.img" --disk "$disk" --json >"$work/backup.json" 2>/dev/null; t1=$(now)
  backup_times+=("$(elapsed "$t0" "$t1")")
  read_sectors=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['sectors_read'])" "$work/backup.json")
done
python3 - "$capacity" "$read_sectors" "$(median "${dd_times[@]}")" "$(median "${dd_read_times[@]}")" \
  "$(median "${backup_times[@]}")" <<'PY'
import sys
capacity, read = int(sys.argv[1]), int(sys.argv[2])
dd, dd_read, backup = (float(v) for v in sys.argv[3:6])
print(f"disk: {capacity} sectors ({capacity * 512 / 2**30:.2f} GiB), 10 % used by images")
print(f"backup read {read} sectors: {100 * read / capacity:.2f} % of the disk (limit 12 %)")
print(f"dd backup of the whole disk: {dd:.3f} s   imgmgr backup: {backup:.3f} s   ratio: {backup / dd:.3f} (limit 0.15)")
print(f"dd reading the whole disk only: {dd_read:.3f} s   ratio: {backup / dd_read:.3f}")
PY
