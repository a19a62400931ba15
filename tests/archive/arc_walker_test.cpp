#include "archive/arc_walker.h"
#include "archive/walker_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "archive/walk_context.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::FormatEntry;
using testsupport::GoldenText;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WalkArchive;
using testsupport::WriteFile;

// An entry header with a 13-byte name field given whole, and its data.
Bytes& ArcEntry(Bytes& b, unsigned type, std::string_view nameField, std::uint32_t packed,
                std::uint32_t original = 0, unsigned date = 0x1871, unsigned time = 0x7BD5, unsigned crc = 0xBEEF) {
    b.U8(0x1A).U8(type).Raw(nameField).U32(packed).U16(date).U16(time).U16(crc);
    if (type != 1) b.U32(original);
    return b.Fill(packed, 'd');
}

std::string Name13(std::string_view name) { return std::string(name) + std::string(13 - name.size(), '\0'); }

Bytes& PakRecord(Bytes& b, unsigned type, unsigned reference, std::string_view payload) {
    return b.U8(0xFE).U8(type).U16(reference).U32(static_cast<std::uint32_t>(payload.size())).Raw(payload);
}

std::vector<ArchiveEntry> Walk(const Bytes& b, std::int32_t start = 0) {
    ScratchDir d;
    WriteFile(d.File("a.arc"), b.data);
    StartArchiveReader();
    return WalkArchive(gWalk, d.File("a.arc"), kTypeArc, start);
}

TEST(ArcWalker, EntryFieldsSumsAndTheEndOfAPlainArchive) {
    Bytes b;
    ArcEntry(b, 8, Name13("README.DOC"), 40, 100, 0x1871, 0x7BD5, 0x1234);
    ArcEntry(b, 9, Name13("B"), 0, 7, 0, 0, 0xFFFF);  // copied without interpretation
    b.U8(0x1A).U8(0);
    ScratchDir d;
    WriteFile(d.File("a.arc"), b.data);
    StartArchiveReader();
    ASSERT_TRUE(OpenArchive(gWalk, Text(d.File("a.arc")), kTypeArc));
    ArchiveEntry e;
    e.Path = "OLD";
    e.Comment = "OLD";
    e.Extra = "OLD";
    e.Attr = 7;
    e.Flags = 7;
    e.InternalAttr = 7;
    ASSERT_TRUE(ReadNextEntry(gWalk, e));
    EXPECT_EQ(FormatEntry(e),
              "kind=8 pos=0 len=69 orig=100 packed=40 time=18717BD5 crc=00001234 attr=00 iattr=0000 flags=0000"
              " path=\"\" name=\"README.DOC\" extra=\"\" comment=\"\"");
    ASSERT_TRUE(ReadNextEntry(gWalk, e));
    EXPECT_EQ(e.Kind, 9);
    EXPECT_EQ(e.HeaderPos, 69);
    EXPECT_EQ(e.RecordLen, 29);
    EXPECT_EQ(e.Crc, 0xFFFFu);
    EXPECT_EQ(ContextOf(gWalk).ReaderOriginalSum, 107);
    EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, 40);
    // The end marker is stepped over and yields no entry; nothing follows it.
    EXPECT_FALSE(ReadNextEntry(gWalk, e));
    EXPECT_EQ(ContextOf(gWalk).NextHeaderPos, 98 + 2);
    EXPECT_FALSE(ReadNextEntry(gWalk, e)) << "a further call stays at the end";
    CloseArchive(gWalk);
}

TEST(ArcWalker, OldStyleHeaderIs25BytesAndItsOriginalSizeIsItsPackedSize) {
    Bytes b;
    ArcEntry(b, 1, Name13("OLD.TXT"), 10);
    ArcEntry(b, 2, Name13("NEXT.TXT"), 3, 3);
    b.U8(0x1A).U8(0);
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Kind, 2);
    EXPECT_EQ(entries[0].OriginalSize, 10);
    EXPECT_EQ(entries[0].PackedSize, 10);
    EXPECT_EQ(entries[0].RecordLen, 35);
    EXPECT_EQ(entries[1].HeaderPos, 35);
    EXPECT_EQ(entries[1].Name, "NEXT.TXT");
}

