#!/usr/bin/env bash
# The benchmark in one command: builds the program for speed, makes the two
# collections (fixed seed, outside the repository), checks that the figures
# agree with unzip -Z -t and with Python's zipfile, then times the program
# beside unzip -Z -t and the floor tally and prints the ratios, the system
# calls and the bytes read per archive beside unzip -Z -t's, the peak memory,
# and the terminal's cost in tmux. Then cold runs (the set's own pages dropped
# before each run), warm runs on two cores and on one, and the largest
# directories against the floor, each in interleaved rounds beside
# unzip -Z -t and, given --before, an earlier build of the program.
#
#   bench/run.sh [--small] [--runs N] [--rounds N] [--before PROGRAM]
#
# TALVORN_BENCH_DIR sets the collection's directory (default /tmp/talvorn-bench).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CORPUS=${TALVORN_BENCH_DIR:-/tmp/talvorn-bench}
BUILD=$ROOT/build-bench
RUNS=10
ROUNDS=7
SMALL=
BEFORE=
while [ $# -gt 0 ]; do
    case $1 in
        --small) SMALL=--small; CORPUS=${CORPUS}-small ;;
        --runs) RUNS=$2; shift ;;
        --rounds) ROUNDS=$2; shift ;;
        --before) BEFORE=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift ;;
        *) echo "usage: $0 [--small] [--runs N] [--rounds N] [--before PROGRAM]" >&2; exit 1 ;;
    esac
    shift
done

# ---- Tools (Debian packages) ----
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v unzip >/dev/null || need+=(unzip)
command -v strace >/dev/null || need+=(strace)
command -v tmux >/dev/null || need+=(tmux)
command -v python3 >/dev/null || need+=(python3)
command -v taskset >/dev/null || need+=(util-linux)
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -x /usr/bin/time ] || need+=(time)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# ---- Build ----
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTALVORN_BENCH=ON -DTALVORN_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null
TALVORN=$BUILD/talvorn
FLOOR=$BUILD/bench/floor_tally
PEER=$ROOT/bench/peer_unzip.sh

# ---- Collections ----
python3 "$ROOT/bench/make_corpus.py" "$CORPUS" $SMALL

echo
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo)"

