#!/bin/sh
# A catalogue's first run and an update against it, per build, in
# interleaved rounds: in each round and for each build, a first run over the
# path list is timed, its catalogue copied, the files matching TOUCH touched
# (their time moved on, their bytes the same) and the update over the copy
# timed. Prints each run's wall and CPU seconds (user and system) and peak
# memory, and the update's time over the first run's.
#
#   catalogue_update_rounds.sh ROUNDS PATHLIST 'TOUCH' NAME=LISTER ...
#
# Run in a scratch directory; PATHLIST and TOUCH as seen from there. Set
# PREFIX (say "taskset -c 0,1") to run the listers under it.
set -eu
rounds=$1; list=$2; touched=$3; shift 3
r=0
while [ "$r" -lt "$rounds" ]; do
  r=$((r + 1))
  for nb in "$@"; do
    name=${nb%%=*}; bin=${nb#*=}
    rm -f "$name-g.db" "$name-g.db-wal" "$name-g.db-shm" "$name-u.db" "$name-u.db-wal" "$name-u.db-shm"
    first=$(${PREFIX:-} /usr/bin/time -f '%e %U %S %M' "$bin" --from "$list" --db "$name-g.db" 2>&1 >/dev/null | tail -1)
    for suffix in "" -wal -shm; do
      [ ! -e "$name-g.db$suffix" ] || cp "$name-g.db$suffix" "$name-u.db$suffix"
    done
    # shellcheck disable=SC2086
    touch $touched
    update=$(${PREFIX:-} /usr/bin/time -f '%e %U %S %M' "$bin" --from "$list" --db "$name-u.db" 2>&1 >/dev/null | tail -1)
    echo "$r $name $first $update" | awk '{printf "round %s %s: first %s s (cpu %.2f s, %s KB), update %s s (cpu %.2f s, %s KB), update / first %.2f\n", $1, $2, $3, $4 + $5, $6, $7, $8 + $9, $10, $7 / $3}'
  done
done
