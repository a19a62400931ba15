// talvorn-list --test, run as a program: its lines and exit codes, the JSON
// form's results, the same output with any number of testers, and the
// catalogue that spares an unchanged archive a second test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "codec/decoder_table.h"
#include "tests/catalogue/collections.h"
#include "tests/support/test_support.h"
#include "tests/tools/list_json.h"

namespace {

using cataloguetest::QueryText;
using listjson::Field;
using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::OutputLines;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// A file written within the file system's time grain of its reading is read
// again by the next run: the catalogue's tests wait past it first.
void PastTheTick() { usleep(60'000); }

RunResult ListIn(const std::string& cwd, std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), TALVORN_LIST_BIN);
    return RunCommand(args, cwd, env, 60);
}

bool HasLine(const std::string& out, const std::string& line) {
    for (const std::string& l : OutputLines(out))
        if (l == line) return true;
    return false;
}

struct ExitCase {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
};
std::ostream& operator<<(std::ostream& os, const ExitCase& c) { return os << c.Name; }

// Stored members only: the results need no row but the stored one.
const ExitCase kExitCases[] = {
    {"every member ok", {"infozip-3.0/descriptor.zip", "python-3.11/zip64-stored.zip"}, 0},
    {"a bad member", {"infozip-3.0/descriptor.zip", "infozip-3.0/flipped-stored.zip"}, 5},
    {"one not tested", {"infozip-3.0/encrypted.zip"}, 0},
    {"one not tested, strict", {"--strict", "infozip-3.0/encrypted.zip"}, 6},
    {"bad and not tested, strict", {"--strict", "infozip-3.0/encrypted.zip", "infozip-3.0/cut.zip"}, 5},
    {"a file missing", {"NOSUCH.ZIP", "infozip-3.0/descriptor.zip"}, 2},
    {"a file missing and a bad member", {"NOSUCH.ZIP", "infozip-3.0/cut.zip"}, 5},
    {"no archive", {"README.md"}, 2},
    // The members it still has are ok, but not its directory.
    {"a damaged archive", {"infozip-3.0/crlf.zip"}, 5},
};

class TestExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(TestExit, Codes) {
    std::vector<std::string> args = {"--test"};
    args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
    const RunResult r = ListIn(FixturePath("zip-data"), args);
    EXPECT_EQ(r.exitCode, GetParam().Code) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Lister, TestExit, ::testing::ValuesIn(kExitCases));

TEST(ListTest, TextLinesOfMembersNotOkAndOfEachArchive) {
    const RunResult r = ListIn(FixturePath("zip-data"),
                               {"--test", "infozip-3.0/descriptor.zip", "NOSUCH.ZIP", "infozip-3.0/flipped-stored.zip",
                                "infozip-3.0/encrypted.zip", "infozip-3.0/cut.zip"});
    EXPECT_EQ(r.err, "talvorn-list: NOSUCH.ZIP: no such file\n");
    const bool inflate = FindDecoder(MethodFamily::Zip, 8) != nullptr;
    std::string expected = "infozip-3.0/descriptor.zip: ok\n";
    if (!inflate) expected += "infozip-3.0/flipped-stored.zip: DEFLATED.TXT: not tested: deflated\n";
    expected += "infozip-3.0/flipped-stored.zip: STORED.TXT: bad CRC (stored CC8B0754, computed 71A94B60)\n";
    expected += inflate ? "infozip-3.0/flipped-stored.zip: 1 of 2 members bad\n"
                        : "infozip-3.0/flipped-stored.zip: 1 of 2 members bad, 1 not tested\n";
    expected += "infozip-3.0/encrypted.zip: STORED.TXT: not tested: encrypted\n"
                "infozip-3.0/encrypted.zip: 1 of 1 member not tested\n";
    if (!inflate) expected += "infozip-3.0/cut.zip: DEFLATED.TXT: not tested: deflated\n";
    expected += "infozip-3.0/cut.zip: STORED.TXT: data ends early\n";
    expected += inflate ? "infozip-3.0/cut.zip: damaged archive (no central directory), 1 of 2 members bad\n"
                        : "infozip-3.0/cut.zip: damaged archive (no central directory), 1 of 2 members bad, 1 not "
                          "tested\n";
    expected += inflate ? "Tested 4 archives, 2 bad; 6 members: 3 ok, 2 bad, 1 not tested; "
                        : "Tested 4 archives, 2 bad; 6 members: 1 ok, 2 bad, 3 not tested; ";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_TRUE(r.out.ends_with(" bytes decoded\n")) << r.out;
}

// Each member's record carries its result; local headers, which the
// central records stand for, carry none; a "test" record follows each
// archive's records, and one the run's.
TEST(ListTest, JsonResultsOnTheMembersRecords) {
    const RunResult r = ListIn(FixturePath("zip-data"), {"--test", "--json", "infozip-3.0/flipped-stored.zip"});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    const auto records = listjson::Records(r.out);
    ASSERT_EQ(records.size(), 2u + 2u + 1u + 2u);
    for (const auto& rec : records) {
        const std::string& kind = Field(rec, "Record");
        if (kind == "local" || kind == "end") {
            EXPECT_EQ(rec.count("Test"), 0u) << kind;
        }
    }
    const auto& stored = records[3];
    EXPECT_EQ(Field(stored, "Record"), "central");
    EXPECT_EQ(Field(stored, "FullName"), "STORED.TXT");
    EXPECT_EQ(Field(stored, "Test"), "bad CRC");
    EXPECT_EQ(Field(stored, "TestDetail"), "stored CC8B0754, computed 71A94B60");
    const auto& archive = records[5];
    EXPECT_EQ(Field(archive, "Record"), "test");
    EXPECT_EQ(Field(archive, "archive"), "infozip-3.0/flipped-stored.zip");
    EXPECT_EQ(Field(archive, "Members"), "2");
    EXPECT_EQ(Field(archive, "Bad"), "1");
    const auto& run = records[6];
    EXPECT_EQ(Field(run, "Record"), "test");
    EXPECT_EQ(run.count("archive"), 0u);
    EXPECT_EQ(Field(run, "Archives"), "1");
    EXPECT_EQ(Field(run, "BadArchives"), "1");
}

// A collection of three areas holding every ZIP fixture a few times over.
void MakeCollection(const ScratchDir& d) {
    std::string paths;
    int n = 0;
    for (const char* area : {"a", "b", "c"}) {
        MakeDirs(d.File(area));
        paths += std::string(area) + "/\r\n";
        for (const char* dir : {"zip-data", "zip", "zip64", "zip-methods", "zip-pkzip"})
            for (const std::string& f : testsupport::FilesBelow(FixturePath(dir)))
                if (f.ends_with(".zip") || f.ends_with(".exe"))
                    WriteFile(d.File(std::string(area) + "/F" + std::to_string(n++) + ".ZIP"), ReadFile(f));
    }
    WriteFile(d.File("paths.lst"), paths);
}

TEST(ListTest, SameOutputWithNoneOneOrManyTesters) {
    ScratchDir d;
    MakeCollection(d);
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"--from", "paths.lst", "--test"};
        if (json) args.emplace_back("--json");
        const RunResult none = ListIn(d.Path(), args, {"TALVORN_WORKERS=0"});
        EXPECT_EQ(none.exitCode, 5) << none.err;
        EXPECT_GT(OutputLines(none.out).size(), 60u);
        for (const char* testers : {"1", "3", "12"}) {
            const RunResult r = ListIn(d.Path(), args, {std::string("TALVORN_WORKERS=") + testers});
            EXPECT_EQ(r.exitCode, none.exitCode) << testers;
            EXPECT_EQ(r.out, none.out) << testers;
            EXPECT_EQ(r.err, none.err) << testers;
        }
    }
}

