#!/usr/bin/env python3
"""Builds the benchmark collections with a fixed seed (same bytes on every run).

  bbs/    5,000 ZIP archives in 40 directories, 1 to 60 members each (about
          120,000 entries, about 0.7 GB): member sizes spread like a file area
          (many small texts, some large programs), stored and deflated mixed.
  large/  8 archives of 20,000 small members each.
  huge/   8 archives of 200,000 small members each: past 65,535 entries an
          archive carries Zip64 end records, and the cost per entry is all
          there is to see.
  flat20k/, flat40k/
          one directory of 20,000 (40,000) archives named in lower case, as
          on a Linux mirror, one small member each: the cost of finding each
          archive's host name in a large directory.

Each set gets a path list (paths.lst) in DOS form, one directory a line,
relative to the set's directory, which is where the program is run, and
dirs.lst, the same directories as the host spells them, for the peers.

Usage: make_corpus.py OUTDIR [--small]   (--small: a tenth, for a quick look)
"""

import math
import os
import random
import sys
import zipfile

SEED = 8080
WORDS = (b"the of and to in is you that it he was for on are as with his they at be this "
         b"from have or by one had not but what all were when we there can an your which "
         b"their said if do will each about how up out them then she many some so these "
         b"would other into has more her two like him see time could no make than first "
         b"been its who now people my made over did down only way find use may water long "
         b"little very after words called just where most know get through back much go "
         b"good new write our used me man too any day same right look think also around "
         b"another came come work three word must because does part even place well such "
         b"BBS SYSOP DOOR FILE AREA UPLOAD DOWNLOAD BAUD MODEM ANSI NODE ECHO MAIL").split()
EXTS = ["TXT", "DOC", "EXE", "COM", "DAT", "BAS", "PAS", "C", "H", "ASM", "GIF", "PCX", "ANS", "NFO", "DIZ", "CFG"]


_POOL = None


def text_bytes(rng, n):
    # Slices of one seeded pool of text lines: cheap to make, deflates like text.
    global _POOL
    if _POOL is None:
        prng = random.Random(SEED - 1)
        lines = []
        for _ in range(120000):
            lines.append(b" ".join(prng.choice(WORDS) for _ in range(prng.randint(4, 14))))
        _POOL = b"\r\n".join(lines)
    out = bytearray()
    while len(out) < n:
        at = rng.randrange(len(_POOL) - 1)
        out += _POOL[at:at + n - len(out)]
    return bytes(out)


