// The ARJ walker: the golden listings of the archives arj made, byte-built
// headers for the edges (extended headers, methods, hosts, damage), its
// detection by content and inside a program, and a *.zip that is ARJ in the
// report run.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/walk_context.h"
#include "archive/walker_table.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

const WalkerRow& ArjRow() {
    for (const WalkerRow* row : WalkerTable)
        if (std::string_view(row->Name) == "ARJ") return *row;
    ADD_FAILURE() << "no ARJ row";
    return *WalkerTable.front();
}

std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFU;
    for (char ch : bytes) {
        c ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFU;
}

// One header as arj lays it out, its basic part's CRC computed.
struct ArjHeader {
    unsigned host = 0;
    unsigned method = 0;
    unsigned fileType = 0;
    std::uint32_t stamp = 0x5A210000;  // 2025-01-01 00:00:00 as DOS date and time
    std::uint32_t packed = 0;
    std::uint32_t original = 0;
    std::uint32_t crc = 0;
    unsigned accessMode = 0x20;
    std::string name{};
    std::string comment{};
    std::vector<std::string> extended{};  // each followed by its CRC
    std::string data{};                   // packed bytes after the header
    std::string fixedMore{};              // fixed fields past the first 30
    bool breakCrc = false;
};

std::string Build(const ArjHeader& h) {
    Bytes basic;
    basic.U8(static_cast<unsigned>(30 + h.fixedMore.size())).U8(11).U8(1).U8(h.host).U8(0).U8(h.method);
    basic.U8(h.fileType).U8(0).U32(h.stamp).U32(h.packed).U32(h.original).U32(h.crc).U16(0);
    basic.U16(h.accessMode).U8(0).U8(0).Raw(h.fixedMore);
    basic.Raw(h.name).U8(0).Raw(h.comment).U8(0);
    Bytes out;
    out.U8(0x60).U8(0xEA).U16(static_cast<unsigned>(basic.Size())).Raw(basic.data);
    out.U32(Crc32(basic.data) ^ (h.breakCrc ? 1U : 0U));
    for (const std::string& x : h.extended) out.U16(static_cast<unsigned>(x.size())).Raw(x).U32(Crc32(x));
    out.U16(0).Raw(h.data);
    return out.data;
}

std::string End() { return std::string("\x60\xEA\x00\x00", 4); }

std::string MainHeader(const std::string& name = "BUILT.ARJ", const std::string& comment = "") {
    return Build({.fileType = 2, .name = name, .comment = comment, .fixedMore = std::string(4, '\0')});
}

std::vector<ArchiveEntry> Walk(const std::string& bytes, ScratchDir& d) {
    WriteFile(d.File("a.arj"), bytes);
    StartArchiveReader();
    ReaderSettings.TzOffsetSeconds = 0;
    ReaderSettings.DaylightSaving = false;
    ArchiveWalk walk;
    const auto entries = testsupport::WalkArchive(walk, d.File("a.arj"), ArjRow().Type);
    EXPECT_EQ(OpenByteFileCount(), 0);
    StartArchiveReader();
    return entries;
}

// The lister with the times in UTC, run among the fixtures.
RunResult List(std::vector<std::string> args) {
    args.insert(args.begin(), TALVORN_LIST_BIN);
    return RunCommand(args, FixturePath("arj/arj-3.10"), {"TZ=UTC0"}, 30);
}

const std::vector<std::string> kFixtures = {
    "chapters.arj", "comments.arj", "empty.arj", "methods.arj", "sfx.exe",
    "unix.arj",     "volume.a01",   "volume.a02", "volume.arj",
};

// Checked once against lsar, 7z and arj's own listing (check-listings.py).
TEST(ArjWalker, GoldenListingsOfTheRealFixtures) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> args = {"--scan"};
        if (json) args.emplace_back("--json");
        args.insert(args.end(), kFixtures.begin(), kFixtures.end());
        const RunResult r = List(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, ReadFile(FixturePath(json ? "arj/arj-3.10/golden-list.jsonl" : "arj/arj-3.10/golden-list.txt")));
    }
}

