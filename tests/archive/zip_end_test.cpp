// The ZIP walk from the end record against the walk from the start: the
// shapes of archive end that vouch for a directory, and those that leave
// the walk at the start, each walked both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/walker_support.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"
#include "archive/walk_context.h"
#include "archive/zip_walker.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::ScratchDir;
using testsupport::WalkArchive;
using testsupport::WriteFile;
using testsupport::Zip64End;
using testsupport::Zip64Extra;
using testsupport::Zip64Locator;
using testsupport::ZipCentral;
using testsupport::ZipEnd;
using testsupport::ZipLocal;
using testsupport::ZipLocalSpec;

// What else the file holds besides an archive of two stored members.
enum class Around {
    Nothing,
    OldDirectoryInGap,  // appended to without a rewrite: the old directory and end record stay before a third member
    DirectoryAfterEnd,  // a second directory and end record follow the end record
    InnerZip,           // the first member is a stored ZIP, its size short so that stepping lands on its directory
    Streamed,           // the first member's sizes are in a data descriptor
};

// How an archive of two stored members ends, and what surrounds it.
struct EndShape {
    const char* label;
    unsigned prefix;           // stub bytes before the archive
    bool spanMarker;           // the stub is the spanning marker PK 7 8
    bool adjusted;             // stored offsets count from the file's start
    bool endRecord;            // an end record at all
    unsigned commentCut;       // comment bytes the end record declares beyond the file's end
    int offsetSkew;            // added to the directory offset the end record stores
    int localSkew;             // added to the first central record's local-header offset
    bool zip64;                // a Zip64 end record and locator give the directory's place
    int concatenated;          // parts that follow: 1 a copy of the archive, 2 a plain archive
    bool firstLocalCut;        // the first local header's name and extra run past the file's end
    bool strayCentral;         // the first member's data is a central record its header steps onto
    Around around;
    unsigned trailing;         // other bytes after everything
    std::vector<int> sequential;  // kinds of the walk from the start
    std::vector<int> fromEnd;     // kinds of the walk from the end
};

std::ostream& operator<<(std::ostream& os, const EndShape& s) { return os << s.label; }

constexpr std::uint32_t kCrc = 0x11111111;

std::string Local(const std::string& name, const std::string& data, int extraLen, unsigned flags = 0,
                  long storedSize = -1) {
    const auto size = static_cast<std::uint32_t>(storedSize < 0 ? data.size() : static_cast<std::size_t>(storedSize));
    return ZipLocal({.name = name,
                     .flags = flags,
                     .packed = size,
                     .original = size,
                     .data = data,
                     .crc = kCrc,
                     .extraLength = extraLen});
}

std::string Central(const std::string& name, std::uint32_t size, std::uint32_t localAt, unsigned flags = 0) {
    return ZipCentral(
        {.name = name, .flags = flags, .packed = size, .original = size, .crc = kCrc, .localAt = localAt});
}

std::string End(unsigned entries, std::size_t dirSize, std::size_t dirAt, int commentLength = 3) {
    return ZipEnd({.dirSize = dirSize,
                   .dirOffset = dirAt,
                   .comment = "end",
                   .entriesHere = entries,
                   .entries = entries,
                   .commentLength = commentLength});
}

using K = std::vector<int>;
const K kBoth = {50, 50, 80, 80, 99};
const K kDirectory = {80, 80, 99};

EndShape Shape(const char* label, K sequential, K fromEnd) {
    EndShape s{};
    s.label = label;
    s.adjusted = true;
    s.endRecord = true;
    s.around = Around::Nothing;
    s.sequential = std::move(sequential);
    s.fromEnd = std::move(fromEnd);
    return s;
}
EndShape With(EndShape s, void (*change)(EndShape&)) {
    change(s);
    return s;
}

