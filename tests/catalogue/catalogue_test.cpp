// The catalogue through its interface: what a run keeps, replaces and
// removes, what it hands back for an archive it does not open, and every
// field of a record as it is stored.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_sql.h"
#include "tests/catalogue/collections.h"
#include "tests/support/test_support.h"

namespace {

using cataloguetest::TestArchive;
using cataloguetest::CollectionContents;
using cataloguetest::QueryText;
using cataloguetest::RunCollection;
using cataloguetest::RunOutcome;
using cataloguetest::TestRunStart;
using testsupport::ScratchDir;

TestArchive Archive(const std::string& path, std::int64_t size, std::int64_t mtimeNs, std::uint64_t inode,
                    std::int64_t line, std::vector<cataloguetest::TestMember> members) {
    TestArchive a;
    a.Path = path;
    a.Stat = {size, mtimeNs, 2049, inode};
    a.Line = line;
    a.Members = std::move(members);
    return a;
}

// A small collection on two path-list lines, one file in it no archive.
std::vector<TestArchive> FirstCollection() {
    std::vector<TestArchive> c = {
        Archive("/bbs/games/DOOM.ZIP", 5000, 1'700'000'000'000'000'001, 11, 1,
                {{"DOOM.EXE", 0xAAAA0001, 40000}, {"DOOM.WAD", 0xAAAA0002, 90000}}),
        Archive("/bbs/games/KEEN.ZIP", 3000, 1'700'000'000'000'000'002, 12, 1, {{"KEEN.EXE", 0xBBBB0001, 20000}}),
        Archive("/bbs/games/OLD.ZIP", 2000, 1'700'000'000'000'000'003, 13, 1, {{"OLD.TXT", 0xCCCC0001, 100}}),
        Archive("/bbs/utils/PKZ.ZIP", 4000, 1'700'000'000'000'000'004, 14, 2, {{"PKZIP.EXE", 0xDDDD0001, 30000}}),
        Archive("/bbs/utils/README.ZIP", 10, 1'700'000'000'000'000'005, 15, 2, {}),
    };
    c.back().Reason = "not an archive of a known type";
    return c;
}

// The first collection a week later: KEEN.ZIP replaced by a file of the same
// size, OLD.ZIP gone, PKZ.ZIP renamed, a new one come.
std::vector<TestArchive> SecondCollection() {
    std::vector<TestArchive> c = FirstCollection();
    c[1].Stat.MtimeNs += 86'400'000'000'000;
    c[1].Members = {{"KEEN4.EXE", 0xBBBB0004, 19000}, {"KEEN4.DAT", 0xBBBB0005, 1000}};
    c.erase(c.begin() + 2);
    c[2].Path = "/bbs/utils/PKZ204G.ZIP";
    c.push_back(
        Archive("/bbs/utils/ARJ.ZIP", 6000, 1'700'000'100'000'000'000, 16, 2, {{"ARJ.EXE", 0xEEEE0001, 50000}}));
    return c;
}

TEST(Catalogue, KeepsUnchangedArchivesAndReplacesTheRest) {
    ScratchDir dir;
    const std::string db = dir.File("files.db");
    const RunOutcome first = RunCollection(db, FirstCollection());
    ASSERT_TRUE(first.Finished) << first.Line;
    EXPECT_EQ(first.Line, "talvorn-list: " + db + ": run 1: 5 new, 0 changed, 0 removed, 0 unchanged\n");

    const RunOutcome second = RunCollection(db, SecondCollection());
    ASSERT_TRUE(second.Finished) << second.Line;
    // The renamed one (its device, inode, size and time found under a new
    // name, its old name gone) keeps its row and its first run; the removed
    // one keeps its row as history, without its members.
    EXPECT_EQ(second.Line, "talvorn-list: " + db + ": run 2: 1 new, 1 changed, 1 removed, 3 unchanged, 1 moved\n");
    const std::vector<CatalogueVerdict> verdicts = {kCatalogueUnchanged, kCatalogueChanged, kCatalogueUnchanged,
                                                    kCatalogueUnchanged, kCatalogueNew};
    EXPECT_EQ(second.Verdicts, verdicts);
    EXPECT_EQ(QueryText(db, "SELECT new, changed, removed, unchanged, moved, absent FROM runs WHERE id = 2"),
              "1|1|1|3|1|0\n");
    EXPECT_EQ(QueryText(db, "SELECT id, host_path, first_run, read_run, state, state_run FROM archives ORDER BY id"),
              "1|/bbs/games/DOOM.ZIP|1|1|present|\n"
              "2|/bbs/games/KEEN.ZIP|1|2|present|\n"
              "3|/bbs/games/OLD.ZIP|1|1|removed|2\n"
              "4|/bbs/utils/PKZ204G.ZIP|1|1|present|\n"
              "5|/bbs/utils/README.ZIP|1|1|present|\n"
              "6|/bbs/utils/ARJ.ZIP|2|2|present|\n");
    EXPECT_EQ(QueryText(db, "SELECT archive, run, from_path, to_path FROM moves"),
              "4|2|/bbs/utils/PKZ.ZIP|/bbs/utils/PKZ204G.ZIP\n");
    EXPECT_EQ(QueryText(db, "SELECT count(*) FROM members WHERE archive = 3"), "0\n");

    // What was kept and replaced is what a catalogue made from scratch holds.
    ScratchDir freshDir;
    const std::string fresh = freshDir.File("fresh.db");
    ASSERT_TRUE(RunCollection(fresh, SecondCollection()).Finished);
    EXPECT_EQ(CollectionContents(db), CollectionContents(fresh));
    EXPECT_NE(CollectionContents(db).find("KEEN4.DAT"), std::string::npos);

    // Nothing changed: no archive is read, and each one's figures come back
    // as the run counted them, so the caller can total them unopened.
    const RunOutcome third = RunCollection(db, SecondCollection());
    ASSERT_TRUE(third.Finished);
    EXPECT_EQ(third.Counts.Unchanged, 5);
    EXPECT_EQ(third.Counts.New + third.Counts.Changed + third.Counts.Removed, 0);
    ASSERT_EQ(third.Stored.size(), 5u);
    EXPECT_EQ(third.Stored[1], (cataloguetest::StoredFigures{1, 2, "", 2, 20000, 10000}));
    EXPECT_EQ(third.Stored[3], (cataloguetest::StoredFigures{2, 0, "not an archive of a known type", 0, 0, 0}));
    EXPECT_EQ(QueryText(db, "SELECT line, dir, files, original FROM directories"),
              "1|AREA1\\|2|150000\n2|AREA2\\|3|80000\n");
}

// A run's rows go to the catalogue in batches, stored by a thread beside the
// walk, or by the walk itself on one core; the walk takes the connection
// back before any statement of its own. A collection that goes round the
// batches many times, with a file on a second line (looked up once its row
// is in), a third of it changed and a few archives moved in a second run:
// both ways give the same catalogue, and the new one holds what a run over
// an existing catalogue stores.
std::vector<TestArchive> ManyArchives(int generation) {
    std::vector<TestArchive> c;
    for (int i = 0; i < 900; ++i) {
        const bool changed = generation > 0 && i % 3 == 0;
        const bool moved = generation > 0 && i % 100 == 50;
        c.push_back(Archive("/bbs/area" + std::to_string(i / 100) + "/A" + std::to_string(i) + (moved ? "X" : "") +
                                ".ZIP",
                            100 + i, 1'700'000'000'000'000'000 + i + (changed ? 1000 : 0),
                            1000 + static_cast<std::uint64_t>(i), i / 100 + 1, {}));
        for (int j = 0; j < (i * 7 + generation) % 120; ++j)
            c.back().Members.push_back({(j % 2 == 0 ? "dir/M" : "M") + std::to_string(j) + (j % 7 == 0 ? "\xE9.TXT" : ".txt"),
                                        static_cast<std::uint32_t>(i * 131 + j + (changed ? 7 : 0)),
                                        static_cast<std::uint64_t>(j)});
        if (i % 97 == 0) c.back().Reason = "not an archive of a known type";
    }
    c.push_back(c[450]);
    c.back().Line = 10;
    return c;
}

// Runs with this thread held to one core: the catalogue stores its rows itself.
RunOutcome RunOnOneCore(const std::string& file, const std::vector<TestArchive>& c) {
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    sched_setaffinity(0, sizeof one, &one);
    RunOutcome r = RunCollection(file, c);
    sched_setaffinity(0, sizeof all, &all);
    return r;
}

TEST(Catalogue, RowsStoredBesideTheWalkAreThoseStoredOneByOne) {
    ScratchDir dir;
    const std::string beside = dir.File("beside.db"), alone = dir.File("alone.db"), old = dir.File("old.db");
    for (int generation = 0; generation < 2; ++generation) {
        const std::vector<TestArchive> c = ManyArchives(generation);
        const RunOutcome made = RunCollection(beside, c);
        ASSERT_TRUE(made.Finished) << made.Line;
        const RunOutcome single = RunOnOneCore(alone, c);
        ASSERT_TRUE(single.Finished) << single.Line;
        EXPECT_EQ(made.Verdicts, single.Verdicts);
        EXPECT_EQ(made.Verdicts.back(), kCatalogueSeen);
        EXPECT_EQ(made.Counts.New, generation == 0 ? 900 : 3);
        EXPECT_EQ(made.Counts.Moved, generation == 0 ? 0 : 6);
        EXPECT_EQ(cataloguetest::CatalogueContents(beside), cataloguetest::CatalogueContents(alone));
        EXPECT_EQ(QueryText(beside, "PRAGMA integrity_check"), "ok\n");
        if (generation == 0) {
            ASSERT_TRUE(RunCollection(old, {}).Finished);
        }
        ASSERT_TRUE(RunCollection(old, c).Finished);
        EXPECT_EQ(CollectionContents(beside), CollectionContents(old));
    }
    EXPECT_EQ(QueryText(beside, "SELECT count(*) FROM members WHERE base_key GLOB '*[A-Z]*'"), "0\n");
}

// The lister steps into the directory of a long host path to open it: a new
// catalogue named relative to where the run began still lands there.
TEST(Catalogue, ANewCatalogueLandsWhereItWasNamed) {
    ScratchDir dir, elsewhere;
    Catalogue cat;
    {
        testsupport::InDirectory in(dir.Path());
        ASSERT_TRUE(StartCatalogueRun(cat, "files.db", TestRunStart())) << CatalogueFailureLine(cat);
    }
    testsupport::InDirectory away(elsewhere.Path());
    CatalogueRunCounts counts;
    EXPECT_TRUE(FinishCatalogueRun(cat, counts)) << CatalogueFailureLine(cat);
    CloseCatalogue(cat);
    // With its log's two files, which stay for readers that may not make them.
    EXPECT_EQ(testsupport::FilesBelow(dir.Path()),
              (std::vector<std::string>{dir.File("files.db"), dir.File("files.db-shm"), dir.File("files.db-wal")}));
    EXPECT_TRUE(testsupport::FilesBelow(elsewhere.Path()).empty());
}

// The same file found by two path-list lines is read once; the second
// sighting gets what the first one stored.
TEST(Catalogue, AnArchiveOnTwoLinesIsReadOnce) {
    ScratchDir dir;
    const std::string db = dir.File("files.db");
    std::vector<TestArchive> c = FirstCollection();
    c.resize(1);
    c.push_back(c[0]);
    c[1].Line = 2;
    for (const CatalogueVerdict first : {kCatalogueNew, kCatalogueUnchanged}) {
        const RunOutcome r = RunCollection(db, c);
        ASSERT_TRUE(r.Finished) << r.Line;
        EXPECT_EQ(r.Verdicts, (std::vector<CatalogueVerdict>{first, kCatalogueSeen}));
        ASSERT_EQ(r.Stored.size(), first == kCatalogueNew ? 1u : 2u);
        EXPECT_EQ(r.Stored.back().Entries, 2u);
    }
    EXPECT_EQ(QueryText(db, "SELECT count(*), min(line) FROM archives"), "1|1\n");
    EXPECT_EQ(QueryText(db, "SELECT count(*) FROM members"), "2\n");
}

// What makes the next run read an archive again, from one run to the next.
struct ReadAgainCase {
    const char* name;
    // Changes the archive of the first run, the one of the second, or the
    // second run's reader.
    void (*change)(TestArchive& first, TestArchive& second, const char*& reader);
    CatalogueVerdict verdict;
    bool readAgain = false;  // the first run marks it to be read again
};

std::ostream& operator<<(std::ostream& os, const ReadAgainCase& c) { return os << c.name; }

constexpr std::int64_t kSecond = 1'000'000'000;

constexpr ReadAgainCase kReadAgainCases[] = {
    {"nothing changed", [](TestArchive&, TestArchive&, const char*&) {}, kCatalogueUnchanged},
    {"found under another line", [](TestArchive&, TestArchive& b, const char*&) { b.Line = 2; }, kCatalogueUnchanged},
    {"another size", [](TestArchive&, TestArchive& b, const char*&) { ++b.Stat.Size; }, kCatalogueChanged},
    {"a time 1 ns later", [](TestArchive&, TestArchive& b, const char*&) { ++b.Stat.MtimeNs; }, kCatalogueChanged},
    {"a change time 1 ns later", [](TestArchive& a, TestArchive& b, const char*&) { a.Stat.CtimeNs = 5; b.Stat.CtimeNs = 6; },
     kCatalogueChanged},
    {"another device", [](TestArchive&, TestArchive& b, const char*&) { ++b.Stat.Device; }, kCatalogueChanged},
    {"another inode", [](TestArchive&, TestArchive& b, const char*&) { ++b.Stat.Inode; }, kCatalogueChanged},
    {"another reader", [](TestArchive&, TestArchive&, const char*& r) { r = "test-reader 2"; }, kCatalogueChanged},
    {"changed while read",
     [](TestArchive& a, TestArchive&, const char*&) { a.ChangesWhileRead = true; }, kCatalogueChanged, true},
    {"read cut short", [](TestArchive& a, TestArchive&, const char*&) { a.CutShort = true; }, kCatalogueChanged, true},
    // Read within the file system's grain of its last write: a write in the
    // same tick after the read would leave every figure of the stat alike.
    {"read in the tick of its write",
     [](TestArchive& a, TestArchive& b, const char*&) {
         a.Stat.CtimeNs = b.Stat.CtimeNs = a.Stat.MtimeNs;
         a.ReadAtNs = a.Stat.MtimeNs + kSecond;
     },
     kCatalogueChanged, true},
    {"read two grains after its write",
     [](TestArchive& a, TestArchive& b, const char*&) {
         a.Stat.CtimeNs = b.Stat.CtimeNs = a.Stat.MtimeNs;
         a.ReadAtNs = a.Stat.MtimeNs + 4 * kSecond;
     },
     kCatalogueUnchanged},
    // The same file under a new name, the old one gone: a rename (which
    // moves the change time on).
    {"the name in other letter case",
     [](TestArchive&, TestArchive& b, const char*&) {
         b.Path = "/bbs/games/doom.zip";
         b.Stat.CtimeNs += 7;
     },
     kCatalogueUnchanged},
    {"another name and another size",
     [](TestArchive&, TestArchive& b, const char*&) {
         b.Path = "/bbs/games/doom.zip";
         ++b.Stat.Size;
     },
     kCatalogueNew},
};

class ReadAgain : public testing::TestWithParam<ReadAgainCase> {};

TEST_P(ReadAgain, ComparesTheArchiveWithTheLastRun) {
    ScratchDir dir;
    const std::string db = dir.File("files.db");
    TestArchive first = FirstCollection()[0];
    TestArchive second = first;
    const char* reader = "test-reader 1";
    GetParam().change(first, second, reader);
    const RunOutcome r1 = RunCollection(db, {first});
    ASSERT_TRUE(r1.Finished) << r1.Line;
    const bool again = GetParam().readAgain;
    EXPECT_EQ(r1.Counts.ReadAgain, again ? 1 : 0);
    EXPECT_EQ(r1.Line.find("(1 changed while read, written in the tick of their read or not read whole: read again "
                           "next run)") != std::string::npos,
              again);

    const RunOutcome r2 = RunCollection(db, {second}, TestRunStart(reader));
    ASSERT_TRUE(r2.Finished) << r2.Line;
    EXPECT_EQ(r2.Verdicts, std::vector<CatalogueVerdict>{GetParam().verdict});
    EXPECT_EQ(r2.Counts.Removed, GetParam().verdict == kCatalogueNew ? 1 : 0);
    EXPECT_EQ(r2.Counts.Moved, first.Path != second.Path && GetParam().verdict != kCatalogueNew ? 1 : 0);
    // Whatever the verdict, the catalogue now says what the second run found.
    EXPECT_EQ(QueryText(db, "SELECT host_path, size, mtime_ns, device, inode, line, read_again FROM archives"
                            " WHERE state = 'present'"),
              second.Path + "|" + std::to_string(second.Stat.Size) + "|" + std::to_string(second.Stat.MtimeNs) + "|" +
                  std::to_string(second.Stat.Device) + "|" + std::to_string(second.Stat.Inode) + "|" +
                  std::to_string(second.Line) + "|0\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAgain, testing::ValuesIn(kReadAgainCases));

// Stored texts read back as the JSON form writes them: each byte b is the
// character U+00bb.
std::string BytesOfStoredText(const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b >= 0xC2 && b <= 0xC3 && i + 1 < utf8.size()) {
            bytes.push_back(static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(b));
        }
    }
    return bytes;
}

TEST(Catalogue, StoresEveryFieldOfARecordExactly) {
    ScratchDir dir;
    const std::string db = dir.File("files.db");
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    const std::string extra("UT\x05\x00\x01\xFF", 6);
    CatalogueMember m;
    m.Record = "header";  // a record of a format the catalogue has not heard of
    m.Kind = 300;
    m.Name = "readme.txt";
    m.Path = "DOCS\\\x80\x9A\\";
    m.Extra = extra;
    m.Comment = "\x1B[2J";
    m.FullName = "DOCS\\\x80\x9A\\readme.txt";
    m.FullComment = everyByte;
    m.OriginalSize = std::numeric_limits<std::uint64_t>::max();
    m.PackedSize = std::uint64_t{1} << 63;
    m.DateTime = 0xFFFFFFFF;
    m.When = "2107-15-31 31:63:62";
    m.Crc = 0xFFFFFFFF;
    m.Attr = 0xFF;
    m.HeaderPos = std::numeric_limits<std::int64_t>::max();
    m.RecordLen = 1 << 20;
    m.InternalAttr = 0xFFFF;
    m.Flags = 0x0808;
    m.Method = 7;
    m.HostOs = 11;

    Catalogue cat;
    ASSERT_TRUE(StartCatalogueRun(cat, db, TestRunStart())) << CatalogueFailureLine(cat);
    CatalogueArchive stored;
    ASSERT_EQ(LookUpArchive(cat, "/bbs/\xE9t\xE9.zip", {1, 2, 3, 4}, 1, stored), kCatalogueNew);
    ASSERT_TRUE(AddCatalogueMember(cat, m));
    CatalogueArchive read;
    read.Type = 77;
    read.Entries = 1;
    read.Original = m.OriginalSize;
    ASSERT_TRUE(EndCatalogueArchive(cat, read, {1, 2, 3, 4}));
    CatalogueRunCounts counts;
    ASSERT_TRUE(FinishCatalogueRun(cat, counts)) << CatalogueFailureLine(cat);
    CloseCatalogue(cat);

    const std::vector<std::pair<const char*, std::string>> texts = {
        {"record", "header"}, {"name", "readme.txt"}, {"path", std::string(m.Path)}, {"extra", extra},
        {"comment", "\x1B[2J"}, {"full_name", std::string(m.FullName)}, {"full_comment", everyByte},
        {"stamp", "2107-15-31 31:63:62"}};
    for (const auto& [column, bytes] : texts) {
        const std::string sql = std::string("SELECT typeof(") + column + "), " + column + " FROM members";
        std::string row = QueryText(db, sql);
        ASSERT_EQ(row.substr(0, 5), "text|") << column;
        EXPECT_EQ(BytesOfStoredText(row.substr(5, row.size() - 6)), bytes) << column;
    }
    EXPECT_EQ(BytesOfStoredText(QueryText(db, "SELECT host_path FROM archives")), "/bbs/\xE9t\xE9.zip\n");
    // Unsigned figures keep their bits in SQLite's signed integers.
    EXPECT_EQ(QueryText(db, "SELECT kind, original_size, packed_size, date_time, crc, attr, header_pos, record_len,"
                            " internal_attr, flags, method, host_os FROM members"),
              "300|-1|-9223372036854775808|4294967295|4294967295|255|9223372036854775807|1048576|65535|2056|7|11\n");
    EXPECT_EQ(QueryText(db, "SELECT type, entries, original, reason IS NULL FROM archives"), "77|1|-1|1\n");
    // The whole base name, in ASCII lower case, is found through its index,
    // by itself or by a prefix.
    EXPECT_EQ(QueryText(db, "SELECT seq, base_key FROM members WHERE base_key = lower('README.TXT')"),
              "0|readme.txt\n");
    for (const char* where : {"base_key = 'readme.txt'", "base_key GLOB 'read*'"}) {
        const std::string plan = QueryText(db, std::string("EXPLAIN QUERY PLAN SELECT seq FROM members WHERE ") + where);
        EXPECT_NE(plan.find("USING COVERING INDEX members_base"), std::string::npos) << where << plan;
    }
}

// A catalogue of schema 1, as an older Talvorn left it, is brought to
// schema 2 by the next run: its archives present, under their lines'
// directories, each member's base_key filled, its unchanged archives still
// unread (their change time, not known before, taken as it comes).
TEST(Catalogue, ASchemaOneCatalogueIsBroughtUpToDate) {
    ScratchDir dir;
    const std::string db = dir.File("files.db");
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &old), SQLITE_OK);
    const std::string made = std::string(kCatalogueTables) +
                             "CREATE INDEX members_name ON members(name);"
                             "CREATE INDEX members_crc_size ON members(crc, original_size);"
                             "PRAGMA application_id = 1416394350; PRAGMA user_version = 1;"
                             "INSERT INTO runs VALUES (1, 'then', 'then', 'PATHS.LST', 'test-reader 1', 1, 0, 0, 0, 0);"
                             "INSERT INTO directories VALUES (1, 'AREA1\\', 1, 130000, 65000);"
                             "INSERT INTO archives VALUES (1, '/bbs/games/DOOM.ZIP', 5000, 1700000000000000001, 2049,"
                             " 11, 1, 2, NULL, 2, 130000, 65000, 1, 1, 0);"
                             "INSERT INTO members VALUES (1, 0, 'central', 88, 'DOOM.EXE', '', '', '', 'GAME\\Doom.Exe',"
                             " '', 40000, 20000, 0, '', 1, 0, 0, 0, 0, 0, NULL, NULL);";
    ASSERT_EQ(sqlite3_exec(old, made.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(old);
    sqlite3_close(old);

    TestArchive doom = FirstCollection()[0];
    doom.Stat.CtimeNs = 1'700'000'000'000'000'009;
    const RunOutcome r = RunCollection(db, {doom});
    ASSERT_TRUE(r.Finished) << r.Line;
    EXPECT_EQ(r.Verdicts, std::vector<CatalogueVerdict>{kCatalogueUnchanged});
    EXPECT_EQ(QueryText(db, "PRAGMA user_version"), "3\n");
    EXPECT_EQ(QueryText(db, "SELECT id, host_path, ctime_ns, dir, state, first_run FROM archives"),
              "1|/bbs/games/DOOM.ZIP|1700000000000000009|AREA1\\|present|1\n");
    EXPECT_EQ(QueryText(db, "SELECT archive, seq, base_key FROM members"), "1|0|doom.exe\n");
    EXPECT_EQ(QueryText(db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              "archives_file\narchives_path\nmembers_base\nmembers_crc_size\nmoves_run\n");
    EXPECT_EQ(QueryText(db, "PRAGMA integrity_check"), "ok\n");
}

// The queries of the lister's manual page run on a catalogue, each giving
// rows: two runs, a file in two archives, one removed, one moved, a member
// found bad.
TEST(Catalogue, TheQueriesOfTheManualRun) {
    ScratchDir dir;
    const std::string db = dir.File("files.db");
    std::vector<TestArchive> c = FirstCollection();
    ASSERT_TRUE(RunCollection(db, c).Finished);
    c.push_back(Archive("/bbs/new/DOOMCOPY.ZIP", 5100, 1'700'000'200'000'000'000, 21, 3,
                        {{"DOOM2.WAD", 0xAAAA0002, 90000}}));
    c.erase(c.begin() + 2);              // OLD.ZIP removed
    c[2].Path = "/bbs/utils/PKZ204.ZIP";  // and PKZ.ZIP renamed
    ASSERT_TRUE(RunCollection(db, c).Finished);
    // A test of the first ZIP found bad, for the queries of test results.
    QueryText(db,
              "INSERT INTO archive_tests SELECT a.id, a.read_run, a.read_run, '2027-01-04 12:00:00', 1, 0, 1, 0, 3,"
              " '1 of 1 member bad', '' FROM archives a WHERE a.id = (SELECT min(archive) FROM members"
              " WHERE record = 'central')");
    QueryText(db,
              "INSERT INTO member_tests SELECT archive, seq, 'bad CRC', 'stored 00000001, computed 00000002'"
              " FROM members WHERE archive = (SELECT min(archive) FROM members WHERE record = 'central')"
              " AND record = 'central'");

    int ran = 0;
    for (const std::string& sql : cataloguetest::ManualQueries()) {
        const std::string rows = QueryText(db, sql);
        EXPECT_FALSE(rows.empty()) << sql;
        EXPECT_EQ(rows.find("error:"), std::string::npos) << sql << rows;
        ++ran;
    }
    EXPECT_GE(ran, 7);
}

}  // namespace
