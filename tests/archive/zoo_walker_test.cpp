/*
 * Builds small ZOO archives in memory, walks them through the archive code and checks the entries
 * that come back. ZooHeader and ZooEntry lay out the raw bytes, Place puts them at chosen
 * positions, and OneEntry joins them into a chain of one real entry and a closing one. Walk writes
 * such an image to a scratch file and collects its entries. The walks share gWalk, whose context
 * still holds the size sums and the next position after a call, so a test checks these before it
 * starts another walk.
 */
#include "archive/zoo_walker.h"
#include "archive/walker_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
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
using testsupport::ScratchDir;
using testsupport::WalkArchive;
using testsupport::WriteFile;

// ZooHeader stores this at offset 20 and ZooEntry at the start of an entry; an image whose header
// tag differs yields no entries.
constexpr std::uint32_t kTag = 0xFDC4A7DC;

// One directory entry's fields, as the tests vary them.
struct ZooEntryFields {
    unsigned method = 0;
    // Absolute file position of the next entry. With 0 the entry is the chain's end and is not
    // returned itself, so an entry a test expects back needs a non-zero value.
    std::uint32_t next = 0;
    unsigned deleted = 0;
    // Absolute file position too, not relative to the entry.
    std::uint32_t commentPos = 0;
    unsigned commentLen = 0;
    std::string shortName = "a.txt";  // padded with NULs to 13 bytes
    // Signed: zero or less means that no variable part follows the 56 fixed bytes.
    int varLength = 0;
    std::uint32_t original = 1000;
    std::uint32_t packed = 600;
};

// The header is 34 bytes: 18 of text, 2 of fill, the tag at 20, the first entry's position at 24
// and 6 more of fill. Hence the 34 wherever an entry follows it directly.
std::string ZooHeader(std::uint32_t first, std::uint32_t tag = kTag) {
    return Bytes().Raw("ZOO 2.10 Archive.\x1a").Fill(2).U32(tag).U32(first).Fill(6).data;
}

// Gives 56 bytes, the step the tests use to find what follows an entry. Among them are the method
// at 5, the next position at 6, the deleted flag at 30, the comment's position at 32 and length at
// 36, the short name at 38 and the variable length at 51.
std::string ZooEntry(const ZooEntryFields& f) {
    Bytes b;
    b.U32(kTag).U8(2).U8(f.method).U32(f.next).U32(0);
    b.U16(0x185D).U16(0x6000).U16(0xBEEF).U32(f.original).U32(f.packed);
    b.Fill(2).U8(f.deleted).U8(0).U32(f.commentPos).U16(f.commentLen);
    std::string name = f.shortName;
    name.resize(13, '\0');
    // The mask keeps the low 16 bits of a negative length: -5 is stored as 0xFFFB.
    b.Raw(name).U16(static_cast<unsigned>(f.varLength) & 0xFFFF).Fill(3);
    return b.data;
}

// Puts bytes at a position of a file image, growing it with NULs.
void Place(std::string& file, std::size_t pos, const std::string& bytes) {
    // Growing comes first because replace throws when the position lies past the end, and because
    // the replaced range must exist in full for later bytes to keep their positions.
    if (file.size() < pos + bytes.size()) file.resize(pos + bytes.size(), '\0');
    file.replace(pos, bytes.size(), bytes);
}

std::vector<ArchiveEntry> Walk(const std::string& image, std::size_t guard = 1000) {
    ScratchDir d;
    WriteFile(d.File("T.ZOO"), image);
    return WalkArchive(gWalk, d.File("T.ZOO"), kTypeZoo, 0, guard);
}

// A header, one entry at 34 with its variable part, and the chain's end behind it.
std::string OneEntry(ZooEntryFields f, const std::string& variablePart = "", const std::string& tail = "") {
    // With a 2-byte variable part and a 300-byte tail the closing entry lands at 34 + 56 + 2 + 300
    // = 392. The caller's next is overwritten with this, in a copy.
    const std::size_t end = 34 + 56 + variablePart.size() + tail.size();
    f.next = static_cast<std::uint32_t>(end);
    std::string image = ZooHeader(34) + ZooEntry(f) + variablePart + tail;
    ZooEntryFields last;
    last.next = 0;
    Place(image, end, ZooEntry(last));
    return image;
}

