#!/usr/bin/env bash
# imgmgr against what real hardware does, on the kernel's own SCSI stack in a throw-away VM.
# Two scenarios, one boot each:
#   disks   QEMU disks: a copier disk alone at LUN 1 of its target (listed and used); one
#           with 4096-byte logical blocks (refused, never written); a 3 TiB sparse one
#           (listed with the 2 TiB that 32-bit LBAs reach, and used); an ISO image on a
#           disk of its own (loaded from the block device, whole); and a work disk on which
#           a second imgmgr through the sg node is refused while a load holds the disk
#           through its sd node (both images intact afterwards), a load through the sg node
#           is stopped with Ctrl-C (exit 3, partition empty), then a load is cut off by
#           pulling the disk out from under it (a failure within seconds; the partition
#           reads empty on the host afterwards).
#   faults  the kernel's scsi_debug target carrying a copier disk: an export over sectors
#           that answer MEDIUM ERROR, and one with a short read injected, both fail with
#           the reason shown and leave no file.
# Usage: real_disk_vm_test.sh disks|faults PATH/TO/imgmgr [PATH/TO/scsi-vm-run]
set -euo pipefail
scenario=$1
tool=$(realpath "$2")
vm_run=${3:-$(cd "$(dirname "$0")" && pwd)/scsi-vm-run}
source "$(dirname "$0")/vm_harness.sh"
export VM_TIMEOUT=400

status_of() {  # status_of DISK PARTITION: the used status of that row, as the host reads it
    "$tool" list --disk "$1" --json |
        python3 -c "import json,sys; print([r['status'] for r in json.load(sys.stdin)['rows'] if r['partition']==$2][0])"
}
start_of() {  # start_of DISK PARTITION: the first LBA of that row
    "$tool" list --disk "$1" --json |
        python3 -c "import json,sys; print([r['start'] for r in json.load(sys.stdin)['rows'] if r['partition']==$2][0])"
}
# A .RUR file of one session with one data track of DATA_SECTORS random CD sectors.
make_rur() {  # make_rur FILE DATA_SECTORS
    python3 - "$@" <<'PY'
import random, struct, sys
path, n = sys.argv[1], int(sys.argv[2])
h = bytearray(2456); h[0:16] = b"RUR Image V1.00 "
struct.pack_into("<iiii", h, 16, 0x20, 1, 1, 0)
struct.pack_into("<i", h, 32, 1); struct.pack_into("<i", h, 436, 1)  # session 1: tracks 1..1
struct.pack_into("<i", h, 840, 1)
struct.pack_into("<i", h, 1648, 0); struct.pack_into("<i", h, 2052, n - 1)
struct.pack_into("<i", h, 1244, n + 150)
rnd = random.Random(n)
with open(path, "wb") as f:
    f.write(h)
    for _ in range(0, n, 512):
        f.write(rnd.randbytes(2048 * min(512, n - _)))
PY
}

case $scenario in
disks)
    small=40000   # partition size of the small disks, in sectors
    "$tool" mkdisk lun1.img --kind fixed --partitions 4 --partition-size $small >/dev/null
    "$tool" mkdisk k4.img --kind fixed --partitions 3 --partition-size $small >/dev/null
    truncate -s $(( ($(stat -c %s k4.img) + 4095) / 4096 * 4096 )) k4.img
    k4_sum=$(sha256sum k4.img | cut -d' ' -f1)
    "$tool" mkdisk big.img --kind fixed --partitions 3 --partition-size $small >/dev/null
    truncate -s 3T big.img
    make_rur small.rur 2000
    "$tool" load 2 small.rur --disk big.img --yes >/dev/null
    "$tool" mkdisk work.img --kind fixed --partitions 5 --partition-size 500000 >/dev/null
    make_rur large.rur 96000   # 188 MiB: long enough to be interrupted under emulation
    make_rur tiny.rur 1000
    # An ISO image that the guest sees as a disk of its own: loaded from the block device.
    python3 - <<'PY'
import random
data = bytearray(random.Random(9).randbytes(1024 * 2048))
data[32768:32774] = b"\x01CD001"
open("block.iso", "wb").write(data)
PY
    "$tool" load 4 small.rur --disk work.img --yes >/dev/null

    cat >guest.sh <<'GUEST'
@PRELUDE@
imgmgr devices >devices.txt 2>devices.err
result $? "devices runs"
grep -q "^0:0:1 " devices.txt
result $? "the copier disk alone at LUN 1 is listed"
! grep -q "^0:1:0 " devices.txt
result $? "the 4096-byte-block disk is not listed"
grep -A4 "^0:2:0 " devices.txt | grep -q "Capacity:\[2048.0GB\]"
result $? "the 3 TiB disk is listed with the 2 TiB 32-bit LBAs reach"
grep -q "^0:3:0 " devices.txt
result $? "the work disk is listed"
grep -q "^0:0:1 " devices.txt && grep -q "^0:2:0 " devices.txt || show devices.txt

