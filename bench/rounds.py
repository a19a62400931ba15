#!/usr/bin/env python3
"""Interleaved rounds: each command once per round, in turn, so that every
command of a round sees the same machine; with --cold the set's own pages are
dropped from the page cache before each run.

  rounds.py [--cold] [--rounds N] [--repeat K] NAME=COMMAND ...

Run in the set's directory. --cold drops, before each run, the pages of every
regular file below the current directory (posix_fadvise DONTNEED; the
programs and the rest of the machine keep theirs). With --repeat a command
runs K times in a row within its turn and the round takes the median of them
(for warm runs of some tens of milliseconds). Prints the times of each round
and, per command, the median, and the median of the first command's time
over each other's, round by round.
"""

import os
import shlex
import statistics
import subprocess
import sys
import time


def drop_pages(top):
    for d, _, files in os.walk(top):
        for f in files:
            try:
                fd = os.open(os.path.join(d, f), os.O_RDONLY | os.O_NONBLOCK)
            except OSError:
                continue
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


def main():
    args = sys.argv[1:]
    cold = "--cold" in args
    args = [a for a in args if a != "--cold"]
    def option(name, default):
        if name not in args:
            return default
        i = args.index(name)
        value = int(args[i + 1])
        del args[i:i + 2]
        return value
    rounds = option("--rounds", 5)
    repeat = option("--repeat", 1)
    cmds = [a.split("=", 1) for a in args]
    if not cmds or any(len(c) != 2 for c in cmds):
        sys.exit(__doc__)
    if cold:
        os.sync()  # dirty pages are not dropped
    times = {n: [] for n, _ in cmds}
    for r in range(rounds):
        row = []
        for name, cmd in cmds:
            runs = []
            for _ in range(repeat):
                if cold:
                    drop_pages(".")
                t = time.perf_counter()
                subprocess.run(shlex.split(cmd), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                runs.append(time.perf_counter() - t)
            times[name].append(statistics.median(runs))
            row.append(f"{name} {times[name][-1] * 1000:.1f} ms")
        print(f"  round {r + 1}: " + ", ".join(row))
    first = cmds[0][0]
    for name, _ in cmds:
        med = statistics.median(times[name]) * 1000
        line = f"{name}: median {med:.1f} ms"
        if name != first:
            ratios = [a / b for a, b in zip(times[first], times[name])]
            line += f"; {first} / {name} per round {' '.join(f'{x:.2f}' for x in ratios)}, median {statistics.median(ratios):.2f}"
        print(line)


if __name__ == "__main__":
    main()
