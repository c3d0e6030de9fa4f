#!/usr/bin/env bash
# Share files that unpack to more than a widget may hold or than the disk
# has free: a 2 GiB bomb whose gzip trailer tells its size, the same with a
# trailer that lies, 2 GiB in 1 MiB files, a bomb across file systems with
# TMPDIR or the store on a small tmpfs, and a flood of 100,000 members, also
# unsealed by a normal user. Each is refused with one error line naming the
# figure and the limit, leaves nothing in TMPDIR or the store, and its time
# and the peak disk use of its TMPDIR are reported.
source "$(dirname "$0")/lib.sh"
SHARE=$STRESS/share-file

if ! mount -t tmpfs -o size=1200m tmpfs "$TMPDIR" 2>"$scratch/mount.err"; then
    note "SKIPPED: cannot mount a tmpfs as TMPDIR ($(cat "$scratch/mount.err")); run as root"
    exit 0
fi
cleanups+=("umount '$TMPDIR'")
chmod 1777 "$TMPDIR"

# archive <name> <lie|honest> <python statements adding members to tar t>
archive() {
    python3 - <<PY | gzip -1 >"$scratch/$1.tar.gz" || fail "cannot build $1"
import io, sys, tarfile
class Zeros(io.RawIOBase):
    def __init__(self, n): self.left = n
    def readable(self): return True
    def readinto(self, b):
        n = min(len(b), self.left); b[:n] = bytes(n); self.left -= n; return n
def add(t, name, size=0, kind=tarfile.REGTYPE):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.size = kind, 0o755 if kind == tarfile.DIRTYPE else 0o644, size
    t.addfile(info, Zeros(size) if size else None)
t = tarfile.open(fileobj=sys.stdout.buffer, mode="w|", format=tarfile.GNU_FORMAT)
add(t, "w", kind=tarfile.DIRTYPE)
info = tarfile.TarInfo("w/widget.json"); info.size = 14
t.addfile(info, io.BytesIO(b'{"type":"web"}'))
$3
t.close()
PY
    # A trailer that lies: it claims the archive unpacks to 100 bytes.
    [ "$2" = lie ] && printf '\144\0\0\0' | dd of="$scratch/$1.tar.gz" bs=1 \
        seek=$(($(stat -c %s "$scratch/$1.tar.gz") - 4)) conv=notrunc status=none
    "$SHARE" "$scratch/$1.tar.gz" w "$scratch/$1.qwgt" || fail "cannot seal $1"
    rm -f "$scratch/$1.tar.gz"
}

# refused <label> <expected start of the error> <tmpdir> [unseal options...]:
# runs the unseal, sampling the disk use of <tmpdir>'s file system.
refused() {
    local label=$1 message=$2 tmp=$3 store=$scratch/store peak=0 used
    shift 3
    local base
    base=$(df -k --output=used "$tmp" | tail -1)
    (
        while :; do
            df -k --output=used "$tmp" | tail -1
            sleep 0.02
        done
    ) >"$scratch/usage" &
    local sampler=$!
    local started
    started=$(date +%s.%N)
    TMPDIR=$tmp timed "$scratch/out" "$scratch/err" "$@"
    local status=$?
    local seconds
    seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    kill "$sampler" && wait "$sampler" 2>/dev/null
    while read -r used; do
        [ "$used" -gt "$peak" ] && peak=$used
    done <"$scratch/usage"
    expect [ $status -eq 1 ] "$label: exit status $status: $(cat "$scratch/err")"
    expect [ "$(wc -l <"$scratch/err")" -eq 1 ] "$label: not one error line: $(cat "$scratch/err")"
    expect grep -qF "error: Extract failed: $message" "$scratch/err" \
        "$label: unexpected error: $(cat "$scratch/err")"
    expect is_empty "$tmp" "$label: left in TMPDIR: $(entries "$tmp")"
    expect [ -z "$(entries "$store" 2>/dev/null)" ] "$label: left in the store: $(entries "$store")"
    note "$label: refused in $seconds s, TMPDIR peak $(((peak - base) / 1024)) MB: $(cut -c1-140 "$scratch/err")"
}

gib=$((1 << 30))
archive bomb honest 'add(t, "w/zeros", 2 << 30)'
refused "2 GiB bomb" "the widget unpacks to 2.0 GiB, more than the 1 GiB a widget may hold" \
    "$TMPDIR" "$SEAL" unseal "$scratch/bomb.qwgt" --into "$scratch/store"
archive liar lie 'add(t, "w/zeros", 2 << 30)'
refused "2 GiB bomb, lying trailer" "the widget unpacks to 2.0 GiB, more than the 1 GiB" \
    "$TMPDIR" "$SEAL" unseal "$scratch/liar.qwgt" --into "$scratch/store"
archive files lie 'for i in range(2048): add(t, "w/f%d" % i, 1 << 20)'
refused "2 GiB in 1 MiB files, lying trailer" "the widget unpacks to 2.0 GiB, more than the 1 GiB" \
    "$TMPDIR" "$SEAL" unseal "$scratch/files.qwgt" --into "$scratch/store"

# Across file systems: a small TMPDIR, or a small store with a large TMPDIR.
small=$scratch/small
mkdir -p "$small"
mount -t tmpfs -o size=16m tmpfs "$small" || fail "cannot mount a small tmpfs"
cleanups=("umount '$small'" "${cleanups[@]}")
chmod 1777 "$small"
archive forty lie 'for i in range(40): add(t, "w/f%d" % i, 1 << 20)'
mkdir -p "$small/tmp"
refused "40 MiB, TMPDIR on a 16 MB disk" "No space left on $small/tmp: the widget needs 40.0 MiB" \
    "$small/tmp" "$SEAL" unseal "$scratch/forty.qwgt" --into "$scratch/store"
rmdir "$small/tmp"
refused "40 MiB, the store on a 16 MB disk" "No space left on $small/store: the widget needs 40.0 MiB" \
    "$TMPDIR" "$SEAL" unseal "$scratch/forty.qwgt" --into "$small/store"
expect [ -z "$(entries "$small/store" 2>/dev/null)" ] "the small store holds $(entries "$small/store")"

# A flood of members, as root and as a normal user.
archive flood honest 'for i in range(100000): add(t, "w/e%d" % i)'
refused "100,000 members" "the widget holds 100002 entries, more than the 100000 a widget may hold" \
    "$TMPDIR" "$SEAL" unseal "$scratch/flood.qwgt" --into "$scratch/store"
if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$scratch"
    chmod 644 "$scratch/flood.qwgt"
    mkdir -p "$scratch/user"
    chown 65534:65534 "$scratch/user"
    refused "100,000 members, a normal user" "the widget holds 100002 entries" "$TMPDIR" \
        setpriv --reuid=65534 --regid=65534 --clear-groups -- env HOME="$scratch/user" \
        "$SEAL" unseal "$scratch/flood.qwgt" --into "$scratch/user/store"
    expect [ ! -e "$scratch/user/store/w" ] "a normal user's flood was installed"
fi
note "$(worst)"
