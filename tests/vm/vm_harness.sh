# What the imgmgr VM test scripts share; sourced after `set -euo pipefail` with `tool` (the
# imgmgr to test) and `vm_run` (the VM runner) set. Gives a scratch folder as the current
# directory, the check counters, and run_guest, which boots the VM on guest.sh.
# Exit 77 (skipped) only when the VM itself cannot run here.
export SCSI_VM_MEM=${SCSI_VM_MEM:-1G}  # room for image files and a sanitizer build

if [ ! -x "$vm_run" ]; then
    echo "SKIP: no SCSI test VM tool at $vm_run"
    exit 77
fi

work=$(mktemp -d /tmp/imgmgr-vm.XXXXXX)
background_pids=()  # host helpers to stop when the script ends
trap 'for p in "${background_pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
cd "$work"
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
json() {  # json FILE EXPRESSION over the parsed JSON in d
    python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1"
}

# The guest reports each check as "ok - ..." or "not ok - ..." and ends with a count.
guest_prelude='export LANG=C
cd /root
fails=0
result() { if [ "$1" = 0 ]; then echo "ok - $2"; else echo "not ok - $2"; fails=$((fails + 1)); fi; }
show() { echo "--- $1"; cat "$1"; }
wait_progress() {  # wait_progress FILE PID: until the transfer shows its progress line
    i=0
    while [ $i -lt 1200 ]; do
        kill -0 "$2" 2>/dev/null || return 1
        grep -q "%" "$1" 2>/dev/null && return 0
        sleep 0.05
        i=$((i + 1))
    done
    return 1
}'
guest_end='echo "$fails guest checks failed"
[ $fails -eq 0 ]'

run_guest() {  # run_guest VM-RUN-ARGUMENTS...: boots, runs guest.sh, records the outcome
    set +e
    "$vm_run" -t "${VM_TIMEOUT:-240}" "$@" -f "$tool:/usr/local/bin/imgmgr" -f guest.sh:/root/guest.sh \
        -- "sh /root/guest.sh" | tee guest.log
    local rc=${PIPESTATUS[0]}
    set -e
    if [ "$rc" -eq 125 ]; then
        echo "SKIP: the SCSI test VM could not run (scsi-vm-run exit 125)"
        exit 77
    fi
    check "guest checks (exit $rc)" test "$rc" -eq 0
    check "guest ran every check" grep -q "guest checks failed" guest.log
}