def member_bytes(rng, n):
    # Texts compress; programs and pictures of the era compress a little.
    kind = rng.random()
    if kind < 0.55:
        return text_bytes(rng, n), zipfile.ZIP_DEFLATED
    data = rng.randbytes(n)
    if kind < 0.8:
        # Half random, half runs: deflates to about 60 %.
        data = b"".join(data[i:i + 512] + bytes(512) for i in range(0, n // 2, 512))[:n]
        return data, zipfile.ZIP_DEFLATED
    return data, zipfile.ZIP_STORED


def member_size(rng):
    # Log-normal around 3 KB with a long tail, capped at 4 MB.
    return max(0, min(4 << 20, int(math.exp(rng.gauss(math.log(3500), 1.55)))))


def dos_name(rng, i):
    stem = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") for _ in range(rng.randint(3, 8)))
    return f"{stem}.{rng.choice(EXTS)}"


def write_archive(path, rng, members, size_fn):
    with zipfile.ZipFile(path, "w", compresslevel=1) as z:
        used = set()
        for i in range(members):
            name = dos_name(rng, i)
            while name in used:
                name = dos_name(rng, i)
            used.add(name)
            if rng.random() < 0.1:
                name = rng.choice(["DOCS/", "SRC/", "DATA/", "GFX/"]) + name
            data, method = member_bytes(rng, size_fn(rng))
            info = zipfile.ZipInfo(name, date_time=(1990 + rng.randint(0, 9), rng.randint(1, 12),
                                                    rng.randint(1, 28), rng.randint(0, 23),
                                                    rng.randint(0, 59), 2 * rng.randint(0, 29)))
            info.compress_type = method
            info.external_attr = 0x20
            z.writestr(info, data, compress_type=method, compresslevel=1)
        if rng.random() < 0.3:
            z.comment = b"Uploaded to the board. Call 555-0199, 2400/14400 baud, 24 hours."


def member_count(rng):
    # 1 to 60, most archives small: averages about 24.
    return min(60, 1 + int(rng.expovariate(1 / 24.5)))


def make_bbs(out, archives, dirs):
    rng = random.Random(SEED)
    lines = []
    for d in range(dirs):
        dname = f"Area{d + 1:02d}"
        os.makedirs(os.path.join(out, dname), exist_ok=True)
        lines.append(f"{dname.upper()}\\")
        for a in range(archives // dirs):
            ext = rng.choice(["ZIP", "ZIP", "ZIP", "zip", "Zip"])
            name = f"{dname[:2].upper()}{d:02d}{a:04d}.{ext}"
            write_archive(os.path.join(out, dname, name), rng, member_count(rng), member_size)
    with open(os.path.join(out, "paths.lst"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    # The same directories as the host spells them, for the peers.
    with open(os.path.join(out, "dirs.lst"), "w") as f:
        f.write("".join(f"Area{d + 1:02d}/\n" for d in range(dirs)))


def make_large(out, archives, members, seed=SEED + 1):
    rng = random.Random(seed)
    os.makedirs(os.path.join(out, "BIG"), exist_ok=True)
    for a in range(archives):
        write_archive(os.path.join(out, "BIG", f"HUGE{a:04d}.ZIP"), rng, members,
                      lambda r: int(math.exp(r.gauss(math.log(300), 1.0))))
    with open(os.path.join(out, "paths.lst"), "wb") as f:
        f.write(b"BIG\\\r\n")
    with open(os.path.join(out, "dirs.lst"), "w") as f:
        f.write("BIG/\n")


def make_huge_set(out, small):
    # Made apart, like the flat sets, so an existing collection gains it.
    stamp = os.path.join(out, ".corpus-huge-" + ("small" if small else "full"))
    if os.path.exists(stamp):
        return
    make_large(os.path.join(out, "huge"), 8, 20000 if small else 200000, seed=SEED + 3)
    open(stamp, "w").close()
    print(f"huge set written to {out}")


def make_flat(out, archives):
    # Lower-case names: none exists as the upper-cased DOS name spells it, so
    # every archive is found through the directory's case-insensitive index.
    rng = random.Random(SEED + 2)
    os.makedirs(os.path.join(out, "flat"), exist_ok=True)
    stems = "abcdefghijklmnopqrstuvwxyz"
    for a in range(archives):
        stem = "".join(rng.choice(stems) for _ in range(rng.randint(3, 6)))
        path = os.path.join(out, "flat", f"{stem}{a:05d}.zip")
        write_archive(path, rng, 1, lambda r: r.randint(100, 2000))
    with open(os.path.join(out, "paths.lst"), "wb") as f:
        f.write(b"FLAT\\\r\n")
    with open(os.path.join(out, "dirs.lst"), "w") as f:
        f.write("flat/\n")


def make_flat_sets(out, small):
    # Made apart from the other sets, so that a collection made before they
    # existed gains them without being made again.
    stamp = os.path.join(out, ".corpus-flat-" + ("small" if small else "full"))
    if os.path.exists(stamp):
        return
    for name, archives in (("flat20k", 20000), ("flat40k", 40000)):
        make_flat(os.path.join(out, name), archives // 10 if small else archives)
    open(stamp, "w").close()
    print(f"flat sets written to {out}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    small = "--small" in sys.argv
    stamp = os.path.join(out, ".corpus-" + ("small" if small else "full"))
    make_flat_sets(out, small)
    make_huge_set(out, small)
    if os.path.exists(stamp):
        print(f"corpus already in {out}")
        return
    make_bbs(os.path.join(out, "bbs"), 500 if small else 5000, 40)
    make_large(os.path.join(out, "large"), 8, 2000 if small else 20000)
    open(stamp, "w").close()
    print(f"corpus written to {out}")


if __name__ == "__main__":
    main()
