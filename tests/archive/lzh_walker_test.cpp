#include "archive/lzh_walker.h"
#include "archive/walker_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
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

struct LzhMember {
    std::string_view method = "-lh5-";
    std::string_view name = "FILE.TXT";
    std::uint32_t packed = 4;
    std::uint32_t original = 10;
    std::uint32_t dateTime = 0x1A815C25;
    unsigned attr = 0x20;
    unsigned crc = 0xC0DE;
    int headerLength = -1;  // -1: a level-0 header, 22 + name length
};

// The member's header and as many data bytes as its packed size says (none
// for the sizes near 4 GiB that the wrap-around cases use).
Bytes& Member(Bytes& b, const LzhMember& m) {
    const unsigned h = m.headerLength < 0 ? static_cast<unsigned>(22 + m.name.size()) : unsigned(m.headerLength);
    const std::size_t start = b.Size();
    b.U8(h).U8(0).Raw(m.method).U32(m.packed).U32(m.original).U32(m.dateTime).U8(m.attr).U8(0);
    b.U8(static_cast<unsigned>(m.name.size())).Raw(m.name).U16(m.crc);
    if (b.Size() < start + h + 2) b.Fill(start + h + 2 - b.Size(), 'x');  // rest of a longer header
    return m.packed < (1u << 20) ? b.Fill(m.packed, 'd') : b;
}

std::vector<ArchiveEntry> Walk(const Bytes& b, std::int32_t start = 0, std::size_t guard = 100) {
    ScratchDir d;
    WriteFile(d.File("a.lzh"), b.data);
    StartArchiveReader();
    return WalkArchive(gWalk, d.File("a.lzh"), kTypeLzh, start, guard);
}

TEST(LzhWalker, MemberFieldsSumsAndTheEndOfArchiveByte) {
    Bytes b;
    Member(b, {});
    Member(b, {.method = "-lh0-", .name = "two.bin", .packed = 6, .original = 6, .attr = 1, .crc = 0x0102});
    b.U8(0);
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(FormatEntry(entries[0]),
              "kind=203 pos=0 len=36 orig=10 packed=4 time=1A815C25 crc=0000C0DE attr=20 iattr=0000 flags=0000"
              " path=\"\" name=\"FILE.TXT\" extra=\"\" comment=\"\"");
    EXPECT_EQ(FormatEntry(entries[1]),
              "kind=200 pos=36 len=37 orig=6 packed=6 time=1A815C25 crc=00000102 attr=01 iattr=0000 flags=0000"
              " path=\"\" name=\"two.bin\" extra=\"\" comment=\"\"");
    EXPECT_EQ(ContextOf(gWalk).ReaderOriginalSum, 16);
    EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, 10);
}

TEST(LzhWalker, NextHeaderLiesHeaderLengthPlusPackedSizePlusTwoOn) {
    Bytes b;
    Member(b, {.packed = 1000, .headerLength = 30});
    Member(b, {.name = "NEXT"});
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].RecordLen, 1032);
    EXPECT_EQ(entries[1].HeaderPos, 1032);
    EXPECT_EQ(entries[1].Name, "NEXT");
}

struct MethodCase {
    std::string_view method;
    bool accepted;
    EntryKind kind;
};
std::ostream& operator<<(std::ostream& os, const MethodCase& c) { return os << '"' << c.method << '"'; }

constexpr MethodCase kMethodCases[] = {
    {"-lh0-", true, 200}, {"-lh1-", true, 201}, {"-lh2-", true, 232}, {"-lh3-", true, 233},
    {"-lh4-", true, 202}, {"-lh5-", true, 203}, {"-lh6-", true, 249}, {"-lhd-", true, 249},
    {"-lzs-", true, 249},  // only the '-' at the end passes
    {"-pm5-", true, 203},  // likewise; the fourth character still chooses
    {"-lh5x", true, 203},  // only "-lh" in front passes
    {"-lz5x", false, 0},   {"xlh5-", true, 203}, {"Xlh5X", false, 0}, {"\0\0\0\0\0", false, 0},
};