// One archive as the shape says, placed at base in the file; the second
// member's data is padded with pad bytes.
std::string Archive(const EndShape& s, std::size_t base, std::size_t pad) {
    const std::size_t origin = s.adjusted ? base : 0;
    std::string a = Local("A.TXT", "hello", 0);
    // Name and extra lengths of 65535 each: more than any of these files holds.
    if (s.firstLocalCut) a.replace(26, 4, "\xFF\xFF\xFF\xFF");
    std::uint32_t aSize = 5;
    unsigned aFlags = 0;
    if (s.strayCentral) {
        a = Local("A.TXT", "", 0) + Central("S.TXT", 0, 0);
        aSize = 0;
    } else if (s.around == Around::InnerZip) {
        const std::string inner = Local("I.TXT", "in", 0);
        const std::string innerDir = Central("I.TXT", 2, 0);
        const std::string whole = inner + innerDir + End(1, innerDir.size(), inner.size());
        a = Local("INNER.ZIP", whole, 0, 0, static_cast<long>(inner.size()));
        aSize = static_cast<std::uint32_t>(whole.size());
    } else if (s.around == Around::Streamed) {
        Bytes descriptor;
        descriptor.U32(0x08074B50).U32(0x11111111).U32(5).U32(5);
        a = Local("A.TXT", "hello", 0, 8, 0) + descriptor.data;
        aFlags = 8;
    }
    const std::string bData = "world!" + std::string(pad, 'p');
    const std::string b = Local("B.TXT", bData, 0);
    const auto bSize = static_cast<std::uint32_t>(bData.size());
    std::string out = a + b;
    const auto at = [&](std::size_t local) { return static_cast<std::uint32_t>(origin + local); };
    const std::string centralA =
        Central(s.strayCentral ? "A.TXT" : a.substr(30, s.around == Around::InnerZip ? 9 : 5), aSize,
                static_cast<std::uint32_t>(static_cast<long long>(at(0)) + s.localSkew), aFlags);
    const std::string centralB = Central("B.TXT", bSize, at(a.size()));
    if (s.around == Around::OldDirectoryInGap) {
        const std::string old = centralA + centralB;
        out += old + End(2, old.size(), at(out.size()));
        const std::size_t cAt = out.size();
        out += Local("C.TXT", "third", 0);
        const std::size_t dirAt = out.size();
        const std::string dir = centralA + centralB + Central("C.TXT", 5, at(cAt));
        return out + dir + End(3, dir.size(), at(dirAt));
    }
    const std::size_t dirAt = origin + out.size();
    out += centralA + centralB;
    const std::size_t dirSize = out.size() - a.size() - b.size();
    const auto storedAt = static_cast<std::uint32_t>(static_cast<long long>(dirAt) + s.offsetSkew);
    if (s.zip64) {
        const std::size_t zip64At = origin + out.size();
        out += Zip64End({.entriesHere = 2, .entries = 2, .dirSize = dirSize, .dirOffset = storedAt});
        out += Zip64Locator(zip64At);
    }
    if (s.endRecord)
        out += End(2, s.zip64 ? 0xFFFFFFFF : dirSize, s.zip64 ? 0xFFFFFFFF : storedAt, static_cast<int>(3 + s.commentCut));
    if (s.around == Around::DirectoryAfterEnd) {
        const std::size_t againAt = origin + out.size();
        const std::string again = centralA + centralB;
        out += again + End(2, again.size(), againAt);
    }
    return out;
}

std::string ShapeFile(const EndShape& s, std::size_t pad) {
    std::string file = s.spanMarker ? std::string("PK\x07\x08", 4) : std::string(s.prefix, 'x');
    file += Archive(s, file.size(), pad);
    if (s.concatenated == 1) file += Archive(s, file.size(), pad);
    if (s.concatenated == 2) file += Archive(Shape("plain", {}, {}), 0, pad);
    return file + std::string(s.trailing, 'x');
}

std::vector<int> Kinds(const std::vector<ArchiveEntry>& entries) {
    std::vector<int> kinds;
    for (const ArchiveEntry& e : entries) kinds.push_back(e.Kind);
    return kinds;
}