// The JSON form of a path list's test is its listing with the results added.
TEST(ListTest, PathListJsonIsTheListingWithResults) {
    ScratchDir d;
    MakeCollection(d);
    const RunResult listing = ListIn(d.Path(), {"--from", "paths.lst", "--json"});
    const RunResult tested = ListIn(d.Path(), {"--from", "paths.lst", "--json", "--test"});
    std::vector<std::string> without;
    for (const std::string& line : OutputLines(tested.out)) {
        if (line.find("\"Record\":\"test\"") != std::string::npos) continue;
        const std::size_t at = line.find(",\"Test\":");
        if (at == std::string::npos) {
            without.push_back(line);
            continue;
        }
        // The results stand between the record's fields and where it was found.
        const std::size_t dir = line.find(",\"Dir\":", at);
        without.push_back(line.substr(0, at) + line.substr(dir));
    }
    EXPECT_EQ(without, OutputLines(listing.out));
}

// The catalogue keeps each member's last result: an unchanged archive is
// not tested again, and says what its last test found; --retest tests it;
// a changed one is tested anew.
TEST(ListTest, CatalogueSparesAnUnchangedArchiveItsTest) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    WriteFile(d.File("area/GOOD.ZIP"), ReadFile(FixturePath("zip-data/infozip-3.0/descriptor.zip")));
    WriteFile(d.File("area/BAD.ZIP"), ReadFile(FixturePath("zip-data/infozip-3.0/flipped-stored.zip")));
    WriteFile(d.File("paths.lst"), "area/\r\n");
    PastTheTick();
    const std::vector<std::string> args = {"--from", "paths.lst", "--test", "--db", "files.db"};
    const RunResult first = ListIn(d.Path(), args);
    EXPECT_EQ(first.exitCode, 5) << first.err;
    EXPECT_TRUE(HasLine(first.out, "area/BAD.ZIP: STORED.TXT: bad CRC (stored CC8B0754, computed 71A94B60)"))
        << first.out;
    const std::string db = d.File("files.db");
    EXPECT_EQ(QueryText(db, "SELECT run FROM archive_tests ORDER BY archive"), "1\n1\n");

    const RunResult second = ListIn(d.Path(), args);
    EXPECT_EQ(second.exitCode, 5);
    // The same lines, but the bytes decoded: none this time.
    const auto firstLines = OutputLines(first.out);
    const auto secondLines = OutputLines(second.out);
    ASSERT_EQ(firstLines.size(), secondLines.size());
    for (std::size_t i = 0; i + 1 < firstLines.size(); ++i) EXPECT_EQ(secondLines[i], firstLines[i]);
    EXPECT_TRUE(secondLines.back().ends_with("; 0 bytes decoded")) << secondLines.back();
    EXPECT_EQ(QueryText(db, "SELECT run FROM archive_tests ORDER BY archive"), "1\n1\n");

    std::vector<std::string> again = args;
    again.emplace_back("--retest");
    EXPECT_EQ(ListIn(d.Path(), again).exitCode, 5);
    EXPECT_EQ(QueryText(db, "SELECT run FROM archive_tests ORDER BY archive"), "3\n3\n");

    // BAD.ZIP mended: read and tested again; the other is spared.
    WriteFile(d.File("area/BAD.ZIP"), ReadFile(FixturePath("zip-data/infozip-3.0/good.zip")));
    PastTheTick();
    const RunResult mended = ListIn(d.Path(), args);
    EXPECT_EQ(mended.exitCode, 0) << mended.out;
    EXPECT_EQ(QueryText(db, "SELECT a.host_path LIKE '%BAD.ZIP', t.run, t.bad FROM archive_tests t"
                            " JOIN archives a ON a.id = t.archive ORDER BY t.archive"),
              "1|4|0\n0|3|0\n");
    // The keeper's query of members never tested: the mended archive's
    // deflated member when no row decodes it, else none.
    const std::string untested = QueryText(db, "SELECT m.full_name FROM members m JOIN member_tests t"
                                               " ON t.archive = m.archive AND t.seq = m.seq"
                                               " WHERE t.result = 'not tested' ORDER BY m.full_name");
    EXPECT_EQ(untested, FindDecoder(MethodFamily::Zip, 8) != nullptr ? "" : "DEFLATED.TXT\n");
    // A listing run without a test keeps the results of what it leaves unchanged.
    EXPECT_EQ(ListIn(d.Path(), {"--from", "paths.lst", "--db", "files.db"}).exitCode, 0);
    EXPECT_EQ(QueryText(db, "SELECT count(*) FROM archive_tests"), "2\n");
}