class LzhMethods : public testing::TestWithParam<MethodCase> {};
TEST_P(LzhMethods, EitherTestPassesAndTheFourthCharacterChoosesTheKind) {
    Bytes b;
    Member(b, {.method = GetParam().method});
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), GetParam().accepted ? 1u : 0u);
    if (GetParam().accepted) {
        EXPECT_EQ(entries[0].Kind, GetParam().kind);
    }
}
INSTANTIATE_TEST_SUITE_P(Texts, LzhMethods, testing::ValuesIn(kMethodCases));

struct NameCase {
    const char* label;
    std::string_view stored;
    std::string_view path;
    std::string_view name;
};
std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.label; }

constexpr char kLongDir[] =
    "A123456789\\B123456789\\C123456789\\D123456789\\E123456789\\F123456789\\G123456789\\H123456789\\"
    "I123456789\\";  // 99 characters
constexpr char kLongStored[] =
    "A123456789\\B123456789\\C123456789\\D123456789\\E123456789\\F123456789\\G123456789\\H123456789\\"
    "I123456789\\README.TXT";

constexpr NameCase kNameCases[] = {
    {"one directory", "SUB\\README.TXT", "SUB\\", "README.TXT"},
    {"two directories", "A\\B\\C.TXT", "A\\B\\", "C.TXT"},
    {"fourteen characters", "ABCDEFGHIJ.TXT", "", "ABCDEFGHIJ.T"},
    {"slashes are characters", "dir/sub/file.txt", "", "dir/sub/file"},
    {"case kept", "Docs\\ReadMe.txt", "Docs\\", "ReadMe.txt"},
    {"ends in a backslash", "DIR\\", "DIR\\", ""},
    // Longer than 80: the whole name is read, the file name is the real one.
    {"name of 109 characters", kLongStored, std::string_view(kLongDir, 80), "README.TXT"},
};

class LzhNames : public testing::TestWithParam<NameCase> {};
TEST_P(LzhNames, StoredNameSplitsAtItsLastBackslash) {
    Bytes b;
    Member(b, {.name = GetParam().stored, .crc = 0xABCD});
    Member(b, {.name = "AFTER"});
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Path.View(), GetParam().path);
    EXPECT_EQ(entries[0].Name.View(), GetParam().name);
    EXPECT_EQ(entries[0].Crc, 0xABCDu) << "the CRC after the whole name";
    EXPECT_EQ(entries[1].Name, "AFTER");
}
INSTANTIATE_TEST_SUITE_P(Stored, LzhNames, testing::ValuesIn(kNameCases));

TEST(LzhWalker, NameOf255CharactersStaysInsideTheBuffer) {
    const std::string stored = std::string(250, 'n') + "\\X.YZ";
    Bytes b;
    Member(b, {.name = stored, .crc = 0x5A5A, .headerLength = 255});
    b.data.resize(b.Size() - 4);  // drop the packed data; the name is whole
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "X.YZ");
    EXPECT_EQ(entries[0].Path.View(), std::string(80, 'n'));
    EXPECT_EQ(entries[0].Crc, 0x5A5Au);
}

TEST(LzhWalker, FileEndingInsideTheNameKeepsWhatArrived) {
    Bytes b;
    Member(b, {.name = "LONGNAME.TXT"});
    b.data.resize(22 + 5);  // five of the twelve name bytes
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "LON") << "all but the last two bytes that arrived";
    EXPECT_EQ(entries[0].Crc, static_cast<std::uint32_t>('G' | ('N' << 8)));
    // Two bytes after the fixed part are too few to be a name and a CRC.
    b.data.resize(22 + 2);
    EXPECT_TRUE(Walk(b).empty());
}

