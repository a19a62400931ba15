#!/usr/bin/env python3
"""Writes the seeds of the decoder rows of LZH, ARJ, ARC/PAK, ZOO and DWC:
members of the committed fixtures as the decoder target reads them (7 bytes of record:
options 5, flags 0, the declared size; then the packed bytes as they lie in
the archive), one folder per row under its target's name, the smaller
members first and none past 16 KiB (a longer one is cut there)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.join(HERE, "..", "..", "tests", "fixtures")
LIMIT = 16384

LZH_ROWS = {b"-lh0-": "lzh_lh0", b"-lh1-": "lzh_lh1", b"-lhx-": "lzh_lhx", b"-lh4-": "lzh_lh4", b"-lh5-": "lzh_lh5",
            b"-lh6-": "lzh_lh6", b"-lh7-": "lzh_lh7", b"-lzs-": "lzh_lzs", b"-lz4-": "lzh_lz4",
            b"-lz5-": "lzh_lz5", b"-pm0-": "lzh_pm0", b"-pm1-": "lzh_pm1", b"-pm2-": "lzh_pm2"}
ARJ_ROWS = {0: "arj_stored", 1: "arj_method1", 2: "arj_method2", 3: "arj_method3", 4: "arj_method4"}
ARC_ROWS = {2: "arc_stored", 3: "arc_packed", 4: "arc_squeezed", 5: "arc_old_crunched", 6: "arc_old_crunched_runs",
            7: "arc_new_hash_crunched", 8: "arc_crunched", 9: "arc_squashed", 10: "arc_crushed",
            11: "arc_distilled"}
ZOO_ROWS = {0: "zoo_stored", 1: "zoo_lzw", 2: "zoo_lzh"}
DWC_ROWS = {2: "dwc_stored"}


def le16(d, p):
    return struct.unpack_from("<H", d, p)[0]


def le32(d, p):
    return struct.unpack_from("<I", d, p)[0]


def lzh_members(d):
    p = 0
    while p + 22 <= len(d) and d[p] != 0:
        method, packed, size0, level = d[p + 2:p + 7], le32(d, p + 7), le32(d, p + 11), d[p + 20]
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
        yield method, size0, d[start:start + packed]
        p = start + packed


def arj_members(d):
    p = 0
    first = True
    while p + 4 <= len(d) and d[p:p + 2] == b"\x60\xea":
        basic = le16(d, p + 2)
        if basic == 0:
            return
        b = p + 4
        method, packed, size0 = d[b + 5], le32(d, b + 12), le32(d, b + 16)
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
        yield method, size0, d[q:q + packed]
        p = q + packed


def arc_members(d):
    p = 0
    while p + 2 <= len(d) and d[p] == 0x1A and d[p + 1] != 0:
        kind, packed = d[p + 1], le32(d, p + 15)
        header = 25 if kind == 1 else 29
        size0 = packed if kind == 1 else le32(d, p + 25)
        yield (2 if kind == 1 else kind), size0, d[p + header:p + header + packed]
        p += header + packed


def zoo_members(d):
    p = le32(d, 24)
    seen = set()
    while p and p not in seen and p + 56 <= len(d):
        seen.add(p)
        method, nxt, data, size0, packed = d[p + 5], le32(d, p + 6), le32(d, p + 10), le32(d, p + 20), le32(d, p + 24)
        if nxt == 0:
            return
        if d[p + 30] == 0:
            yield method, size0, d[data:data + packed]
        p = nxt


def dwc_members(d):
    # The directory: C entries of E bytes (34 read) before the 27-byte trailer.
    if len(d) < 27 or d[-3:] != b"DWC":
        return
    t = len(d) - 27
    count = le32(d, t + 20)
    p = len(d) - ((d[t + 2] * count + le16(d, t)) & 0xFFFF)
    for _ in range(count):
        size0, packed, data, method = le32(d, p + 13), le32(d, p + 21), le32(d, p + 25), d[p + 29]
        yield method, size0, d[data:data + packed]
        p += 34


SOURCES = [
    (lzh_members, LZH_ROWS, ["lzh/jlha-utils-0.1.6/methods-lh5.lzh", "lzh/jlha-utils-0.1.6/methods-lh6.lzh",
                             "lzh/jlha-utils-0.1.6/methods-lh7.lzh", "lzh/jlha-utils-0.1.6/level0-lh0.lzh"]
     + ["lzh/lhasa-test-archives/" + f for f in sorted(os.listdir(os.path.join(FIX, "lzh", "lhasa-test-archives")))
        if f.endswith((".lzh", ".lzs", ".pma"))]),
    (arj_members, ARJ_ROWS, ["arj/arj-3.10/methods.arj", "arj/arj-3.10/large-1.arj", "arj/arj-3.10/large-4.arj"]),
    (arc_members, ARC_ROWS, ["arc/arc-5.21q/methods.arc", "arc/arc-5.21q/squashed.arc", "arc/arc-5.21q/big.arc",
                             "arc/byte-built/old-crunch.arc", "arc/byte-built/pak-text.pak",
                             "arc/byte-built/pak-runs.pak", "arc/byte-built/pak-short.pak"]),
    (zoo_members, ZOO_ROWS, ["zoo/sample.zoo", "zoo/coded.zoo"]),
    (dwc_members, DWC_ROWS, ["dwc/sample.dwc", "dwc/untested.dwc"]),
]

if __name__ == "__main__":
    for members, rows, files in SOURCES:
        found = {}
        for f in files:
            d = open(os.path.join(FIX, f), "rb").read()
            for method, size0, packed in members(d):
                if method in rows and packed:
                    found.setdefault(rows[method], []).append((size0, packed))
        for row, datas in found.items():
            folder = os.path.join(HERE, row)
            os.makedirs(folder, exist_ok=True)
            for i, (size0, packed) in enumerate(sorted(datas, key=lambda m: len(m[1]))[:3]):
                with open(os.path.join(folder, f"member-{i}.bin"), "wb") as out:
                    out.write(struct.pack("<BHI", 5, 0, size0) + packed[:LIMIT])
