#!/usr/bin/env python3
"""Bytes read from the archives and system calls, per archive, of one command.

  io_figures.py ARCHIVES COMMAND...

Runs the command under `strace -f` (all system calls, strings cut to nothing)
in the current directory and prints one line:

  <bytes read per archive> <system calls per archive>

Bytes read are the results of read, pread64, readv and preadv on descriptors
opened on a file whose name ends in .zip (any case), whatever the process;
system calls are every call of every process of the command.
"""

import os
import re
import subprocess
import sys
import tempfile

CALL = re.compile(r"^(\d+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")
RESULT = re.compile(r"\)\s+=\s+(-?\d+)")
OPENED = re.compile(r'"([^"]*)"')
READS = {"read", "pread64", "readv", "preadv", "preadv2"}
OPENS = {"open", "openat", "openat2", "creat"}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    archives = int(sys.argv[1])
    with tempfile.NamedTemporaryFile(prefix="talvorn-io-", suffix=".trace", delete=False) as t:
        trace = t.name
    try:
        subprocess.run(["strace", "-f", "-qq", "-s", "0", "-o", trace] + sys.argv[2:],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        calls = 0
        bytes_read = 0
        zip_fds = set()       # (pid, fd) open on an archive
        pending = {}          # pid -> (name, first line) of an unfinished call
        with open(trace, errors="replace") as f:
            for line in f:
                m = CALL.match(line)
                if not m:
                    continue
                pid, resumed, name, rest = m.group(1), m.group(2), m.group(3), m.group(4)
                if resumed:
                    name, head = pending.pop(pid, (resumed, ""))
                    text = head + rest
                else:
                    text = rest
                    if "<unfinished ...>" in rest:
                        pending[pid] = (name, rest.replace("<unfinished ...>", ""))
                        continue
                calls += 1
                r = RESULT.search(text)
                ret = int(r.group(1)) if r else -1
                if name in OPENS and ret >= 0:
                    o = OPENED.search(text)
                    if o and o.group(1).lower().endswith(".zip"):
                        zip_fds.add((pid, ret))
                    else:
                        zip_fds.discard((pid, ret))
                elif name == "close":
                    fd = text.split(",")[0].strip(" )")
                    if fd.isdigit():
                        zip_fds.discard((pid, int(fd)))
                elif name in READS and ret > 0:
                    fd = text.split(",")[0].strip()
                    if fd.isdigit() and (pid, int(fd)) in zip_fds:
                        bytes_read += ret
        print(f"{bytes_read / archives:.0f} {calls / archives:.1f}")
    finally:
        os.unlink(trace)


if __name__ == "__main__":
    main()