imgmgr load 2 small.rur --address 0:0:1 --yes >lun.out 2>&1
result $? "image loaded at LUN 1"
imgmgr title 2 --address 0:0:1 --title LUNONE >>lun.out 2>&1
result $? "title written at LUN 1"
grep -q "Error Code" lun.out && show lun.out

# An ISO on a block device has the size seeking to its end gives (fstat says 0).
imgmgr load 3 "$SCSI_VM_SD4" --format iso --address 0:0:1 --yes >blockiso.out 2>&1
result $? "an ISO read from a block device is loaded"
grep -q "Import file successfully" blockiso.out || show blockiso.out

for command in "list" "title 1 --title X" "load 1 small.rur --yes"; do
    imgmgr $command --address 0:1:0 >k4.out 2>&1
    status=$?
    [ $status -eq 1 ] && grep -q "4096-byte logical blocks" k4.out
    result $? "4096-byte blocks refused with the size named: $command"
done
show k4.out

imgmgr list --address 0:2:0 >big.out 2>&1
result $? "the 3 TiB disk's list"
imgmgr title 2 --address 0:2:0 --title BIGDISK >>big.out 2>&1
result $? "title written on the 3 TiB disk"
grep -q "Error Code" big.out && show big.out

# One writer per disk, whichever node reaches it: while a load holds the work disk through
# its sd node, a second imgmgr through the sg node is refused and writes nothing.
imgmgr load 3 large.rur --device "$SCSI_VM_SD3" --yes >held.out 2>held.err </dev/null &
pid=$!
wait_progress held.err $pid
result $? "the load through the sd node was running"
imgmgr load 4 tiny.rur --device "$SCSI_VM_SG3" --yes >second.out 2>second.err </dev/null
[ $? -eq 1 ]
result $? "a second imgmgr through the sg node is refused (exit 1)"
grep -q "$SCSI_VM_SG3 is in use by another program (PID $pid)" second.err
result $? "the refusal names the program holding the disk"
kill -0 $pid 2>/dev/null
result $? "the first load was still running when the second was refused"
wait $pid
result $? "the load through the sd node completed"
grep -q "Error Code" held.err && show held.err
show second.err

# Ctrl-C while commands run through the sg node: served between two commands.
imgmgr load 1 large.rur --device "$SCSI_VM_SG3" --yes >int.out 2>int.err </dev/null &
pid=$!
wait_progress int.err $pid
result $? "the load through the sg node was running"
kill -INT $pid
wait $pid
[ $? -eq 3 ]
result $? "Ctrl-C on an sg device aborts (exit 3)"
grep -q "Process has been aborted" int.err
result $? "the abort message"
! grep -q "Error Code" int.err
result $? "no made-up sense error on the interrupted command"
grep -q "Error Code" int.err && show int.err

# The disk is pulled out (the host is told by the marker line) while a load runs.
imgmgr load 2 large.rur --address 0:3:0 --yes --verify >unplug.out 2>unplug.err </dev/null &
pid=$!
wait_progress unplug.err $pid
result $? "the load to be cut off was running"
echo "@@UNPLUG-NOW@@"
began=$(date +%s)
wait $pid
status=$?
took=$(( $(date +%s) - began ))
[ $status -eq 1 ]
result $? "the cut-off load fails (exit $status)"
[ $took -le 20 ]
result $? "the cut-off load ends within seconds ($took s)"
grep -Eq "WriteDiskSector|ReadDiskSector|SynchronizeCache" unplug.err && grep -q "(" unplug.err
result $? "the failure says which command failed and why"
tr '\r' '\n' <unplug.err | grep -v "%" | tail -n 12
@END@
GUEST
    python3 - guest.sh "$guest_prelude" "$guest_end" <<'PY'
