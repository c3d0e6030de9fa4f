#!/usr/bin/env bash
# A disk that fills: a 2 MB tmpfs serves as TMPDIR, as the folder of the
# share file, or as the store, filled to different levels beforehand. Every
# run either succeeds whole or gives one clean "error: " line and exit 1,
# and leaves nothing partial on the small disk or anywhere else.
source "$(dirname "$0")/lib.sh"

small=$scratch/small
mkdir -p "$small"
if ! mount -t tmpfs -o size=2m tmpfs "$small" 2>"$scratch/mount.err"; then
    note "SKIPPED: cannot mount a small tmpfs ($(cat "$scratch/mount.err")); run as root"
    exit 0
fi
cleanups+=("umount '$small'")

widget=$scratch/src/big
make_big_widget "$widget" 3 # 3 MB of random data: more than the small disk holds
little=$scratch/src/little
mkdir -p "$little"
cp -r "$ROOT/examples/weather/." "$little/"
"$SEAL" seal "$widget" -o "$scratch/big.qwgt" >/dev/null || fail "cannot seal"
"$SEAL" seal "$little" -o "$scratch/little.qwgt" >/dev/null || fail "cannot seal"

# outcome <label> <status> <stderr-file>: success, or one clean error line with status 1.
failures=0 successes=0
outcome() {
    if [ "$2" -eq 0 ]; then
        successes=$((successes + 1))
        return 0
    fi
    expect [ "$2" -eq 1 ] "$1: exit status $2: $(cat "$3")"
    expect [ "$(wc -l <"$3")" -eq 1 ] "$1: not one line on standard error: $(cat "$3")"
    expect grep -q '^error: ' "$3" "$1: no error line: $(cat "$3")"
    expect grep -q 'No space left on ' "$3" "$1: the cause is not named: $(cat "$3")"
    failures=$((failures + 1))
    # The kinds of message seen, with the scratch paths and names shortened.
    sed -e "s|$scratch|…|g" -e 's/[0-9A-F]\{8\}-[0-9A-F-]\{27\}/<uuid>/g' "$3" >>"$scratch/messages"
    return 1
}

# Only the filler, and an empty store folder (made once the widget is
# unpacked and checked, as it is moved in), may stay on the small disk after
# a failure.
only_filler() {
    expect [ -z "$(entries "$small/store" 2>/dev/null)" ] "$1: left in the store: $(entries "$small/store")"
    expect [ -z "$(entries "$small" | grep -vx -e filler -e store)" ] "$1: left on the small disk: $(entries "$small")"
}

for fill_kb in 0 256 512 1024 1536 1792 1984; do
    rm -rf "${small:?}"/*
    [ $fill_kb -gt 0 ] && head -c $((fill_kb * 1024)) /dev/zero >"$small/filler"
    for case in seal-tmp unseal-tmp seal-out unseal-store seal-little-tmp unseal-little-store; do
        label="$case with ${fill_kb} kB filled"
        rm -rf "$scratch/out" "$scratch/store" && mkdir -p "$scratch/out"
        tmp=$TMPDIR out=$scratch/out store=$scratch/store
        case $case in
        seal-tmp | seal-little-tmp | unseal-tmp) tmp=$small/tmp && mkdir -p "$tmp" ;;
        seal-out) out=$small ;;
        unseal-store | unseal-little-store) store=$small/store ;;
        esac
        case $case in
        seal-tmp | seal-out) args=(seal "$widget" -o "$out/big.qwgt") ;;
        seal-little-tmp) args=(seal "$little" -o "$out/little.qwgt") ;;
        unseal-tmp | unseal-store) args=(unseal "$scratch/big.qwgt" --into "$store") ;;
        unseal-little-store) args=(unseal "$scratch/little.qwgt" --into "$store") ;;
        esac
        TMPDIR=$tmp timed "$scratch/stdout" "$scratch/stderr" "$SEAL" "${args[@]}"
        status=$?
        if outcome "$label" $status "$scratch/stderr"; then
            [ "${args[0]}" = unseal ] && expect [ -n "$(entries "$store")" ] "$label: nothing installed"
        else
            case $case in
            seal-*) expect [ -z "$(entries "$out" | grep -vx filler)" ] "$label: output left: $(entries "$out")" ;;
            unseal-*) expect [ -z "$(entries "$store" 2>/dev/null)" ] "$label: store holds $(entries "$store")" ;;
            esac
        fi
        expect is_empty "$tmp" "$label: temporaries left: $(entries "$tmp")"
        [ "$tmp" != "$TMPDIR" ] && rmdir "$tmp"
        expect is_empty "$TMPDIR" "$label: temporaries left: $(entries "$TMPDIR")"
        [ $status -ne 0 ] && only_filler "$label"
    done
done
sort "$scratch/messages" | uniq -c | sort -rn | sed 's/^/    /'
note "$((failures + successes)) runs on a 2 MB disk filled to 7 levels: $failures clean errors, $successes whole successes, nothing partial; $(worst)"
