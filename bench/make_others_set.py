#!/usr/bin/env python3
"""An LZH and an ARJ collection for timing the member test beside lha t,
lhasa t and arj t: COUNT archives of each (default 300), each of 3 to 12
files drawn from /usr/share/doc (text, manuals, compressed change logs),
packed by jlha-utils' lha (-lh5-, -lh6-, -lh7- in turn) and by arj
(methods 1 to 4 and 0 in turn). Seeded, so the same machine makes the same
set.

    bench/make_others_set.py DIR [COUNT]

Writes DIR/lzh/*.lzh, DIR/arj/*.arj and DIR/lzh.lst, DIR/arj.lst (one
archive a line, in name order).
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def sources():
    found = []
    for root, _, files in os.walk("/usr/share/doc"):
        for f in files:
            p = os.path.join(root, f)
            if os.path.isfile(p) and not os.path.islink(p) and 200 <= os.path.getsize(p) <= 4 << 20:
                found.append(p)
    found.sort()
    return found


def make(kind, index, picks, out):
    work = tempfile.mkdtemp(prefix="others-set-", dir=os.environ.get("TMPDIR"))
    try:
        names = []
        for n, src in enumerate(picks):
            base = os.path.basename(src).upper().replace(".", "")[:8] or "FILE"
            name = f"{base}.{n:03d}"
            shutil.copyfile(src, os.path.join(work, name))
            names.append(name)
        archive = f"{kind.upper()}{index:04d}.{kind}"
        # Made in its own directory: arj keeps its work file beside the archive.
        if kind == "lzh":
            cmd = ["lha", f"-aqo{5 + index % 3}", archive] + names
        else:
            cmd = ["arj", "a", "-y", f"-m{(index % 5 + 1) % 5}", archive] + names
        subprocess.run(cmd, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        target = os.path.join(out, archive)
        shutil.move(os.path.join(work, archive), target)
        return target
    finally:
        shutil.rmtree(work)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    top = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 300
    pool = sources()
    rng = random.Random(3434)
    for kind in ("lzh", "arj"):
        out = os.path.join(top, kind)
        os.makedirs(out, exist_ok=True)
        jobs = [(i, rng.sample(pool, rng.randint(3, 12))) for i in range(count)]
        with ThreadPoolExecutor(8) as ex:
            made = sorted(ex.map(lambda j: make(kind, j[0], j[1], out), jobs))
        with open(os.path.join(top, f"{kind}.lst"), "w") as f:
            f.write("".join(m + "\n" for m in made))


if __name__ == "__main__":
    main()
