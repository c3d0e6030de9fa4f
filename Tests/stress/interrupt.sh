#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGKILL at random moments during a seal of a large
# widget and during an unseal. After SIGINT and SIGTERM nothing temporary is
# left; after any signal the share file is absent, the previous whole file
# or the new whole file, and the store holds the old or the new widget whole
# under its name, never a half-installed one.
source "$(dirname "$0")/lib.sh"
trials=${TRIALS:-8}

widget=$scratch/src/big
make_big_widget "$widget" "${MEGABYTES:-32}"
previous=$scratch/src/previous/big
mkdir -p "$previous"
echo '{"type":"web","title":"Old"}' >"$previous/widget.json"
echo old >"$previous/render.html"

"$SEAL" seal "$previous" -o "$scratch/previous.qwgt" >/dev/null || fail "cannot seal"
"$SEAL" unseal "$scratch/previous.qwgt" --into "$scratch/ref/old" >/dev/null || fail "cannot unseal"
# The quickest of three runs: a run slowed by a busy machine would make most
# signals land after the end.
seal_ms=999999 unseal_ms=999999
for _ in 1 2 3; do
    started=$(date +%s%N)
    "$SEAL" seal "$widget" -o "$scratch/new.qwgt" >/dev/null || fail "cannot seal"
    ms=$((($(date +%s%N) - started) / 1000000))
    [ $ms -lt $seal_ms ] && seal_ms=$ms
    rm -rf "$scratch/ref/new"
    started=$(date +%s%N)
    "$SEAL" unseal "$scratch/new.qwgt" --into "$scratch/ref/new" >/dev/null || fail "cannot unseal"
    ms=$((($(date +%s%N) - started) / 1000000))
    [ $ms -lt $unseal_ms ] && unseal_ms=$ms
done
old_print=$(fingerprint "$scratch/ref/old/big")
new_print=$(fingerprint "$scratch/ref/new/big")
note "a seal takes ${seal_ms} ms, an unseal ${unseal_ms} ms; signals land within 110% of that"

# run_and_signal <signal> <limit-ms> command...: starts the command with the
# default reaction to signals, sends the signal after a random part of the
# limit, and prints the exit status (128 + signal when it died of it).
run_and_signal() {
    local signal=$1 limit=$2
    shift 2
    env --default-signal=INT,TERM,HUP "$@" >/dev/null 2>"$scratch/err" &
    local pid=$!
    sleep "$(awk -v l="$limit" -v r="$RANDOM" 'BEGIN { printf "%.3f", l * 1.1 * r / 32768 / 1000 }')"
    kill -s "$signal" $pid 2>/dev/null
    wait $pid
    echo $?
}

signal_number() { kill -l "$1"; }

