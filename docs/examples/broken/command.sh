#!/usr/bin/env python3
# Three faults on purpose: the #! line is ignored (zsh runs this file), a log
# line on standard output spoils the JSON, and the warning goes to standard
# error, which the report shows because the output is not valid.
echo "fetching forecast…"
print -u2 "warning: cache is cold"
print -r -- '{"temp": 19}'