TEST(LzhWalker, WalksEndOnShortHeadersAndUnknownLevels) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    Bytes zeroNameCut;
    Member(zeroNameCut, {.name = ""});
    zeroNameCut.data.resize(23);
    Bytes cut;
    Member(cut, {});
    cut.data.resize(21);
    Bytes level4;
    Member(level4, {});
    level4.data[20] = 4;
    const Case cases[] = {
        {"empty file", ""},
        {"only the end-of-archive byte", std::string(1, '\0')},
        {"fixed part one byte short", cut.data},
        {"name length 0, one CRC byte", zeroNameCut.data},
        {"header level 4", level4.data},
    };
    for (const Case& c : cases) EXPECT_TRUE(Walk(Bytes{c.bytes}).empty()) << c.label;
}

TEST(LzhWalker, AMemberWithoutANameIsListedAndTheWalkGoesOn) {
    Bytes b;
    Member(b, {.name = "", .packed = 5, .crc = 0x0102});
    Member(b, {.name = "AFTER"});
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "");
    EXPECT_EQ(entries[0].Path, "");
    EXPECT_EQ(entries[0].Crc, 0x0102u);
    EXPECT_EQ(entries[0].RecordLen, 22 + 2 + 5);
    EXPECT_EQ(entries[1].Name, "AFTER");
}

TEST(LzhWalker, SizesNearFourGiBLeadOnwardNeverBack) {
    // H + packed + 2 = 2^32, and the packed size -1: in 32 bits the first
    // would come back to its own header; positions are 64-bit, so each
    // member lies further on and the walk ends where the file does.
    for (std::uint32_t packed : {0xFFFFFFE0u, 0xFFFFFFFFu}) {
        Bytes b;
        Member(b, {.name = "FIRST"});
        const std::size_t second = b.Size();
        Member(b, {.name = "FAR", .packed = 0, .headerLength = 30});
        b.data[second + 7] = static_cast<char>(packed & 0xFF);
        b.data[second + 8] = static_cast<char>(packed >> 8 & 0xFF);
        b.data[second + 9] = static_cast<char>(packed >> 16 & 0xFF);
        b.data[second + 10] = static_cast<char>(packed >> 24);
        const auto entries = Walk(b, 0, 10);
        ASSERT_EQ(entries.size(), 2u) << packed;
        EXPECT_EQ(entries[1].Name, "FAR");
        EXPECT_EQ(entries[1].FullPackedSize, packed);
    }
    // From a later position, a sum past 4 GiB is a position like any other.
    Bytes b;
    b.Fill(100, 'M');
    Member(b, {.packed = 0xFFFFFFA0u});
    EXPECT_EQ(Walk(b, 100).size(), 1u);
    Bytes big;
    Member(big, {.packed = 0xFFFF0000u});
    const auto entries = Walk(big);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(entries[0].RecordLen), 30u + 0xFFFF0000u + 2u);
}

TEST(LzhWalker, WalkStartsWhereDetectionFoundTheFirstHeader) {
    Bytes b;
    b.Fill(300, 'M');
    Member(b, {.name = "INSIDE.TXT"});
    const auto entries = Walk(b, 300);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].HeaderPos, 300);
}

// ---- Level 2: one header of T bytes, the names in extended headers. ----

struct LzhExt {
    unsigned type;
    std::string_view data;
};

// A level-2 or level-3 header: the fixed 26 or 32 bytes, then the extended
// headers, whose sizes are 16 or 32 bits wide.
Bytes& LongHeader(Bytes& b, unsigned level, std::initializer_list<LzhExt> exts, std::uint32_t packed,
                  std::uint32_t unixTime = 733665610, int totalOverride = -1) {
    const std::size_t width = level == 2 ? 2 : 4;
    std::size_t total = level == 2 ? 26 : 32;
    for (const LzhExt& x : exts) total += 1 + width + x.data.size();
    if (totalOverride >= 0) total = static_cast<std::size_t>(totalOverride);
    const auto size = [&](std::size_t v) -> Bytes& {
        return width == 2 ? b.U16(static_cast<unsigned>(v)) : b.U32(static_cast<std::uint32_t>(v));
    };
    b.U16(level == 2 ? static_cast<unsigned>(total) : 4).Raw("-lh5-").U32(packed).U32(9).U32(unixTime);
    b.U8(0x20).U8(level).U16(0xBEEF).U8('M');
    if (level == 3) b.U32(static_cast<std::uint32_t>(total));
    // Each size counts the header itself, the next size included.
    for (const LzhExt& x : exts) size(1 + width + x.data.size()).U8(x.type).Raw(x.data);
    return size(0);
}