ratio() {  # hyperfine JSON, index a, index b -> mean(a)/mean(b)
    python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print(f\"{r[int(sys.argv[2])]['mean']/r[int(sys.argv[3])]['mean']:.2f}\")" "$@"
}
mean_ms() {
    python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results']; print(f\"{r[int(sys.argv[2])]['mean']*1000:.1f}\")" "$@"
}

summary=()
io_summary=()
for set in bbs large huge; do
    cd "$CORPUS/$set"
    echo
    echo "==== $set: $(wc -l < dirs.lst) directories ===="
    # Figures first: a fast wrong answer is no answer.
    "$TALVORN" paths.lst BULLETIN.TXT >/dev/null
    python3 "$ROOT/bench/check_figures.py" paths.lst BULLETIN.TXT
    for mode in "" --walk; do
        "$FLOOR" $mode paths.lst | diff -q - <(tr -d '\r' < Talvorn.dat) >/dev/null \
            || { echo "floor tally $mode disagrees with Talvorn.dat"; exit 1; }
    done
    archives=$(python3 - <<'EOF'
import os
n = 0
for d in open("dirs.lst").read().split():
    n += sum(1 for f in os.listdir(d) if f.lower().endswith(".zip") and not f.startswith("."))
print(n)
EOF
)

    hyperfine -N --style basic --warmup 3 --runs "$RUNS" --export-json "/tmp/talvorn-bench-$set.json" \
        -n talvorn "$TALVORN paths.lst BULLETIN.TXT" \
        -n "unzip -Z -t" "$PEER dirs.lst" \
        -n floor "$FLOOR paths.lst" \
        -n "walk floor" "$FLOOR --walk paths.lst" | grep -E '^(Benchmark|  Time)'
    r_peer=$(ratio "/tmp/talvorn-bench-$set.json" 0 1)
    r_floor=$(ratio "/tmp/talvorn-bench-$set.json" 0 2)
    p_floor=$(ratio "/tmp/talvorn-bench-$set.json" 1 2)
    r_walk=$(ratio "/tmp/talvorn-bench-$set.json" 0 3)
    w_peer=$(ratio "/tmp/talvorn-bench-$set.json" 3 1)

    # Bytes read from the archives and system calls, per archive, beside
    # zipinfo's: a run reads no more of the collection than unzip -Z -t.
    read -r t_bytes t_calls < <(python3 "$ROOT/bench/io_figures.py" "$archives" "$TALVORN" paths.lst BULLETIN.TXT)
    read -r u_bytes u_calls < <(python3 "$ROOT/bench/io_figures.py" "$archives" "$PEER" dirs.lst)
    if [ "$t_bytes" -le "$u_bytes" ]; then verdict="no more than unzip -Z -t"; else verdict="MORE than unzip -Z -t"; fi
    echo "bytes read per archive: Talvorn $t_bytes, unzip -Z -t $u_bytes ($verdict)"
    echo "system calls per archive (strace -f): Talvorn $t_calls, unzip -Z -t $u_calls"
    io_summary+=("$set: bytes read per archive Talvorn $t_bytes, unzip -Z -t $u_bytes ($verdict); system calls per archive Talvorn $t_calls, unzip -Z -t $u_calls")

    calls=$(strace -c -f -o /tmp/talvorn-bench-strace.txt "$TALVORN" paths.lst BULLETIN.TXT >/dev/null 2>&1;
            awk '$NF == "total" {print $4}' /tmp/talvorn-bench-strace.txt)
    per_archive=$(python3 -c "print(f'{$calls/$archives:.1f}')")
    rss=$(/usr/bin/time -f %M "$TALVORN" paths.lst BULLETIN.TXT 2>&1 >/dev/null | tail -1)

    echo "Talvorn / unzip -Z -t: $r_peer   Talvorn / floor: $r_floor   unzip / floor: $p_floor"
    echo "Talvorn / walk floor: $r_walk   walk floor / unzip -Z -t: $w_peer"
    echo "system calls: $calls in all, $per_archive per archive ($archives archives)"
    echo "peak memory: $rss KiB"
    summary+=("$set: talvorn $(mean_ms "/tmp/talvorn-bench-$set.json" 0) ms, unzip $(mean_ms "/tmp/talvorn-bench-$set.json" 1) ms, floor $(mean_ms "/tmp/talvorn-bench-$set.json" 2) ms, walk floor $(mean_ms "/tmp/talvorn-bench-$set.json" 3) ms; Talvorn/unzip $r_peer, Talvorn/floor $r_floor, Talvorn/walk floor $r_walk; $per_archive calls/archive; peak $rss KiB")
done

# ---- The flat sets: one large directory of lower-case names ----
# No upper-cased DOS name exists as the host spells it, so every archive is
# found through the directory's case-insensitive index; the growth from
# 20,000 to 40,000 archives shows whether finding a name costs more than its
# share.
flat_summary=()
for set in flat20k flat40k; do
    cd "$CORPUS/$set"
    archives=$(find flat -maxdepth 1 -name '*.zip' | wc -l)
    echo
    echo "==== $set: $archives archives in one directory ===="
    "$TALVORN" paths.lst BULLETIN.TXT >/dev/null
    python3 "$ROOT/bench/check_figures.py" paths.lst BULLETIN.TXT
    hyperfine -N --style basic --warmup 3 --runs "$RUNS" --export-json "/tmp/talvorn-bench-$set.json" \
        -n talvorn "$TALVORN paths.lst BULLETIN.TXT" \
        -n "unzip -Z -t" "$PEER dirs.lst" | grep -E '^(Benchmark|  Time)'
    r_peer=$(ratio "/tmp/talvorn-bench-$set.json" 0 1)
    calls=$(strace -c -f -o /tmp/talvorn-bench-strace.txt "$TALVORN" paths.lst BULLETIN.TXT >/dev/null 2>&1;
            awk '$NF == "total" {print $4}' /tmp/talvorn-bench-strace.txt)
    peer_calls=$(strace -c -f -o /tmp/talvorn-bench-strace.txt "$PEER" dirs.lst >/dev/null 2>&1;
                 awk '$NF == "total" {print $4}' /tmp/talvorn-bench-strace.txt)
    per_archive=$(python3 -c "print(f'{$calls/$archives:.1f}')")
    peer_per_archive=$(python3 -c "print(f'{$peer_calls/$archives:.1f}')")
    rss=$(/usr/bin/time -f %M "$TALVORN" paths.lst BULLETIN.TXT 2>&1 >/dev/null | tail -1)
    echo "Talvorn / unzip -Z -t: $r_peer"
    echo "system calls per archive: Talvorn $per_archive, unzip -Z -t $peer_per_archive"
    echo "peak memory: $rss KiB"
    flat_summary+=("$set: talvorn $(mean_ms "/tmp/talvorn-bench-$set.json" 0) ms, unzip $(mean_ms "/tmp/talvorn-bench-$set.json" 1) ms; Talvorn/unzip $r_peer; $per_archive calls/archive (unzip $peer_per_archive); peak $rss KiB")
done
growth() {  # index -> mean on flat40k / mean on flat20k
    python3 -c "import json,sys; a=json.load(open('/tmp/talvorn-bench-flat20k.json'))['results'][int(sys.argv[1])]['mean']; b=json.load(open('/tmp/talvorn-bench-flat40k.json'))['results'][int(sys.argv[1])]['mean']; print(f'{b/a:.2f}')" "$1"
}
echo
echo "==== flat sets ===="
for s in "${flat_summary[@]}"; do echo "$s"; done
echo "growth from 20,000 to 40,000 archives: Talvorn x$(growth 0), unzip -Z -t x$(growth 1)"

# ---- An empty run: what the process itself takes ----
cd "$CORPUS"
: > empty.lst
echo
echo "empty run (path list with no line): peak memory $(/usr/bin/time -f %M "$TALVORN" empty.lst EMPTY.TXT 2>&1 >/dev/null | tail -1) KiB"

# ---- The terminal's cost: 80x25 tmux against output to /dev/null ----
# Three alternating pairs per set, all inside one tmux session, so that both
# halves of a pair see the same machine.
tty_ratio=
for set in bbs large; do
    cd "$CORPUS/$set"
    session=talvorn-bench-$$
    rm -f /tmp/talvorn-bench-tty-*.json /tmp/talvorn-bench-null-*.json
    tmux kill-session -t "$session" 2>/dev/null || true
    tmux new-session -d -s "$session" -x 80 -y 25 \
        "for i in 1 2 3; do
           hyperfine -N --style none --output inherit --warmup 2 --runs $RUNS --export-json /tmp/talvorn-bench-tty-\$i.json '$TALVORN paths.lst BULLETIN.TXT';
           hyperfine -N --style none --output null --warmup 2 --runs $RUNS --export-json /tmp/talvorn-bench-null-\$i.json '$TALVORN paths.lst BULLETIN.TXT';
         done; tmux wait-for -S $session-done"
    tmux wait-for "$session-done"
    tmux kill-session -t "$session" 2>/dev/null || true
    r=$(python3 -c '
import json
pairs, mins = [], []
for i in (1, 2, 3):
    t = json.load(open(f"/tmp/talvorn-bench-tty-{i}.json"))["results"][0]
    n = json.load(open(f"/tmp/talvorn-bench-null-{i}.json"))["results"][0]
    pairs.append((t["mean"], n["mean"]))
    mins.append((t["min"], n["min"]))
ratios = " ".join(f"{t / n:.3f}" for t, n in pairs)
mean = sum(t / n for t, n in pairs) / len(pairs)
# The fastest runs are the ones other load on the machine touched least.
best = min(t for t, _ in mins) / min(n for _, n in mins)
print(f"{sum(t for t, _ in pairs) / 3 * 1000:.1f} ms on the terminal, "
      f"{sum(n for _, n in pairs) / 3 * 1000:.1f} ms to /dev/null: {mean:.3f} (pairs {ratios}); "
      f"fastest runs {best:.3f}")
')
    echo "tmux 80x25 ($set): $r"
    tty_ratio="$tty_ratio
  $set: $r"
done

# ---- Cold runs, and warm runs on two cores and on one ----
# Interleaved rounds (bench/rounds.py): each command once per round, in turn.
# Cold: before each run the set's own pages are dropped from the page cache
# (posix_fadvise DONTNEED), so every archive is read from the device, as on a
# nightly job over a mirror; the programs and the rest of the machine keep
# theirs. Two cores: taskset -c 0,1, where a helper thread of the program
# competes with the run itself.
cold_summary=()
for set in bbs flat20k large; do
    cd "$CORPUS/$set"
    echo
    echo "==== $set, cold: $ROUNDS rounds ===="
    out=$(python3 "$ROOT/bench/rounds.py" --cold --rounds "$ROUNDS" "talvorn=$TALVORN paths.lst BULLETIN.TXT" \
          "unzip -Z -t=$PEER dirs.lst" ${BEFORE:+"before=$BEFORE paths.lst BULLETIN.TXT"})
    echo "$out"
    cold_summary+=("$set cold: $(echo "$out" | grep -E '^(unzip|before)' | tr '\n' ' ')")
done
# Warm interleaved rounds in a set's directory: Talvorn, one other command
# and, given --before, the earlier build, all pinned to the cores given
# (none: all of them); the summary keeps the other two's medians.
warm_rounds() {  # label set repeat cores name command
    local label=$1 set=$2 repeat=$3 pin=${4:+taskset -c $4 } name=$5 other=$6
    cd "$CORPUS/$set"
    echo
    echo "==== $label: $ROUNDS rounds of $repeat runs ===="
    out=$(python3 "$ROOT/bench/rounds.py" --rounds "$ROUNDS" --repeat "$repeat" "talvorn=$pin$TALVORN paths.lst BULLETIN.TXT" \
          "$name=$pin$other" ${BEFORE:+"before=$pin$BEFORE paths.lst BULLETIN.TXT"})
    echo "$out"
    cold_summary+=("$label: $(echo "$out" | grep -E "^($name|before):" | tr '\n' ' ')")
}
# Two cores: taskset -c 0,1, where the walkers beside the run and its
# read-ahead compete with the run itself. One core: no walkers, and no
# slower than the build before. The flat set on two cores: one directory of
# 40,000 archives, the cores shared. huge: directories counted straight from
# their bytes, against the floor.
warm_rounds "bbs, warm, two cores (taskset -c 0,1)" bbs 5 0,1 "unzip -Z -t" "$PEER dirs.lst"
warm_rounds "bbs, warm, one core (taskset -c 0)" bbs 5 0 "unzip -Z -t" "$PEER dirs.lst"
warm_rounds "flat40k, warm, two cores (taskset -c 0,1)" flat40k 3 0,1 "unzip -Z -t" "$PEER dirs.lst"
warm_rounds "huge, warm, against the floor" huge 3 "" floor "$FLOOR paths.lst"

# ---- Micro-benchmarks ----
echo
"$BUILD/bench/talvorn_micro" --benchmark_min_time=0.2 2>/dev/null | grep -E '^(BM_|Benchmark)'

echo
echo "==== summary ===="
for s in "${summary[@]}"; do echo "$s"; done
for s in "${io_summary[@]}"; do echo "$s"; done
for s in "${cold_summary[@]}"; do echo "$s"; done
echo "terminal:$tty_ratio"
