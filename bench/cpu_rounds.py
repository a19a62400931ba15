#!/usr/bin/env python3
"""Interleaved rounds, each command once per round in turn, timed by the wall
clock and by CPU time (user and system time of the process and its threads,
from wait4): on a machine that other work keeps busy the CPU time is the
steadier measure of what a change costs, the wall clock what it makes a run
wait for.

  cpu_rounds.py ROUNDS NAME=COMMAND ...

Run in the set's directory; standard output and error go to /dev/null.
Prints, per command, the median wall and CPU times, and the first command's
ratio to each other one, taken round by round (the median of the ratios).
"""

import os
import shlex
import statistics
import sys
import time


def timed(argv):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.execvp(argv[0], argv)
    _, _, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def main():
    rounds = int(sys.argv[1])
    commands = [arg.split("=", 1) for arg in sys.argv[2:]]
    wall = {name: [] for name, _ in commands}
    cpu = {name: [] for name, _ in commands}
    for _ in range(rounds):
        for name, command in commands:
            w, c = timed(shlex.split(command))
            wall[name].append(w)
            cpu[name].append(c)
    first = commands[0][0]
    for name, _ in commands:
        line = (f"{name}: wall median {statistics.median(wall[name]) * 1000:.1f} ms, "
                f"cpu median {statistics.median(cpu[name]) * 1000:.2f} ms")
        if name != first:
            by_cpu = [a / b for a, b in zip(cpu[first], cpu[name]) if b > 0]
            by_wall = [a / b for a, b in zip(wall[first], wall[name])]
            line += (f"; {first}/{name} per round: cpu {statistics.median(by_cpu):.3f}, "
                     f"wall {statistics.median(by_wall):.3f}")
        print(line)


if __name__ == "__main__":
    main()
