# Prints its data and exits, leaving a child in a session of its own (out of
# reach of Ctrl-C) that keeps both output streams open for ever; its pid goes
# to the file named by STRESS_CHILD_PID so the stress run can tell whether
# it was ended.
print '{"ok":true}'
setsid sleep 100000 &
print -r -- $! >"${STRESS_CHILD_PID:-/dev/null}"
exit 0
