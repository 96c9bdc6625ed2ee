#!/usr/bin/env bash
# The udev rule on real SCSI disks, in a throw-away VM: udev, running the rule as it does
# when a disk appears, tags the copier disk's block and sg nodes for the seat's user
# ("uaccess") and leaves a plain disk's alone; looking at the disks changes neither.
# Exit 77 (skipped) only when the VM itself cannot run here.
# Usage: udev_vm_test.sh PATH/TO/imgmgr PATH/TO/70-image-manager.rules [PATH/TO/scsi-vm-run]
set -euo pipefail
tool=$(realpath "$1")
rule=$(realpath "$2")
vm_run=$(realpath "${3:-$(dirname "$0")/scsi-vm-run}")
command -v udevadm >/dev/null || { echo "SKIP: no udevadm to copy into the VM"; exit 77; }
source "$(dirname "$0")/vm_harness.sh"

"$tool" mkdisk copier.img --kind fixed --partitions 3 --partition-size 4096 >/dev/null
truncate -s 8M plain.img
before=$(sha256sum copier.img plain.img)
# The guest has the tool in /usr/local/bin.
sed 's|PROGRAM="[^ ]*imgmgr |PROGRAM="/usr/local/bin/imgmgr |' "$rule" >rule
check "the rule names the probe" grep -q 'PROGRAM="/usr/local/bin/imgmgr probe' rule

set +e
"$vm_run" -d copier.img -d plain.img -f "$tool" -f "$(command -v udevadm)" \
  -f rule:/etc/udev/rules.d/70-image-manager.rules -t 300 -- '
mkdir -p /run/udev
for n in $SCSI_VM_SD0 $SCSI_VM_SG0 $SCSI_VM_SD1 $SCSI_VM_SG1; do
  echo "== $n"
  udevadm test --action=add "$(udevadm info -q path -n "$n")" 2>&1
done' >vm.txt 2>&1
status=$?
set -e
if [ "$status" -eq 125 ]; then
  echo "SKIP: the VM could not run"
  tail -5 vm.txt
  exit 77
fi
check "the VM ran (status $status)" test "$status" -eq 0
node_log() {  # node_log N: the udev log of the N-th node (1..4)
  awk -v n="$1" '/^== /{i++} i==n' vm.txt
}
for i in 1 2; do
  node_log "$i" >node.txt
  check "copier node $i ($(head -1 node.txt)) read the rule" grep -q 'Reading rules file: /etc/udev/rules.d/70-image-manager.rules' node.txt
  check "copier node $i tagged uaccess" grep -Eq '^TAGS=.*:uaccess:' node.txt
  check "copier node $i marked" grep -qx 'IMAGE_MANAGER_COPIER_DISK=1' node.txt
done
for i in 3 4; do
  node_log "$i" >node.txt
  check "plain node $i ($(head -1 node.txt)) was probed" grep -q "Running PROGRAM '/usr/local/bin/imgmgr probe" node.txt
  check "plain node $i not tagged" bash -c "! grep -Eq '^TAGS=.*:uaccess:' node.txt"
  check "plain node $i not marked" bash -c "! grep -q IMAGE_MANAGER_COPIER_DISK node.txt"
done
check "neither disk changed" test "$(sha256sum copier.img plain.img)" = "$before"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || { cat vm.txt | grep -E '^==|image-manager|TAGS|IMAGE_MANAGER' >&2; exit 1; }