// A level-2 member: its header, then the data.
Bytes& Level2Member(Bytes& b, std::initializer_list<LzhExt> exts, std::uint32_t packed = 3,
                    std::uint32_t unixTime = 733665610, int totalOverride = -1) {
    return LongHeader(b, 2, exts, packed, unixTime, totalOverride).Fill(packed, 'd');
}

TEST(LzhWalker, Level2HeadersGiveNameFolderTimeCrcAndTheNextMember) {
    Bytes b;
    Level2Member(b, {{0x00, "\x12\x34"}, {0x01, "ReadMe.Txt"}, {0x02, "DOCS\xFFSUB\xFF"}, {0x40, "\x21\x00"}});
    const std::size_t second = b.Size();
    Level2Member(b, {{0x02, "A\xFF" "B"}, {0x01, "x"}, {0x3F, "a comment"}});
    const std::size_t third = b.Size();
    Member(b, {.name = "LEVEL0.TXT"});  // a level-0 member may follow
    b.U8(0);
    Bytes bad;  // a header smaller than its fixed part
    Level2Member(bad, {{0x01, "GOOD"}});
    Level2Member(bad, {{0x01, "X"}}, 3, 0, 25);

    StartArchiveReader();
    ReaderSettings.TzOffsetSeconds = 0;
    ReaderSettings.DaylightSaving = false;
    ScratchDir d;
    WriteFile(d.File("a.lzh"), b.data);
    const auto entries = WalkArchive(gWalk, d.File("a.lzh"), kTypeLzh);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(FormatEntry(entries[0]),
              "kind=203 pos=0 len=" + std::to_string(second) +
                  " orig=9 packed=3 time=1A816005 crc=0000BEEF attr=21 iattr=0000 flags=0000"
                  " path=\"DOCS\\x5CSUB\\x5C\" name=\"ReadMe.Txt\" extra=\"\" comment=\"\"");
    // A folder without its closing separator gets one; the comment header
    // fills Comment; byte 19 is the attribute when no attribute header says.
    EXPECT_EQ(entries[1].HeaderPos, static_cast<std::int32_t>(second));
    EXPECT_EQ(entries[1].Path, "A\\B\\");
    EXPECT_EQ(entries[1].Name, "x");
    EXPECT_EQ(entries[1].Comment, "a comment");
    EXPECT_EQ(entries[1].Attr, 0x20);
    EXPECT_EQ(entries[2].HeaderPos, static_cast<std::int32_t>(third));
    EXPECT_EQ(entries[2].Name, "LEVEL0.TXT");

    WriteFile(d.File("bad.lzh"), bad.data);
    const auto cut = WalkArchive(gWalk, d.File("bad.lzh"), kTypeLzh);
    ASSERT_EQ(cut.size(), 1u) << "a header size below 26 ends the walk";
    EXPECT_EQ(cut[0].Name, "GOOD");
}

TEST(LzhWalker, Level2ExtendedHeadersThatDoNotFitEndTheirChainNotTheWalk) {
    // The second extended header claims more than the header holds: the
    // name before it stands, and the next member is found by T.
    Bytes b;
    Level2Member(b, {{0x01, "FIRST"}, {0x02, "IGNORED\xFF"}});
    b.data[24 + 3 + 5] = static_cast<char>(0xF0);  // the folder header's size
    Level2Member(b, {{0x01, "SECOND"}});
    const auto entries = Walk(b);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "FIRST");
    EXPECT_EQ(entries[0].Path, "");
    EXPECT_EQ(entries[1].Name, "SECOND");
    // A header cut short by the end of the file ends the walk.
    Bytes cut;
    Level2Member(cut, {{0x01, "CUT"}});
    cut.data.resize(30);
    EXPECT_TRUE(Walk(cut).empty());
}

