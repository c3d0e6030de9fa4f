#!/usr/bin/env bash
# 8 unseals of one share file in parallel into one store, 20 rounds: every
# round ends with distinct whole folders (clock, clock-2, ...) or clean
# errors, nothing partial or merged, and an empty temporary directory.
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-20}
parallel=8

# The clock example with a few hundred more files, so that each unseal has
# some work to do while the others race it.
widget=$scratch/src/clock
mkdir -p "$widget/assets"
cp -r "$ROOT/examples/clock/." "$widget/"
for i in $(seq 1 300); do echo "asset $i" >"$widget/assets/a$i.txt"; done
"$SEAL" seal "$widget" -o "$scratch/clock.qwgt" >/dev/null || fail "cannot seal the widget"
"$SEAL" unseal "$scratch/clock.qwgt" --into "$scratch/reference" >/dev/null ||
    fail "cannot unseal the widget"
reference=$(fingerprint "$scratch/reference/clock")

installed=0
errors=0
for round in $(seq 1 "$rounds"); do
    rm -rf "$STORE"
    for i in $(seq 1 $parallel); do
        /usr/bin/time -q -a -o "$scratch/times" -f '%e %M' \
            "$SEAL" unseal "$scratch/clock.qwgt" >"$scratch/out.$i" 2>"$scratch/err.$i" &
    done
    ids=()
    for i in $(seq 1 $parallel); do
        wait -n || true
    done
    for i in $(seq 1 $parallel); do
        if id=$(sed -n 's/^id: //p' "$scratch/out.$i") && [ -n "$id" ]; then
            ids+=("$id")
        else
            # A failure must be one clean error line.
            expect grep -q '^error: ' "$scratch/err.$i" "round $round: unseal $i failed without an error line: $(cat "$scratch/err.$i")"
            errors=$((errors + 1))
        fi
    done
    installed=$((installed + ${#ids[@]}))
    [ "$(printf '%s\n' "${ids[@]}" | sort -u | wc -l)" -eq ${#ids[@]} ] ||
        fail "round $round: two unseals report the same id: ${ids[*]}"
    expect [ "$(entries "$STORE" | sort)" = "$(printf '%s\n' "${ids[@]}" | sort)" ] \
        "round $round: the store holds $(entries "$STORE" | tr '\n' ' ') but the unseals report ${ids[*]}"
    expected=$( (echo clock && seq -f 'clock-%g' 2 ${#ids[@]}) | head -n ${#ids[@]} | sort)
    expect [ "$(printf '%s\n' "${ids[@]}" | sort)" = "$expected" ] \
        "round $round: the names are not clock, clock-2, ...: ${ids[*]}"
    for id in "${ids[@]}"; do
        expect [ "$(fingerprint "$STORE/$id")" = "$reference" ] "round $round: $id is partial or merged"
    done
    expect is_empty "$TMPDIR" "round $round: temporaries left: $(entries "$TMPDIR")"
done
record_time "$(cat "$scratch/times")"
note "$rounds rounds of $parallel unseals held: $installed installed whole, $errors clean errors; $(worst)"
