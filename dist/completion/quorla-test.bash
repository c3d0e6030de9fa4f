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

# Adds to COMPREPLY the directories and the files matching the glob $2 that
# begin with $1.
_quorla_test_paths() {
    local IFS=$'\n'
    COMPREPLY+=($(compgen -d -- "$1") $(compgen -f -X "!$2" -- "$1"))
    return 0
}

_quorla_test() {
    local cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
    local prev=${COMP_WORDS[cword - 1]} IFS=$'\n'
    COMPREPLY=()
    compopt -o filenames 2>/dev/null

    # quorla-test [options] <widget>...: options and widgets in any order,
    # "--" ends the options. --junit, --data, --size, --scale,
    # --color-scheme and -j/--jobs take the next word (or the one after "=",
    # which bash splits off as a word of its own); --screenshot takes the
    # next word only when it does not begin with "-".
    local i=1 word expecting= used=' ' ended=false
    while ((i < cword)); do
        word=${COMP_WORDS[i]}
        if $ended; then
            ((i += 1))
            continue
        fi
        case $word in
        --) ended=true ;;
        --junit | --data | --size | --scale | --color-scheme | -j | --jobs | --screenshot)
            used+="$word "
            if [[ ${COMP_WORDS[i + 1]} == = ]]; then
                ((i + 1 == cword || i + 2 == cword)) && expecting=$word
                ((i += 2))
            elif [[ $word == --screenshot ]]; then
                ((i + 1 == cword)) && [[ $cur != -* ]] && expecting=$word
                [[ ${COMP_WORDS[i + 1]} != -* ]] && ((i += 1))
            else
                ((i + 1 == cword)) && expecting=$word
                ((i += 1))
            fi
            ;;
        -*) used+="$word " ;;
        esac
        ((i += 1))
    done
    # "--option=" with nothing typed after it yet.
    [[ $cur == = ]] && cur=

    case $expecting in
    --screenshot) _quorla_test_paths "$cur" '*.png' ;;
    --junit) _quorla_test_paths "$cur" '*.xml' ;;
    --data) _quorla_test_paths "$cur" '*.json' ;;
    --color-scheme) COMPREPLY=($(compgen -W $'light\ndark' -- "$cur")) ;;
    --scale) COMPREPLY=($(compgen -W $'1\n2\n3\n4' -- "$cur")) ;;
    --size | -j | --jobs) ;;
    *)
        if ! $ended && [[ $cur == -* ]]; then
            local option
            for option in --screenshot --json --junit --data --size --scale --color-scheme \
                -j --jobs -v --verbose -h --help --version; do
                [[ $used != *" $option "* && $option == "$cur"* ]] && COMPREPLY+=("$option")
            done
            return 0
        fi
        # A widget: an id in the store (no slash) or a folder.
        [[ $cur == */* ]] || _quorla_test_widget_ids "$cur"
        COMPREPLY+=($(compgen -d -- "$cur"))
        ;;
    esac
    return 0
}

complete -F _quorla_test quorla-test