// A sparse file of 11 GiB: a level-2 member ending past 2 GiB, one with
// 64-bit sizes of 4.4 GiB, a level-0 member of almost 4 GiB, and a level-3
// member at the end. Each next position is 64-bit and takes the true size.
TEST(LzhWalker, PositionsPast4GiBInASparseFile) {
    constexpr std::uint64_t kFull = 4718592000;
    std::string full(16, '\0');
    for (int i = 0; i < 8; ++i) full[i] = static_cast<char>(kFull >> (8 * i));  // packed
    for (int i = 0; i < 8; ++i) full[8 + i] = full[i];                         // original
    Bytes past2, huge, big0, last;
    LongHeader(past2, 2, {{0x01, "PAST2GIB.DAT"}}, 0x90000000u);
    LongHeader(huge, 2, {{0x01, "HUGE.DAT"}, {0x42, full}}, static_cast<std::uint32_t>(kFull));
    Member(big0, {.name = "BIG0.DAT", .packed = 0xFFFFFFF0u});
    LongHeader(last, 3, {{0x01, "END.TXT"}}, 3).Fill(3, 'd').U8(0);
    const std::int64_t atHuge = static_cast<std::int64_t>(past2.Size()) + 0x90000000LL;
    const std::int64_t atBig0 = atHuge + static_cast<std::int64_t>(huge.Size() + kFull);
    const std::int64_t atLast = atBig0 + 32 + 0xFFFFFFF0LL;

    ScratchDir d;
    const std::string path = d.File("sparse.lzh");
    WriteFile(path, past2.data);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const auto& [at, b] : {std::pair{atHuge, &huge}, {atBig0, &big0}, {atLast, &last}})
        ASSERT_EQ(pwrite(fd, b->data.data(), b->Size(), at), static_cast<ssize_t>(b->Size()));
    close(fd);
    StartArchiveReader();
    const auto entries = WalkArchive(gWalk, path, kTypeLzh, 0, 10);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].HeaderPos, atHuge);
    EXPECT_EQ(entries[1].Name, "HUGE.DAT");
    EXPECT_EQ(entries[1].FullPackedSize, kFull);
    EXPECT_EQ(entries[1].FullOriginalSize, kFull);
    EXPECT_EQ(entries[2].HeaderPos, atBig0);
    EXPECT_EQ(entries[3].HeaderPos, atLast);
    EXPECT_EQ(entries[3].Name, "END.TXT");
}

// ---- Archives made by jlha-utils 0.1.6, checked against lha v and lhasa v. ----

struct LzhFixture {
    const char* file;
    int level;
};
std::ostream& operator<<(std::ostream& os, const LzhFixture& f) { return os << f.file; }

constexpr LzhFixture kLzhFixtures[] = {{"level0", 0}, {"level0-lh0", 0}, {"level1", 1}, {"level2", 2}};

class LzhFixtures : public testing::TestWithParam<LzhFixture> {
protected:
    std::string Base() const { return std::string("lzh/jlha-utils-0.1.6/") + GetParam().file; }
};

// The archives were made with TZ=UTC: a level-2 Unix time stamp read in UTC
// gives the DOS time that levels 0 and 1 store.
void StartInUtc() {
    StartArchiveReader();
    ReaderSettings.TzOffsetSeconds = 0;
    ReaderSettings.DaylightSaving = false;
}