TEST(ZooWalker, FixtureMatchesTheIndependentListing) {
    const std::vector<ArchiveEntry> e = WalkArchive(gWalk, FixturePath("zoo/sample.zoo"), kTypeZoo);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].Kind, 100);
    EXPECT_EQ(e[0].Name, "HELLO.TXT");
    EXPECT_EQ(e[0].Path, "DOCS/");
    EXPECT_EQ(e[0].OriginalSize, 116);
    EXPECT_EQ(e[0].PackedSize, 116);
    EXPECT_EQ(e[0].Crc, 0xF10Eu);
    // The date is in the high half, (1992 - 1980) * 512 + 3 * 32 + 7 = 6247, and the time in the
    // low half, 11 * 2048 + 26 * 32 + 40 / 2 = 23380.
    EXPECT_EQ(e[0].DateTime, (6247u << 16) | 23380u);  // 1992-03-07 11:26:40
    EXPECT_EQ(e[0].HeaderPos, 42);
    // The distance from this header to the next one, as the second entry's position at 42 + 188
    // confirms.
    EXPECT_EQ(e[0].RecordLen, 188);
    EXPECT_EQ(e[0].Comment, "");

    EXPECT_EQ(e[1].Kind, 100);
    EXPECT_EQ(e[1].Name, "READMEFIRST.");  // the long name, cut to 12
    EXPECT_EQ(e[1].Path, "DOCS/NOTES/");
    EXPECT_EQ(e[1].Comment, "A file comment");
    EXPECT_EQ(e[1].Crc, 0xFDB6u);
    EXPECT_EQ(e[1].DateTime, (8285u << 16) | 49021u);  // 1996-02-29 23:59:58
    EXPECT_EQ(e[1].HeaderPos, 42 + 188);

    EXPECT_EQ(e[2].Kind, 150);  // deleted
    EXPECT_EQ(e[2].Name, "OLD.BAK");
    EXPECT_EQ(e[2].Path, "");
    EXPECT_EQ(e[2].OriginalSize, 6);
    EXPECT_EQ(e[2].Crc, 0x7E54u);
    for (const ArchiveEntry& x : e) {
        EXPECT_EQ(x.Extra, "");
        EXPECT_EQ(x.Attr, 0);
        EXPECT_EQ(x.InternalAttr, 0);
        EXPECT_EQ(x.Flags, 0);
    }
    // The deleted entry's 6 bytes count in both sums.
    EXPECT_EQ(ContextOf(gWalk).ReaderOriginalSum, 116 + 16 + 6);
    EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, 116 + 16 + 6);
}

TEST(ZooWalker, WrongHeaderTagOrAnEmptyChainYieldsNothing) {
    ZooEntryFields f;
    std::string image = OneEntry(f);
    Place(image, 20, Bytes().U32(0xFDC4A7DD).data);
    EXPECT_TRUE(Walk(image).empty());

    // The first entry ends the chain: it is not returned, but its position is
    // recorded and the walk is back at the start. The record was cleared
    // before the call.
    ScratchDir d;
    WriteFile(d.File("E.ZOO"), ZooHeader(34) + ZooEntry(ZooEntryFields{}));
    ASSERT_TRUE(OpenArchive(gWalk, Text(d.File("E.ZOO")), kTypeZoo));
    ArchiveEntry e;
    // A leftover value, so that the empty name expected below proves the clearing.
    e.Name = "OLD";
    EXPECT_FALSE(ReadNextEntry(gWalk, e));
    EXPECT_EQ(e.HeaderPos, 34);
    // The next position less the entry's own: 0 - 34.
    EXPECT_EQ(e.RecordLen, -34);
    EXPECT_EQ(e.Name, "");
    EXPECT_EQ(ContextOf(gWalk).NextHeaderPos, 0);
    CloseArchive(gWalk);

    // A file shorter than the header, or an entry cut short.
    EXPECT_TRUE(Walk(ZooHeader(34).substr(0, 33)).empty());
    // Both cuts are one byte short, 33 of the header's 34 and 55 of the entry's 56.
    EXPECT_TRUE(Walk(ZooHeader(34) + ZooEntry(f).substr(0, 55)).empty());
}