TEST(ArcWalker, OldStyleHeaderStillNeedsAWholeHeaderRead) {
    // The 25-byte header and 2 data bytes: 27 bytes, short of a full read.
    Bytes b;
    ArcEntry(b, 1, Name13("OLD.TXT"), 2);
    EXPECT_TRUE(Walk(b).empty());
}

struct NameCase {
    const char* label;
    std::string_view field;  // 13 bytes
    std::string_view name;
};
std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.label; }

constexpr NameCase kNameCases[] = {
    {"ten characters then NULs", {"README.DOC\0\0\0", 13}, "README.DOC"},
    {"twelve characters then NUL", {"ABCDEFGH.TXT\0", 13}, "ABCDEFGH.TXT"},
    {"no NUL at all", "ABCDEFGHIJKLM", ""},
    {"NUL first", {"\0BCDEFGH.TXT\0", 13}, ""},
    {"bytes after the NUL", {"A.B\0GARBAGE!!", 13}, "A.B"},
    {"case kept", {"lower.txt\0\0\0\0", 13}, "lower.txt"},
};

class ArcNames : public testing::TestWithParam<NameCase> {};
TEST_P(ArcNames, NameIsTheFieldUpToItsFirstNul) {
    Bytes b;
    ArcEntry(b, 2, GetParam().field, 0);
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name.View(), GetParam().name);
}
INSTANTIATE_TEST_SUITE_P(Fields, ArcNames, testing::ValuesIn(kNameCases));

TEST(ArcWalker, WalksEndOnTruncatedOrForeignBytes) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    Bytes cut;
    ArcEntry(cut, 2, Name13("CUT"), 0);
    cut.data.resize(28);
    Bytes afterEnd;
    ArcEntry(afterEnd, 2, Name13("A"), 0);
    afterEnd.U8(0x1A).U8(0).Fill(40);
    const Case cases[] = {
        {"empty file", ""},
        {"only the end marker", std::string("\x1A\0", 2)},
        {"a lone marker byte", "\x1A"},
        {"another first byte", std::string(40, 'P')},
        {"entry header one byte short", cut.data},
        {"NUL bytes behind the end marker", afterEnd.data.substr(29)},
    };
    for (const Case& c : cases) EXPECT_TRUE(Walk(Bytes{c.bytes}).empty()) << c.label;
    EXPECT_EQ(Walk(afterEnd).size(), 1u) << "entry, end marker, then NULs";
}

TEST(ArcWalker, ANextHeaderThatWouldWrapThePositionEndsTheWalk) {
    for (std::uint32_t packed : {0xFFFFFFE3u, 0xFFFFFFFFu}) {
        Bytes b;
        ArcEntry(b, 2, Name13("A"), 0);
        b.U8(0x1A).U8(2).Raw(Name13("HUGE")).U32(packed).U16(0).U16(0).U16(0).U32(0).Fill(64);
        ScratchDir d;
        WriteFile(d.File("a.arc"), b.data);
        StartArchiveReader();
        const auto entries = WalkArchive(gWalk, d.File("a.arc"), kTypeArc, 0, 10);
        ASSERT_EQ(entries.size(), 1u) << packed;
        EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, 0) << "the refused header adds nothing";
    }
    // A member up to 4 GiB on is followed: its header is returned.
    Bytes big;
    ArcEntry(big, 2, Name13("A"), 0);
    big.U8(0x1A).U8(2).Raw(Name13("BIG")).U32(0xFFFF0000u).U16(0).U16(0).U16(0).U32(0);
    const auto entries = Walk(big);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(static_cast<std::uint32_t>(entries[1].PackedSize), 0xFFFF0000u);
}

struct PakCase {
    const char* label;
    unsigned type;
    unsigned reference;
    std::size_t payload;
    EntryKind kind;
    const char* fixedComment;  // nullptr: the first 255 payload bytes
};
std::ostream& operator<<(std::ostream& os, const PakCase& c) {
    return os << c.label << " type " << c.type << " ref " << c.reference << " payload " << c.payload;
}

