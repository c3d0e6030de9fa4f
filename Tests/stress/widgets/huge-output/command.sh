# Prints a JSON array of about 64 MB.
print -n '['
repeat 4194304 print -n '1234567890123,'
print '0]'