// Every record of one walk that the other also read, at the same place,
// reads the same. Both walks only ever go forward.
void ExpectSameWhereBothRead(const std::vector<ArchiveEntry>& a, const std::vector<ArchiveEntry>& b) {
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i].HeaderPos < b[j].HeaderPos) {
            ++i;
        } else if (b[j].HeaderPos < a[i].HeaderPos) {
            ++j;
        } else {
            EXPECT_EQ(testsupport::FormatEntry(a[i++]), testsupport::FormatEntry(b[j++]));
        }
    }
}

// The walk from the start and the walk from the end (the run's), of the
// archive at start in the file at path.
struct BothWays {
    std::vector<ArchiveEntry> sequential;
    std::vector<ArchiveEntry> fromEnd;
};
BothWays WalkBothWays(const std::string& path, std::int64_t start, std::size_t maxEntries = 1000) {
    BothWays w;
    StartArchiveReader();
    w.sequential = WalkArchive(gWalk, path, kTypeZip, start, maxEntries);
    ReaderSettings.ReadZipFromEnd = true;
    w.fromEnd = WalkArchive(gWalk, path, kTypeZip, start, maxEntries);
    StartArchiveReader();
    ExpectSameWhereBothRead(w.sequential, w.fromEnd);
    return w;
}

const EndShape kShapes[] = {
    Shape("plain", kBoth, kDirectory),
    With(Shape("no end record", {50, 50, 80, 80}, {50, 50, 80, 80}), [](EndShape& s) { s.endRecord = false; }),
    With(Shape("comment past the end", {50, 50, 80, 80}, {50, 50, 80, 80}), [](EndShape& s) { s.commentCut = 5; }),
    With(Shape("offset and size disagree", kBoth, kBoth), [](EndShape& s) { s.offsetSkew = 1; }),
    With(Shape("first record names another local header", kBoth, kBoth), [](EndShape& s) { s.localSkew = 7; }),
    With(Shape("prefixed, offsets from the archive", kBoth, kBoth), [](EndShape& s) {
        s.prefix = 100;
        s.adjusted = false;
    }),
    With(Shape("prefixed, offsets from the file", kBoth, kDirectory), [](EndShape& s) { s.prefix = 100; }),
    // zip -s on a set that fits one part: the archive starts at 4.
    With(Shape("spanning marker", kBoth, kDirectory), [](EndShape& s) {
        s.prefix = 4;
        s.spanMarker = true;
    }),
    With(Shape("concatenated", {50, 50, 80, 80, 99, 50, 50, 80, 80, 99}, {50, 50, 80, 80, 99, 50, 50, 80, 80, 99}),
         [](EndShape& s) {
             s.adjusted = false;
             s.concatenated = 1;
         }),
    With(Shape("Zip64 end record and locator", kBoth, kDirectory), [](EndShape& s) { s.zip64 = true; }),
    With(Shape("Zip64, offset disagrees", kBoth, kBoth), [](EndShape& s) {
        s.zip64 = true;
        s.offsetSkew = 1;
    }),
    // The first local header cannot be read: both walks go on at the
    // central directory.
    With(Shape("first local header cut", kDirectory, kDirectory), [](EndShape& s) { s.firstLocalCut = true; }),
    // The walk from the start reads the stray record; the end record
    // vouches for its directory all the same.
    With(Shape("stray central record in the data", {50, 80, 50, 80, 80, 99}, kDirectory),
         [](EndShape& s) { s.strayCentral = true; }),
    With(Shape("old directory left in a gap", {50, 50, 80, 80, 99, 50, 80, 80, 80, 99}, {80, 80, 80, 99}),
         [](EndShape& s) { s.around = Around::OldDirectoryInGap; }),
    With(Shape("second directory after the end record", {50, 50, 80, 80, 99, 80, 80, 99}, kDirectory),
         [](EndShape& s) { s.around = Around::DirectoryAfterEnd; }),
    With(Shape("wrong size lands on an inner ZIP's directory", {50, 80, 99, 50, 80, 80, 99}, kDirectory),
         [](EndShape& s) { s.around = Around::InnerZip; }),
    // No end record in the last 65,557 bytes: walked from the start.
    With(Shape("70,000 other bytes after the archive", kBoth, kBoth), [](EndShape& s) { s.trailing = 70000; }),
    // A stuck local header goes on at its own part's directory.
    With(Shape("streamed, then a plain archive", {50, 80, 80, 99, 50, 50, 80, 80, 99}, {50, 80, 80, 99, 50, 50, 80, 80, 99}),
         [](EndShape& s) {
             s.around = Around::Streamed;
             s.adjusted = false;
             s.concatenated = 2;
         }),
    With(Shape("two streamed archives", {50, 80, 80, 99, 50, 80, 80, 99}, {50, 80, 80, 99, 50, 80, 80, 99}),
         [](EndShape& s) {
             s.around = Around::Streamed;
             s.adjusted = false;
             s.concatenated = 1;
         }),
};

