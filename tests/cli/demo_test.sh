#!/usr/bin/env bash
# The README's demo disk: prepared by scripts/demo.sh with the tool itself, it lists an ISO,
# a CD and a DVD image with their titles, and each exports back to the file it came from.
# Usage: demo_test.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
root=$(cd "$(dirname "$0")/../.." && pwd)

disk=$(IMGMGR_TOOL=$tool "$root/scripts/demo.sh" "$work/demo")
check "demo disk made" test -f "$disk"
"$tool" list --disk "$disk" --json >"$work/list.json"
check "rows" test "$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(";".join("%s,%s,%s" % (r["kind"], r["status"], r["title"]) for r in d["rows"][:4]))' "$work/list.json")" = \
  "iso,Used (ISO),PROJECT;cd,Used (CD),SAMPLE CD;dvd,Used (DVD),SAMPLE DVD;None,,"
for pair in "0 project.iso" "1 sample.rur" "2 sample.dvm"; do
  set -- $pair
  "$tool" export "$1" "$work/back-$2" --disk "$disk" --yes >/dev/null 2>&1
  check "export $2" cmp -s "$work/demo/$2" "$work/back-$2"
done
# A second run keeps the disk as it is.
before=$(md5sum <"$disk")
IMGMGR_TOOL=$tool "$root/scripts/demo.sh" "$work/demo" >/dev/null
check "second run keeps the disk" test "$(md5sum <"$disk")" = "$before"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
