#!/usr/bin/env python3
"""Writes the seeds of the decoder rows of LZH, ARJ, ARC and ZOO: the packed
bytes of members of the committed fixtures, as they lie in the archive, one
folder per row (the row's name in lower case), the smaller members first and
none past 16 KiB (a longer one is cut there)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.join(HERE, "..", "..", "tests", "fixtures")
LIMIT = 16384

LZH_ROWS = {b"-lh0-": "lzhlh0", b"-lh1-": "lzhlh1", b"-lhx-": "lzhlhx", b"-lh4-": "lzhlh4", b"-lh5-": "lzhlh5",
            b"-lh6-": "lzhlh6", b"-lh7-": "lzhlh7", b"-lzs-": "lzhlzs", b"-lz4-": "lzhlz4",
            b"-lz5-": "lzhlz5", b"-pm0-": "lzhpm0", b"-pm1-": "lzhpm1", b"-pm2-": "lzhpm2"}
ARJ_ROWS = {0: "arjstored", 1: "arjmethod1", 2: "arjmethod2", 3: "arjmethod3", 4: "arjmethod4"}
ARC_ROWS = {2: "arcstored", 3: "arcpacked", 4: "arcsqueezed", 5: "arcoldcrunched", 6: "arcoldcrunchedruns",
            7: "arcnewhashcrunched", 8: "arccrunched", 9: "arcsquashed"}
ZOO_ROWS = {0: "zoostored", 1: "zoolzw", 2: "zoolzh"}


def le16(d, p):
    return struct.unpack_from("<H", d, p)[0]


def le32(d, p):
    return struct.unpack_from("<I", d, p)[0]


def lzh_members(d):
    p = 0
    while p + 22 <= len(d) and d[p] != 0:
        method, packed, level = d[p + 2:p + 7], le32(d, p + 7), d[p + 20]
        if level == 2:
            start = p + le16(d, p)
        elif level == 1:
            start = p + d[p] + 2
            size = le16(d, start - 2)
            while size:
                start += size
                packed -= size
                size = le16(d, start - 2)
        else:
            start = p + d[p] + 2
        yield method, d[start:start + packed]
        p = start + packed


def arj_members(d):
    p = 0
    first = True
    while p + 4 <= len(d) and d[p:p + 2] == b"\x60\xea":
        basic = le16(d, p + 2)
        if basic == 0:
            return
        b = p + 4
        method, packed = d[b + 5], le32(d, b + 12)
        q = b + basic + 4
        size = le16(d, q)
        q += 2
        while size:
            q += size + 4
            size = le16(d, q)
            q += 2
        if first:
            first = False
            p = q
            continue
        yield method, d[q:q + packed]
        p = q + packed


def arc_members(d):
    p = 0
    while p + 2 <= len(d) and d[p] == 0x1A and d[p + 1] != 0:
        kind, packed = d[p + 1], le32(d, p + 15)
        header = 25 if kind == 1 else 29
        yield (2 if kind == 1 else kind), d[p + header:p + header + packed]
        p += header + packed


def zoo_members(d):
    p = le32(d, 24)
    seen = set()
    while p and p not in seen and p + 56 <= len(d):
        seen.add(p)
        method, nxt, data, packed = d[p + 5], le32(d, p + 6), le32(d, p + 10), le32(d, p + 24)
        if nxt == 0:
            return
        if d[p + 30] == 0:
            yield method, d[data:data + packed]
        p = nxt


SOURCES = [
    (lzh_members, LZH_ROWS, ["lzh/jlha-utils-0.1.6/methods-lh5.lzh", "lzh/jlha-utils-0.1.6/methods-lh6.lzh",
                             "lzh/jlha-utils-0.1.6/methods-lh7.lzh", "lzh/jlha-utils-0.1.6/level0-lh0.lzh"]
     + ["lzh/lhasa-test-archives/" + f for f in sorted(os.listdir(os.path.join(FIX, "lzh", "lhasa-test-archives")))
        if f.endswith((".lzh", ".lzs", ".pma"))]),
    (arj_members, ARJ_ROWS, ["arj/arj-3.10/methods.arj", "arj/arj-3.10/large-1.arj", "arj/arj-3.10/large-4.arj"]),
    (arc_members, ARC_ROWS, ["arc/arc-5.21q/methods.arc", "arc/arc-5.21q/squashed.arc", "arc/arc-5.21q/big.arc",
                             "arc/byte-built/old-crunch.arc"]),
    (zoo_members, ZOO_ROWS, ["zoo/sample.zoo", "zoo/coded.zoo"]),
]

if __name__ == "__main__":
    for members, rows, files in SOURCES:
        found = {}
        for f in files:
            d = open(os.path.join(FIX, f), "rb").read()
            for method, packed in members(d):
                if method in rows and packed:
                    found.setdefault(rows[method], []).append(packed)
        for row, datas in found.items():
            folder = os.path.join(HERE, row)
            os.makedirs(folder, exist_ok=True)
            for i, packed in enumerate(sorted(datas, key=len)[:3]):
                with open(os.path.join(folder, f"member-{i}.bin"), "wb") as out:
                    out.write(packed[:LIMIT])
