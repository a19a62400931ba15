#!/usr/bin/env bash
# Makes the sample collection with Info-ZIP zip: three directories of
# archives (stored and deflated members), one *.zip that is no archive, one
# empty directory, and the path list that names them.
set -euo pipefail
cd "$(dirname "$0")"
rm -rf files src
mkdir -p files/Games files/Utils files/Empty src/doom src/tools src/text
touch files/Empty/.gitkeep

# Member contents: text that deflates well and bytes that do not.
python3 - <<'PY'
import random
random.seed(1994)
def text(n):
    words = "archive bulletin board caller modem baud file area sysop upload download".split()
    return (" ".join(random.choice(words) for _ in range(n)) + "\r\n").encode()
open("src/doom/README.TXT", "wb").write(text(400))
open("src/doom/DOOM1.WAD", "wb").write(bytes(random.getrandbits(8) for _ in range(3000)))
open("src/doom/ORDER.FRM", "wb").write(text(120))
open("src/tools/PKFIX.EXE", "wb").write(bytes(random.getrandbits(8) for _ in range(1500)))
open("src/tools/PKFIX.DOC", "wb").write(text(300))
open("src/text/FILE_ID.DIZ", "wb").write(b"Sample text collection\r\n")
open("src/text/HISTORY.TXT", "wb").write(text(900))
PY
find src -type f -exec touch -t 199403151200 {} +

# -X: no extra attributes, so the archives are the same on every run.
(cd src/doom && zip -q -X ../../files/Games/DOOM.ZIP README.TXT DOOM1.WAD ORDER.FRM)
(cd src/doom && zip -q -X -0 ../../files/Games/Stored.zip README.TXT ORDER.FRM)
(cd src/tools && zip -q -X ../../files/Utils/pkfix.zip PKFIX.EXE PKFIX.DOC)
(cd src && zip -q -X -r ../files/Utils/TEXTS.Zip text)
printf 'This file is named like an archive but holds plain text.\r\n' > files/Utils/NOTES.ZIP
rm -rf src

# The path list: DOS-style lines with CR LF, upper-cased by the program and
# matched case-insensitively on this host.
printf 'FILES\\GAMES\\\r\nFILES\\UTILS\\\r\nFILES\\EMPTY\\\r\n' > paths.lst
