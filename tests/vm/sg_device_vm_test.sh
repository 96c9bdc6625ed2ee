#!/usr/bin/env bash
# Boots a throw-away VM in which two disk images are real SCSI disks (one of them
# write-protected) and runs sg_probe against them; afterwards checks on the host that the
# guest's writes landed in the image file and that the write-protected image is unchanged.
# Exit 77 (skipped) only when the VM itself cannot run here.
set -euo pipefail
probe=$1
vm_run=${2:-$(cd "$(dirname "$0")" && pwd)/scsi-vm-run}
sectors=16384     # 8 MiB
ro_sectors=2048   # 1 MiB
# A sanitizer build keeps freed buffers in quarantine (the probe frees 32 MiB ones), which
# does not fit the VM tool's default 256 MiB.
export SCSI_VM_MEM=${SCSI_VM_MEM:-1G}

if [ ! -x "$vm_run" ]; then
    echo "SKIP: no SCSI test VM tool at $vm_run"
    exit 77
fi

work=$(mktemp -d /tmp/imgmgr-vm.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$probe" make-image "$work/disk.img" $sectors
"$probe" make-image "$work/protected.img" $ro_sectors

set +e
SCSI_VENDOR=IMGTEST SCSI_PRODUCT=PROBEDISK "$vm_run" -t 240 \
    -d "$work/disk.img" -r "$work/protected.img" \
    -f "$probe:/usr/local/bin/sg_probe" -f /etc/group:/etc/group \
    -- "sg_probe guest $sectors $ro_sectors"
rc=$?
set -e
if [ $rc -eq 125 ]; then
    echo "SKIP: the SCSI test VM could not run (scsi-vm-run exit 125)"
    exit 77
fi
[ $rc -eq 0 ] || { echo "guest checks failed (exit $rc)"; exit 1; }

"$probe" check-image "$work/disk.img" $sectors rw
"$probe" check-image "$work/protected.img" $ro_sectors ro
