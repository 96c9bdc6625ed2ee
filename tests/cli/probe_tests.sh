#!/usr/bin/env bash
# imgmgr probe, which the udev rule runs on every disk that appears: yes for each kind of
# copier disk, no for everything else, and never a handle that could write.
# Usage: probe_tests.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
cd "$work"

# --- a table of disks and the expected answer ---------------------------------------
"$tool" mkdisk fixed.img --kind fixed >/dev/null
"$tool" mkdisk fixed-cd.img --kind fixed-cd >/dev/null
"$tool" mkdisk fixed-dvd.img --kind fixed --dvd-signature --partitions 3 >/dev/null
"$tool" mkdisk auto.img --kind auto >/dev/null
"$tool" mkdisk simplefs.img --kind simplefs >/dev/null
truncate -s 64M blank.img
truncate -s 64M ext4.img
/usr/sbin/mkfs.ext4 -q -F ext4.img
# The right signature with an empty partition table is not a layout the copier made.
python3 -c "
import struct
b = bytearray(65536); b[0:12] = b'MORVACOPIER\0'; struct.pack_into('>HI', b, 25, 0, 2097152)
open('no-partitions.img', 'wb').write(b)"
head -c 300 fixed.img >short.img
mkdir folder.img

for row in fixed.img:0 fixed-cd.img:0 fixed-dvd.img:0 auto.img:0 simplefs.img:0 \
           blank.img:1 ext4.img:1 no-partitions.img:1 short.img:1 folder.img:1 missing.img:1 /dev/null:1; do
  node=${row%:*} want=${row##*:}
  "$tool" probe "$node" >out.txt 2>err.txt
  got=$?
  check "probe $node exits $want (got $got)" test "$got" -eq "$want"
  if [ "$want" -eq 0 ]; then
    check "probe $node says so" grep -qx "$node: copier disk" out.txt
  else
    check "probe $node says so" grep -qx "$node: not a copier disk" out.txt
  fi
done
"$tool" probe missing.img >/dev/null 2>err.txt
check "a missing node is named" grep -q "missing.img" err.txt

"$tool" probe --quiet fixed.img >out.txt 2>&1
check "quiet yes: exit 0" test $? -eq 0
check "quiet yes: no output" test ! -s out.txt
"$tool" probe -q ext4.img >out.txt 2>&1
check "quiet no: exit 1" test $? -eq 1
check "quiet no: no output" test ! -s out.txt
"$tool" probe >/dev/null 2>&1
check "no node is a usage error" test $? -eq 2

# --- read only: the disk is never opened for writing --------------------------------
# udev watches block devices and treats the close of a handle opened for writing as a
# change; a probe that opened one would run itself again after every look.
cat >watch.py <<'PY'
import ctypes, os, select, subprocess, sys
libc = ctypes.CDLL(None, use_errno=True)
IN_MODIFY, IN_CLOSE_WRITE, IN_OPEN = 0x2, 0x8, 0x20
fd = libc.inotify_init1(os.O_NONBLOCK)
libc.inotify_add_watch(fd, sys.argv[2].encode(), IN_MODIFY | IN_CLOSE_WRITE | IN_OPEN)
status = subprocess.run([sys.argv[1], "probe", "-q", sys.argv[2]]).returncode
events = []
while select.select([fd], [], [], 0.2)[0]:
    data = os.read(fd, 4096)
    while data:
        mask = int.from_bytes(data[4:8], "little"); size = int.from_bytes(data[12:16], "little")
        events.append(mask); data = data[16 + size:]
opened = sum(1 for m in events if m & IN_OPEN)
written = sum(1 for m in events if m & (IN_MODIFY | IN_CLOSE_WRITE))
print(status, opened, written)
PY
read -r status opened written < <(python3 watch.py "$tool" auto.img)
check "watched probe answers yes" test "$status" -eq 0
check "watched probe opened the disk" test "$opened" -ge 1
check "no handle opened for writing ($written)" test "$written" -eq 0

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
