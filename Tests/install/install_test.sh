#!/usr/bin/env bash
# Installs the project into a scratch prefix and checks what a user of the
# installed tools meets: the files in place, manual pages that render without
# warnings, programs that run from the prefix, and shell completion that
# offers the right words, store ids included.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 source=$2
export LC_ALL=C.UTF-8

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorla-install-test.XXXXXX") || exit 1
trap 'rm -rf -- "$scratch"' EXIT
prefix=$scratch/prefix home=$scratch/home tmp=$scratch/tmp work=$scratch/work
mkdir -p "$home" "$tmp" "$work"
failures=0

fail() {
    printf 'FAIL: %s\n' "$1"
    [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/    /'
    failures=$((failures + 1))
}

# expect NAME EXPECTED ACTUAL
expect() {
    [ "$2" = "$3" ] || fail "$1" "expected:
$2
actual:
$3"
}

# run_installed PROGRAM ARGS...: runs an installed program as a user would,
# found on PATH, with a scratch HOME and TMPDIR and no display.
run_installed() {
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" TMPDIR="$tmp" \
        PATH="$prefix/bin:/usr/bin:/bin" "$@"
}

if ! out=$("${CMAKE:-cmake}" --install "$build" --prefix "$prefix" 2>&1); then
    fail "cmake --install failed" "$out"
    exit 1
fi

# Exactly these files: no libraries, tests or benchmarks.
expect "installed files" "bin/quorla-seal
bin/quorla-test
share/bash-completion/completions/quorla-seal
share/bash-completion/completions/quorla-test
share/doc/quorla-tools/LICENSE
share/doc/quorla-tools/README.md
share/doc/quorla-tools/weather.png
share/doc/quorla-tools/widget-authoring.md
share/man/man1/quorla-seal.1
share/man/man1/quorla-test.1
share/man/man5/quorla-widget.5
share/zsh/vendor-completions/_quorla-seal
share/zsh/vendor-completions/_quorla-test" "$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)"
for program in quorla-seal quorla-test; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

# Manual pages: no warnings on a UTF-8 terminal, an ASCII one or PostScript,
# and every section a reader looks for.
commands_page_sections() {
    printf '%s\n' NAME SYNOPSIS DESCRIPTION "$1" FILES "EXIT STATUS" ENVIRONMENT EXAMPLES \
        SECURITY "SEE ALSO"
}
for page in man1/quorla-seal.1 man1/quorla-test.1 man5/quorla-widget.5; do
    file=$prefix/share/man/$page
    name=${page#*/}
    for device in utf8 ascii ps; do
        warnings=$(groff -man -ww -z -T"$device" "$file" 2>&1)
        [ -z "$warnings" ] || fail "$name warns on -T$device" "$warnings"
    done
    sections=$(groff -man -Tutf8 -P-cbou "$file" 2>/dev/null | grep -E '^[A-Z][A-Z ]+$')
    case $name in
    quorla-seal.1) wanted=$(commands_page_sections COMMANDS) ;;
    quorla-test.1) wanted=$(commands_page_sections OPTIONS) ;;
    quorla-widget.5)
        wanted=$(printf '%s\n' NAME DESCRIPTION "WIDGET FOLDER" MANIFEST "SHARE FILE FORMAT" \
            SECURITY "SEE ALSO")
        ;;
    esac
    expect "$name sections" "$wanted" "$sections"
    case $name in
    *.1) grep -q '^\.BR quorla\\-widget (5)' "$file" ||
        fail "$name does not name quorla-widget(5) under SEE ALSO" ;;
    esac
    # man itself, as a reader runs it on the installed page.
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man -l "$file" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man -l $name warns" "$warnings"
    fi
done
# man finds the section 5 page by name in the installed tree.
if command -v man >/dev/null; then
    title=$(MANPATH=$prefix/share/man MANWIDTH=80 man 5 quorla-widget 2>&1 | head -n 1 | tr -s ' ')
    expect "man 5 quorla-widget" "QUORLA-WIDGET(5) File Formats QUORLA-WIDGET(5)" "$title"
fi

# The installed programs run from PATH.
usage='usage:
  quorla-seal seal <widget-id-or-path> [-o out.qwgt]
  quorla-seal unseal <file.qwgt> [--into dir] [--replace] [--id name]
  quorla-seal peek <file.qwgt>

seal packs a widget folder into a .qwgt share file (excludes data.json,
last-run.log, .DS_Store). unseal decrypts into widgets/<id>/.'
stdout=$(run_installed quorla-seal help 2>"$scratch/stderr")
status=$?
expect "quorla-seal help: exit status" 0 "$status"
expect "quorla-seal help: standard output" "" "$stdout"
expect "quorla-seal help: usage on standard error" "$usage" "$(cat "$scratch/stderr")"

