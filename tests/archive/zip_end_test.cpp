// The ZIP walk from the end record against the walk from the start: the
// shapes of archive end that vouch for a directory, and those that leave
// the walk at the start, each walked both ways.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "archive/walker_support.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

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

// How an archive of two stored members ends.
struct EndShape {
    const char* label;
    unsigned prefix;           // stub bytes before the archive
    bool adjusted;             // stored offsets count from the file's start
    bool endRecord;            // an end record at all
    unsigned commentCut;       // comment bytes the end record declares beyond the file's end
    int offsetSkew;            // added to the directory offset the end record stores
    int localSkew;             // added to the first central record's local-header offset
    bool zip64;                // a Zip64 end record and locator give the directory's place
    bool concatenated;         // a second copy of the archive follows
    bool firstLocalCut;        // the first local header's extra length runs past the file's end
    bool strayCentral;         // the first member's data is a central record its header steps onto
    std::vector<int> sequential;  // kinds of the walk from the start
    std::vector<int> fromEnd;     // kinds of the walk from the end
};

std::ostream& operator<<(std::ostream& os, const EndShape& s) { return os << s.label; }

constexpr std::uint32_t kCrc = 0x11111111;

std::string Local(const std::string& name, const std::string& data, int extraLen) {
    const auto size = static_cast<std::uint32_t>(data.size());
    return ZipLocal(
        {.name = name, .packed = size, .original = size, .data = data, .crc = kCrc, .extraLength = extraLen});
}

std::string Central(const std::string& name, std::uint32_t size, std::uint32_t localAt) {
    return ZipCentral({.name = name, .packed = size, .original = size, .crc = kCrc, .localAt = localAt});
}

// One archive as the shape says, placed at base in the file.
std::string Archive(const EndShape& s, std::size_t base) {
    const std::string a = s.strayCentral ? Local("A.TXT", "", 0) + Central("S.TXT", 0, 0)
                                         : Local("A.TXT", "hello", s.firstLocalCut ? 0xFFFF : 0);
    const std::string b = Local("B.TXT", "world!", 0);
    const std::size_t origin = s.adjusted ? base : 0;
    std::string out = a + b;
    const std::size_t dirAt = origin + out.size();
    out += Central("A.TXT", 5, static_cast<std::uint32_t>(origin + static_cast<std::size_t>(s.localSkew)));
    out += Central("B.TXT", 6, static_cast<std::uint32_t>(origin + a.size()));
    const std::size_t dirSize = out.size() - a.size() - b.size();
    const auto storedAt = static_cast<std::uint32_t>(static_cast<long long>(dirAt) + s.offsetSkew);
    if (s.zip64) {
        const std::size_t zip64At = origin + out.size();
        out += Zip64End({.entriesHere = 2, .entries = 2, .dirSize = dirSize, .dirOffset = storedAt});
        out += Zip64Locator(zip64At);
    }
    if (s.endRecord) {
        out += ZipEnd({.dirSize = s.zip64 ? 0xFFFFFFFF : dirSize,
                       .dirOffset = s.zip64 ? 0xFFFFFFFF : storedAt,
                       .comment = "end",
                       .entriesHere = 2,
                       .entries = 2,
                       .commentLength = static_cast<int>(3 + s.commentCut)});
    }
    return out;
}

std::vector<int> Kinds(const std::vector<ArchiveEntry>& entries) {
    std::vector<int> kinds;
    for (const ArchiveEntry& e : entries) kinds.push_back(e.Kind);
    return kinds;
}

// The records from the first central one on.
std::vector<std::string> Directory(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::string> out;
    bool in = false;
    for (const ArchiveEntry& e : entries) {
        in = in || e.Kind >= kKindZipCentral;
        if (in) out.push_back(testsupport::FormatEntry(e));
    }
    return out;
}

using K = std::vector<int>;
const K kBoth = {50, 50, 80, 80, 99};
const K kDirectory = {80, 80, 99};

const EndShape kShapes[] = {
    {"plain", 0, true, true, 0, 0, 0, false, false, false, false, kBoth, kDirectory},
    {"no end record", 0, true, false, 0, 0, 0, false, false, false, false, {50, 50, 80, 80}, {50, 50, 80, 80}},
    {"comment past the end", 0, true, true, 5, 0, 0, false, false, false, false, {50, 50, 80, 80},
     {50, 50, 80, 80}},
    {"offset and size disagree", 0, true, true, 0, 1, 0, false, false, false, false, kBoth, kBoth},
    {"first record names another local header", 0, true, true, 0, 0, 7, false, false, false, false, kBoth, kBoth},
    {"prefixed, offsets from the archive", 100, false, true, 0, 0, 0, false, false, false, false, kBoth, kBoth},
    {"prefixed, offsets from the file", 100, true, true, 0, 0, 0, false, false, false, false, kBoth, kDirectory},
    {"concatenated", 0, false, true, 0, 0, 0, false, true, false, false, {50, 50, 80, 80, 99, 50, 50, 80, 80, 99},
     {50, 50, 80, 80, 99, 50, 50, 80, 80, 99}},
    {"Zip64 end record and locator", 0, true, true, 0, 0, 0, true, false, false, false, kBoth, kDirectory},
    {"Zip64, offset disagrees", 0, true, true, 0, 1, 0, true, false, false, false, kBoth, kBoth},
    // The first local header cannot be read: both walks go on at the
    // central directory.
    {"first local header cut", 0, true, true, 0, 0, 0, false, false, true, false, kDirectory, kDirectory},
    // The walk from the start reads the stray record: the local headers at
    // hand do not lead to the directory, so the end record vouches for none.
    {"stray central record in the data", 0, true, true, 0, 0, 0, false, false, false, true,
     {50, 80, 50, 80, 80, 99}, {50, 80, 50, 80, 80, 99}},
};

