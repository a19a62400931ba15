#!/usr/bin/env bash
# The member test timed beside its peers: talvorn-list --from paths.lst
# --test against unzip -tqq and 7z t run once per archive (as many at a time
# as the cores taken), on all cores, on two and on one (taskset), and against
# the floor (bench/floor_test.cpp: the same members decoded and CRC-checked
# by libdeflate in one thread, no walk). Uses the bbs set of
# bench/make_corpus.py; prints what each says of the set first, then the
# hyperfine tables, then the peak memory.
#
#   bench/test_bench.sh [--runs N] [--set bbs]
#
# TALVORN_BENCH_DIR sets the collection's directory (default /tmp/talvorn-bench).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CORPUS=${TALVORN_BENCH_DIR:-/tmp/talvorn-bench}
BUILD=$ROOT/build-bench
RUNS=5
SET=bbs
while [ $# -gt 0 ]; do
    case $1 in
        --runs) RUNS=$2; shift ;;
        --set) SET=$2; shift ;;
        *) echo "usage: $0 [--runs N] [--set NAME]" >&2; exit 1 ;;
    esac
    shift
done

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v unzip >/dev/null || need+=(unzip)
command -v 7z >/dev/null || need+=(7zip)
command -v taskset >/dev/null || need+=(util-linux)
[ -x /usr/bin/time ] || need+=(time)
[ -e /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
    SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTALVORN_BENCH=ON -DTALVORN_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j8 --target talvorn-list floor_test >/dev/null
LIST=$BUILD/talvorn-list
FLOOR=$BUILD/bench/floor_test
[ -d "$CORPUS/$SET" ] || python3 "$ROOT/bench/make_corpus.py" "$CORPUS"
cd "$CORPUS/$SET"
# The archives in the program's order: the path list's lines, each
# directory's *.zip in name order (the peers take them in this order too).
while read -r dir; do find "$dir" -maxdepth 1 -type f -iname '*.zip' | sort; done < dirs.lst > archives.lst
CORES=$(nproc)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
echo "machine: $CORES CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "set $SET: $(wc -l < archives.lst) archives, $(du -sh --apparent-size . | cut -f1)"
echo
echo "== what each says =="
echo "talvorn-list: $("$LIST" --from paths.lst --test | tail -1)"
echo "floor:        $("$FLOOR" archives.lst)"
bad=$(xargs -P "$CORES" -n 1 unzip -tqq < archives.lst 2>&1 | grep -c . || true)
echo "unzip -tqq:   $bad lines of complaint"
bad=$(xargs -P "$CORES" -n 1 7z t -bso0 -bsp0 < archives.lst 2>&1 | grep -c . || true)
echo "7z t:         $bad lines of complaint"

# One hyperfine run per core count, the four side by side.
timed() {  # cpu list, parallel count, label
    local mask=$1 jobs=$2 label=$3
    hyperfine -N --runs "$RUNS" --warmup 1 -i --export-json "$SCRATCH/$jobs.json" \
        -n "talvorn-list --test" "taskset -c $mask $LIST --from paths.lst --test" \
        -n "unzip -tqq per archive" "taskset -c $mask xargs -a archives.lst -P $jobs -n 1 unzip -tqq" \
        -n "7z t per archive" "taskset -c $mask xargs -a archives.lst -P $jobs -n 1 7z t -bso0 -bsp0" \
        -n "floor (one thread)" "taskset -c $mask $FLOOR archives.lst" >/dev/null 2>&1
    python3 - "$SCRATCH/$jobs.json" "$label" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
m = [x["mean"] for x in r]
print(f"{sys.argv[2]:>9}: talvorn {m[0]*1000:8.0f} ms  unzip {m[1]*1000:8.0f} ms  7z {m[2]*1000:8.0f} ms"
      f"  floor {m[3]*1000:7.0f} ms | /unzip {m[0]/m[1]:.3f}  /7z {m[0]/m[2]:.3f}  /floor {m[0]/m[3]:.2f}")
PY
}

echo
echo "== times: means of $RUNS runs, warm page cache =="
timed "0-$((CORES - 1))" "$CORES" "all cores"
timed "0,1" 2 "2 cores"
timed 0 1 "1 core"

echo
echo "== cold: the set's pages dropped before each run (rounds.py --cold), all cores =="
python3 "$ROOT/bench/rounds.py" --cold --rounds 3 \
    "talvorn=$LIST --from paths.lst --test" "read-once=xargs -a archives.lst cat"

echo
echo "== peak memory (maximum resident set) =="
F=$ROOT/tests/fixtures
for pair in "none:$F/zip-data/infozip-3.0/encrypted.zip" "stored:$F/zip-data/python-3.11/zip64-stored.zip" \
    "shrunk:$F/zip-pkzip/sharpcompress/Zip.shrink.zip" "reduced:$F/zip-pkzip/sharpcompress/Zip.reduce4.zip" \
    "imploded:$F/zip-pkzip/sharpcompress/Zip.implode.zip" "Deflate64:$F/zip-pkzip/7zip-26.02/deflate64.zip" \
    "deflated:$F/zip-data/infozip-3.0/good.zip" "bzip2:$F/zip/7zip-26.02/bzip2.zip" \
    "LZMA:$F/zip/7zip-26.02/lzma.zip" "xz and Zstandard:$F/zip-data/built/xz-zstd.zip"; do
    TALVORN_WORKERS=0 /usr/bin/time -f "${pair%%:*} (${pair#*:}, one thread): %M KiB" "$LIST" --test "${pair#*:}" \
        2>&1 >/dev/null | sed "s|$F/||"
done
for mask in "0-$((CORES - 1))" 0; do
    /usr/bin/time -f "talvorn-list --test, cpus $mask: %M KiB" taskset -c "$mask" "$LIST" --from paths.lst --test >/dev/null
done