TEST(ZooWalker, KindCountsOnlyDeletedFlagOneAsDeleted) {
    struct Case {
        unsigned method, deleted, kind;
    };
    // The kind is 100 plus the method, or 150 plus it when deleted, kept to one byte: 150 + 200 =
    // 350 gives 94, and 100 + 160 = 260 gives 4.
    for (const Case c : {Case{2, 1, 152}, Case{2, 0, 102}, Case{2, 2, 102}, Case{200, 1, 94}, Case{160, 0, 4}}) {
        ZooEntryFields f;
        f.method = c.method;
        f.deleted = c.deleted;
        const std::vector<ArchiveEntry> e = Walk(OneEntry(f));
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].Kind, c.kind) << c.method << "/" << c.deleted;
    }
}

TEST(ZooWalker, ShortNameWithoutVariablePartIsKeptAsStored) {
    ZooEntryFields f;
    f.shortName = "lower12c.txt";  // 12 characters, then NUL
    f.commentPos = 34 + 56;        // points at the chain's end: never read
    f.commentLen = 10;
    std::vector<ArchiveEntry> e = Walk(OneEntry(f));
    ASSERT_EQ(e.size(), 1u);
    // Lower case survives here; the table of variable parts below expects the short name
    // upper-cased once such a part exists.
    EXPECT_EQ(e[0].Name, "lower12c.txt");
    EXPECT_EQ(e[0].Comment, "");
    EXPECT_EQ(e[0].OriginalSize, 1000);
    EXPECT_EQ(e[0].PackedSize, 600);
    EXPECT_EQ(e[0].Crc, 0xBEEFu);
    EXPECT_EQ(e[0].DateTime, 0x185D6000u);

    f.shortName = "ABCDEFGHIJKLM";  // all 13 bytes, no NUL
    e = Walk(OneEntry(f));
    ASSERT_EQ(e.size(), 1u);
    // A name without a terminator in its 13 bytes comes back empty, not cut to 12.
    EXPECT_EQ(e[0].Name, "");

    f.varLength = -5;  // a negative length means no variable part
    f.shortName = "neg.txt";
    e = Walk(OneEntry(f));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Name, "neg.txt");
}

struct VarCase {
    const char* what;
    const char* part;  // the variable part's bytes
    // Given apart because the parts hold NULs, which would end a plain C string early.
    std::size_t partSize;
    int declared;  // the length field; -1: partSize
    const char* name;
    const char* path;
};

std::ostream& operator<<(std::ostream& os, const VarCase& c) { return os << c.what; }

