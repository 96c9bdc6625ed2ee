#!/usr/bin/env bash
# imgmgr on real SCSI disks, in a throw-away VM. Two scenarios, each its own VM:
#   disks      target 0: a copier disk with CD images in partitions 1 and 2; target 1: a disk
#              without a copier layout. In the guest: the device listing, a title write and
#              a delete through --address, the refusals on the plain disk. On the host
#              afterwards: the writes are in the image file and the plain disk is unchanged.
#   short      target 0: a copier disk cut short, so that its table names sectors beyond
#              the capacity: reading the layout shows the device's own sense.
# Usage: cli_vm_test.sh disks|short PATH/TO/imgmgr [PATH/TO/scsi-vm-run]
set -euo pipefail
scenario=$1
tool=$(realpath "$2")
vm_run=${3:-$(cd "$(dirname "$0")" && pwd)/scsi-vm-run}
source "$(dirname "$0")/vm_harness.sh"

# A CD image header (one session, one data track of SIZE image sectors) at START and a
# title sector at TITLE_LBA, as a load leaves them.
put_cd_image() {  # put_cd_image DISK START_LBA TITLE_LBA SIZE TITLE
    python3 - "$@" <<'PY'
import struct, sys
disk, start, title_lba, size, title = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
h = bytearray(2048)
h[0:12] = b"MORVACOPIER\0"; h[12:16] = b"100\0"
h[17] = 1; h[18] = 1; h[20] = 1; h[121] = 1; h[222] = 1
struct.pack_into(">I", h, 323, size); struct.pack_into(">I", h, 727, 0); struct.pack_into(">I", h, 1131, size - 1)
t = bytearray(512); t[0:12] = b"MORVACOPIER\0"; t[12:12 + len(title)] = title.encode()
with open(disk, "r+b") as f:
    f.seek(start * 512); f.write(h)
    f.seek(title_lba * 512); f.write(t)
PY
}

# Fixed layout, 3 table entries of 1433600 sectors: partition 1 at 2048, partition 2 at 1435648.
p1=2048
p2=$((2048 + 1433600))
size=1433600

case $scenario in
disks)
    "$tool" mkdisk copier.img --kind fixed --partitions 3 >/dev/null
    put_cd_image copier.img $p1 $((p1 + size - 1)) 1024 ONE
    put_cd_image copier.img $p2 $((p2 + size - 1)) 2048 TWO
    python3 -c "import sys; open(sys.argv[1],'wb').write(b'NOT A COPIER DISK, NEVER WRITE HERE. ' * 226719)" plain.img
    truncate -s 8M plain.img
    plain_sum=$(sha256sum plain.img | cut -d' ' -f1)

    # The main window's description of the copier disk, and nothing for the plain one. The
    # revision has all four characters: QEMU pads a shorter one with NULs, where the text ends.
    printf '0:0:0  Hard Disk (virtio_scsi)\n[0,0,0] Host:0  ID:0  Lun:0\nIMGTEST  COPIER           1.00\nCapacity:[1.4GB]\n\n' \
        >expected-devices.txt

    cat >guest.sh <<GUEST
$guest_prelude
imgmgr devices >devices.txt 2>devices.err
result \$? "devices runs"
cmp -s devices.txt expected-devices.txt
result \$? "devices lists exactly the copier disk, with its description"
cmp -s devices.txt expected-devices.txt || { echo "--- got"; cat devices.txt devices.err; echo "--- expected"; cat expected-devices.txt; }

imgmgr title 1 --address 0:0:0 --title VMTITLE --comment "written in the VM"
result \$? "title write through --address"
imgmgr delete 2 --address 0:0:0 --yes >/dev/null 2>&1
result \$? "delete through --address"
imgmgr list --device "\$SCSI_VM_SG0" >list.txt 2>&1
result \$? "list through --device"
grep -q VMTITLE list.txt
result \$? "the list shows the new title"

for command in "list" "title 1 --title X" "delete 1 --yes"; do
    imgmgr \$command --address 0:1:0 >plain.out 2>&1
    status=\$?
    [ \$status -ne 0 ] && grep -q "carries no copier layout" plain.out
    result \$? "plain disk refused: \$command"
done
$guest_end
GUEST
    run_guest -d copier.img -o vendor=IMGTEST,product=COPIER,ver=1.00 \
        -d plain.img -o vendor=IMGTEST,product=PLAIN,ver=1.00 \
        -f expected-devices.txt:/root/expected-devices.txt

    "$tool" title 1 --disk copier.img --json >title.json
    check "the title written in the VM is in the image file" \
        test "$(json title.json 'd["title"] + "|" + d["comment"]')" = "VMTITLE|written in the VM"
    "$tool" list --disk copier.img --json >list.json
    check "the delete done in the VM is in the image file" \
        test "$(json list.json '"|".join(str(r["kind"]) for r in d["rows"])')" = "cd|None"
    check "the plain disk was never written" test "$(sha256sum plain.img | cut -d' ' -f1)" = "$plain_sum"
    ;;
short)
    "$tool" mkdisk short.img --kind fixed --partitions 3 >/dev/null
    put_cd_image short.img $p2 $((p2 + size - 1)) 1024 SHORT
    truncate -s $(((p2 + 8) * 512)) short.img  # partition 2's header fits, its title sector does not

    cat >guest.sh <<GUEST
$guest_prelude
imgmgr list --address 0:0:0 >short.out 2>&1
[ "\$(grep -c "Load disk localation is not correct!!" short.out)" = 1 ] && ! grep -q "ReadDiskSector" short.out
result \$? "a table beyond the capacity is reported once by the listing, which reads nothing past it"
imgmgr title 2 --address 0:0:0 >title.out 2>&1
grep -q "ReadDiskSector" title.out && grep -q "Error Code = 05h / 21h / 00h" title.out &&
    grep -q "Logical block address out of range" title.out
result \$? "a read past the capacity shows the device's own sense as the ReadDiskSector message"
grep -q "Logical block address out of range" title.out || { echo "--- imgmgr list, title"; cat short.out title.out; }
$guest_end
GUEST
    run_guest -d short.img
    ;;
*)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
