#!/usr/bin/env python3
"""Writes the seeds of the old PKZIP methods' and Deflate64's decoder
targets: each member's packed data from the fixtures in
tests/fixtures/zip-pkzip, into the folder of its row (zip_shrunk,
zip_reduced1 to zip_reduced4, zip_imploded, zip_deflate64), behind the
7 bytes of the member's record that the target reads first (options: the
head handed, 512-byte blocks; the general purpose flags; the declared
size). An imploded member's seed is written in each of implode's four
shapes, which the flags choose (bit 1: 8K dictionary, bit 2: three trees)."""
import glob
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures", "zip-pkzip")
# A seed keeps a member's first 8 KiB: its trees or follower sets and
# thousands of codes, small enough for many runs a second.
SEED_MAX = 8192
ROWS = {1: "zip_shrunk", 2: "zip_reduced1", 3: "zip_reduced2", 4: "zip_reduced3", 5: "zip_reduced4",
        6: "zip_imploded", 9: "zip_deflate64"}


def members(path):
    b = open(path, "rb").read()
    end = b.rindex(b"PK\x05\x06")
    count, cd = struct.unpack_from("<H", b, end + 10)[0], struct.unpack_from("<I", b, end + 16)[0]
    at = cd
    for _ in range(count):
        flags, method = struct.unpack_from("<HH", b, at + 8)
        packed, size = struct.unpack_from("<II", b, at + 20)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", b, at + 28)
        local, = struct.unpack_from("<I", b, at + 42)
        name = b[at + 46:at + 46 + name_len].decode("cp437")
        lname, lextra = struct.unpack_from("<HH", b, local + 26)
        data = local + 30 + lname + lextra
        yield method, flags, size, name, b[data:data + packed]
        at += 46 + name_len + extra_len + comment_len


seen = set()
for path in sorted(glob.glob(os.path.join(FIXTURES, "*", "*.[zZ][iI][pP]"))):
    archive = os.path.splitext(os.path.basename(path))[0]
    for method, flags, size, name, data in members(path):
        if method not in ROWS or data[:SEED_MAX] in seen:
            continue
        seen.add(data[:SEED_MAX])
        d = os.path.join(HERE, ROWS[method])
        os.makedirs(d, exist_ok=True)
        leaf = "".join(c if c.isascii() and (c.isalnum() or c in "._-") else "_" for c in os.path.basename(name))
        shapes = [(flags & ~6) | shape for shape in (0, 2, 4, 6)] if method == 6 else [flags]
        for shaped in shapes:
            suffix = "" if shaped == flags else f"-flags{shaped & 6}"
            with open(os.path.join(d, f"{archive}-{leaf}{suffix}.bin"), "wb") as f:
                f.write(struct.pack("<BHI", 5, shaped & 0xFFFF, size) + data[:SEED_MAX])
