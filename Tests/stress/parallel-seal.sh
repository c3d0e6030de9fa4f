#!/usr/bin/env bash
# 8 seals of one widget in parallel, to 8 output files and then to one
# shared output file: every output opens and matches the widget, and the
# shared file is one whole share file at every moment a reader looks.
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-10}
parallel=8

widget=$scratch/src/big
make_big_widget "$widget" 4
cp -r "$ROOT/examples/clock/." "$widget/"
"$SEAL" seal "$widget" -o "$scratch/reference.qwgt" >/dev/null || fail "cannot seal the widget"
"$SEAL" unseal "$scratch/reference.qwgt" --into "$scratch/reference" >/dev/null ||
    fail "cannot unseal the reference"
reference=$(fingerprint "$scratch/reference/big")

# opens_whole <file> <what>: the file unseals into a scratch store to the widget.
opens_whole() {
    local into=$scratch/check
    rm -rf "$into"
    "$SEAL" unseal "$1" --into "$into" >/dev/null 2>"$scratch/check.err" ||
        fail "$2 does not open: $(cat "$scratch/check.err")"
    expect [ "$(fingerprint "$into/big")" = "$reference" ] "$2 does not match the widget"
}

out=$scratch/out
snapshots=0
for round in $(seq 1 "$rounds"); do
    rm -rf "$out"
    mkdir -p "$out"
    for i in $(seq 1 $parallel); do
        /usr/bin/time -q -a -o "$scratch/times" -f '%e %M' \
            "$SEAL" seal "$widget" -o "$out/big.$i.qwgt" >/dev/null 2>"$scratch/err.$i" &
    done
    for i in $(seq 1 $parallel); do wait -n || fail "round $round: a seal failed: $(cat "$scratch"/err.*)"; done
    for i in $(seq 1 $parallel); do opens_whole "$out/big.$i.qwgt" "round $round: output $i"; done

    # The same to one file, with a reader copying it whenever it can.
    rm -rf "$out" "$scratch/snap"
    mkdir -p "$out" "$scratch/snap"
    pids=()
    for i in $(seq 1 $parallel); do
        /usr/bin/time -q -a -o "$scratch/times" -f '%e %M' \
            "$SEAL" seal "$widget" -o "$out/shared.qwgt" >/dev/null 2>"$scratch/err.$i" &
        pids+=($!)
    done
    (
        n=0
        while kill -0 "${pids[@]}" 2>/dev/null || [ $n -eq 0 ]; do
            cp "$out/shared.qwgt" "$scratch/snap/$n" 2>/dev/null && n=$((n + 1))
            sleep 0.02
        done
    ) &
    reader=$!
    for pid in "${pids[@]}"; do wait "$pid" || fail "round $round: a seal to the shared file failed"; done
    wait $reader
    opens_whole "$out/shared.qwgt" "round $round: the shared file"
    for snap in "$scratch"/snap/*; do
        [ -e "$snap" ] || continue
        opens_whole "$snap" "round $round: a copy of the shared file taken while seals ran"
        snapshots=$((snapshots + 1))
    done
    expect [ "$(entries "$out")" = shared.qwgt ] "round $round: side files left: $(entries "$out")"
    expect is_empty "$TMPDIR" "round $round: temporaries left: $(entries "$TMPDIR")"
done
record_time "$(cat "$scratch/times")"
note "$rounds rounds of $parallel seals to separate files and $parallel to one file held; $snapshots copies of the shared file taken mid-run all whole; $(worst)"
