# Prints its data and exits at once, leaving a child that holds both output
# streams open for three more seconds: the checker reads until they close.
print '{"ok":true}'
sleep 3 &
exit 0