class ZipEndShapes : public ::testing::TestWithParam<EndShape> {};

// Each shape in a file of about 1 KiB, 13 KiB and 80 KiB: what either walk
// returns does not depend on how much of the file a read happens to bring.
TEST_P(ZipEndShapes, EachWalkYieldsWhatTheShapeAllows) {
    const EndShape& s = GetParam();
    for (const std::size_t pad : {std::size_t{0}, std::size_t{13000}, std::size_t{80000}}) {
        SCOPED_TRACE(pad);
        ScratchDir dir;
        const std::string path = dir.File("SHAPE.ZIP");
        WriteFile(path, ShapeFile(s, pad));

        const BothWays w = WalkBothWays(path, s.prefix);
        EXPECT_EQ(Kinds(w.sequential), s.sequential);
        EXPECT_EQ(Kinds(w.fromEnd), s.fromEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ZipEndShapes, ::testing::ValuesIn(kShapes));

// What a run counts of a walk: central records of methods 0 to 8.
struct Counted {
    int files = 0;
    std::uint64_t original = 0;
    std::uint64_t packed = 0;
    bool operator==(const Counted&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Counted& c) {
    return os << c.files << " files, " << c.original << ", " << c.packed;
}
Counted Count(const std::vector<ArchiveEntry>& entries) {
    Counted c;
    for (const ArchiveEntry& e : entries) {
        if (e.Record != kRecordCentral || e.Method > 8) continue;
        ++c.files;
        c.original += e.FullOriginalSize;
        c.packed += e.FullPackedSize;
    }
    return c;
}

// Real files that hold more than one archive, or more than an archive:
// detected as the run detects them, counted the same both ways.
struct WholeFile {
    const char* name;
    std::int64_t start;  // where detection places the archive
    Counted counted;
};
std::ostream& operator<<(std::ostream& os, const WholeFile& w) { return os << w.name; }

const WholeFile kWholeFiles[] = {
    {"zip-parts/infozip-3.0/spanned.zip", 4, {2, 44, 44}},
    {"zip-parts/infozip-3.0/pk00.zip", 4, {2, 44, 44}},
    {"zip-parts/infozip-3.0/padded.zip", 0, {3, 2099, 2099}},
    {"zip-parts/bsdtar-3.6.2/streamed.zip", 0, {2, 44, 48}},
    {"zip-parts/bsdtar-3.6.2/streamed-then-stored.zip", 0, {5, 2143, 2147}},
    {"zip-parts/python-3.11/stream-then-stored.zip", 0, {6, 4198, 2292}},
};

class ZipWholeFiles : public ::testing::TestWithParam<WholeFile> {};

TEST_P(ZipWholeFiles, EveryPartCountsBothWays) {
    const WholeFile& w = GetParam();
    const std::string path = FixturePath(w.name);
    StartArchiveReader();
    ReaderSettings.HostPathNames = true;
    ASSERT_EQ(DetectArchiveType(gWalk, Text(path)), kTypeZip);
    EXPECT_EQ(ContextOf(gWalk).StartPos, w.start);
    const BothWays both = WalkBothWays(path, w.start);
    EXPECT_EQ(Count(both.sequential), w.counted);
    EXPECT_EQ(Count(both.fromEnd), w.counted);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ZipWholeFiles, ::testing::ValuesIn(kWholeFiles));

// Real Zip64 archives from Python's zipfile: 70,000 members (a Zip64 end
// record holds the count), and a member written as Zip64.
TEST(ZipEndReal, Zip64ArchivesWalkTheSameBothWays) {
    for (const char* name : {"zip64/python-3.11/many.zip", "zip64/python-3.11/member.zip"}) {
        SCOPED_TRACE(name);
        const BothWays w = WalkBothWays(FixturePath(name), 0, 200000);
        ASSERT_FALSE(w.fromEnd.empty());
        EXPECT_EQ(w.fromEnd.front().Kind, kKindZipCentral);
        EXPECT_EQ(w.fromEnd.back().Kind, kKindZipEnd);
    }
    StartArchiveReader();
    const auto many = WalkArchive(gWalk, FixturePath("zip64/python-3.11/many.zip"), kTypeZip, 0, 200000);
    EXPECT_EQ(many.size(), 140001U);
    const auto member = WalkArchive(gWalk, FixturePath("zip64/python-3.11/member.zip"), kTypeZip);
    ASSERT_EQ(member.size(), 7U);
    // The Zip64 local header stores its sizes and repeats them in the extra field.
    EXPECT_EQ(member[1].Name, "BIG.DAT");
    EXPECT_EQ(member[1].FullOriginalSize, 1040U);
    EXPECT_EQ(member[1].FullPackedSize, 37U);
    EXPECT_EQ(member[1].HeaderPos + member[1].RecordLen, member[2].HeaderPos);
}

// Inputs on which the two walks once read different directories: local
// headers inside the vouched directory end its central records, and its
// end record closes the walk from the end.
TEST(ZipEndReal, FuzzFindingsReadTheVouchedDirectoryAlone) {
    for (const char* name : {"regression/zip-end-two-end-records.zip", "regression/zip-end-second-search.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Kinds(WalkBothWays(FixturePath(name), 0).fromEnd), (K{80, 99}));
    }
}

// Sizes of 0xFFFFFFFF take the Zip64 extra field's values; without one they
// stay what they are.
TEST(ZipEndReal, MarkedSizesComeFromTheZip64Extra) {
    ScratchDir dir;
    const std::string path = dir.File("MARKED.ZIP");
    Bytes extra;
    extra.U16(0x000A).U16(4).U32(0);  // another field first
    extra.Raw(Zip64Extra({0x100000005, 7}));
    const ZipLocalSpec marked{.packed = 0xFFFFFFFF, .original = 0xFFFFFFFF, .crc = 0, .dateTime = 0, .needed = 45};
    ZipLocalSpec a = marked;
    a.name = "A.BIN";
    a.extra = extra.data;
    a.data = "packed!";
    ZipLocalSpec b = marked;
    b.name = "B.BIN";
    WriteFile(path, ZipLocal(a) + ZipLocal(b));
    StartArchiveReader();
    const auto entries = WalkArchive(gWalk, path, kTypeZip);
    ASSERT_GE(entries.size(), 2U);
    EXPECT_EQ(entries[0].OriginalSize, -1);  // as stored
    EXPECT_EQ(entries[0].FullOriginalSize, 0x100000005ULL);
    EXPECT_EQ(entries[0].FullPackedSize, 7U);
    EXPECT_EQ(entries[0].RecordLen, static_cast<std::int32_t>(30 + 5 + extra.Size() + 7));
    EXPECT_EQ(entries[1].HeaderPos, static_cast<std::int64_t>(30 + 5 + extra.Size() + 7));
    EXPECT_EQ(entries[1].FullOriginalSize, 0xFFFFFFFFU);
}

}  // namespace
