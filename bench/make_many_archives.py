#!/usr/bin/env python3
"""A collection of many archives for the catalogue's memory and its second
run: 1,000 small ZIP archives (3 to 30 stored members of 10 to 200 bytes,
seed 2026), each linked under 200 names, in 200 directories of 1,000, with a
path list of upper-cased DOS lines (AREA000\\ for Area000/).

  make_many_archives.py DIR

Links cost one directory entry each, so 200,000 archives take some 60 MB.
An archive is known by its host path, so each name is an archive of its own
to the catalogue (3.3 million members in all); the run reads each as well.
"""

import os
import random
import sys
import zipfile

DIRECTORIES, PER_DIRECTORY, SOURCES = 200, 1000, 1000


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    random.seed(2026)
    os.makedirs(os.path.join(root, "src"), exist_ok=True)
    sources = []
    for i in range(SOURCES):
        path = os.path.join(root, "src", f"S{i:04d}.ZIP")
        with zipfile.ZipFile(path, "w") as z:
            for j in range(random.randint(3, 30)):
                info = zipfile.ZipInfo(f"FILE{i:04d}{j:03d}.TXT", (1994, 3, 15, 12, 0, 0))
                z.writestr(info, random.randbytes(random.randint(10, 200)))
        sources.append(path)
    lines = []
    for d in range(DIRECTORIES):
        area = os.path.join(root, f"Area{d:03d}")
        os.makedirs(area, exist_ok=True)
        for k in range(PER_DIRECTORY):
            name = os.path.join(area, f"A{d:03d}{k:04d}.ZIP")
            if not os.path.exists(name):
                os.link(sources[(d * PER_DIRECTORY + k) % SOURCES], name)
        lines.append(f"AREA{d:03d}\\")
    with open(os.path.join(root, "paths.lst"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))


if __name__ == "__main__":
    main()