TEST_P(LzhFixtures, ListingMatchesItsGoldenFile) {
    StartInUtc();
    std::string listing;
    for (const ArchiveEntry& e : WalkArchive(gWalk, FixturePath(Base() + ".lzh"), kTypeLzh)) listing += FormatEntry(e) + "\n";
    EXPECT_EQ(listing, GoldenText(FixturePath(Base() + ".golden"), listing));
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Level 0 stores the whole name, '\' between directories; levels 1 and 2
// keep the directory in an extended header, its parts separated by 0xFF,
// and level 2 the name too. Level 1's packed-size field also counts the
// extended headers that follow the base header, which the listers leave
// out; levels 0 and 2 give the data's size. Every level gives one time.
class LzhOracles : public LzhFixtures {};
TEST_P(LzhOracles, NamesSizesCrcsMethodsAndTimesAgreeWithBothListers) {
    StartInUtc();
    const auto entries = WalkArchive(gWalk, FixturePath(Base() + ".lzh"), kTypeLzh);
    ASSERT_FALSE(entries.empty());
    for (const char* lister : {".lha-v.txt", ".lhasa-v.txt"}) {
        const bool lowerCases = std::string(lister) == ".lhasa-v.txt";  // lhasa lower-cases DOS names
        std::istringstream in(ReadFile(FixturePath(Base() + lister)));
        std::size_t i = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("[generic]", 0) != 0) continue;
            ASSERT_LT(i, entries.size()) << lister;
            const ArchiveEntry& e = entries[i++];
            std::istringstream row(line);
            std::string tag, ratio, method, crc, month, day, year, name;
            long packed = 0, size = 0;
            row >> tag >> packed >> size >> ratio >> method >> crc >> month >> day >> year >> name;
            const std::size_t slash = name.rfind('/');
            std::string path = slash == std::string::npos ? "" : name.substr(0, slash + 1);
            for (char& c : path)
                if (c == '/') c = '\\';
            const std::string file = name.substr(slash + 1).substr(0, 12);
            std::string walkedPath(e.Path.View()), walkedName(e.Name.View());
            if (lowerCases) {
                walkedPath = Lower(walkedPath);
                walkedName = Lower(walkedName);
            }
            char ours[8];
            std::snprintf(ours, sizeof ours, "%04x", e.Crc);
            EXPECT_EQ(walkedPath, lowerCases ? Lower(path) : path) << lister << ": " << line;
            EXPECT_EQ(walkedName, lowerCases ? Lower(file) : file) << lister << ": " << line;
            if (GetParam().level != 1) {
                EXPECT_EQ(e.PackedSize, packed) << lister << ": " << line;
            } else {
                EXPECT_GT(e.PackedSize, packed) << lister << ": " << line;
            }
            EXPECT_EQ(e.DateTime, 0x1A816005u) << "1993-04-01 12:00:10, " << lister << ": " << line;
            EXPECT_EQ(e.OriginalSize, size) << lister << ": " << line;
            EXPECT_EQ(std::string(ours), crc) << lister << ": " << line;
            EXPECT_EQ(e.Kind, method == "-lh0-" ? 200 : 203) << lister << ": " << line;
        }
        EXPECT_EQ(i, entries.size()) << lister;
    }
}

INSTANTIATE_TEST_SUITE_P(Jlha016, LzhFixtures, testing::ValuesIn(kLzhFixtures));
INSTANTIATE_TEST_SUITE_P(Jlha016, LzhOracles, testing::ValuesIn(kLzhFixtures));

// ---- Folder records, header level 3, 64-bit sizes and names with a NUL. ----

struct LzhShape {
    const char* file;  // under tests/fixtures/lzh/
    const char* shows;
};
std::ostream& operator<<(std::ostream& os, const LzhShape& f) { return os << f.file; }

constexpr LzhShape kLzhShapes[] = {
    {"jlha-utils-0.1.6/folders-level0", "a 26-byte first header; folders stored as names"},
    {"jlha-utils-0.1.6/folders-level1", "folder records of name length 0"},
    {"jlha-utils-0.1.6/folders-level2", "folder records at level 2"},
    {"hand-built/level3", "level 3, a folder record, 64-bit sizes, a level-0 member after"},
    {"hand-built/full-sizes", "64-bit sizes at level 2"},
    {"hand-built/empty-name-folder", "a level-0 folder record with an empty name"},
    {"hand-built/nul-comment", "comments after a NUL in the stored name"},
};

// The lister rows of an oracle's listing: name with '/' and original size.
struct ListerRow {
    std::string name;
    std::uint64_t size = 0;
    std::string crc;  // lhasa only
    std::string method;
};

