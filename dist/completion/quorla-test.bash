# bash completion for quorla-test                          -*- shell-script -*-
# Stands alone: needs neither the bash-completion package nor its helpers.

# Adds to COMPREPLY the widget ids installed in the store that begin with $1.
_quorla_test_widget_ids() {
    local home=$HOME
    [[ -n $home ]] || home=$(getent passwd "$(id -u)" 2>/dev/null | cut -d: -f6)
    local store="${home:-/}/Library/Application Support/Quorla/widgets" entry name
    [[ -d $store ]] || return 0
    for entry in "$store"/*; do
        name=${entry##*/}
        [[ -d $entry && $name != .* && $name == "$1"* ]] && COMPREPLY+=("$name")
    done
    return 0
}

_quorla_test() {
    local cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
    local prev=${COMP_WORDS[cword - 1]} IFS=$'\n'
    COMPREPLY=()
    compopt -o filenames 2>/dev/null

    # quorla-test <widget> [--screenshot [out.png]]: the first word is always
    # the widget, an id in the store (no slash) or a folder; -h or --help
    # alone prints the usage.
    if ((cword == 1)); then
        [[ $cur == -* ]] && COMPREPLY+=($(compgen -W $'-h\n--help' -- "$cur"))
        [[ $cur == */* ]] || _quorla_test_widget_ids "$cur"
        COMPREPLY+=($(compgen -d -- "$cur"))
        return 0
    fi
    if [[ $prev == --screenshot && $cur != --* ]]; then
        COMPREPLY+=($(compgen -d -- "$cur") $(compgen -f -X '!*.png' -- "$cur"))
        return 0
    fi
    local word
    for word in "${COMP_WORDS[@]:2:cword-2}"; do
        [[ $word == --screenshot ]] && return 0
    done
    [[ --screenshot == "$cur"* ]] && COMPREPLY+=(--screenshot)
    return 0
}

complete -F _quorla_test quorla-test