TEST(ArjWalker, MainHeaderThenEveryMemberWithItsFields) {
    const std::string main = MainHeader("BUILT.ARJ", "archive note");
    const std::string one = Build({.method = 1, .stamp = 0x5A214321, .packed = 3, .original = 10, .crc = 0xCAFEF00D,
                                   .accessMode = 0x21, .name = "DOCS/SUB\\READ.ME", .comment = "read me",
                                   .data = "abc"});
    // Extended headers are stepped over: the next member follows them.
    const std::string two = Build({.method = 7, .packed = 2, .original = 2, .name = "ODD.BIN",
                                   .extended = {"O\x00\x04root", std::string(300, 'x')}, .data = "zz"});
    // A Unix host: a Unix time stamp, mode bits, a folder said by its type.
    const std::string folder = Build({.host = 2, .fileType = 3, .stamp = 1767323046, .accessMode = 0x41ED,
                                      .name = "DOCS/"});
    ScratchDir d;
    const auto e = Walk(main + one + two + folder + End(), d);
    ASSERT_EQ(e.size(), 4u);

    EXPECT_EQ(e[0].Record, kRecordHeader);
    EXPECT_EQ(e[0].Kind, 12);
    EXPECT_EQ(e[0].Name, "BUILT.ARJ");
    EXPECT_EQ(e[0].Comment, "archive note");
    EXPECT_EQ(e[0].HeaderPos, 0);
    EXPECT_EQ(e[0].RecordLen, static_cast<std::int32_t>(main.size()));
    EXPECT_EQ(e[0].OriginalSize, 0);

    EXPECT_EQ(e[1].Record, kRecordMember);
    EXPECT_EQ(e[1].Kind, 14);
    EXPECT_EQ(e[1].Method, 1);
    EXPECT_EQ(e[1].HostOs, 0);
    EXPECT_EQ(e[1].Path, "DOCS\\SUB\\");
    EXPECT_EQ(e[1].Name, "READ.ME");
    EXPECT_EQ(e[1].Comment, "read me");
    EXPECT_EQ(e[1].OriginalSize, 10);
    EXPECT_EQ(e[1].PackedSize, 3);
    EXPECT_EQ(e[1].Crc, 0xCAFEF00DU);
    EXPECT_EQ(e[1].DateTime, 0x5A214321U) << "a DOS host's time as stored";
    EXPECT_EQ(e[1].Attr, 0x21);
    EXPECT_EQ(e[1].HeaderPos, static_cast<std::int64_t>(main.size()));

    EXPECT_EQ(e[2].Kind, 18) << "a method past 4";
    EXPECT_EQ(e[2].Method, 7);
    EXPECT_EQ(e[2].HeaderPos, e[1].HeaderPos + e[1].RecordLen);
    EXPECT_EQ(e[2].RecordLen, static_cast<std::int32_t>(two.size()));

    EXPECT_EQ(e[3].Kind, 13);
    EXPECT_EQ(e[3].HostOs, 2);
    EXPECT_EQ(e[3].Path, "DOCS\\");
    EXPECT_EQ(e[3].Name, "");
    EXPECT_EQ(e[3].Attr, 0x10) << "a Unix folder";
    // 1767323046 is 2026-01-02 03:04:06 UTC.
    EXPECT_EQ(e[3].DateTime, (((2026U - 1980) << 9 | 1 << 5 | 2) << 16) | (3 << 11 | 4 << 5 | 3));
}

TEST(ArjWalker, WholeNameAndCommentForTheLister) {
    const std::string longName = std::string(120, 'D') + "/" + std::string(30, 'N') + ".TXT";
    const std::string comment(400, 'c');
    ScratchDir d;
    WriteFile(d.File("a.arj"), MainHeader() + Build({.name = longName, .comment = comment}) + End());
    StartArchiveReader();
    ReaderSettings.KeepWholeTexts = true;
    ArchiveWalk walk;
    ASSERT_TRUE(OpenArchiveAt(walk, d.File("a.arj"), ArjRow().Type, 0));
    ArchiveEntry e;
    ASSERT_TRUE(ReadNextEntry(walk, e));
    ASSERT_TRUE(ReadNextEntry(walk, e));
    EXPECT_EQ(WalkWholeTexts(walk).Name, std::string(120, 'D') + "\\" + std::string(30, 'N') + ".TXT");
    EXPECT_EQ(WalkWholeTexts(walk).Comment, comment);
    EXPECT_EQ(e.Name, std::string(12, 'N'));
    EXPECT_EQ(e.Path, std::string(80, 'D'));
    EXPECT_EQ(e.Comment, std::string(255, 'c'));
    CloseArchive(walk);
    StartArchiveReader();
}

struct DamageCase {
    const char* what;
    int records;  // the walk's records before it ends
};
std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.what; }

// A header that is not whole and sound ends the walk where it stands, with
// every record before it.
std::string Damaged(const DamageCase& c) {
    const std::string good = Build({.packed = 1, .original = 1, .name = "A.TXT", .data = "a"});
    const std::string what = c.what;
    if (what == "no header at all") return End();
    if (what == "a header CRC that fails") return MainHeader() + good + Build({.name = "B", .breakCrc = true}) + good;
    if (what == "a basic header past 2600 bytes") {
        std::string big = Build({.name = std::string(2590, 'L')});
        return MainHeader() + good + big + good;
    }
    if (what == "a fixed part shorter than 30") {
        std::string bad = Build({.name = "SHORT"});
        bad[4] = 20;
        return MainHeader() + bad + good;
    }
    if (what == "no header id") return MainHeader() + good + "\x61\xEA" + good.substr(2);
    if (what == "the file ending inside an extended header")
        return MainHeader() + good + Build({.name = "X", .extended = {std::string(100, 'e')}}).substr(0, 60);
    if (what == "the file ending inside the data") return MainHeader() + good + good.substr(0, good.size() - 1);
    if (what == "the end of the archive, then more") return MainHeader() + good + End() + good;
    return {};
}

