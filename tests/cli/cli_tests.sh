#!/usr/bin/env bash
# End-to-end checks of imgmgr as a user runs it, on disk image files in a scratch folder.
# Usage: cli_tests.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
cd "$work"
# Writes a CD image header (one session, one data track of `size` image sectors) at a
# start LBA and a title sector at a title LBA, as a load leaves them.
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
sectors_zero() {  # sectors_zero DISK LBA COUNT
  python3 -c "import sys; f=open(sys.argv[1],'rb'); f.seek(int(sys.argv[2])*512); sys.exit(0 if f.read(int(sys.argv[3])*512).count(0)==int(sys.argv[3])*512 else 1)" "$@"
}

# --- mkdisk and list on every kind --------------------------------------------------
for row in "fixed|Fixed|CD Partition|False|1-A|8" "fixed-cd|FixedCdSize|CD Partition|False|1-A|8" \
            "auto|AutoPartition|Partition Size:1.0GB|True|0-A0|9" "simplefs|SimpleFs|Simple FS Partition|True|1-A|8"; do
  IFS='|' read -r kind name label dvm first rows <<<"$row"
  check "mkdisk $kind" "$tool" mkdisk "$kind.img" --kind "$kind" >/dev/null
  "$tool" list --disk "$kind.img" --json >"$kind.json"
  check "list $kind exit" test $? -eq 0
  check "list $kind fields" test "$(json "$kind.json" '"|".join(str(x) for x in (d["kind"], d["label"], d["dvm"], d["rows"][0]["index"], len(d["rows"])))')" = "$name|$label|$dvm|$first|$rows"
done
check "label of an auto-partition disk" test "$(json auto.json 'd["label"]')" = "Partition Size:1.0GB"

# autoSpan on a CD-signed fixed disk offers the .DVM commands with its own label
"$tool" mkdisk span.img --kind fixed --auto-span --partitions 4 >/dev/null
"$tool" list --disk span.img --json >span.json
check "autoSpan" test "$(json span.json '"|".join(str(x) for x in (d["autoSpan"], d["dvm"], d["label"]))')" = "True|True|Auto Partition Size:0.6GB"

# more than 224 partitions: the layout is read from the end of entry 0, rows stop at the table's end
"$tool" mkdisk many.img --kind fixed --partitions 300 --partition-size 1000 >/dev/null
"$tool" list --disk many.img --json >many.json
check "more than 224 partitions" test "$(json many.json 'len(d["rows"]), d["rows"][-1]["partition"]')" = "223 223"

# --- rows with images: info, title, delete ---------------------------------------------
# fixed.img: partition 1 starts at 2048 and holds 1433600 sectors
put_cd_image fixed.img 2048 $((2048 + 1433600 - 1)) 1024 DEMO
"$tool" list --json --disk fixed.img >used.json
check "used row" test "$(json used.json '"|".join((d["rows"][0]["status"], d["rows"][0]["size"], d["rows"][0]["title"], str(d["rows"][0]["kind"])))')" = "Used (CD)|2.0 MB|DEMO|cd"
"$tool" info 1 --disk fixed.img >info.txt
check "info" grep -q "Track 01 : Start = 000000  Length = 001024  (Data)" info.txt

"$tool" title 1 --disk fixed.img --title "A LONGER TITLE THAN FITS" --comment "made by the tests" 2>/dev/null
check "title write exit" test $? -eq 0
"$tool" title 1 --disk fixed.img --json >title.json
check "title read back (cut to 13)" test "$(json title.json 'd["title"] + "|" + d["comment"] + "|" + d["subtitle1"]')" = "A LONGER TITL|made by the tests|"
"$tool" title 1 --disk fixed.img --subtitle1 "caf$(printf '\xc3\xa9')" 2>/dev/null
check "non-ASCII title refused" test $? -eq 2

"$tool" delete 1 --disk fixed.img </dev/null >/dev/null 2>&1
check "delete without a terminal declines" test $? -eq 4
check "declined delete wrote nothing" test "$("$tool" list --disk fixed.img --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["rows"][0]["status"])')" = "Used (CD)"
"$tool" delete 1 --disk fixed.img --yes >/dev/null 2>&1
check "delete --yes" test $? -eq 0
check "header erased" sectors_zero fixed.img 2048 4
check "title sector erased" sectors_zero fixed.img $((2048 + 1433600 - 1)) 1
check "row empty after delete" test "$("$tool" list --disk fixed.img --json | python3 -c 'import json,sys; r=json.load(sys.stdin)["rows"][0]; print(r["status"] + "|" + str(r["kind"]))')" = "|None"

# AutoPartition: delete frees the run through any of its partitions
put_cd_image auto.img 2048 $((2048 + 2097152 - 1)) 1024 RUN
"$tool" delete 0 --disk auto.img --yes >/dev/null 2>&1
check "delete on auto-partition (RunCount 0 leaves Delete off)" test $? -eq 1

# --- options anywhere after the command name: one value per --disk ----------------------
"$tool" mkdisk order.img --kind fixed >/dev/null
put_cd_image order.img 2048 $((2048 + 1433600 - 1)) 1024 ORDER
for order in "title --disk order.img 1 --title ORDER-A" "title 1 --disk order.img --title ORDER-B" \
             "title 1 --title ORDER-C --disk order.img" "title --title ORDER-D --disk order.img 1"; do
  # shellcheck disable=SC2086
  "$tool" $order >/dev/null 2>order.err
  check "options in the order: $order" test $? -eq 0
  title=$(grep -o 'ORDER-[A-Z]' <<<"$order")
  check "title set in the order: $order" test "$("$tool" title 1 --disk order.img | head -1)" = "TITLE: $title"
done
"$tool" info --disk order.img 2 >/dev/null 2>order.err
check "info with --disk before the partition reads that partition" grep -q "partition 2 holds no image" order.err

# --- errors -----------------------------------------------------------------------------
"$tool" info 99 --disk fixed.img >/dev/null 2>&1
check "partition that is no row" test $? -eq 1
"$tool" list --disk missing.img >/dev/null 2>&1
check "missing disk file" test $? -eq 1
"$tool" list >/dev/null 2>&1
check "no disk chosen" test $? -eq 1
"$tool" frobnicate >/dev/null 2>&1
check "unknown command" test $? -eq 2
"$tool" mkdisk x.img --kind nonsense >/dev/null 2>&1
check "bad kind" test $? -eq 2
head -c 1048576 /dev/zero >plain.img
"$tool" list --disk plain.img >/dev/null 2>plain.err
check "disk without a copier layout" test $? -eq 1
check "plain disk left untouched" sectors_zero plain.img 0 2048

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
