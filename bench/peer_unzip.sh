#!/bin/sh
# Info-ZIP's totals, one unzip -Z -t process per directory (its own wildcard
# matching, which is case-sensitive, so the pattern spells both cases); given
# a second argument, that zipinfo option instead (-l: every member listed).
option=${2:--t}
while read -r d; do
    unzip -Z "$option" "$d*.[Zz][Ii][Pp]"
done < "$1"