// Short name "a.txt" in every case. Parts are L, D, long name, directory, system id.
constexpr VarCase kVarCases[] = {
    {"no long name, no directory: short name upper-cased", "\0\0\0\0", 4, -1, "A.TXT", ""},
    {"long name of terminator only", "\1\0\0\0\0", 5, -1, "", ""},
    {"long name of 20 cut to 12", "\x15\0abcdefghijklmnopqrst\0\0\0", 25, -1, "ABCDEFGHIJKL", ""},
    {"directory of terminator only, system id 0", "\0\1\0\0\0", 5, -1, "A.TXT", "/"},
    {"directory of terminator only, system id 1", "\0\1\0\1\0", 5, -1, "A.TXT", "/"},
    {"directory of terminator only, system id 2", "\0\1\0\2\0", 5, -1, "A.TXT", "/"},
    {"directory of terminator only, system id 3", "\0\1\0\3\0", 5, -1, "A.TXT", ""},
    {"negative system id counts as at most 2", "\0\4dir\0\xFF\xFF", 8, -1, "A.TXT", "DIR/"},
    {"directory already ending in /", "\0\5dir/\0\0\0", 9, -1, "A.TXT", "DIR/"},
    {"directory ending in \\, system id 1", "\0\5dir\\\0\1\0", 9, -1, "A.TXT", "DIR\\/"},
    {"no room for the system id: 4095, no /", "\0\4dir\0", 6, -1, "A.TXT", "DIR"},
    {"one byte of system id 2, high byte 0", "\0\4dir\0\2", 7, -1, "A.TXT", "DIR/"},
    {"one byte of system id 0xFF is 255, no /", "\0\4dir\0\xFF", 7, -1, "A.TXT", "DIR"},
    {"long name and directory", "\x06\x05Mixed\0sub/\0\0\0", 15, -1, "MIXED", "SUB/"},
    {"fields past the part keep what is inside", "\x20\0abcd", 6, -1, "ABCD", ""},
    {"a part of one byte has no directory length", "\x03", 1, -1, "", ""},
    {"part cut short by the end of the file", "\x06\0Mixed\0", 8, 40, "A.TXT", ""},
    {"part longer than the buffer: the used bytes are read", "\x06\x04Mixed\0dir\0\0\0", 15, 2000, "MIXED",
     "DIR/"},
};

class ZooVariablePart : public ::testing::TestWithParam<VarCase> {};

TEST_P(ZooVariablePart, GivesNameAndPath) {
    const VarCase& c = GetParam();
    std::string part(c.part, c.partSize);
    ZooEntryFields f;
    f.varLength = c.declared < 0 ? static_cast<int>(part.size()) : c.declared;
    std::string image;
    // Of the table's lengths only 40, declared for 8 bytes, comes here; 2000 goes to the other
    // branch and is padded in full.
    if (c.declared > static_cast<int>(part.size()) && c.declared <= 516) {
        // The file ends inside the part.
        image = ZooHeader(34);
        // Non-zero, so the entry is not taken for the chain's end, and past the end of the file,
        // so nothing follows it.
        f.next = 4000;
        image += ZooEntry(f) + part;
    } else {
        // The part is all there; bytes beyond what is used are filler.
        part.resize(static_cast<std::size_t>(f.varLength), 'x');
        // For a declared -1 the resize changes nothing, as varLength is then the part's own size.
        image = OneEntry(f, part);
    }
    const std::vector<ArchiveEntry> e = Walk(image);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Name, c.name);
    EXPECT_EQ(e[0].Path, c.path);
}

INSTANTIATE_TEST_SUITE_P(Table, ZooVariablePart, ::testing::ValuesIn(kVarCases));

TEST(ZooWalker, LongDirectoryIsCutTo80AfterTheSlash) {
    std::string dir(100, 'd');
    const std::string part = Bytes().U8(0).U8(101).Raw(dir).U8(0).U16(0).data;
    // The part is 2 length bytes, 100 letters, a terminator and 2 bytes of system id, 105 in all.
    // The added slash would be character 101, so the cut to 80 drops it.
    const std::vector<ArchiveEntry> e = Walk(OneEntry(ZooEntryFields{.varLength = 105}, part));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Path, std::string(80, 'D'));
}

