#!/bin/zsh
# Prints a few lines about the machine; the host shows them as they come.
print -r -- "host    $(uname -n)"
print -r -- "uptime  $(uptime | sed 's/^.*up *//; s/, *[0-9]* user.*$//')"
print -r -- "load    $(cut -d ' ' -f 1-3 /proc/loadavg 2>/dev/null || sysctl -n vm.loadavg)"
df -h / | awk 'NR == 2 { printf "disk    %s used of %s (%s)\n", $3, $2, $5 }'