import sys
p, prelude, end = sys.argv[1:4]
s = open(p).read().replace("@PRELUDE@", prelude).replace("@END@", end)
open(p, "w").write(s)
PY

    # Pulls disk 3 out through QEMU's monitor as soon as the guest says so.
    export SCSI_VM_MONITOR=$work/monitor.sock
    : >guest.log
    (
        for _ in $(seq 1 3000); do
            if grep -q "@@UNPLUG-NOW@@" guest.log 2>/dev/null; then
                python3 - "$SCSI_VM_MONITOR" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(2)
try:
    s.recv(4096)
except OSError:
    pass
s.sendall(b"device_del hd3\n")
time.sleep(0.5)
PY
                exit 0
            fi
            sleep 0.1
        done
    ) &
    background_pids+=($!)
    run_guest -d lun1.img -o lun=1 -d k4.img -o logical_block_size=4096,physical_block_size=4096 \
        -d big.img -d work.img -f small.rur:/root/small.rur -f large.rur:/root/large.rur -f tiny.rur:/root/tiny.rur \
        -r block.iso

    check "the 4096-byte-block disk was never written" test "$(sha256sum k4.img | cut -d' ' -f1)" = "$k4_sum"
    "$tool" title 2 --disk lun1.img --json >lun1.json
    check "the title written at LUN 1 is in the image file" grep -q '"title": *"LUNONE"' lun1.json
    check "the image loaded at LUN 1 is in the image file" test "$(status_of lun1.img 2)" = "Used (CD)"
    "$tool" export 2 back.rur --disk lun1.img --yes >/dev/null 2>&1
    check "the image loaded at LUN 1 exports as it was" cmp -s small.rur back.rur
    check "the ISO read from a block device is on the disk" test "$(status_of lun1.img 3)" = "Used (ISO)"
    "$tool" export 3 back.iso --disk lun1.img --yes >/dev/null 2>&1
    check "the ISO read from a block device exports whole" cmp -s block.iso back.iso
    "$tool" title 2 --disk big.img --json >big.json
    check "the title written on the 3 TiB disk is in the image file" grep -q '"title": *"BIGDISK"' big.json
    check "the interrupted partition reads empty" test "$(status_of work.img 1)" = ""
    "$tool" export 3 held.rur --disk work.img --yes >/dev/null 2>&1
    check "the image loaded while the disk was held is intact" cmp -s large.rur held.rur
    "$tool" export 4 kept.rur --disk work.img --yes >/dev/null 2>&1
    check "the image the refused load aimed at is intact" cmp -s small.rur kept.rur
    check "the cut-off partition reads empty" test "$(status_of work.img 2)" = ""
    ;;
faults)
    "$tool" mkdisk fault.img --kind fixed --partitions 3 --partition-size 40000 >/dev/null
    make_rur small.rur 6000
    "$tool" load 1 small.rur --disk fault.img --yes >/dev/null
    medium_start=$(( $(start_of fault.img 1) + 5000 ))
    size_mb=$(( ($(stat -c %s fault.img) + (1 << 20) - 1) >> 20 ))

    cat >guest.sh <<GUEST
$guest_prelude
load-module scsi_debug dev_size_mb=$((size_mb + 1)) medium_error_start=$medium_start medium_error_count=8
result \$? "scsi_debug loaded"
sd=
for i in 1 2 3 4 5 6 7 8 9 10; do
    for b in /sys/block/sd*; do grep -q scsi_debug \$b/device/model 2>/dev/null && sd=\${b##*/}; done
    [ -n "\$sd" ] && break
    sleep 0.5
done
sg=\$(ls /sys/block/\$sd/device/scsi_generic)
[ -n "\$sg" ]
result \$? "scsi_debug disk found (\$sd, \$sg)"
dd if=/root/fault.img of=/dev/\$sd bs=1M conv=fsync 2>/dev/null
result \$? "copier disk written to scsi_debug"
imgmgr list --device /dev/\$sg >list.out 2>&1
result \$? "the copier disk on scsi_debug is read"

echo 2 >/sys/bus/pseudo/drivers/scsi_debug/opts
imgmgr export 1 /root/medium.rur --device /dev/\$sg --yes >medium.out 2>&1
[ \$? -eq 1 ]
result \$? "an export over MEDIUM ERROR sectors fails"
grep -q "Error Code = 03h / 11h" medium.out
result \$? "the medium error is shown"
! grep -q "successfully" medium.out
result \$? "no success message after the medium error"
[ ! -e /root/medium.rur ]
result \$? "no file is left by the failed export"
show medium.out

echo 0 >/sys/bus/pseudo/drivers/scsi_debug/opts
echo 256 >/sys/bus/pseudo/drivers/scsi_debug/opts   # short transfers
# Every fifth command: the export moves the image in commands as large as the disk takes,
# a handful for this image, so a rarer fault would never come.
echo 5 >/sys/bus/pseudo/drivers/scsi_debug/every_nth
imgmgr export 1 /root/short.rur --device /dev/\$sg --yes >short.out 2>&1
[ \$? -eq 1 ]
result \$? "an export with a short read fails"
grep -q "short transfer" short.out
result \$? "the short transfer is named"
! grep -q "successfully" short.out
result \$? "no success message after the short read"
[ ! -e /root/short.rur ]
result \$? "no file is left by the export cut short"
show short.out
echo 0 >/sys/bus/pseudo/drivers/scsi_debug/every_nth
echo 0 >/sys/bus/pseudo/drivers/scsi_debug/opts
imgmgr export 1 /root/whole.rur --device /dev/\$sg --yes >whole.out 2>&1
result \$? "without faults the same export succeeds"
cmp -s /root/whole.rur /root/small.rur
result \$? "and gives the loaded file back"
$guest_end
GUEST
    SCSI_VM_MODULES=scsi_debug run_guest -f fault.img:/root/fault.img -f small.rur:/root/small.rur
    ;;
*)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