# No child of the program (tar) may go on working in TMPDIR once the
# program is gone, whatever ended it.
no_orphans() {
    # A killed child is gone within milliseconds; an orphan would work on
    # for up to a second.
    for _ in $(seq 1 6); do
        [ -z "$(pgrep -f -- "$TMPDIR/qwgt-" || true)" ] && return 0
        sleep 0.05
    done
    fail "$1: still running after the program ended: $(pgrep -a -f -- "$TMPDIR/qwgt-")"
}
kill_tmp=0 kill_side=0 kill_hidden=0
counts=""
for signal in INT TERM KILL; do
    finished=0 interrupted=0
    for trial in $(seq 1 "$trials"); do
        # Seal over nothing (odd trials) or over a previous share file.
        out=$scratch/out
        rm -rf "$out" && mkdir -p "$out"
        ((trial % 2 == 0)) && cp "$scratch/previous.qwgt" "$out/big.qwgt"
        status=$(run_and_signal "$signal" "$seal_ms" "$SEAL" seal "$widget" -o "$out/big.qwgt")
        case $status in
        0) finished=$((finished + 1)) ;;
        $((128 + $(signal_number "$signal")))) interrupted=$((interrupted + 1)) ;;
        *) fail "seal, $signal: exit status $status: $(cat "$scratch/err")" ;;
        esac
        no_orphans "seal, $signal"
        if [ -e "$out/big.qwgt" ]; then
            if ! cmp -s "$out/big.qwgt" "$scratch/previous.qwgt"; then
                rm -rf "$scratch/check"
                "$SEAL" unseal "$out/big.qwgt" --into "$scratch/check" >/dev/null 2>&1 ||
                    fail "seal, $signal (status $status): the share file is partial"
                expect [ "$(fingerprint "$scratch/check/big")" = "$new_print" ] \
                    "seal, $signal: the share file holds something else"
            fi
        else
            expect [ $((trial % 2)) -eq 1 ] "seal, $signal: the previous share file is gone"
        fi
        if [ "$signal" = KILL ]; then
            # Nothing can clean up after SIGKILL; count what it left.
            left=$(entries "$TMPDIR" | wc -l)
            side=$(entries "$out" | grep -vx big.qwgt | wc -l)
            kill_tmp=$((kill_tmp + left)) kill_side=$((kill_side + side))
            rm -rf "${TMPDIR:?}"/* "$out"/.qwgt-* 2>/dev/null
        else
            expect is_empty "$TMPDIR" "seal, $signal: temporaries left: $(entries "$TMPDIR")"
            expect [ -z "$(entries "$out" | grep -vx big.qwgt)" ] "seal, $signal: side file left: $(entries "$out")"
        fi

        # Unseal over an installed widget of the same name, with --replace
        # (even trials) or beside it.
        store=$scratch/store
        rm -rf "$store" && mkdir -p "$store"
        cp -r "$scratch/ref/old/big" "$store/big"
        replace=()
        ((trial % 2 == 0)) && replace=(--replace)
        status=$(run_and_signal "$signal" "$unseal_ms" "$SEAL" unseal "$scratch/new.qwgt" --into "$store" "${replace[@]}")
        case $status in
        0) finished=$((finished + 1)) ;;
        $((128 + $(signal_number "$signal")))) interrupted=$((interrupted + 1)) ;;
        *) fail "unseal, $signal: exit status $status: $(cat "$scratch/err")" ;;
        esac
        no_orphans "unseal, $signal"
        big=$(fingerprint "$store/big")
        expect [ "$big" = "$old_print" -o "$big" = "$new_print" ] "unseal, $signal: big is half-installed"
        if [ ${#replace[@]} -eq 0 ]; then
            expect [ "$big" = "$old_print" ] "unseal, $signal: the installed widget was touched"
            [ -e "$store/big-2" ] && expect [ "$(fingerprint "$store/big-2")" = "$new_print" ] \
                "unseal, $signal: big-2 is half-installed"
        fi
        visible=$(entries "$store" | grep -v '^\.' | tr '\n' ' ')
        expect [ "$visible" = "big " -o "$visible" = "big big-2 " ] "unseal, $signal: the store holds $visible"
        if [ "$signal" = KILL ]; then
            left=$(entries "$TMPDIR" | wc -l)
            hidden=$(entries "$store" | grep -c '^\.')
            kill_tmp=$((kill_tmp + left)) kill_hidden=$((kill_hidden + hidden))
            rm -rf "${TMPDIR:?}"/*
        else
            expect is_empty "$TMPDIR" "unseal, $signal: temporaries left: $(entries "$TMPDIR")"
            expect [ -z "$(entries "$store" | grep '^\.')" ] "unseal, $signal: hidden leftovers in the store: $(entries "$store")"
        fi
    done
    counts="$counts $signal: $interrupted interrupted, $finished finished;"
done
note "$trials seals and $trials unseals per signal held —$counts after SIGKILL, left for want of any clean-up: $kill_tmp entries in TMPDIR, $kill_side side files beside the share file, $kill_hidden hidden folders in the store"