constexpr PakCase kPakCases[] = {
    {"archive comment", 1, 0, 0, 45, nullptr},
    {"archive comment", 1, 0, 300, 45, nullptr},
    {"file comment", 1, 3, 0, 46, nullptr},
    {"file comment", 1, 3, 300, 46, nullptr},
    {"type 2", 2, 9, 0, 47, nullptr},
    {"type 2", 2, 9, 300, 47, nullptr},
    {"security envelope", 3, 1, 0, 48, "PAK security enveloppe"},
    {"security envelope", 3, 1, 300, 48, "PAK security enveloppe"},
    {"error correction codes", 4, 0, 0, 49, "PAK error correction codes"},
    {"error correction codes", 4, 0, 300, 49, "PAK error correction codes"},
    {"unknown type", 5, 2, 0, kKindPakOther, nullptr},
    {"unknown type", 255, 0xFFFF, 300, kKindPakOther, nullptr},
};

class PakRecords : public testing::TestWithParam<PakCase> {};
TEST_P(PakRecords, RecordBehindTheEndMarkerIsASpecialEntry) {
    const PakCase& c = GetParam();
    std::string payload;
    for (std::size_t i = 0; i < c.payload; ++i) payload += static_cast<char>('A' + i % 26);
    Bytes b;
    ArcEntry(b, 2, Name13("FILE.TXT"), 5, 5);
    b.U8(0x1A).U8(0);
    PakRecord(b, c.type, c.reference, payload);
    PakRecord(b, 1, 0, "second");
    PakRecord(b, 0, 0, "");  // ends the chain
    b.Fill(20, '\xFE');
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 3u);
    const ArchiveEntry& e = entries[1];
    EXPECT_EQ(e.Kind, c.kind);
    EXPECT_EQ(e.Crc, c.reference);
    EXPECT_EQ(e.HeaderPos, 34 + 2) << "the record after the end marker";
    EXPECT_EQ(e.RecordLen, static_cast<std::int32_t>(8 + c.payload));
    EXPECT_EQ(e.Comment.View(), c.fixedComment ? std::string(c.fixedComment) : payload.substr(0, 255));
    EXPECT_EQ(e.OriginalSize, 0);
    EXPECT_EQ(e.PackedSize, 0);
    EXPECT_EQ(e.DateTime, 0u);
    EXPECT_TRUE(e.Name.Empty());
    EXPECT_EQ(entries[2].HeaderPos, static_cast<std::int32_t>(36 + 8 + c.payload));
    EXPECT_EQ(entries[2].Comment, "second");
    EXPECT_EQ(ContextOf(gWalk).ReaderOriginalSum, 5) << "records add no sizes";
    EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, 5);
}
INSTANTIATE_TEST_SUITE_P(EachType, PakRecords, testing::ValuesIn(kPakCases));

TEST(PakRecords, UnknownTypeNeverKeepsThePreviousKind) {
    Bytes b;
    b.U8(0x1A).U8(0);
    PakRecord(b, 1, 7, "x");
    PakRecord(b, 200, 7, "y");
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Kind, kKindPakFileComment);
    EXPECT_EQ(entries[1].Kind, kKindPakOther);
}

TEST(PakRecords, PayloadCutShortEndsTheWalk) {
    Bytes b;
    b.U8(0x1A).U8(0);
    PakRecord(b, 1, 0, "whole");
    b.U8(0xFE).U8(1).U16(0).U32(300).Raw("only part of it");
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Comment, "whole");
    Bytes shortHeader;
    shortHeader.U8(0x1A).U8(0).U8(0xFE).U8(1).U16(0).U16(0);  // 6 of 8 bytes
    EXPECT_TRUE(Walk(shortHeader).empty());
}

TEST(ArcWalker, WalkStartsWhereDetectionFoundTheFirstHeader) {
    Bytes b;
    b.Fill(500, 'M');
    ArcEntry(b, 2, Name13("INSIDE.TXT"), 3, 3);
    b.U8(0x1A).U8(0);
    const auto entries = Walk(b, 500);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].HeaderPos, 500);
    EXPECT_EQ(entries[0].Name, "INSIDE.TXT");
}

