# bash completion for quorla-seal                          -*- shell-script -*-
# Stands alone: needs neither the bash-completion package nor its helpers.

# Adds to COMPREPLY the widget ids installed in the store that begin with $1.
_quorla_seal_widget_ids() {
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

# Adds directories and the files matching the glob $2 that begin with $1.
_quorla_seal_paths() {
    local IFS=$'\n'
    COMPREPLY+=($(compgen -d -- "$1"))
    [[ -n $2 ]] && COMPREPLY+=($(compgen -f -X "!$2" -- "$1"))
    return 0
}

_quorla_seal() {
    local cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
    local prev=${COMP_WORDS[cword - 1]}
    COMPREPLY=()

    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-h --help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'seal unseal peek help' -- "$cur"))
        fi
        return 0
    fi

    # Widget ids, folders and share files are names on disk: let bash quote
    # them and mark directories with a slash.
    compopt -o filenames 2>/dev/null

    case ${COMP_WORDS[1]} in
    seal)
        # seal <widget> [-o out.qwgt]...: options come in pairs after the widget.
        if ((cword == 2)); then
            [[ $cur == */* || $cur == \~* ]] || _quorla_seal_widget_ids "$cur"
            _quorla_seal_paths "$cur"
        elif (((cword - 3) % 2 == 0)); then
            COMPREPLY=($(compgen -W '-o' -- "$cur"))
        elif [[ $prev == -o ]]; then
            _quorla_seal_paths "$cur" '*.qwgt'
        fi
        ;;
    unseal)
        # unseal <file.qwgt> [--into dir] [--replace] [--id name], any order;
        # --into and --id take the next word whatever it is.
        if ((cword == 2)); then
            _quorla_seal_paths "$cur" '*.qwgt'
            return 0
        fi
        local i=3 expecting= used=' '
        while ((i < cword)); do
            case ${COMP_WORDS[i]} in
            --into | --id)
                used+="${COMP_WORDS[i]} "
                ((i + 1 == cword)) && expecting=${COMP_WORDS[i]}
                ((i += 2))
                ;;
            *)
                used+="${COMP_WORDS[i]} "
                ((i += 1))
                ;;
            esac
        done
        case $expecting in
        --into) _quorla_seal_paths "$cur" ;;
        --id) ;;
        *)
            local option
            for option in --into --replace --id; do
                [[ $used != *" $option "* && $option == "$cur"* ]] && COMPREPLY+=("$option")
            done
            ;;
        esac
        ;;
    peek)
        ((cword == 2)) && _quorla_seal_paths "$cur" '*.qwgt'
        ;;
    esac
    return 0
}

complete -F _quorla_seal quorla-seal
