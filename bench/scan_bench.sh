#!/usr/bin/env bash
# The search inside a file (--scan) over large files that hold no archive:
# peak memory and time of talvorn-list --scan on each, and of any other
# listers given (another build, to compare), on all cores and on two
# (taskset -c 0,1). The files are made once in the bench directory:
#   sparse.img  1 GiB of holes (a disk image never written)
#   noise.bin   1 GiB of random bytes without 0x1A, which no row's check
#               passes (random bytes with it pass the ARC test early)
#   leads.bin   256 MiB of "P", a ZIP header's first byte at every place
#
#   bench/scan_bench.sh [--runs N] LISTER [LISTER...]
#
# TALVORN_BENCH_DIR sets the directory (default /tmp/talvorn-bench/scan).
set -euo pipefail

DIR=${TALVORN_BENCH_DIR:-/tmp/talvorn-bench/scan}
RUNS=3
if [ "${1:-}" = --runs ]; then
    RUNS=$2
    shift 2
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [--runs N] LISTER [LISTER...]" >&2
    exit 1
fi
command -v hyperfine >/dev/null || { echo "$0: hyperfine is needed" >&2; exit 1; }

mkdir -p "$DIR"
[ -f "$DIR/sparse.img" ] || truncate -s 1G "$DIR/sparse.img"
if [ ! -f "$DIR/noise.bin" ]; then
    # The last head ends the pipe early, on purpose.
    head -c 1200000000 /dev/urandom | tr -d '\032' | head -c 1073741824 >"$DIR/noise.bin" || true
fi
[ -f "$DIR/leads.bin" ] || head -c 268435456 /dev/zero | tr '\0' 'P' >"$DIR/leads.bin"

for file in sparse.img noise.bin leads.bin; do
    for cores in all 0,1; do
        run=()
        [ "$cores" = all ] || run=(taskset -c "$cores")
        echo "== $file, cores: $cores"
        for lister in "$@"; do
            # Peak memory of one run: the child's maximum resident set (exit
            # code 2: no archive found, as meant).
            "${run[@]}" /usr/bin/time -f "   $lister: peak %M KB, user %U s, system %S s" \
                "$lister" --scan "$DIR/$file" 2>&1 >/dev/null | grep peak || true
        done
        commands=()
        for lister in "$@"; do commands+=("${run[*]} $lister --scan $DIR/$file"); done
        hyperfine -N -i -w 1 -r "$RUNS" "${commands[@]}" 2>&1 | grep -E "Time|User|±" || true
    done
done
