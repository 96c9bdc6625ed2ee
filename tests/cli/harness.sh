# Shared by the imgmgr end-to-end scripts; sourced with the tool's path as its argument.
# Gives: $tool, a scratch folder $work (removed at exit, with every process left in $pids),
# check NAME CONDITION..., status_of DISK PARTITION, json FILE EXPRESSION, random_iso FILE
# SECTORS SEED, and the passed/failed counters.
set -u
tool=$(realpath "$1")
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name" >&2
  fi
}
status_of() {  # status_of DISK PARTITION: the used status of that row
  "$tool" list --disk "$1" --json | python3 -c "import json,sys; print([r['status'] for r in json.load(sys.stdin)['rows'] if r['partition']==$2][0])"
}
json() {  # json FILE EXPRESSION: evaluates a Python expression over the parsed JSON in d
  python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1"
}
random_iso() {  # random_iso FILE SECTORS SEED: an ISO image of SECTORS 2048-byte sectors of random data
  python3 -c "
import random, sys
data = bytearray(random.Random($3).randbytes($2 * 2048))
data[32768:32774] = b'\x01CD001'
open(sys.argv[1], 'wb').write(data)" "$1"
}
