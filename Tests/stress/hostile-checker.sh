#!/usr/bin/env bash
# The checker against hostile widgets, with no display of its own (so it
# starts its private Xvfb), each run in a memory control group that bounds
# and measures the whole process tree. Every run must end with a report and
# its exit status, except the command whose child keeps the streams open for
# ever: the checker waits for it, as it must, and Ctrl-C still ends it at
# once with the private display stopped. Nothing of the checker may be left
# running afterwards.
source "$(dirname "$0")/lib.sh"
unset DISPLAY WAYLAND_DISPLAY
widgets=$scratch/widgets
cp -r "$STRESS/widgets" "$widgets"

limit=$((3 * 1024 * 1024 * 1024)) # no run may take more than 3 GB
summary=()

# Nothing started by the checker may outlive it: no Xvfb with its authority
# file, no process left in its control group, no authority file.
nothing_left() {
    local group=$1 label=$2
    # The engine's helper processes see their parent go and end on their own.
    for _ in $(seq 1 50); do
        [ -z "$(pgrep -f -- "$TMPDIR/quorla-xauth" || true)" ] &&
            { [ -z "$group" ] || [ -z "$(cat "$group/cgroup.procs")" ]; } && break
        sleep 0.1
    done
    expect [ -z "$(pgrep -f -- "$TMPDIR/quorla-xauth" || true)" ] "$label: the private Xvfb is still running"
    if [ -n "$group" ]; then
        expect [ -z "$(cat "$group/cgroup.procs")" ] "$label: still running after 5 s: $(cat "$group/cgroup.procs" | xargs -r ps -o pid=,args= -p)"
    fi
    expect [ -z "$(entries "$TMPDIR" | grep quorla-xauth || true)" ] "$label: authority file left"
}

# check_widget <widget> <expected status> <expected last line> [max seconds]
check_widget() {
    local widget=$1 want_status=$2 want_last=${3:-}
    make_cgroup "$widget" $limit
    local group=$CGROUP
    # When the group runs out of memory the kernel must pick the page's
    # process, also while the one it picked is still dying.
    local watcher=
    if [ -n "$group" ]; then
        (while [ -d "$group" ]; do
            for pid in $(cat "$group/cgroup.procs" 2>/dev/null); do
                [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = WebKitWebProces ] &&
                    echo 1000 >"/proc/$pid/oom_score_adj" 2>/dev/null
            done
            sleep 0.02
        done) &
        watcher=$!
    fi
    local started=$(date +%s%N)
    (cd "$widgets" && in_cgroup "$group" "$CHECK" "./$widget" --screenshot "$scratch/$widget.png") \
        >"$scratch/$widget.out" 2>"$scratch/$widget.err"
    local status=$?
    local ms=$((($(date +%s%N) - started) / 1000000))
    [ -n "$watcher" ] && kill $watcher 2>/dev/null && wait $watcher 2>/dev/null
    local kb=$(cgroup_peak_kb "$group")
    # The page that allocates only shows where the group's limit lies.
    [ "$widget" != allocate-until-death ] &&
        record_time "$(awk -v ms=$ms 'BEGIN { printf "%.2f", ms / 1000 }') $kb"
    local last=$(tail -n 1 "$scratch/$widget.out")
    if [ "$want_status" = any ]; then # either verdict, as long as there is one
        expect [ "$status" -eq 0 -a "$last" = "RESULT: PASS ✓" -o "$status" -eq 1 -a "$last" = "RESULT: FAIL ✗" ] \
            "$widget: exit status $status, last line: $last"
    else
        expect [ "$status" -eq "$want_status" ] "$widget: exit status $status: $(tail -n 5 "$scratch/$widget.out") $(cat "$scratch/$widget.err")"
        expect [ "$last" = "$want_last" ] "$widget: last line: $last"
    fi
    nothing_left "$group" "$widget"
    local lines=$(wc -l <"$scratch/$widget.out")
    local telling=$(grep -E '^  (timed out|navigation failed|JS errors)|^command|^screenshot: failed' "$scratch/$widget.out" | sed 's/^ *//' | paste -sd ';' | sed 's/;/; /g')
    summary+=("$widget: exit $status in $((ms / 1000)).$((ms % 1000 / 100)) s, ${kb:+$((kb / 1024)) MB, }$lines report lines ($telling)")
}