// A catalogue of the schema before the test results (2) gets their tables
// at its next run.
TEST(ListTest, OlderCatalogueGetsTheResultTables) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    WriteFile(d.File("area/GOOD.ZIP"), ReadFile(FixturePath("zip-data/infozip-3.0/descriptor.zip")));
    WriteFile(d.File("paths.lst"), "area/\r\n");
    PastTheTick();
    ASSERT_EQ(ListIn(d.Path(), {"--from", "paths.lst", "--db", "files.db"}).exitCode, 0);
    const std::string db = d.File("files.db");
    for (const char* sql : {"DROP TABLE member_tests", "DROP TABLE archive_tests", "PRAGMA user_version = 2"})
        QueryText(db, sql);
    const RunResult r = ListIn(d.Path(), {"--from", "paths.lst", "--db", "files.db", "--test"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(QueryText(db, "PRAGMA user_version"), "3\n");
    EXPECT_EQ(QueryText(db, "SELECT result FROM archive_tests"), "ok\n");
}

// With --scan an archive behind a self-extractor's program is tested like
// any other: ARJ, LZH, a ZIP whose offsets count from the file's start and
// one joined as it was, whose offsets count from the archive's (as unzip -t
// and 7z t read it).
const char* const kInsideFiles[] = {
    "arj/arj-3.10/sfx.exe",
    "sfx/arj-3.10/arj-je.exe",
    "sfx/jlha-utils-0.1.6/sfx-long-level1.exe",
    "sfx/jlha-utils-0.1.6/sfx-lower-level0.exe",
    "sfx/infozip-3.0/sfx-200k.exe",
    "sfx/infozip-3.0/sfx-60k-unadjusted.exe",
    "detect/selfext.exe",
};

class TestInside : public ::testing::TestWithParam<const char*> {};

TEST_P(TestInside, FoundWithScanAndTested) {
    const std::string file = GetParam();
    const RunResult r = ListIn(FixturePath(""), {"--test", "--scan", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("Tested ")), file + ": ok\n");
    // Without the search the program is no archive.
    EXPECT_EQ(ListIn(FixturePath(""), {"--test", file}).exitCode, 2);
}

INSTANTIATE_TEST_SUITE_P(Lister, TestInside, ::testing::ValuesIn(kInsideFiles));

// A collection tested with --scan: its testers find the archives inside
// as its listing does, the listing's member records carry their results,
// and a flipped byte in an ARJ self-extractor's member is found, as arj t
// finds it.
TEST(ListTest, CollectionWithScanTestsArchivesInside) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    const std::string sfx = ReadFile(FixturePath("arj/arj-3.10/sfx.exe"));
    std::string flipped = sfx;
    flipped[flipped.size() - 10] = static_cast<char>(flipped[flipped.size() - 10] ^ 0x55);
    WriteFile(d.File("area/SFX.ZIP"), sfx);
    WriteFile(d.File("area/FLIP.ZIP"), flipped);
    WriteFile(d.File("paths.lst"), "area/\r\n");
    const RunResult text = ListIn(d.Path(), {"--from", "paths.lst", "--test", "--scan"});
    EXPECT_EQ(text.exitCode, 5) << text.err;
    EXPECT_TRUE(HasLine(text.out, "area/SFX.ZIP: ok")) << text.out;
    EXPECT_TRUE(HasLine(text.out, "area/FLIP.ZIP: DOCS\\\\NOTES.TXT: bad CRC (stored D6D8D23E, computed 8A9B4B7A)"))
        << text.out;
    const RunResult json = ListIn(d.Path(), {"--from", "paths.lst", "--test", "--scan", "--json"});
    EXPECT_EQ(json.exitCode, 5) << json.err;
    std::vector<std::string> results;
    for (const auto& rec : listjson::Records(json.out))
        if (Field(rec, "Record") == "member") results.push_back(Field(rec, "File") + " " + Field(rec, "Test"));
    EXPECT_EQ(results, (std::vector<std::string>{"area/SFX.ZIP ok", "area/SFX.ZIP ok", "area/FLIP.ZIP ok",
                                                 "area/FLIP.ZIP bad CRC"}));
}

TEST(ListTest, UsageOfTheTestOptions) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--strict", "A.ZIP"}, {"--test", "--retest", "A.ZIP"}}) {
        const RunResult r = ListIn(FixturePath("zip-data"), args);
        EXPECT_EQ(r.exitCode, 1) << args[1];
    }
}

}  // namespace
