#!/usr/bin/env bash
# End-to-end checks of `imgmgr backup` and `imgmgr restore` on disk image files: the backup
# opens as a disk of its own, restores onto a blank disk, keeps free space as holes, and
# refuses what it must.
# Usage: backup_tests.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
cd "$work"
export IMGMGR_LOCK_DIR=$work

"$tool" mkdisk d.img --kind auto --partitions 8 --partition-size 40000 >/dev/null
random_iso a.iso 3072 1  # 6 MiB
random_iso b.iso 1536 2  # 3 MiB
"$tool" load 1 a.iso --disk d.img --yes >/dev/null 2>&1
"$tool" load 4 b.iso --disk d.img --yes >/dev/null 2>&1
"$tool" title 4 --title ORDER-77 --disk d.img >/dev/null

# --- backup ----------------------------------------------------------------------------
"$tool" backup bk.img --disk d.img --json >backup.json 2>backup.err
check "backup succeeds" test $? -eq 0
check "backup copies what it planned" test "$(json backup.json "d['copied_sectors'] == d['planned_sectors'] > 0")" = True
check "backup has a map" grep -q '^0 ' bk.img.map
check "backup is as large as the disk" test "$(stat -c %s bk.img)" = "$(stat -c %s d.img)"
used=$(( $(stat -c %b bk.img) * $(stat -c %B bk.img) ))
check "free space stays holes ($used bytes used)" test "$used" -lt $((12 * 1024 * 1024))
"$tool" list --disk d.img --json >list-d.json
"$tool" list --disk bk.img --json >list-bk.json
check "the backup opens as the disk it came from" cmp -s list-d.json list-bk.json
"$tool" export 4 out-bk.iso --disk bk.img --yes >/dev/null 2>&1
check "an image exports from the backup unchanged" cmp -s out-bk.iso b.iso

# A file name need not be UTF-8: the JSON replaces what is not instead of failing.
"$tool" backup "$(printf 'b\351.img')" --disk d.img --json >latin1.json 2>/dev/null
check "a backup into a name that is not UTF-8 reports in JSON" test "$(json latin1.json "d['outcome']")" = success

# A rerun of a complete backup reads nothing.
"$tool" backup bk.img --disk d.img --json >again.json 2>/dev/null
check "a complete backup is not read again" test "$(json again.json "d['resumed'], d['sectors_read']")" = "True 0"
# A title edited since is taken afresh...
"$tool" title 1 --title CHANGED --disk d.img >/dev/null
"$tool" backup bk.img --disk d.img >/dev/null 2>&1
check "an edited title is taken into the backup" test "$("$tool" title 1 --disk bk.img | grep -c CHANGED)" -ge 1
# ... but a backup of a disk whose images changed since is refused, not patched.
cp d.img d2.img
cp bk.img bk2.img; cp bk.img.map bk2.img.map
"$tool" load 2 b.iso --disk d2.img --yes >/dev/null 2>&1
"$tool" backup bk2.img --disk d2.img >/dev/null 2>changed.err
check "a backup of a changed disk is not resumed" test $? -eq 1
check "the refusal says the disk changed" grep -q "has changed since" changed.err

# --- restore ---------------------------------------------------------------------------
truncate -s "$(stat -c %s d.img)" blank.img
"$tool" restore bk.img --disk blank.img </dev/null >/dev/null 2>declined.err
check "restore asks first (no answer: No)" test $? -eq 4
check "a declined restore writes nothing" test "$(stat -c %b blank.img)" -eq 0
"$tool" restore bk.img --disk blank.img --yes --json >restore.json 2>restore.err
check "restore succeeds" test $? -eq 0
check "restore reads back what it wrote" test "$(json restore.json "d['sectors_verified'] == d['sectors_written'] > 0")" = True
"$tool" export 1 out-1.iso --disk blank.img --yes >/dev/null 2>&1
"$tool" export 4 out-4.iso --disk blank.img --yes >/dev/null 2>&1
check "restored images export unchanged" cmp -s out-1.iso a.iso
check "restored second image exports unchanged" cmp -s out-4.iso b.iso
"$tool" list --disk d.img --json >list-d.json
"$tool" list --disk blank.img --json >list-r.json
check "the restored disk lists as the backed-up disk" cmp -s list-d.json list-r.json

truncate -s $(( $(stat -c %s d.img) - 512 )) small.img
"$tool" restore bk.img --disk small.img --yes >/dev/null 2>small.err
check "a smaller disk is refused" test $? -eq 1
check "the refusal says why" grep -q "fewer than" small.err

echo "plain text" >notes.txt
"$tool" backup notes.txt --disk d.img </dev/null >/dev/null 2>/dev/null
check "an unrelated file is not replaced without asking" test $? -eq 4
check "the unrelated file is kept" grep -q "plain text" notes.txt
"$tool" backup d.img --disk d.img --yes >/dev/null 2>self.err
check "the disk itself is refused as the backup" test $? -eq 1

echo "backup_tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
