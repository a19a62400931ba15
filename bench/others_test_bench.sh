#!/usr/bin/env bash
# The member test of LZH and ARJ archives timed beside their peers:
# talvorn-list --test given every archive of a set at once against lha t
# (jlha-utils), lhasa t and arj t run once per archive (as many at a time as
# the cores taken), on all cores and on one (taskset). Uses the sets of
# bench/make_others_set.py; prints what each says of the sets first, then
# the means.
#
#   bench/others_test_bench.sh [--runs N] [--count N]
#
# TALVORN_BENCH_DIR sets the sets' directory (default /tmp/talvorn-bench/others).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SETS=${TALVORN_BENCH_DIR:-/tmp/talvorn-bench/others}
BUILD=${TALVORN_BENCH_BUILD:-$ROOT/build-bench}
RUNS=5
COUNT=300
while [ $# -gt 0 ]; do
    case $1 in
        --runs) RUNS=$2; shift ;;
        --count) COUNT=$2; shift ;;
        *) echo "usage: $0 [--runs N] [--count N]" >&2; exit 1 ;;
    esac
    shift
done

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v lha >/dev/null || need+=(jlha-utils)
command -v lhasa >/dev/null || need+=(lhasa)
command -v arj >/dev/null || need+=(arj)
command -v taskset >/dev/null || need+=(util-linux)
if [ ${#need[@]} -gt 0 ]; then
    SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

if [ ! -x "$BUILD/talvorn-list" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTALVORN_TESTS=OFF >/dev/null
    cmake --build "$BUILD" -j8 --target talvorn-list >/dev/null
fi
LIST=$BUILD/talvorn-list
[ -f "$SETS/arj.lst" ] || python3 "$ROOT/bench/make_others_set.py" "$SETS" "$COUNT"
cd "$SETS"
CORES=$(nproc)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
echo "machine: $CORES CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in lzh arj; do
    echo "set $kind: $(wc -l < $kind.lst) archives, $(du -sh --apparent-size $kind | cut -f1)"
done
echo
echo "== what each says =="
echo "talvorn-list, lzh: $(xargs -a lzh.lst "$LIST" --test | tail -1)"
echo "talvorn-list, arj: $(xargs -a arj.lst "$LIST" --test | tail -1)"
echo "lha t:   $(xargs -a lzh.lst -n 1 lha t 2>&1 | grep -vc 'Tested' || true) lines not 'Tested'"
echo "lhasa t: $(xargs -a lzh.lst -n 1 lhasa t 2>&1 | grep -vc 'Tested' || true) lines not 'Tested'"
echo "arj t:   $(xargs -a arj.lst -n 1 arj t 2>&1 | grep -c 'error' || true) lines with 'error'"

timed() {  # cpu list, parallel count, label
    local mask=$1 jobs=$2 label=$3
    hyperfine -N --runs "$RUNS" --warmup 1 -i --export-json "$SCRATCH/$jobs.json" \
        -n "talvorn-list --test, lzh" "taskset -c $mask xargs -a lzh.lst $LIST --test" \
        -n "lha t per archive" "taskset -c $mask xargs -a lzh.lst -P $jobs -n 1 lha t" \
        -n "lhasa t per archive" "taskset -c $mask xargs -a lzh.lst -P $jobs -n 1 lhasa t" \
        -n "talvorn-list --test, arj" "taskset -c $mask xargs -a arj.lst $LIST --test" \
        -n "arj t per archive" "taskset -c $mask xargs -a arj.lst -P $jobs -n 1 arj t" >/dev/null 2>&1
    python3 - "$SCRATCH/$jobs.json" "$label" <<'PY'
import json, sys
m = [x["mean"] * 1000 for x in json.load(open(sys.argv[1]))["results"]]
print(f"{sys.argv[2]:>9}: lzh: talvorn {m[0]:7.0f} ms  lha t {m[1]:7.0f} ms  lhasa t {m[2]:7.0f} ms"
      f" | /lha {m[0]/m[1]:.3f}  /lhasa {m[0]/m[2]:.3f}")
print(f"{'':>9}  arj: talvorn {m[3]:7.0f} ms  arj t {m[4]:7.0f} ms | /arj {m[3]/m[4]:.3f}")
PY
}

echo
echo "== times: means of $RUNS runs, warm page cache =="
timed "0-$((CORES - 1))" "$CORES" "all cores"
timed 0 1 "1 core"
