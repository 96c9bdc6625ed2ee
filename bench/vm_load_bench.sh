#!/usr/bin/env bash
# A .RUR image loaded by imgmgr onto a real SCSI disk (virtio-scsi in a throw-away VM),
# against sg_dd and dd writing the same bytes to the same sectors in the same guest, run
# after run. imgmgr runs twice per round: with the commands the disk's queue allows, and
# with the queue cut to 64 KiB (the command size every path had before). The first round
# also counts imgmgr's system calls (strace -c). Prints the median of each and the ratios.
#
#   bench/vm_load_bench.sh [IMGMGR] [RUNS] [MIB] [WORKDIR]
#
# IMGMGR defaults to build/release/src/cli/imgmgr, RUNS to 5, MIB (the image's data) to
# 256. Without KVM the guest's CPU is emulated: per-command work weighs far more than on
# hardware, so only ratios within one run mean anything.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/bench_common.sh"
bench_start vm "${1:-}" "${2:-}" "${4:-}"
mib=${3:-256}
for tool in sg_dd strace; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }; done

sectors=$(( mib * 512 ))             # CD sectors of 2048 bytes
part=$(( sectors * 4 + 4096 ))       # a partition that holds them with header and title
first=2048
data_lba=$(( first + 4 ))
disk_sectors=$(( first + 3 * part ))
"$imgmgr" mkdisk "$work/disk.img" --kind fixed --partitions 3 --partition-size "$part" >/dev/null
truncate -s $(( disk_sectors * 512 )) "$work/disk.img"

rur_header "$work/header.bin" "$sectors"

cat >"$work/guest.sh" <<GUEST
set -e
sd=\$SCSI_VM_SD0; sg=\$SCSI_VM_SG0
queue=/sys/block/\${sd#/dev/}/queue/max_sectors_kb
full=\$(cat \$queue)
echo "queue max_sectors_kb=\$full max_hw_sectors_kb=\$(cat /sys/block/\${sd#/dev/}/queue/max_hw_sectors_kb)"
# Data no one can compress or skip: the guest's own random bytes.
dd if=/dev/urandom of=/tmp/data bs=1M count=$mib 2>/dev/null
cat /root/header.bin /tmp/data >/tmp/image.rur
now() { cut -d' ' -f1 /proc/uptime; }
timed() { s=\$(now); "\$@" >/dev/null 2>&1 || echo "FAILED: \$*"; e=\$(now); awk -v s=\$s -v e=\$e 'BEGIN{printf "%.2f", e - s}'; }
load() { imgmgr load 1 /tmp/image.rur --address 0:0:0 --yes; }
echo 64 >\$queue
strace -c -o /tmp/strace64.txt imgmgr load 1 /tmp/image.rur --address 0:0:0 --yes >/dev/null 2>&1 || true
echo \$full >\$queue
strace -c -o /tmp/straceful.txt imgmgr load 1 /tmp/image.rur --address 0:0:0 --yes >/dev/null 2>&1 || true
echo "--- strace -c, 64 KiB queue"; head -n 12 /tmp/strace64.txt
echo "--- strace -c, full queue"; head -n 12 /tmp/straceful.txt
for run in \$(seq 1 $runs); do
  sync
  a=\$(timed load)
  echo 64 >\$queue; sync
  b=\$(timed load)
  echo \$full >\$queue; sync
  c=\$(timed sg_dd if=/tmp/data of=\$sg bs=512 bpt=128 seek=$data_lba)
  sync
  d=\$(timed sg_dd if=/tmp/data of=\$sg bs=512 bpt=2048 seek=$data_lba)
  sync
  f=\$(timed /usr/local/bin/dd if=/tmp/data of=\$sd bs=1M oflag=direct,seek_bytes seek=$(( data_lba * 512 )))
  echo "RUN imgmgr=\$a imgmgr64k=\$b sgdd128=\$c sgdd2048=\$d dd1M=\$f"
done
GUEST

SCSI_VM_MEM=${SCSI_VM_MEM:-1280M} "$here/../tests/vm/scsi-vm-run" -t 3000 -d "$work/disk.img" \
  -f "$imgmgr:/usr/local/bin/imgmgr" -f "$(command -v sg_dd)" -f "$(command -v strace)" \
  -f "$(command -v dd):/usr/local/bin/dd" -f "$work/header.bin:/root/header.bin" -f "$work/guest.sh:/root/guest.sh" \
  -- sh /root/guest.sh | tee "$work/out.txt"

python3 - "$work/out.txt" "$mib" <<'PY'
import statistics, sys
rows = [dict(kv.split("=") for kv in line.split()[1:]) for line in open(sys.argv[1]) if line.startswith("RUN ")]
if not rows:
    sys.exit("no runs came back")
med = {k: statistics.median(float(r[k]) for r in rows) for k in rows[0]}
mib = float(sys.argv[2])
print(f"{int(mib)} MiB .RUR load, median of {len(rows)} runs in the VM (virtio-scsi, emulated CPU)")
for k, v in med.items():
    print(f"  {k:10s} {v:7.2f} s ({mib / v:6.1f} MiB/s)")
print(f"  ratio imgmgr / sg_dd bpt=128  {med['imgmgr'] / med['sgdd128']:.2f}x")
print(f"  ratio imgmgr / sg_dd bpt=2048 {med['imgmgr'] / med['sgdd2048']:.2f}x")
print(f"  ratio imgmgr / dd bs=1M direct {med['imgmgr'] / med['dd1M']:.2f}x")
print(f"  ratio imgmgr 64 KiB queue / sg_dd bpt=128 {med['imgmgr64k'] / med['sgdd128']:.2f}x")
PY
