# Writes 64 MB to standard error and nothing to standard output.
repeat 1048576 print -u2 -r -- 'error line: a diagnostic of no interest to anyone at all..'
exit 3