std::vector<ListerRow> LhasaRows(const std::string& text) {
    std::vector<ListerRow> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '[') continue;
        std::istringstream row(line);
        std::string tag, packed, ratio, month, day, year;
        ListerRow r;
        row >> tag >> packed >> r.size >> ratio >> r.method >> r.crc >> month >> day >> year >> r.name;
        rows.push_back(r);
    }
    return rows;
}

std::vector<ListerRow> BsdtarRows(const std::string& text) {
    std::vector<ListerRow> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || (line[0] != '-' && line[0] != 'd')) continue;
        std::istringstream row(line);
        std::string mode, links, uid, gid, month, day, year;
        ListerRow r;
        row >> mode >> links >> uid >> gid >> r.size >> month >> day >> year >> r.name;
        rows.push_back(r);
    }
    return rows;
}

std::string ListerName(const ArchiveEntry& e) {
    std::string name = std::string(e.Path.View()) + std::string(e.Name.View());
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// Every member is listed, the walk going on past folder records with no
// name; bsdtar -tv reads every shape and the 64-bit sizes, lhasa v the
// names, CRCs and methods, up to the empty-named record it stops at.
class LzhShapes : public testing::TestWithParam<LzhShape> {};
TEST_P(LzhShapes, ListingMatchesItsGoldenFileAndBothListers) {
    StartInUtc();
    const std::string base = std::string("lzh/") + GetParam().file;
    const auto entries = WalkArchive(gWalk, FixturePath(base + ".lzh"), kTypeLzh);
    std::string listing;
    for (const ArchiveEntry& e : entries)
        listing += FormatEntry(e) + " full=" + std::to_string(e.FullOriginalSize) + "/" +
                   std::to_string(e.FullPackedSize) + "\n";
    EXPECT_EQ(listing, GoldenText(FixturePath(base + ".golden"), listing)) << GetParam().shows;

    std::vector<const ArchiveEntry*> named;  // bsdtar skips a record without a name
    for (const ArchiveEntry& e : entries)
        if (!ListerName(e).empty()) named.push_back(&e);
    const auto bsdtar = BsdtarRows(ReadFile(FixturePath(base + ".bsdtar-tv.txt")));
    ASSERT_EQ(bsdtar.size(), named.size());
    for (std::size_t i = 0; i < bsdtar.size(); ++i) {
        EXPECT_EQ(ListerName(*named[i]), bsdtar[i].name);
        EXPECT_EQ(named[i]->FullOriginalSize, bsdtar[i].size) << bsdtar[i].name;
    }
    const auto lhasa = LhasaRows(ReadFile(FixturePath(base + ".lhasa-v.txt")));
    ASSERT_LE(lhasa.size(), entries.size());
    for (std::size_t i = 0; i < lhasa.size(); ++i) {
        const ArchiveEntry& e = entries[i];
        char crc[8];
        std::snprintf(crc, sizeof crc, "%04x", e.Crc);
        EXPECT_EQ(Lower(ListerName(e)), Lower(lhasa[i].name));
        EXPECT_EQ(std::string(crc), lhasa[i].crc) << lhasa[i].name;
        EXPECT_EQ(e.Kind, lhasa[i].method == "-lh0-" ? 200 : 249) << lhasa[i].name;
        // lhasa keeps the 32-bit field of a 64-bit size, as OriginalSize does.
        EXPECT_EQ(static_cast<std::uint32_t>(e.OriginalSize), lhasa[i].size) << lhasa[i].name;
    }
}
INSTANTIATE_TEST_SUITE_P(Shapes, LzhShapes, testing::ValuesIn(kLzhShapes));

// Damaged copies of the real archives: every walk ends on its own, each
// header lies past the one before, and nothing is read past what arrived
// (the sanitizer build watches the last).
TEST(LzhWalker, DamagedArchivesAlwaysEndMovingForward) {
    testsupport::ExpectDamagedWalksEndMovingForward(
        {"lzh/jlha-utils-0.1.6/level0.lzh", "lzh/jlha-utils-0.1.6/level1.lzh",
         "lzh/jlha-utils-0.1.6/level2.lzh"},
        kTypeLzh, 1989);
}

}  // namespace
