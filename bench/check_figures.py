#!/usr/bin/env python3
"""Checks Talvorn's figures for one collection against two independent tallies.

Run in the collection's directory after Talvorn ran there:
  check_figures.py paths.lst REPORT

For every path list line it compares Talvorn.dat's line (archive count,
uncompressed and compressed sums) with
  - Info-ZIP `unzip -Z -t` over the directory's *.zip archives, and
  - Python's zipfile over the same archives (central-directory values,
    methods 0 to 8 only, which is what Talvorn counts),
and the bulletin report's totals (files, archives, sizes) with the sums.
Exits 1 on any difference.
"""

import os
import re
import subprocess
import sys
import zipfile


def dos_dir_to_host(line):
    return line.replace("\\", "/")


def find_dir_ci(base, rel):
    # The path list is upper-cased DOS text; the host spells directories as it likes.
    cur = base
    for comp in [c for c in rel.split("/") if c]:
        names = os.listdir(cur)
        match = comp if comp in names else next((n for n in sorted(names) if n.upper() == comp.upper()), None)
        if match is None:
            return None
        cur = os.path.join(cur, match)
    return cur


def zip_files(d):
    if d is None:
        return []
    return [os.path.join(d, n) for n in os.listdir(d)
            if n.lower().endswith(".zip") and not n.startswith(".") and os.path.isfile(os.path.join(d, n))]


def python_tally(files):
    count = orig = packed = 0
    for f in files:
        with zipfile.ZipFile(f) as z:
            for i in z.infolist():
                if i.compress_type <= 8:
                    count += 1
                    orig += i.file_size
                    packed += i.compress_size
    return count, orig, packed


def unzip_tally(d):
    # One process over the directory, as the timing runs it.
    out = subprocess.run(["unzip", "-Z", "-t", os.path.join(d, "*.[Zz][Ii][Pp]")],
                         capture_output=True, text=True).stdout
    count = orig = packed = 0
    for m in re.finditer(r"^(\d+) files?, (\d+) bytes? uncompressed, (\d+) bytes? compressed", out, re.M):
        count += int(m.group(1))
        orig += int(m.group(2))
        packed += int(m.group(3))
    return count, orig, packed


def report_figures(path):
    try:
        with open(path, "rb") as f:
            lines = f.read().split(b"\r\n")
    except OSError:
        return None
    text = b"\n".join(lines)
    def field(label):
        m = re.search(label + rb":([.,0-9]+)", text)
        return int(m.group(1).replace(b".", b"").replace(b",", b"") or b"0") if m else None
    files = field(rb"NUMBER OF FILES")
    if files is None:
        return None
    m = re.search(rb"inside ([.,0-9]+) ZipFiles", text)
    archives = int(m.group(1).replace(b".", b"").replace(b",", b"") or b"0")
    return files, archives, field(rb"COMPRESSED SIZE"), field(rb"unCOMPRESSED SIZE")


def main():
    paths, report = sys.argv[1], sys.argv[2]
    with open(paths, "rb") as f:
        entries = [l.decode("latin-1") for l in f.read().split(b"\r\n") if l]
    with open("Talvorn.dat", "rb") as f:
        dat = [l.decode("latin-1") for l in f.read().split(b"\r\n") if l]
    bad = 0
    if len(dat) != len(entries):
        print(f"Talvorn.dat has {len(dat)} lines for {len(entries)} path list lines")
        bad += 1
    total = [0, 0, 0, 0]  # files, archives, original, packed
    for line, got in zip(entries, dat):
        d = find_dir_ci(".", dos_dir_to_host(line.upper()))
        files = zip_files(d)
        py = python_tally(files)
        uz = unzip_tally(d) if files else (0, 0, 0)
        want = f"{len(files)} Files in: {line.upper()}  ,{py[1]},{py[2]}"
        if got != want:
            print(f"directory {line}: Talvorn.dat says {got!r}, zipfile says {want!r}")
            bad += 1
        if uz != py:
            print(f"directory {line}: unzip -Z -t gives {uz}, zipfile gives {py}")
            bad += 1
        total[0] += py[0]
        total[1] += len(files)
        total[2] += py[1]
        total[3] += py[2]
    rep = report_figures(report)
    checked = "Talvorn.dat and the bulletin report"
    if rep is None:
        print("bulletin report has no figures (not written by this build); checked Talvorn.dat only")
        checked = "Talvorn.dat"
    elif rep != (total[0], total[1], total[3], total[2]):
        print(f"bulletin report gives files, archives, packed, original = {rep}; "
              f"the tallies give {(total[0], total[1], total[3], total[2])}")
        bad += 1
    print(f"{len(entries)} directories, {total[1]} archives, {total[0]} entries, "
          f"{total[2]} bytes uncompressed, {total[3]} bytes compressed: "
          + (f"{checked} agree with unzip -Z -t and zipfile" if bad == 0 else f"{bad} DIFFERENCES"))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