constexpr DamageCase kDamage[] = {
    {"no header at all", 0},
    {"a header CRC that fails", 2},
    {"a basic header past 2600 bytes", 2},
    {"a fixed part shorter than 30", 1},
    {"no header id", 2},
    {"the file ending inside an extended header", 2},
    {"the file ending inside the data", 3},  // the member is read; nothing follows it
    {"the end of the archive, then more", 2},
};

class ArjDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(ArjDamage, EndsTheWalkThere) {
    ScratchDir d;
    EXPECT_EQ(static_cast<int>(Walk(Damaged(GetParam()), d).size()), GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(Headers, ArjDamage, testing::ValuesIn(kDamage));

TEST(ArjWalker, DamagedCopiesOfRealArchivesEndMovingForward) {
    testsupport::ExpectDamagedWalksEndMovingForward(
        {"arj/arj-3.10/methods.arj", "arj/arj-3.10/unix.arj", "arj/arj-3.10/comments.arj"}, ArjRow().Type, 2026);
}

struct DetectCase {
    const char* what;
    const char* name;
    bool scan;
    bool arj;             // detected as ARJ
    std::int64_t start;   // where its first header lies
};
std::ostream& operator<<(std::ostream& os, const DetectCase& c) { return os << c.what; }

std::string DetectBytes(const DetectCase& c) {
    const std::string archive = MainHeader() + Build({.name = "A.TXT"}) + End();
    const std::string what = c.what;
    if (what == "an archive, by its content" || what == "an archive named .ZIP") return archive;
    if (what == "a main header whose CRC fails") return Build({.fileType = 2, .name = "X.ARJ", .breakCrc = true});
    if (what == "a size past 2600") return std::string("\x60\xEA\x29\x0A", 4) + std::string(3000, '\0');
    if (what == "a program with an archive inside")
        return "MZ" + std::string(600, 'x') + std::string("\x60\xEA\x08\x00", 4) + std::string(40, 'y') + archive +
               std::string(200, 'z');
    if (what == "a program whose archive header crosses the first read of the search")
        return "MZ" + std::string(19850, 'x') + MainHeader("A.ARJ", std::string(200, 'c'));
    return {};
}

constexpr DetectCase kDetect[] = {
    {"an archive, by its content", "a.arj", false, true, 0},
    {"an archive named .ZIP", "ARJ.ZIP", false, true, 0},
    {"a main header whose CRC fails", "a.arj", true, false, 0},
    {"a size past 2600", "a.arj", true, false, 0},
    {"a program with an archive inside", "SETUP.EXE", true, true, 2 + 600 + 4 + 40},
    {"a program with an archive inside", "SETUP.EXE", false, false, 0},
    // The search reads on, overlapping: found wherever it lies.
    {"a program whose archive header crosses the first read of the search", "SETUP.EXE", true, true, 2 + 19850},
};

class ArjDetect : public testing::TestWithParam<DetectCase> {};

TEST_P(ArjDetect, ByTheHeaderAndItsCrc) {
    const DetectCase& c = GetParam();
    ScratchDir d;
    WriteFile(d.File(c.name), DetectBytes(c));
    StartArchiveReader();
    ReaderSettings.ScanExecutables = c.scan;
    ArchiveWalk walk;
    const ArchiveType type = DetectArchiveType(walk, d.File(c.name));
    EXPECT_EQ(type == ArjRow().Type, c.arj) << int(type);
    if (c.arj) {
        EXPECT_EQ(ContextOf(walk).StartPos, c.start);
    }
    CloseArchive(walk);
    StartArchiveReader();
}

INSTANTIATE_TEST_SUITE_P(Files, ArjDetect, testing::ValuesIn(kDetect));

// The report run does not read ARJ: a *.zip that is ARJ counts as a file
// that is no archive (found, not opened, no beep, nothing added). A report
// over an ARJ archive is refused as over any archive (the output table).
TEST(ArjWalker, TheReportRunPassesOverAZipThatIsArj) {
    const auto runOver = [](const std::string& bytes) {
        ScratchDir d;
        testsupport::MakeDirs(d.File("area"));
        WriteFile(d.File("area/ARJ.ZIP"), bytes);
        WriteFile(d.File("area/REAL.ZIP"), ReadFile(FixturePath("zip/infozip-3.0/stored.zip")));
        WriteFile(d.File("paths.lst"), "area\\\r\n");
        const RunResult r = RunCommand({testsupport::TalvornBinary(), "paths.lst", "R.TXT"}, d.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadFile(d.File("Talvorn.dat")) + ReadFile(d.File("R.TXT")) + r.err;
    };
    const std::string arj = runOver(ReadFile(FixturePath("arj/arj-3.10/methods.arj")));
    EXPECT_EQ(arj, runOver("not an archive at all, only text"));
    EXPECT_NE(arj.find("2 Files in: AREA\\  ,"), std::string::npos) << arj;
}

}  // namespace
