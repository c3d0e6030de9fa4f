#!/usr/bin/env bash
# Every single-byte change (all 255 other values at every offset) of a
# small valid share file. Changes to the envelope and the sealed payload are
# refused with the error their place calls for and install nothing. The
# header is public and not authenticated by design: a change there that
# still reads as a header installs under the changed id, and one that does
# not installs under the archive's folder name; either way the widget is
# whole and lands inside the store.
source "$(dirname "$0")/lib.sh"

widget=$scratch/src/w
mkdir -p "$widget"
echo '{"type":"web"}' >"$widget/widget.json"
"$SEAL" seal "$widget" -o "$scratch/w.qwgt" >/dev/null || fail "cannot seal"
"$SEAL" unseal "$scratch/w.qwgt" --into "$scratch/ref" >/dev/null || fail "cannot unseal"
fingerprint "$scratch/ref/w" >"$scratch/ref.print"
size=$(stat -c %s "$scratch/w.qwgt")

started=$(date +%s)
python3 - "$SEAL" "$scratch" "$size" <<'PY' || fail "see above"
import os, subprocess, sys, shutil, hashlib
from concurrent.futures import ThreadPoolExecutor

seal, scratch, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
original = open(os.path.join(scratch, "w.qwgt"), "rb").read()
header_len = int.from_bytes(original[8:12], "big")
payload_at = 12 + header_len

def fingerprint(folder):
    out = []
    for dirpath, dirs, files in os.walk(folder):
        for f in sorted(files):
            p = os.path.join(dirpath, f)
            out.append((os.path.relpath(p, folder), hashlib.sha256(open(p, "rb").read()).hexdigest()))
    return sorted(out)

reference = fingerprint(os.path.join(scratch, "ref", "w"))

def expected_error(offset, changed):
    """The error line a change at `offset` must give, or None where it may install."""
    if offset < 4:
        return "error: Not a .qwgt file (bad magic)"
    if offset < 8:
        return "error: Unsupported .qwgt version %d" % int.from_bytes(changed[4:8], "big")
    if offset < 12:
        length = int.from_bytes(changed[8:12], "big")
        if len(changed) < 12 + length + 1:
            return "error: Truncated .qwgt envelope"
        return "error: Failed to decrypt .qwgt payload"
    if offset < payload_at:
        return None
    return "error: Failed to decrypt .qwgt payload"

counts = {"refused": 0, "installed": 0}
def one(job):
    offset, value = job
    changed = bytearray(original)
    changed[offset] = value
    work = os.path.join(scratch, "t%d-%d" % (offset, value))
    os.makedirs(work)
    path = os.path.join(work, "x.qwgt")
    open(path, "wb").write(changed)
    store = os.path.join(work, "store")
    env = dict(os.environ, TMPDIR=os.path.join(work, "tmp"))
    os.makedirs(env["TMPDIR"])
    r = subprocess.run([seal, "unseal", path, "--into", store], env=env, capture_output=True, text=True, errors="replace")
    problem = None
    want = expected_error(offset, changed)
    if os.listdir(env["TMPDIR"]):
        problem = "temporaries left"
    elif want is not None:
        if r.returncode != 1 or r.stderr != want + "\n":
            problem = "expected %r, got exit %d %r" % (want, r.returncode, r.stderr)
        elif os.path.exists(store) and os.listdir(store):
            problem = "refused but installed %s" % os.listdir(store)
    else:
        names = os.listdir(store) if os.path.exists(store) else []
        if r.returncode != 0 or len(names) != 1 or names[0].startswith("."):
            problem = "header change: exit %d, store %s, %r" % (r.returncode, names, r.stderr)
        elif fingerprint(os.path.join(store, names[0])) != reference:
            problem = "header change installed something else"
    shutil.rmtree(work)
    return offset, value, want is not None, problem

if os.environ.get("QUICK"):  # a smoke test: two changes per offset
    jobs = [(o, original[o] ^ x) for o in range(size) for x in (0x01, 0xff)]
else:
    jobs = [(o, v) for o in range(size) for v in range(256) if v != original[o]]
with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for offset, value, refusal, problem in pool.map(one, jobs, chunksize=64):
        if problem:
            print("stress: tamper: FAIL: byte %d set to 0x%02x: %s" % (offset, value, problem), file=sys.stderr)
            sys.exit(1)
        counts["refused" if refusal else "installed"] += 1
print("stress: tamper: %d changes of a %d-byte share file: %d refused with the right error, "
      "%d in the unprotected header installed whole under a safe name" %
      (len(jobs), size, counts["refused"], counts["installed"]))
PY
note "done in $(($(date +%s) - started)) s"
