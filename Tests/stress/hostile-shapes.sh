#!/usr/bin/env bash
# Share files built by hand in the shapes a stranger can give them: modes
# that lock folders or open files to everyone, nesting thousands of levels
# deep unsealed by a normal user under a limit of 64 open files, a sparse
# member of 50 GB with TMPDIR on another file system, and names as long as
# a folder name allows. Every run installs a whole widget with safe modes or
# fails with one clean error line, and leaves nothing in TMPDIR.
source "$(dirname "$0")/lib.sh"
SHARE=$STRESS/share-file

# A normal user: nobody when run as root, else whoever runs this.
chmod 755 "$scratch"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
user=$scratch/user
mkdir -p "$user/home" "$user/tmp" "$user/store" "$user/archives"
[ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$user"

# build <name> <python statements on a TarFile t>: $user/archives/<name>.qwgt
build() {
    python3 - "$user/archives/$1.tgz" <<PY || fail "cannot build $1"
import io, sys, tarfile
def add(t, name, kind=tarfile.REGTYPE, mode=0o644, data=b"", link=""):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.size, info.linkname = kind, mode, len(data), link
    t.addfile(info, io.BytesIO(data))
t = tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT)
add(t, "w", tarfile.DIRTYPE, 0o755)
add(t, "w/widget.json", data=b'{"type":"web"}')
$2
t.close()
PY
    "$SHARE" "$user/archives/$1.tgz" w "$user/archives/$1.qwgt" || fail "cannot seal $1"
    [ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$user/archives"
}

# unseal_as_user <name> [options...]: as the normal user, at most 64 open files.
unseal_as_user() {
    local name=$1
    shift
    timed "$scratch/out" "$scratch/err" "${as_user[@]}" env HOME="$user/home" TMPDIR="$user/tmp" \
        prlimit --nofile=64:64 -- "$SEAL" unseal "$user/archives/$name.qwgt" \
        --into "$user/store" "$@"
}
left_nothing() {
    expect is_empty "$user/tmp" "$1: left in TMPDIR: $(entries "$user/tmp")"
    expect [ -z "$(entries "$user/store" | grep '^\.')" ] "$1: hidden leftovers in the store"
}

# --- modes: the same safe modes for root and for a normal user -------------
build modes '
add(t, "w/command.sh", mode=0o6777, data=b"#!/bin/sh\necho {}\n")
add(t, "w/locked", tarfile.DIRTYPE, 0o000)
add(t, "w/locked/inner", tarfile.DIRTYPE, 0o000)
add(t, "w/locked/inner/f", mode=0o000, data=b"x")
add(t, "w/open", tarfile.DIRTYPE, 0o777)
add(t, "w/open/g", mode=0o666, data=b"y")'
modes() { (cd "$1" && find . -printf '%m %y %P\n' | sort); }
unseal_as_user modes || fail "modes: $(cat "$scratch/err")"
left_nothing modes
expected='600 f locked/inner/f
644 f widget.json
644 f open/g
700 d locked
700 d locked/inner
755 d 
755 d open
755 f command.sh'
expect [ "$(modes "$user/store/w" | sort)" = "$(sort <<<"$expected")" ] \
    "modes as a normal user: $(modes "$user/store/w")"
if [ "$(id -u)" -eq 0 ]; then
    (umask 022 && "$SEAL" unseal "$user/archives/modes.qwgt" --into "$scratch/root-store" \
        >/dev/null) || fail "modes as root"
    expect [ "$(modes "$scratch/root-store/w")" = "$(modes "$user/store/w")" ] \
        "root and a normal user got different modes"
fi
note "modes: the same safe modes for root and a normal user"

# --- nesting 2000 levels deep (as deep as tar goes), locked folders, 64 open files
deep='
path = "w/n"
add(t, path, tarfile.DIRTYPE, 0o000)
for level in range(2000):
    path += "/d"
    add(t, path, tarfile.DIRTYPE, 0o555 if level % 7 else 0o000)
add(t, path + "/bottom", mode=0o000, data=b"deep")'
build deep "$deep"
build deep-refused "$deep
add(t, \"w/pipe\", tarfile.FIFOTYPE)"
rm -rf "${user:?}/store/"*
unseal_as_user deep || fail "deep: $(head -c 300 "$scratch/err")"
unseal_as_user deep --replace || fail "deep replace: $(head -c 300 "$scratch/err")"
expect [ "$(entries "$user/store")" = w ] "deep: the store holds $(entries "$user/store")"
left_nothing deep
unseal_as_user deep-refused && fail "a FIFO was installed"
expect [ "$(cat "$scratch/err")" = "error: Extract failed: w/pipe: devices, FIFOs and sockets are not allowed in a widget" ] \
    "deep-refused: $(cat "$scratch/err")"
left_nothing deep-refused
note "deep: 2000 levels checked, replaced and removed by a normal user with 64 open files"

# --- long names: a 255-byte id, and 250-byte names down to a path near PATH_MAX --
long=$(printf 'l%.0s' $(seq 255))
build long "
name = 'w'
for level in range(15):
    name += '/' + 'n' * 250
    add(t, name, tarfile.DIRTYPE, 0o755)
add(t, name + '/f', data=b'far')"
unseal_as_user long --id "$long" || fail "long: $(head -c 300 "$scratch/err")"
expect [ "$(find "$user/store/$long" -name f)" != "" ] "long: not installed under the 255-byte id"
left_nothing long
note "long names: a 255-byte id and a 3.8 kB path installed"

# --- a sparse member of 50 GB, TMPDIR on another (small) file system ----------
small=$scratch/small
mkdir -p "$small"
if mount -t tmpfs -o size=64m tmpfs "$small" 2>"$scratch/mount.err"; then
    cleanups+=("umount '$small'")
    mkdir -p "$scratch/sparse-src/w"
    echo '{"type":"web"}' >"$scratch/sparse-src/w/widget.json"
    echo start >"$scratch/sparse-src/w/huge"
    truncate -s 50G "$scratch/sparse-src/w/huge"
    tar -cSzf "$scratch/sparse.tgz" -C "$scratch/sparse-src" w
    "$SHARE" "$scratch/sparse.tgz" w "$scratch/sparse.qwgt" || fail "cannot seal sparse"
    rm -rf "$scratch/sparse-src"
    started=$(date +%s.%N)
    timed "$scratch/out" "$scratch/err" env TMPDIR="$small" \
        "$SEAL" unseal "$scratch/sparse.qwgt" --into "$scratch/sparse-store" ||
        fail "sparse: $(cat "$scratch/err")"
    seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    expect is_empty "$small" "sparse: left in TMPDIR: $(entries "$small")"
    used_kb=$(du -sk "$scratch/sparse-store/w" | cut -f1)
    expect [ "$used_kb" -lt 1024 ] "sparse: the installed widget takes $used_kb kB"
    expect [ "$(stat -c %s "$scratch/sparse-store/w/huge")" -eq $((50 << 30)) ] "sparse: wrong size"
    note "sparse: share file $(stat -c %s "$scratch/sparse.qwgt") bytes, 50 GB member," \
        "unsealed across file systems in $seconds s, installed widget uses $used_kb kB on disk"
else
    note "sparse: SKIPPED: cannot mount a small tmpfs ($(cat "$scratch/mount.err")); run as root"
fi
note "$(worst)"
