#!/usr/bin/env bash
# A second local account working against the first: it swaps the folder an
# unseal stages in a team folder for a link to a file only root may read,
# it reads and writes the temporaries of seal and unseal under umask 000 and
# 022 in a shared TMPDIR, and a share file fans one file out into many hard
# links to fill a small store on another file system. Root's files keep
# their modes, nothing of the other account's ends up in root's widget,
# nothing of root's secrets reaches it, and the fan-out takes what it took.
source "$(dirname "$0")/lib.sh"
SHARE=$STRESS/share-file

if [ "$(id -u)" -ne 0 ]; then
    note "SKIPPED: needs root, to run a second account and mount small file systems"
    exit 0
fi
chmod 755 "$scratch"
other=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
# as_other <script>: runs a shell loop as the second account until $stop exists.
stop=$scratch/stop
as_other() {
    rm -f "$stop"
    "${other[@]}" bash -c "$1" _ "$stop" &
    other_pid=$!
    cleanups+=("kill $other_pid 2>/dev/null")
}
stop_other() {
    touch "$stop"
    wait "$other_pid" 2>/dev/null
}

victim=$scratch/root-only
echo "root's secret" >"$victim"
chmod 600 "$victim"

# --- a team folder the other account may write (setgid, not sticky), on a
#     small tmpfs; TMPDIR on the disk, so that installing copies -----------
small=$scratch/small
mkdir -p "$small"
if ! mount -t tmpfs -o size=64m tmpfs "$small" 2>"$scratch/mount.err"; then
    note "SKIPPED: cannot mount a small tmpfs ($(cat "$scratch/mount.err"))"
    exit 0
fi
cleanups+=("umount -l '$small'")
team=$small/team
mkdir -p "$team"
chgrp 65534 "$team"
chmod 2775 "$team"

python3 - "$scratch/many.tgz" <<'PY' || fail "cannot build many"
import io, sys, tarfile
t = tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT)
def add(name, kind=tarfile.REGTYPE, data=b""):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.size = kind, 0o755 if kind == tarfile.DIRTYPE else 0o644, len(data)
    t.addfile(info, io.BytesIO(data))
add("w", tarfile.DIRTYPE)
add("w/widget.json", data=b'{"type":"web"}')
for i in range(3000):
    add("w/f%d" % i, data=b"x")
t.close()
PY
"$SHARE" "$scratch/many.tgz" w "$scratch/many.qwgt" || fail "cannot seal many"

as_other '
while [ ! -e "$1" ]; do
    for staged in "'"$team"'"/.qwgt-*; do
        [ -d "$staged" ] && [ ! -L "$staged" ] || continue
        mv "$staged" "$staged-stolen" 2>/dev/null && ln -s "'"$victim"'" "$staged"
    done
