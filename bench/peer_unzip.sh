#!/bin/sh
# Info-ZIP's totals, one unzip -Z -t process per directory (its own wildcard
# matching, which is case-sensitive, so the pattern spells both cases).
while read -r d; do
    unzip -Z -t "$d*.[Zz][Ii][Pp]"
done < "$1"
