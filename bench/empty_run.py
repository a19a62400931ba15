#!/usr/bin/env python3
"""An empty run (a path list with no line) beside /bin/true, in interleaved
rounds: each round is one hyperfine -N call over every command, so that all
of a round see the same machine; the time over /bin/true is taken round by
round, and its median printed.

  empty_run.py [--rounds N] [--runs K] [--dir DIR] NAME=PROGRAM ...

Each PROGRAM runs as `PROGRAM EMPTY.LST REPORT` in DIR (default: the current
directory), where EMPTY.LST is made empty; yesterday's outputs are there
from the warm-up, as in a nightly job. Each command has its own directory
below DIR, so that no two write the same outputs.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile


def option(args, name, default):
    if name not in args:
        return default
    i = args.index(name)
    value = args[i + 1]
    del args[i:i + 2]
    return value


def main():
    args = sys.argv[1:]
    rounds = int(option(args, "--rounds", "9"))
    runs = int(option(args, "--runs", "300"))
    top = option(args, "--dir", os.getcwd())
    programs = [a.split("=", 1) for a in args]
    if not programs or any(len(p) != 2 for p in programs):
        sys.exit(__doc__)
    commands = [("true", "/bin/true")]
    for name, program in programs:
        d = os.path.join(top, name)
        os.makedirs(d, exist_ok=True)
        open(os.path.join(d, "EMPTY.LST"), "w").close()
        commands.append((name, f"{program} EMPTY.LST REPORT"))
    medians = {n: [] for n, _ in commands}
    over = {n: [] for n, _ in commands[1:]}
    with tempfile.TemporaryDirectory(dir=top) as scratch:
        out = os.path.join(scratch, "round.json")
        for r in range(rounds):
            row = {}
            for name, command in commands:
                cwd = top if name == "true" else os.path.join(top, name)
                subprocess.run(["hyperfine", "-N", "--style", "none", "--output", "null", "--warmup", "50",
                                "--runs", str(runs), "--export-json", out, command],
                               cwd=cwd, check=True, stdout=subprocess.DEVNULL)
                result = json.load(open(out))["results"][0]
                row[name] = statistics.median(result["times"]) * 1000
                medians[name].append(row[name])
            for name in over:
                over[name].append(row[name] - row["true"])
            print(f"round {r + 1}: " + "  ".join(f"{n} {row[n]:.3f}" for n, _ in commands), flush=True)
    print()
    for name, _ in commands:
        line = f"{name}: median {statistics.median(medians[name]):.3f} ms"
        if name in over:
            line += f", over /bin/true {statistics.median(over[name]):.3f} ms"
        print(line)


if __name__ == "__main__":
    main()
