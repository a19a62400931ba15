#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz targets: small archives of each
format built byte by byte, with the records a walker meets (entries, end
markers, extension records, chains, trailers), and a few path lists.
The committed fixtures under tests/fixtures are the other half of the seeds."""
import os
import struct
import zipfile
import io

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def zip_bytes(members, comment=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(1994, 5, 17, 12, 30, 0))
            info.compress_type = method
            z.writestr(info, data)
        z.comment = comment
    return buf.getvalue()


def zip_seeds():
    put("zip", "two-files.zip", zip_bytes([("README.TXT", b"hello\r\n" * 3, zipfile.ZIP_STORED),
                                           ("SRC/MAIN.C", b"int main(){}\n" * 20, zipfile.ZIP_DEFLATED)],
                                          b"archive comment"))
    put("zip", "directory.zip", zip_bytes([("DOCS/", b"", zipfile.ZIP_STORED)]))
    # An end record alone, with a comment.
    put("zip", "end-only.zip", b"PK\x05\x06" + b"\0" * 16 + struct.pack("<H", 4) + b"note")
    # A local header whose sizes follow its data in a descriptor.
    local = (b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 8, 0, 0, 0, 0, 0, 0, 5, 0) + b"A.TXT"
             + b"data" + b"PK\x07\x08" + struct.pack("<III", 0, 4, 4))
    put("zip", "descriptor.zip", local)
    # The walk from the end: the same archives, and Zip64 ones (sizes in the
    # extra field, the directory's place in the Zip64 end record).
    for name in ("two-files.zip", "directory.zip", "descriptor.zip"):
        with open(os.path.join(HERE, "zip", name), "rb") as f:
            put("zip_end", name, f.read())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        info = zipfile.ZipInfo("BIG.DAT", date_time=(1994, 5, 17, 12, 30, 0))
        with z.open(info, "w", force_zip64=True) as m:
            m.write(b"zip64 member")
        z.writestr(zipfile.ZipInfo("SMALL.TXT", date_time=(1994, 5, 17, 12, 30, 0)), b"small")
    put("zip_end", "zip64-member.zip", buf.getvalue())
    # A Zip64 end record and locator before the end record.
    plain = zip_bytes([("A.TXT", b"a", zipfile.ZIP_STORED)])
    end = plain.rindex(b"PK\x05\x06")
    size, offset = struct.unpack("<II", plain[end + 12:end + 20])
    zip64_end = b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, 1, 1, size, offset)
    locator = b"PK\x06\x07" + struct.pack("<IQI", 0, end, 1)
    put("zip_end", "zip64-end.zip", plain[:end] + zip64_end + locator + plain[end:])
    # The shapes of a whole file that the walk from the end must read as
    # the walk from the start would, or as its vouched directory says.
    two = zip_bytes([("A.TXT", b"hello", zipfile.ZIP_STORED), ("B.TXT", b"world!", zipfile.ZIP_STORED)])
    end = two.rindex(b"PK\x05\x06")
    dir_size, dir_at = struct.unpack("<II", two[end + 12:end + 20])
    # A second directory and end record after the end record.
    again = two[dir_at:dir_at + dir_size]
    put("zip_end", "directory-after-end.zip",
        two + again + two[end:end + 12] + struct.pack("<II", dir_size, len(two)) + two[end + 20:])
    # Appended to without a rewrite: the old directory stays in a gap.
    third = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, 0, 5, 5, 5, 0) + b"C.TXT" + b"third"
    central = (b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, 20, 0, 0, 0, 0, 0, 5, 5, 5, 0, 0, 0, 0, 0,
                                            len(two)) + b"C.TXT")
    new_dir = again + central
    put("zip_end", "old-directory-in-gap.zip",
        two + third + new_dir + two[end:end + 8] + struct.pack("<HHII", 3, 3, len(new_dir), len(two) + len(third))
        + two[end + 20:])
    # A first member whose data is another archive, its size too short.
    wrapped = zip_bytes([("INNER.ZIP", two, zipfile.ZIP_STORED), ("B.TXT", b"world!", zipfile.ZIP_STORED)])
    put("zip_end", "inner-zip.zip", wrapped[:18] + struct.pack("<I", dir_at) + wrapped[22:])
    # Data descriptors, then a plain archive; 70,000 bytes after an archive;
    # an archive past 4 KiB and past 64 KiB; the spanning marker.
    with open(os.path.join(HERE, "zip", "descriptor.zip"), "rb") as f:
        streamed = f.read()
    put("zip_end", "streamed-then-plain.zip", streamed + two)
    put("zip_end", "trailing-bytes.zip", two + b"x" * 70000)
    put("zip_end", "past-4k.zip", zip_bytes([("A.TXT", b"a" * 5000, zipfile.ZIP_STORED),
                                             ("B.TXT", b"b", zipfile.ZIP_STORED)]))
    put("zip_end", "past-64k.zip", zip_bytes([("A.TXT", bytes(range(256)) * 300, zipfile.ZIP_STORED),
                                              ("B.TXT", b"b", zipfile.ZIP_STORED)]))
    put("zip_end", "spanning-marker.zip", b"PK\x07\x08" + two)
    # A self-extracting program: a stub, then an archive.
    put("detect", "selfext.exe", b"MZ" + bytes(298) + zip_bytes([("X.DAT", b"x" * 40, zipfile.ZIP_STORED)]))


def arc_header(kind, name, data, original=None):
    h = b"\x1a" + bytes([kind]) + name.ljust(13, b"\0")[:13]
    h += struct.pack("<IHHH", len(data), 0x1CB1, 0x6000, 0xBEEF)
    if kind != 1:
        h += struct.pack("<I", len(data) if original is None else original)
    return h + data


def arc_seeds():
    body = arc_header(2, b"README.TXT", b"hello there") + arc_header(8, b"PROG.EXE", b"\x01" * 30, 100)
    put("arc", "two-entries.arc", body + b"\x1a\x00")
    put("arc", "old-style.arc", arc_header(1, b"OLD.TXT", b"abc") + b"\x1a\x00")
    ext = b""
    for rtype, ref, payload in ((1, 0, b"archive comment"), (1, 1, b"file comment"), (2, 7, b"x"),
                                (3, 0, b"sec"), (4, 0, b"ecc"), (0, 0, b"")):
        ext += b"\xfe" + bytes([rtype]) + struct.pack("<HI", ref, len(payload)) + payload
    put("arc", "pak-extensions.arc", body + b"\x1a\x00" + ext)
    put("detect", "embedded.arc.exe", b"MZ" + bytes(198) + body + b"\x1a\x00" + bytes(120))


def lzh_member(method, name, data, attr=0x20):
    rest = method + struct.pack("<IIIBB", len(data), len(data) * 2, 0x1CB16000, attr, 0)
    rest += bytes([len(name)]) + name + struct.pack("<H", 0x1234)
    # Header length (from the method on), then the byte sum of those bytes.
    return bytes([len(rest), sum(rest) & 0xFF]) + rest + data


def lzh_ext(headers):
    # Extended headers: each size counts the type, the data and the next size.
    out = b""
    for htype, data in headers:
        out += struct.pack("<H", 3 + len(data)) + bytes([htype]) + data
    return out + b"\0\0"


def lzh_level1_member(method, name, folder, data):
    ext = lzh_ext([(0x02, folder)])[2:]  # the first size sits in the base header
    rest = method + struct.pack("<IIIBB", len(data) + len(ext), len(data), 0x1CB16000, 0x20, 1)
    rest += bytes([len(name)]) + name + struct.pack("<H", 0x1234) + b"M" + struct.pack("<H", 3 + len(folder))
    return bytes([len(rest), sum(rest) & 0xFF]) + rest + ext + data


def lzh_level2_member(method, headers, data):
    ext = lzh_ext(headers)
    total = 24 + len(ext)
    head = struct.pack("<H", total) + method + struct.pack("<IIIBB", len(data), len(data), 733665610, 0x20, 2)
    return head + struct.pack("<H", 0x1234) + b"M" + ext + data


def lzh_level3_member(method, headers, data, original=None):
    # 32-bit sizes: the header's total at 24, the first extended header's at
    # 28, and each extended header ends in the size of the next.
    sizes = [5 + len(d) for _, d in headers] + [0]
    ext = b"".join(bytes([t]) + d + struct.pack("<I", sizes[i + 1]) for i, (t, d) in enumerate(headers))
    original = len(data) if original is None else original
    head = struct.pack("<H", 4) + method + struct.pack("<IIIBB", len(data), original & 0xFFFFFFFF, 733665610, 0x20, 3)
    return head + struct.pack("<HBII", 0x1234, ord("U"), 32 + len(ext), sizes[0]) + ext + data


def lzh_seeds():
    put("lzh", "levels.lzh", lzh_level1_member(b"-lh0-", b"A.TXT", b"DOCS\xff", b"one")
        + lzh_level2_member(b"-lh5-", [(0x01, b"B.TXT"), (0x02, b"DOCS\xffSUB\xff"), (0x3F, b"comment"),
                                      (0x40, b"\x20\x00")], b"two")
        + b"\0")
    body = lzh_member(b"-lh0-", b"README.TXT", b"hello") + lzh_member(b"-lh5-", b"SUB\\MAIN.C", b"\x07" * 17)
    put("lzh", "two-members.lzh", body + b"\0")
    put("lzh", "other-methods.lzh", lzh_member(b"-lzs-", b"A", b"") + lzh_member(b"-lh6-", b"B.TXT", b"b")
        + lzh_member(b"-lz5-", b"C" * 20, b"c") + b"\0")
    full = struct.pack("<QQ", 5, 4_718_592_000)  # 64-bit packed and original sizes
    put("lzh", "level3.lzh", lzh_level3_member(b"-lh0-", [(0x01, b"A.TXT"), (0x02, b"DOCS\xff")], b"one")
        + lzh_level3_member(b"-lhd-", [(0x02, b"DOCS\xffSUB\xff")], b"")
        + lzh_level3_member(b"-lh5-", [(0x01, b"HUGE.DAT"), (0x42, full), (0x3F, b"comment")], b"big\r\n",
                            original=4_718_592_000)
        + b"\0")
    put("lzh", "full-sizes.lzh", lzh_level2_member(b"-lh0-", [(0x01, b"HUGE.DAT"), (0x42, full)], b"big\r\n")
        + lzh_member(b"-lhd-", b"", b"") + lzh_member(b"-lh0-", b"NAME\0comment", b"x") + b"\0")
    put("detect", "embedded.lzh.exe", b"MZ" + bytes(198) + body + b"\0" + bytes(120))


TAG = struct.pack("<I", 0xFDC4A7DC)


def zoo_entry(next_pos, method, name, comment_pos=0, comment_len=0, var=b"", deleted=0):
    e = TAG + b"\x01" + bytes([method]) + struct.pack("<I", next_pos) + struct.pack("<I", 0)
    e += struct.pack("<HHHII", 0x1CB1, 0x6000, 0x4321, 1000, 400) + b"\0\0" + bytes([deleted, 0])
    e += struct.pack("<IH", comment_pos, comment_len) + name.ljust(13, b"\0")[:13]
    e += struct.pack("<h", len(var)) + b"\0\0\0"
    assert len(e) == 56
    return e + var


def zoo_seeds():
    head = b"ZOO 2.10 Archive.\x1a\0\0" + TAG
    first = 34
    var = bytes([9, 4]) + b"longname\0" + b"dir\0" + struct.pack("<h", 0)
    e1 = zoo_entry(0, 2, b"readme.txt", var=var)
    comment = b"a comment"
    e2_pos = first + len(e1)
    e2 = zoo_entry(0, 0, b"deleted.txt", deleted=1)
    end_pos = e2_pos + len(e2) + len(comment)
    e1 = zoo_entry(e2_pos, 2, b"readme.txt", var=var)
    e2 = zoo_entry(end_pos, 0, b"deleted.txt", comment_pos=e2_pos + 56, comment_len=len(comment), deleted=1)
    data = head + struct.pack("<I", first) + bytes(6) + e1 + e2 + comment + zoo_entry(0, 0, b"")
    put("zoo", "chain.zoo", data)
    # A chain that leads backwards: the first entry lies last in the file.
    back = head + struct.pack("<I", 146) + bytes(6)
    back += zoo_entry(90, 1, b"EARLY.TXT") + zoo_entry(0, 0, b"") + zoo_entry(34, 2, b"LATE.TXT")
    put("zoo", "backwards.zoo", back)


def dwc_seeds():
    files = [(b"README.TXT", 11, 2), (b"PROG.EXE", 30, 1)]
    body = b"".join(b"x" * n for _, n, _ in files)
    entries = b""
    for name, n, method in files:
        e = name.ljust(13, b"\0") + struct.pack("<III", n * 2, 760000000, n) + bytes(4) + bytes([method])
        e += bytes(2) + struct.pack("<H", 0xABCD)
        assert len(e) == 34
        entries += e
    trailer = struct.pack("<HB", 27, 34) + bytes(17) + struct.pack("<i", len(files)) + b"DWC"
    assert len(trailer) == 27
    put("dwc", "two-entries.dwc", body + entries + trailer)
    put("dwc", "empty.dwc", struct.pack("<HB", 27, 34) + bytes(17) + struct.pack("<i", 0) + b"DWC")


def path_list_seeds():
    put("path_list", "dos.lst", b"C:\\FILES\\\r\nD:\\BBS\\GAMES\\\r\n\x1a")
    put("path_list", "mixed-ends.lst", b"files/\nmore\r\r\n\r\nlast")
    put("path_list", "long.lst", b"X" * 300 + b"\r\n" + b"Y" * 255 + b"\r\n\x1atail")


# The decoder targets' rows by ZIP method, as decoder_rows.def names them.
DECODER_ROWS = {0: "zip_stored", 8: "zip_deflated", 12: "zip_bzip2", 14: "zip_lzma", 93: "zip_zstd", 95: "zip_xz"}


def decoder_seeds():
    """Every member of the method fixtures as a decoder target's input: the
    options byte (the head handed, 512-byte blocks), the flags, the declared
    size, then the packed data (the first 60 KiB of it). The old PKZIP
    methods' seeds are pkzip-seeds.py's."""
    fixtures = os.path.join(HERE, "..", "..", "tests", "fixtures", "zip-methods")
    for sub in sorted(os.listdir(fixtures)):
        folder = os.path.join(fixtures, sub)
        if not os.path.isdir(folder):
            continue
        for archive in sorted(os.listdir(folder)):
            with open(os.path.join(folder, archive), "rb") as f:
                b = f.read()
            end = b.rindex(b"PK\x05\x06")
            count, _, at = struct.unpack_from("<HII", b, end + 10)
            for _ in range(count):
                flags, method, psize, size, nlen, xlen, clen, local = struct.unpack_from("<8xHH8xIIHHH8xI", b, at)
                name = b[at + 46:at + 46 + nlen].decode()
                lnlen, lxlen = struct.unpack_from("<HH", b, local + 26)
                data = b[local + 30 + lnlen + lxlen:][:psize]
                at += 46 + nlen + xlen + clen
                if method in DECODER_ROWS:
                    put(DECODER_ROWS[method], f"{sub}-{archive[:-4]}-{name}",
                        struct.pack("<BHI", 5, flags, size) + data[:60 * 1024])


if __name__ == "__main__":
    zip_seeds()
    arc_seeds()
    lzh_seeds()
    zoo_seeds()
    dwc_seeds()
    path_list_seeds()
    decoder_seeds()
