# Shared by the imgmgr end-to-end scripts; sourced with the tool's path as its argument.
# Gives: $tool, a scratch folder $work (removed at exit, with every process left in $pids),
# check NAME CONDITION..., status_of DISK PARTITION, and the passed/failed counters.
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