check_widget child-holds-pipes 0 "RESULT: PASS ✓"
grep -q '^command (command.sh): exit 0 ✓, stdout 12 bytes, JSON valid ✓$' "$scratch/child-holds-pipes.out" ||
    fail "child-holds-pipes: $(cat "$scratch/child-holds-pipes.out")"
check_widget huge-output 0 "RESULT: PASS ✓"
check_widget stderr-flood 1 "RESULT: FAIL ✗"
check_widget million-messages 1 "RESULT: FAIL ✗"
check_widget huge-messages 1 "RESULT: FAIL ✗"
# The first finished load is probed; later navigations change nothing.
check_widget navigate-loop any
check_widget busy-script 1 "RESULT: FAIL ✗"
if [ -n "$CGROUP_BASE" ]; then
    check_widget allocate-until-death 1 "RESULT: FAIL ✗"
else
    summary+=("allocate-until-death: SKIPPED, no memory control group to bound it")
fi

# A command whose child, in a session of its own, never lets go of the
# streams: the checker reads on for a second after the command itself has
# ended, ends the child it adopted, and reports.
make_cgroup never $limit
group=$CGROUP
export STRESS_CHILD_PID=$scratch/child.pid
rm -f "$STRESS_CHILD_PID"
started=$(date +%s%N)
(cd "$widgets" && in_cgroup "$group" timeout -s KILL 120 "$CHECK" ./command-never-ends) \
    >"$scratch/never.out" 2>&1
status=$?
ms=$((($(date +%s%N) - started) / 1000000))
expect [ $status -eq 0 ] "never: exit status $status: $(cat "$scratch/never.out")"
expect [ "$(tail -n 1 "$scratch/never.out")" = "RESULT: PASS ✓" ] \
    "never: unexpected output: $(cat "$scratch/never.out")"
child=$(cat "$STRESS_CHILD_PID" 2>/dev/null)
expect [ -n "$child" ] "never: the command did not say which child it left"
if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    expect false "never: the child that left the command's session outlived the run"
    kill "$child" 2>/dev/null
fi
nothing_left "$group" "never"
summary+=("command-never-ends: its escaped child holding the streams was ended and the report came in ${ms} ms, $(cgroup_peak_kb "$group" | awk '{ printf "%d MB", $1 / 1024 }')")
unset STRESS_CHILD_PID

# The same hostile widgets in one run, sharing the display and the engine:
# each keeps the verdict it had alone, the run ends in its summary, and the
# machine-readable reports hold whatever the pages sent and still parse.
together=(child-holds-pipes huge-output stderr-flood million-messages huge-messages busy-script)
make_cgroup together $limit
group=$CGROUP
started=$(date +%s%N)
(cd "$widgets" && in_cgroup "$group" "$CHECK" "${together[@]/#/./}" --junit "$scratch/together.xml") \
    >"$scratch/together.out" 2>"$scratch/together.err"
status=$?
ms=$((($(date +%s%N) - started) / 1000000))
expect [ $status -eq 1 ] "together: exit status $status: $(tail -n 3 "$scratch/together.out")"
expect [ "$(tail -n 1 "$scratch/together.out")" = "6 widgets: 2 passed, 4 failed" ] \
    "together: last line: $(tail -n 1 "$scratch/together.out")"
alone=$(for widget in "${together[@]}"; do tail -n 1 "$scratch/$widget.out"; done)
expect [ "$(grep '^RESULT: ' "$scratch/together.out")" = "$alone" ] "together: verdicts differ from the runs alone"
nothing_left "$group" together
(cd "$widgets" && "$CHECK" "${together[@]/#/./}" --json) >"$scratch/together.json" 2>/dev/null
python3 - "$scratch/together.json" "$scratch/together.xml" <<'PY' || fail "together: the machine-readable reports do not parse"
import json, sys, xml.etree.ElementTree as ET
document = json.load(open(sys.argv[1], encoding="utf-8"))
assert document["summary"] == {"widgets": 6, "passed": 2, "failed": 4}, document["summary"]
suite = ET.parse(sys.argv[2]).getroot()
assert len(suite.findall(".//testcase")) == 6 and len(suite.findall(".//failure")) == 4
PY
summary+=("6 hostile widgets in one run: ${ms} ms, $(cgroup_peak_kb "$group" | awk '{ printf "%d MB", $1 / 1024 }'), same verdicts as alone, JSON and JUnit parse")

for line in "${summary[@]}"; do note "$line"; done
note "$(worst) (time of one run; memory of its whole process tree, page cache included; the allocating page left out)"