// ---- Archives made by arc 5.21q, checked against two other listers. ----

std::string Listing(const std::string& archive) {
    StartArchiveReader();
    std::string out;
    for (const ArchiveEntry& e : WalkArchive(gWalk, FixturePath(archive), kTypeArc)) out += FormatEntry(e) + "\n";
    return out;
}

class ArcFixtures : public testing::TestWithParam<const char*> {};

TEST_P(ArcFixtures, ListingMatchesItsGoldenFile) {
    const std::string base = std::string("arc/arc-5.21q/") + GetParam();
    const std::string listing = Listing(base + ".arc");
    EXPECT_EQ(listing, GoldenText(FixturePath(base + ".golden"), listing));
}

// The members as `arc v` lists them: name, length, size now and CRC.
TEST_P(ArcFixtures, NamesSizesAndCrcsAgreeWithArcV) {
    const std::string base = std::string("arc/arc-5.21q/") + GetParam();
    StartArchiveReader();
    const auto entries = WalkArchive(gWalk, FixturePath(base + ".arc"), kTypeArc);
    std::istringstream in(ReadFile(FixturePath(base + ".arc-v.txt")));
    std::vector<std::string> rows;
    std::string line;
    std::getline(in, line);
    std::getline(in, line);  // column titles and rule
    while (std::getline(in, line) && line.find("====") == std::string::npos) rows.push_back(line);
    ASSERT_EQ(rows.size(), entries.size());
    ASSERT_FALSE(rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::istringstream row(rows[i]);
        std::string name, stowage, ratio, day, month, year, time, crc;
        long length = 0, sizeNow = 0;
        row >> name >> length >> stowage >> ratio >> sizeNow >> day >> month >> year >> time >> crc;
        char ours[8];
        std::snprintf(ours, sizeof ours, "%04x", entries[i].Crc);
        EXPECT_EQ(entries[i].Name.View(), name) << rows[i];
        EXPECT_EQ(entries[i].OriginalSize, length) << rows[i];
        EXPECT_EQ(entries[i].PackedSize, sizeNow) << rows[i];
        EXPECT_EQ(std::string(ours), crc) << rows[i];
    }
}

// nomarch names the method by number: the walker's Kind.
TEST_P(ArcFixtures, KindsAgreeWithNomarch) {
    const std::string base = std::string("arc/arc-5.21q/") + GetParam();
    StartArchiveReader();
    const auto entries = WalkArchive(gWalk, FixturePath(base + ".arc"), kTypeArc);
    std::istringstream in(ReadFile(FixturePath(base + ".nomarch-lv.txt")));
    std::size_t i = 0;
    for (std::string line; std::getline(in, line); ++i) {
        ASSERT_LT(i, entries.size());
        std::istringstream row(line);
        std::string name;
        unsigned method = 0;
        row >> name >> method;
        EXPECT_EQ(entries[i].Kind, method) << line;
    }
    EXPECT_EQ(i, entries.size());
}

INSTANTIATE_TEST_SUITE_P(Arc521q, ArcFixtures, testing::Values("methods", "squashed"));

TEST(ArcFixtures, MethodsFixtureHoldsStoredPackedSqueezedAndCrunchedMembers) {
    StartArchiveReader();
    std::vector<unsigned> kinds;
    for (const ArchiveEntry& e : WalkArchive(gWalk, FixturePath("arc/arc-5.21q/methods.arc"), kTypeArc))
        kinds.push_back(e.Kind);
    EXPECT_EQ(kinds, (std::vector<unsigned>{2, 2, 8, 3, 4}));
}

// Damaged copies of the real archives: every walk ends on its own, each
// header lies past the one before, and nothing is read past what arrived
// (the sanitizer build watches the last).
TEST(ArcWalker, DamagedArchivesAlwaysEndMovingForward) {
    testsupport::ExpectDamagedWalksEndMovingForward(
        {"arc/arc-5.21q/methods.arc", "arc/arc-5.21q/squashed.arc"}, kTypeArc, 1989);
}

}  // namespace