TEST(ZooWalker, Comments) {
    // Two zero lengths name nothing, but they give the entry a variable part; the short-name test
    // shows that without one the comment stays unread.
    const std::string part = Bytes().U8(0).U8(0).data;
    const std::size_t commentAt = 34 + 56 + part.size();
    ZooEntryFields f;
    f.varLength = 2;
    f.commentPos = static_cast<std::uint32_t>(commentAt);

    // Length 0 at a non-zero position: empty, and the entry is returned.
    f.commentLen = 0;
    std::vector<ArchiveEntry> e = Walk(OneEntry(f, part, "unused"));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Comment, "");

    // Length 300: the first 255 bytes.
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
    f.commentLen = 300;
    e = Walk(OneEntry(f, part, text));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Comment, text.substr(0, 255));

    // A comment running past the end of the file fails the call, although
    // the sums already hold the entry.
    f.commentLen = 50;
    f.next = 9999;
    // Built by hand because OneEntry would put a closing entry behind the text, and its 56 bytes
    // would let the 50-byte comment fit.
    std::string image = ZooHeader(34) + ZooEntry(f) + part + "only twenty bytes...";
    EXPECT_TRUE(Walk(image).empty());
    // Just this entry's 1000, although the walks above met entries of the same size: the sums
    // start afresh with each archive.
    EXPECT_EQ(ContextOf(gWalk).ReaderOriginalSum, 1000);
    EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, 600);
}

TEST(ZooWalker, ChainMayRunBackwards) {
    // Header -> 200 -> 100 -> 300 (end).
    std::string image = ZooHeader(200);
    ZooEntryFields f;
    f.shortName = "second";
    f.next = 300;
    Place(image, 100, ZooEntry(f));
    f.shortName = "first";
    f.next = 100;
    Place(image, 200, ZooEntry(f));
    Place(image, 300, ZooEntry(ZooEntryFields{}));
    const std::vector<ArchiveEntry> e = Walk(image);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].Name, "first");
    EXPECT_EQ(e[0].HeaderPos, 200);
    // Next less own position, 100 - 200, so a step backwards gives a negative length.
    EXPECT_EQ(e[0].RecordLen, -100);
    EXPECT_EQ(e[1].Name, "second");
    EXPECT_EQ(e[1].RecordLen, 200);
}

struct LoopCase {
    const char* what;
    std::vector<std::uint32_t> positions;  // entries in chain order
    std::uint32_t backTo;                  // the last entry's next position
    std::size_t distinct;
};

TEST(ZooWalker, LoopingChainEndsAfterEachEntryOnce) {
    const LoopCase cases[] = {
        {"entry pointing at itself", {100}, 100, 1},
        {"two entries pointing at each other", {100, 200}, 100, 2},
        {"loop back to the middle", {100, 200, 300, 400}, 200, 4},
        {"loop back to the last but one, backwards", {500, 100, 300}, 100, 3},
    };
    for (const LoopCase& c : cases) {
        std::string image = ZooHeader(c.positions[0]);
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            ZooEntryFields f;
            f.shortName = "e" + std::to_string(i);
            // For positions 100, 200, 300, 400 and backTo 200 the next fields are 200, 300, 400
            // and 200; the walk must return four entries and not the second one again.
            f.next = i + 1 < c.positions.size() ? c.positions[i + 1] : c.backTo;
            Place(image, c.positions[i], ZooEntry(f));
        }
        const std::vector<ArchiveEntry> e = Walk(image);
        ASSERT_EQ(e.size(), c.distinct) << c.what;
        for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].Name, "e" + std::to_string(i)) << c.what;
    }
}

TEST(ZooWalker, LongLoopEndsWithoutRepeats) {
    // Chains whose lead-in before the loop spans several lanes of the
    // measurement, or none.
    for (const std::size_t backTo : {std::size_t{16}, std::size_t{8500}, std::size_t{0}}) {
        constexpr std::size_t kCount = 9000;
        std::string image = ZooHeader(34);
        for (std::size_t i = 0; i < kCount; ++i) {
            ZooEntryFields f;
            // Entries lie back to back, number i at 34 + i * 56. The last one points to number
            // backTo: 16 gives position 930, and 0 makes the whole chain the loop.
            f.next = static_cast<std::uint32_t>(34 + (i + 1 < kCount ? i + 1 : backTo) * 56);
            image += ZooEntry(f);
        }
        // The guard is raised because Walk's default of 1000 is below the 9000 entries expected;
        // at 20000 it also lies above them, so the count does not come from the guard.
        EXPECT_EQ(Walk(image, 20000).size(), kCount) << backTo;
    }
}

}  // namespace
