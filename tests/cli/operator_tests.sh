#!/usr/bin/env bash
# End-to-end checks of what operators script: --json results of list, info, load and export,
# and batch loads from a CSV of jobs.
# Usage: operator_tests.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
cd "$work"
export IMGMGR_LOCK_DIR=$work

"$tool" mkdisk d.img --kind auto --partitions 8 --partition-size 20000 >/dev/null
random_iso a.iso 700 1
random_iso b.iso 300 2
random_iso c.iso 200 3

# --- --json ----------------------------------------------------------------------------
"$tool" load 2 a.iso --disk d.img --yes --json >load.json 2>load.err
check "load --json exits 0" test $? -eq 0
check "load --json: stdout is JSON alone" test "$(json load.json "d['outcome']")" = success
check "load --json reports the loaded image" test "$(json load.json "d['outcome'], d['partition'], d['image']['kind'], d['image']['size_sectors'], d['image']['tracks']")" = "success 2 iso 850 1"
check "load --json carries the closing message" test "$(json load.json "d['message'] != None")" = True
"$tool" list --disk d.img --json >list.json
check "list --json: size in sectors and bytes beside the display text" \
  test "$(json list.json "[(r['size'], r['size_sectors'], r['size_bytes'], r['sessions'], r['tracks']) for r in d['rows'] if r['partition'] == 2][0]")" = "('1.7 MB', 850, 1740800, 1, 1)"
check "list --json: a free row has no figures" \
  test "$(json list.json "[r['size_sectors'] for r in d['rows'] if r['partition'] == 3][0]")" = None
"$tool" info 2 --disk d.img --json >info.json
check "info --json" test "$(json info.json "d['kind'], d['track_table'][0]['end'], 'Track 01' in d['description']")" = "iso 699 True"
"$tool" info 3 --disk d.img --json >/dev/null 2>&1
check "info --json of a free partition fails" test $? -eq 1
"$tool" export 2 out.iso --disk d.img --yes --json >export.json 2>/dev/null
check "export --json" test "$(json export.json "d['command'], d['outcome'], d['file'].endswith('out.iso')")" = "export success True"
check "export --json exports" cmp -s out.iso a.iso

# --- batch -----------------------------------------------------------------------------
mkdir jobs
cp b.iso c.iso jobs/
cat >jobs/order.csv <<'CSV'
partition,file,title,subtitle 1,subtitle 2,comment
4,b.iso,ORDER-1,"Side, A",,first job
next-free,missing.iso,BROKEN,,,
next-free,c.iso,ORDER-3,,,last job
CSV
"$tool" load --batch jobs/order.csv --disk d.img --yes >batch.out 2>batch.err
check "a batch with a failed job exits 1" test $? -eq 1
check "the summary names the failed job" grep -Eq '^2 +3 .*failed +missing.iso' batch.out
check "the summary shows the others loaded" test "$(grep -Ec ' success ' batch.out)" -eq 2
"$tool" list --disk d.img --json >after.json
check "the job before the failure is loaded with its titles" \
  test "$(json after.json "[(r['kind'], r['title'], r['subtitle1'], r['comment']) for r in d['rows'] if r['partition'] == 4][0]")" = "('iso', 'ORDER-1', 'Side, A', 'first job')"
check "the job after the failure went to the next free partition" \
  test "$(json after.json "[(r['kind'], r['title']) for r in d['rows'] if r['partition'] == 0][0]")" = "('iso', 'ORDER-3')"
"$tool" export 4 b-back.iso --disk d.img --yes >/dev/null 2>&1
check "a batch-loaded image exports unchanged" cmp -s b-back.iso b.iso

printf '1,c.iso\n' >jobs/one.csv
"$tool" load --batch jobs/one.csv --disk d.img --yes --json >batch.json 2>/dev/null
check "batch --json" test "$(json batch.json "d['outcome'], d['jobs'][0]['outcome'], d['jobs'][0]['partition']")" = "success success 1"
"$tool" load 1 c.iso --batch jobs/one.csv --disk d.img --yes >/dev/null 2>&1
check "--batch with PARTITION FILE is a usage error" test $? -eq 2

echo "operator_tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
