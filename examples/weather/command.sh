#!/bin/zsh
# Prints the widget's data as one JSON object. A real widget would ask a
# weather service; this one reads the bundled forecast so it works offline.
cd "${0:A:h}" || exit 1
print -r -- "$(<forecast.json)"
