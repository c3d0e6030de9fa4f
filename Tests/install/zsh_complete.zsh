#!/bin/zsh -f
# Prints, one per line, the matches zsh's completion system offers for the
# end of a command line, using the completion functions found in a folder.
# Usage: zsh_complete.zsh FUNCTION_DIR 'command line '
# It drives an interactive zsh on a pseudo-terminal, binds Tab to a
# completion widget that records every match added, and waits for it.
zmodload zsh/zpty || exit 2
fundir=$1 line=$2
out=$(mktemp "${TMPDIR:-/tmp}/zsh-complete.XXXXXX") || exit 2
trap 'zpty -d complete 2>/dev/null; rm -f -- $out' EXIT

zpty complete zsh -f -i || exit 2
zpty -w complete "PS1= RPS1=; fpath=(${(q)fundir} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w complete "compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a found; builtin compadd -A found \"\$@\"
  (( \$#found )) && print -rl -- \$found >> ${(q)out}
  builtin compadd \"\$@\"
}"
zpty -w complete "record-completion() { _main_complete; print -r -- '<done>' >> ${(q)out} }"
zpty -w complete "zle -C record-completion complete-word record-completion; bindkey '^I' record-completion"
zpty -w complete "zstyle ':completion:*' menu no; zstyle ':completion:*' list-prompt ''"
zpty -wn complete "$line"$'\t'

for i in {1..100}; do
  grep -qx '<done>' $out 2>/dev/null && break
  sleep 0.05
done
grep -qx '<done>' $out || { print -u2 "zsh_complete: no completion within 5 s"; exit 2 }
grep -vx '<done>' $out | sort -u