class ZipEndShapes : public ::testing::TestWithParam<EndShape> {};

TEST_P(ZipEndShapes, EachWalkYieldsWhatTheShapeAllows) {
    const EndShape& s = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("SHAPE.ZIP");
    std::string file(s.prefix, 'x');
    file += Archive(s, s.prefix);
    if (s.concatenated) file += Archive(s, file.size());
    WriteFile(path, file);

    StartArchiveReader();
    const std::vector<ArchiveEntry> sequential = WalkArchive(path, kTypeZip, s.prefix);
    ReaderSettings.ReadZipFromEnd = true;
    const std::vector<ArchiveEntry> fromEnd = WalkArchive(path, kTypeZip, s.prefix);
    StartArchiveReader();

    EXPECT_EQ(Kinds(sequential), s.sequential);
    EXPECT_EQ(Kinds(fromEnd), s.fromEnd);
    // From the central directory on, the two walks agree field for field.
    EXPECT_EQ(Directory(sequential), Directory(fromEnd));
}

INSTANTIATE_TEST_SUITE_P(Table, ZipEndShapes, ::testing::ValuesIn(kShapes));

// Real Zip64 archives from Python's zipfile: 70,000 members (a Zip64 end
// record holds the count), and a member written as Zip64.
TEST(ZipEndReal, Zip64ArchivesWalkTheSameBothWays) {
    for (const char* name : {"zip64/python-3.11/many.zip", "zip64/python-3.11/member.zip"}) {
        SCOPED_TRACE(name);
        StartArchiveReader();
        const std::vector<ArchiveEntry> sequential = WalkArchive(FixturePath(name), kTypeZip, 0, 200000);
        ReaderSettings.ReadZipFromEnd = true;
        const std::vector<ArchiveEntry> fromEnd = WalkArchive(FixturePath(name), kTypeZip, 0, 200000);
        StartArchiveReader();
        ASSERT_FALSE(fromEnd.empty());
        EXPECT_EQ(fromEnd.front().Kind, kKindZipCentral);
        EXPECT_EQ(fromEnd.back().Kind, kKindZipEnd);
        EXPECT_EQ(Directory(sequential), Directory(fromEnd));
    }
    StartArchiveReader();
    const auto many = WalkArchive(FixturePath("zip64/python-3.11/many.zip"), kTypeZip, 0, 200000);
    EXPECT_EQ(many.size(), 140001U);
    const auto member = WalkArchive(FixturePath("zip64/python-3.11/member.zip"), kTypeZip);
    ASSERT_EQ(member.size(), 7U);
    // The Zip64 local header stores its sizes and repeats them in the extra field.
    EXPECT_EQ(member[1].Name, "BIG.DAT");
    EXPECT_EQ(member[1].FullOriginalSize, 1040U);
    EXPECT_EQ(member[1].FullPackedSize, 37U);
    EXPECT_EQ(member[1].HeaderPos + member[1].RecordLen, member[2].HeaderPos);
}

// Inputs on which the two walks once read different directories.
TEST(ZipEndReal, FuzzFindingsReadTheSameDirectoryBothWays) {
    for (const char* name : {"regression/zip-end-two-end-records.zip", "regression/zip-end-second-search.zip"}) {
        SCOPED_TRACE(name);
        StartArchiveReader();
        const std::vector<ArchiveEntry> sequential = WalkArchive(FixturePath(name), kTypeZip);
        ReaderSettings.ReadZipFromEnd = true;
        const std::vector<ArchiveEntry> fromEnd = WalkArchive(FixturePath(name), kTypeZip);
        StartArchiveReader();
        EXPECT_EQ(Directory(sequential), Directory(fromEnd));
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
    const auto entries = WalkArchive(path, kTypeZip);
    ASSERT_GE(entries.size(), 2U);
    EXPECT_EQ(entries[0].OriginalSize, -1);  // as stored
    EXPECT_EQ(entries[0].FullOriginalSize, 0x100000005ULL);
    EXPECT_EQ(entries[0].FullPackedSize, 7U);
    EXPECT_EQ(entries[0].RecordLen, static_cast<std::int32_t>(30 + 5 + extra.Size() + 7));
    EXPECT_EQ(entries[1].HeaderPos, static_cast<std::int64_t>(30 + 5 + extra.Size() + 7));
    EXPECT_EQ(entries[1].FullOriginalSize, 0xFFFFFFFFU);
}

}  // namespace