done'
refused=0 installed=0
for run in $(seq 1 20); do
    if timed "$scratch/out" "$scratch/err" "$SEAL" unseal "$scratch/many.qwgt" --into "$team"; then
        installed=$((installed + 1))
    else
        refused=$((refused + 1))
        expect [ "$(wc -l <"$scratch/err")" -eq 1 ] "team: not one error line: $(cat "$scratch/err")"
        sed -e "s|$scratch|…|g" -e 's/[0-9A-F]\{8\}-[0-9A-F-]\{27\}/<uuid>/g' "$scratch/err" >>"$scratch/messages"
    fi
    expect [ "$(stat -c %a "$victim")" = 600 ] "team: run $run changed the mode of root's file"
    for entry in "$team"/*; do
        [ -e "$entry" ] || continue
        expect [ ! -L "$entry" ] "team: run $run installed a link: $(ls -l "$entry")"
    done
    expect is_empty "$TMPDIR" "team: left in TMPDIR: $(entries "$TMPDIR")"
    rm -rf "${team:?}"/* "${team:?}"/.qwgt-* # room for the next run
done
stop_other
sort "$scratch/messages" | uniq -c | sort -rn | sed 's/^/    /'
note "team folder: 20 unseals against a second account swapping the staged folder:" \
    "$installed installed whole, $refused refused, root's file kept mode 600; $(worst)"
rm -rf "${team:?}"/* "${team:?}"/.qwgt-*

# --- temporaries in a shared TMPDIR, under umask 000 and 022 --------------
shared=$scratch/shared-tmp
mkdir -p "$shared"
chmod 1777 "$shared"
widget=$scratch/src/w
mkdir -p "$widget/files"
echo '{"type":"web","title":"Secret"}' >"$widget/widget.json"
printf '#!/bin/sh\necho "{\\"token\\": \\"TOKEN-7f3a\\"}"\n' >"$widget/command.sh"
chmod 600 "$widget/command.sh"
for i in $(seq 1 1500); do echo "$i" >"$widget/files/f$i"; done
got=$scratch/got
mkdir -p "$got"
chmod 777 "$got"
for mask in 000 022; do
    rm -f "$got"/*
    # The other account reads what it can and writes where it can.
    as_other '
    while [ ! -e "$1" ]; do
        for t in "'"$shared"'"/qwgt-*.tgz "'"$shared"'"/.qwgt-*; do
            [ -f "$t" ] && cat "$t" >>"'"$got"'/archives" 2>/dev/null
        done
        for d in "'"$shared"'"/qwgt-seal-*/w "'"$shared"'"/qwgt-extract-*/w; do
            [ -d "$d" ] || continue
            cat "$d/command.sh" >>"'"$got"'/files" 2>/dev/null
            echo planted >"$d/command.sh" 2>/dev/null
            ln -s /etc/shadow "$d/shadow" 2>/dev/null
        done
    done'
    for run in $(seq 1 5); do
        TMPDIR=$shared timed "$scratch/out" "$scratch/err" sh -c 'umask "$0" && exec "$@"' $mask \
            "$SEAL" seal "$widget" -o "$scratch/secret.qwgt" || fail "umask $mask: seal: $(cat "$scratch/err")"
        rm -rf "$scratch/root-store"
        TMPDIR=$shared timed "$scratch/out" "$scratch/err" sh -c 'umask "$0" && exec "$@"' $mask \
            "$SEAL" unseal "$scratch/secret.qwgt" --into "$scratch/root-store" ||
            fail "umask $mask: unseal: $(cat "$scratch/err")"
        expect [ "$(fingerprint "$scratch/root-store/w" | grep -v widget.json)" = \
            "$(fingerprint "$widget" | grep -v widget.json)" ] \
            "umask $mask: the installed widget differs from the one sealed"
        expect [ -z "$(find "$scratch/root-store/w" ! -user root)" ] \
            "umask $mask: entries not root's: $(find "$scratch/root-store/w" ! -user root)"
        expect [ -z "$(find "$scratch/root-store/w" -perm /022 ! -type l)" ] \
            "umask $mask: entries others may write"
        expect is_empty "$shared" "umask $mask: left in TMPDIR: $(entries "$shared")"
    done
    stop_other
    leaked=0
    [ -f "$got/files" ] && grep -q TOKEN-7f3a "$got/files" && leaked=1
    [ -f "$got/archives" ] && zcat -f "$got/archives" 2>/dev/null | grep -aq TOKEN-7f3a && leaked=1
    expect [ $leaked -eq 0 ] "umask $mask: the second account read root's token"
    note "umask $mask: 5 seals and unseals by root in a shared TMPDIR against a second account:" \
        "nothing read, nothing planted; $(worst)"
done

# --- hard-link fan-out into a small store on another file system ----------
python3 - "$scratch/fan.tgz" <<'PY' || fail "cannot build fan"
import io, sys, tarfile
t = tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT)
def add(name, kind=tarfile.REGTYPE, data=b"", link=""):
    info = tarfile.TarInfo(name)
    info.type, info.size, info.linkname = kind, len(data), link
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    t.addfile(info, io.BytesIO(data))
add("w", tarfile.DIRTYPE)
add("w/widget.json", data=b'{"type":"web"}')
add("w/big", data=bytes(30 << 20))
for i in range(1, 31):
    add("w/link%d" % i, tarfile.LNKTYPE, link="w/big")
t.close()
PY
"$SHARE" "$scratch/fan.tgz" w "$scratch/fan.qwgt" || fail "cannot seal fan"
rm -rf "${small:?}"/*
timed "$scratch/out" "$scratch/err" "$SEAL" unseal "$scratch/fan.qwgt" --into "$small/store" ||
    fail "fan-out: $(cat "$scratch/err")"
used_kb=$(du -sk "$small/store/w" | cut -f1)
expect [ "$used_kb" -lt $((32 * 1024)) ] "fan-out: the installed widget takes $used_kb kB"
expect [ "$(stat -c %h "$small/store/w/big")" -eq 31 ] "fan-out: the links were not kept"
expect is_empty "$TMPDIR" "fan-out: left in TMPDIR: $(entries "$TMPDIR")"
note "hard-link fan-out: a $(stat -c %s "$scratch/fan.qwgt")-byte share file, 30 MB and 30 links," \
    "installed across file systems into a 64 MB store using $((used_kb / 1024)) MB; $(worst)"
