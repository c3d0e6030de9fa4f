# Shared by the stress scripts: the programs under test, a scratch world
# with its own HOME and TMPDIR, checks that end the script, and a record of
# the worst wall time and peak memory of the runs measured.
#
# Each script is run as: script <build-dir>, and sources this file first.
set -uo pipefail

build=$(cd "${1:?usage: $0 <build-dir>}" && pwd)
SEAL=$build/quorla-seal
CHECK=$build/quorla-test
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
STRESS=$ROOT/Tests/stress
name=$(basename "$0" .sh)

scratch=$(mktemp -d "${STRESS_TMP:-/tmp}/quorla-stress-$name-XXXXXX")
export HOME=$scratch/home TMPDIR=$scratch/tmp
mkdir -p "$HOME" "$TMPDIR"
STORE="$HOME/Library/Application Support/Quorla/widgets"

cleanups=()
on_exit() {
    for c in "${cleanups[@]}"; do eval "$c" || true; done
    rm -rf "$scratch"
}
trap on_exit EXIT

note() { echo "stress: $name: $*"; }
fail() {
    echo "stress: $name: FAIL: $*" >&2
    exit 1
}
# expect <condition words...> <message>: fails with the message unless the test holds.
expect() {
    local message=${!#}
    set -- "${@:1:$#-1}"
    "$@" || fail "$message"
}

# The entries of a folder, one a line, hidden ones included.
entries() { ls -A "$1" 2>/dev/null; }
is_empty() { [ -z "$(entries "$1")" ]; }

# A widget folder's content as one line per file: path, type and checksum.
fingerprint() {
    (cd "$1" && find . -mindepth 1 -printf '%p %y %l\n' | sort &&
        find . -type f -print0 | sort -z | xargs -0r sha256sum)
}

# timed <out-file> <err-file> command...: runs the command, records its wall
# time (s) and peak resident memory (kB) in the worst figures; returns its status.
worst_seconds=0
worst_kb=0
timed() {
    local out=$1 err=$2 stats=$scratch/.time.$BASHPID
    shift 2
    /usr/bin/time -q -f '%e %M' -o "$stats" "$@" >"$out" 2>"$err"
    local status=$?
    record_time "$(cat "$stats")"
    rm -f "$stats"
    return $status
}
# record_time "<seconds> <kB>" (several lines allowed)
record_time() {
    local s kb
    while read -r s kb; do
        [ -n "$s" ] || continue
        worst_seconds=$(awk -v a="$worst_seconds" -v b="$s" 'BEGIN { print (b > a) ? b : a }')
        [ "${kb:-0}" -gt "$worst_kb" ] && worst_kb=$kb
    done <<<"$1"
}
worst() { echo "worst ${worst_seconds} s, $((worst_kb / 1024)) MB"; }

# A widget folder of `megabytes` of random data in 1 MB files, beside a manifest.
make_big_widget() {
    local dir=$1 megabytes=$2
    mkdir -p "$dir"
    echo '{"type":"web","title":"Big","frame":{"x":0,"y":0,"width":200,"height":100}}' \
        >"$dir/widget.json"
    echo '<p>big</p>' >"$dir/render.html"
    for i in $(seq 1 "$megabytes"); do
        head -c 1048576 /dev/urandom >"$dir/blob$i"
    done
}

# Memory control groups (cgroup v1 or v2), to bound and to measure a whole
# process tree: the checker, its data command and the engine's processes.
cgroup_base() {
    local v1 v2
    v1=$(awk -F: '$2 == "memory" { print $3 }' /proc/self/cgroup)
    if [ -n "$v1" ] && [ -w "/sys/fs/cgroup/memory$v1" ]; then
        echo "/sys/fs/cgroup/memory$v1"
        return
    fi
    v2=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
    if [ -f /sys/fs/cgroup/cgroup.controllers ] && [ -w "/sys/fs/cgroup$v2" ]; then
        echo "/sys/fs/cgroup$v2"
    fi
}
CGROUP_BASE=$(cgroup_base)

# make_cgroup <name> <limit-bytes>: sets CGROUP to the new group's path, or
# to nothing when groups cannot be made here.
make_cgroup() {
    CGROUP=
    [ -n "$CGROUP_BASE" ] || return 0
    local group=$CGROUP_BASE/quorla-stress-$$-$1
    mkdir "$group" 2>/dev/null || return 0
    # Whatever a failed run left in the group was started by this script.
    cleanups+=("xargs -r kill -9 <'$group/cgroup.procs' 2>/dev/null; sleep 0.5; rmdir '$group' 2>/dev/null")
    if [ -f "$group/memory.limit_in_bytes" ]; then
        echo "$2" >"$group/memory.limit_in_bytes"
    else
        echo "$2" >"$group/memory.max"
    fi
    CGROUP=$group
}
# The peak memory of a group in kB.
cgroup_peak_kb() {
    local file=$1/memory.max_usage_in_bytes
    [ -f "$file" ] || file=$1/memory.peak
    [ -f "$file" ] && echo $(($(cat "$file") / 1024)) || echo 0
}
# in_cgroup <group> command...: runs the command inside the group (or as is
# when the group is empty).
in_cgroup() {
    local group=$1
    shift
    if [ -n "$group" ]; then
        sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$group" "$@"
    else
        "$@"
    fi
}