stdout=$(run_installed quorla-test 2>"$scratch/stderr")
status=$?
expect "quorla-test without arguments: exit status" 2 "$status"
expect "quorla-test without arguments: standard output" "" "$stdout"
expect "quorla-test without arguments: usage on standard error" \
    "usage: quorla-test [options] <widget-id-or-path>..." "$(cat "$scratch/stderr")"

# A widget sealed and installed into the scratch store by the installed
# quorla-seal, then checked by the installed quorla-test without a display.
store="$home/Library/Application Support/Quorla/widgets"
(cd "$work" && run_installed quorla-seal seal "$source/examples/clock" -o share.qwgt >/dev/null) ||
    fail "installed quorla-seal cannot seal examples/clock"
run_installed quorla-seal unseal "$work/share.qwgt" >/dev/null ||
    fail "installed quorla-seal cannot unseal share.qwgt"
[ -f "$store/clock/widget.json" ] || fail "clock is not in the scratch store"
report=$(run_installed quorla-test clock)
status=$?
expect "installed quorla-test clock: exit status" 0 "$status"
expect "installed quorla-test clock: verdict" "RESULT: PASS ✓" "$(printf '%s\n' "$report" | tail -n 1)"
leftovers=$(find "$tmp" -mindepth 1)
expect "temporary files left by the installed programs" "" "$leftovers"

# Shell completion, in a folder with one of each kind of name.
mkdir -p "$work/widget-dir" "$store/.hidden"
touch "$work/notes.txt" "$work/shot.png" "$store/not-a-widget"

# bash_complete FUNCTION WORD...: the words bash's completion function offers
# for the last WORD, sorted, one per line.
bash_complete() {
    local function=$1 script=$prefix/share/bash-completion/completions/${2}
    shift
    (cd "$work" && HOME=$home bash --norc --noprofile -c '
        source "$1" || exit 1
        function=$2
        shift 2
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        "$function"
        [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$function" "$@") | sort
}

# A table of cases: the completion function, then the words, the last one
# being completed; the expected words follow on the line after, space-separated.
while IFS= read -r words && IFS= read -r wanted; do
    read -ra argv <<<"$words"
    [[ $words == *' ' ]] && argv+=("")
    function=_${argv[0]//-/_}
    expect "bash completion of '$words'" "$(printf '%s\n' $wanted | sort)" \
        "$(bash_complete "$function" "${argv[@]}")"
done <<'EOF'
quorla-seal se
seal
quorla-seal 
help peek seal unseal
quorla-seal seal cl
clock
quorla-seal seal 
clock widget-dir
quorla-seal seal ./
./widget-dir
quorla-seal seal clock 
-o
quorla-seal seal clock -o 
share.qwgt widget-dir
quorla-seal unseal 
share.qwgt widget-dir
quorla-seal unseal share.qwgt 
--id --into --replace
quorla-seal unseal share.qwgt --id --replace 
--into --replace
quorla-seal unseal share.qwgt --into 
widget-dir
quorla-seal unseal share.qwgt --id 

quorla-seal peek 
share.qwgt widget-dir
quorla-test 
clock widget-dir
quorla-test c
clock
quorla-test -
--help -h
quorla-test --h
--help
quorla-test clock --h

quorla-test clock --s
--screenshot
quorla-test clock --screenshot 
shot.png widget-dir
quorla-test clock --screenshot x.png 

EOF

# zsh: the same kinds of words through zsh's own completion system.
zsh_dir=$prefix/share/zsh/vendor-completions
for script in "$zsh_dir"/_quorla-seal "$zsh_dir"/_quorla-test; do
    out=$(zsh -n "$script" 2>&1) || fail "${script##*/} does not parse" "$out"
done
while IFS= read -r words && IFS= read -r wanted; do
    expect "zsh completion of '$words'" "$(printf '%s\n' $wanted | sort)" \
        "$(cd "$work" && HOME=$home TMPDIR=$tmp zsh -f "$source/Tests/install/zsh_complete.zsh" "$zsh_dir" "$words" 2>&1)"
done <<'EOF'
quorla-seal se
seal
quorla-seal seal 
clock widget-dir
quorla-seal unseal share.qwgt --
--id --into --replace
quorla-test 
clock widget-dir
quorla-test -
--help -h
quorla-test clock --
--screenshot
quorla-test clock --screenshot 
shot.png widget-dir
EOF

if [ "$failures" -ne 0 ]; then
    echo "install test: $failures check(s) failed"
    exit 1
fi
echo "install test: every check passed"
