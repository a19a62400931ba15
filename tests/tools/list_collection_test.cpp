// The lister over a path list, beside the run over the same one: its
// directory records are Talvorn.dat line by line and its total is the
// bulletin's, listed, with every file, with --scan and from a catalogue new
// and unchanged; each archive's figures add up to its directory's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"
#include "tests/tools/list_json.h"

namespace {

using listjson::Field;
using listjson::JsonObject;
using listjson::Records;
using testsupport::CopyFixture;
using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::OutputLines;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

void MakeSample(const ScratchDir& d) {
    std::filesystem::copy(std::string(TALVORN_SOURCE_DIR) + "/examples/files", d.File("files"),
                          std::filesystem::copy_options::recursive);
    WriteFile(d.File("paths.lst"), ReadFile(std::string(TALVORN_SOURCE_DIR) + "/examples/paths.lst"));
}

// Case twins, a directory on two lines (the second spelled the DOS way), a
// line without its trailing separator, and the current directory.
void MakeTwinsAndPrefixes(const ScratchDir& d) {
    MakeDirs(d.File("D"));
    MakeDirs(d.File("F"));
    CopyFixture("zip/infozip-3.0/stdin.zip", d.File("D/A.ZIP"));
    CopyFixture("zip/infozip-3.0/piped.zip", d.File("D/a.zip"));
    CopyFixture("zip/infozip-3.0/deflated.zip", d.File("F/BOOK1.ZIP"));
    CopyFixture("zip/infozip-3.0/stored.zip", d.File("F/book2.zip"));
    CopyFixture("zip/infozip-3.0/longpath.zip", d.File("F/other.zip"));
    CopyFixture("detect/sample.zip", d.File("HERE.ZIP"));
    WriteFile(d.File("paths.lst"), "D/\r\nd\\\r\nf\\book\r\nF\\\r\n\r\n");
}

// Host paths past 255 characters: a directory of 250 and a name of 200.
void MakeLongPaths(const ScratchDir& d) {
    const std::string dir(250, 'L');
    MakeDirs(d.File(dir));
    CopyFixture("zip/infozip-3.0/stored.zip", d.File(dir + "/ONE.ZIP"));
    CopyFixture("zip/infozip-3.0/deflated.zip", d.File(dir + "/" + std::string(200, 'n') + ".zip"));
    WriteFile(d.File("paths.lst"), dir + "/\r\n");
}

// Archives cut short, damaged or no archive at all, concatenated parts, and
// names that match *.zip but are no regular file.
void MakeDamaged(const ScratchDir& d) {
    MakeDirs(d.File("bad"));
    MakeDirs(d.File("odd/dir.zip"));
    for (const char* f : {"zip/infozip-3.0/truncated.zip", "zip/python-3.11/endonly.zip",
                          "zip/python-3.11/stream.zip", "zip-parts/infozip-3.0/padded.zip",
                          "zip-parts/infozip-3.0/spanned.zip", "zip-parts/bsdtar-3.6.2/streamed.zip",
                          "zip-parts/python-3.11/stream-then-stored.zip", "regression/zip-end-second-search.zip",
                          "regression/zip-end-two-end-records.zip"})
        CopyFixture(f, d.File("bad/" + std::filesystem::path(f).filename().string()));
    WriteFile(d.File("bad/tiny.zip"), "PK\x03\x04");
    WriteFile(d.File("bad/text.zip"), "just some text, no archive at all");
    WriteFile(d.File("bad/empty.zip"), "");
    // Every byte of a real archive flipped in turn would be too many runs:
    // one flip in the middle of a central record.
    std::string flipped = ReadFile(FixturePath("zip/infozip-3.0/deflated.zip"));
    flipped[flipped.size() - 60] ^= 0x5A;
    WriteFile(d.File("bad/flipped.zip"), flipped);
    EXPECT_EQ(symlink("/dev/null", d.File("odd/null.zip").c_str()), 0);
    EXPECT_EQ(symlink("loop.zip", d.File("odd/loop.zip").c_str()), 0);
    EXPECT_EQ(symlink("gone", d.File("odd/dangling.zip").c_str()), 0);
    EXPECT_EQ(mkfifo(d.File("odd/fifo.zip").c_str(), 0644), 0);
    CopyFixture("detect/sample.zip", d.File("odd/.hidden.zip"));
    WriteFile(d.File("paths.lst"), "bad/\r\nodd/\r\n");
}

// PKZIP archives sent as text, every line feed made CR LF: the committed one
// and the real PKZIP 1.x archives made so here. The run counts nothing in
// each and notes where its directory broke.
void MakeSentAsText(const ScratchDir& d) {
    MakeDirs(d.File("text"));
    CopyFixture("zip-damaged/infozip-3.0/crlf.zip", d.File("text/CRLF.ZIP"));
    for (const char* f : {"zip-pkzip/sharpcompress/Zip.shrink.zip", "zip-pkzip/sharpcompress/Zip.implode.zip",
                          "zip-pkzip/commons-compress/SHRUNK.ZIP",
                          "zip-pkzip/commons-compress/imploding-4Kdict-2trees.zip"}) {
        std::string bytes;
        for (const char c : ReadFile(FixturePath(f))) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
        WriteFile(d.File("text/" + std::filesystem::path(f).filename().string()), bytes);
    }
    WriteFile(d.File("paths.lst"), "text/\r\n");
}

// Every format the reader walks, under *.zip names and their own, members of
// methods the run does not count, Zip64, and self-extractors.
void MakeEveryFormat(const ScratchDir& d) {
    MakeDirs(d.File("all"));
    const std::pair<const char*, const char*> files[] = {
        {"arc/arc-5.21q/methods.arc", "ARC.ZIP"},         {"arc/arc-5.21q/squashed.arc", "SQUASHED.ARC"},
        {"zoo/sample.zoo", "ZOO.ZIP"},                    {"lzh/jlha-utils-0.1.6/level2.lzh", "LZH.ZIP"},
        {"lzh/jlha-utils-0.1.6/level0.lzh", "LEVEL0.LZH"}, {"dwc/sample.dwc", "DWC.ZIP"},
        {"dwc/sample.dwc", "SAMPLE.DWC"},                 {"arj/arj-3.10/methods.arj", "ARJ.ZIP"},
        {"arj/arj-3.10/comments.arj", "COMMENTS.ARJ"},    {"zip-methods/7zip-26.02/methods.zip", "METHODS.ZIP"},
        {"zip/7zip-26.02/deflate64.zip", "D64.ZIP"},       {"zip64/python-3.11/member.zip", "MEMBER.ZIP"},
        {"zip64/python-3.11/many.zip", "MANY.ZIP"},       {"zip/infozip-3.0/sfx.exe", "SFX.ZIP"},
        {"zip/infozip-3.0/sfx.exe", "SFX.EXE"},           {"arj/arj-3.10/sfx.exe", "ARJSFX.ZIP"},
        {"detect/selfext.exe", "SELFEXT.EXE"},
    };
    for (const auto& [fixture, name] : files) CopyFixture(fixture, d.File(std::string("all/") + name));
    WriteFile(d.File("all/README.TXT"), "not an archive");
    WriteFile(d.File("paths.lst"), "all/\r\n");
}

// The path list's own rules: a byte-order mark, a missing directory, blanks
// at a line's end, lower case, a drive letter, and Ctrl-Z ending the list.
void MakeOddPathList(const ScratchDir& d) {
    MakeDirs(d.File("drive/AREA"));
    MakeDirs(d.File("Area"));
    CopyFixture("zip/infozip-3.0/stored.zip", d.File("drive/AREA/S.ZIP"));
    CopyFixture("zip/infozip-3.0/deflated.zip", d.File("Area/d.zip"));
    WriteFile(d.File("paths.lst"),
              "\xEF\xBB\xBF" "area\\\r\nnowhere\\\r\narea\\ \r\nC:\\AREA\\\r\nAREA/\r\n\x1A" "area\\\r\n");
}

// Line feeds that end nothing: one line, which names no directory.
void MakeLineFeedsOnly(const ScratchDir& d) {
    MakeDirs(d.File("a"));
    CopyFixture("zip/infozip-3.0/stored.zip", d.File("a/S.ZIP"));
    WriteFile(d.File("paths.lst"), "a/\na/\n");
}

struct CollectionCase {
    const char* name;
    void (*make)(const ScratchDir& d);
    const char* env;  // for both programs; "@" is the scratch directory
};

std::ostream& operator<<(std::ostream& os, const CollectionCase& c) { return os << c.name; }

const CollectionCase kCollections[] = {
    {"the sample", MakeSample, nullptr},
    {"case twins, a directory on two lines, prefix lines", MakeTwinsAndPrefixes, nullptr},
    {"host paths past 255 characters", MakeLongPaths, nullptr},
    {"damaged archives and names that are no file", MakeDamaged, nullptr},
    {"PKZIP archives sent as text", MakeSentAsText, nullptr},
    {"every format, uncounted methods, Zip64, self-extractors", MakeEveryFormat, nullptr},
    {"a path list with a byte-order mark, blanks, a drive and Ctrl-Z", MakeOddPathList,
     "TALVORN_DRIVE_C=@/drive"},
    {"a path list of line feeds", MakeLineFeedsOnly, nullptr},
};

// The lister's runs that must give the run's figures.
struct ListerCase {
    const char* name;
    std::vector<std::string> options;  // after --from paths.lst --json
    bool catalogue;                    // --db: only the figures are listed
};

const ListerCase kListers[] = {
    {"--from --json", {}, false},
    {"--every-file --scan", {"--every-file", "--scan"}, false},
    {"--db, a new catalogue", {"--db", "files.db"}, true},
    {"--db again, nothing read", {"--db", "files.db"}, true},
};

// Talvorn.dat's lines as the lister's directory records give them.
std::string DatFromRecords(const std::vector<JsonObject>& records) {
    std::string dat;
    for (const JsonObject& r : records) {
        if (Field(r, "Record") != "directory") continue;
        dat += Field(r, "Files") + " Files in: " + Field(r, "Dir") + "  ," + Field(r, "Original") + "," +
               Field(r, "Packed") + "\r\n";
    }
    return dat;
}

std::string TotalFromRecords(const std::vector<JsonObject>& records) {
    std::string total;
    for (const JsonObject& r : records)
        if (Field(r, "Record") == "total")
            total += Field(r, "Entries") + " entries, " + Field(r, "Archives") + " archives, " +
                     Field(r, "Original") + " original, " + Field(r, "Packed") + " packed";
    return total;
}

// The digits after a label of the bulletin, its dots and commas dropped.
std::string BulletinNumber(const std::string& bulletin, const std::string& label) {
    const std::size_t at = bulletin.find(label);
    if (at == std::string::npos) return "no " + label;
    std::string digits;
    for (std::size_t i = at + label.size(); i < bulletin.size(); ++i) {
        const char c = bulletin[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        } else if (c != '.' && c != ',') {
            break;
        }
    }
    return digits;
}

std::string TotalFromBulletin(const std::string& bulletin) {
    return BulletinNumber(bulletin, "NUMBER OF FILES:") + " entries, " + BulletinNumber(bulletin, "inside ") +
           " archives, " + BulletinNumber(bulletin, "unCOMPRESSED SIZE:") + " original, " +
           BulletinNumber(bulletin, " COMPRESSED SIZE:") + " packed";
}

// Each archive record's figures add up to its directory's, the files the
// run's search finds are its count, and those it counts among its archives
// the total's.
void ExpectArchivesAddUp(const std::vector<JsonObject>& records) {
    unsigned long long files = 0, original = 0, packed = 0, archives = 0;
    for (const JsonObject& r : records) {
        const std::string& record = Field(r, "Record");
        if (record == "archive") {
            if (Field(r, "Reason").starts_with("not a *.zip")) continue;
            ++files;
            original += std::stoull(Field(r, "Original"));
            packed += std::stoull(Field(r, "Packed"));
            if (!r.contains("Reason")) ++archives;
        } else if (record == "directory") {
            EXPECT_EQ(std::to_string(files), Field(r, "Files")) << Field(r, "Dir");
            EXPECT_EQ(std::to_string(original), Field(r, "Original")) << Field(r, "Dir");
            EXPECT_EQ(std::to_string(packed), Field(r, "Packed")) << Field(r, "Dir");
            files = original = packed = 0;
        } else if (record == "total") {
            EXPECT_EQ(std::to_string(archives), Field(r, "Archives"));
        }
    }
}

// The lister's notes on what its walk could not read are the run's, word
// for word, in the same order.
void ExpectNotesOfTheRun(const std::string& listerErr, const std::string& runErr) {
    std::vector<std::string> runNotes = OutputLines(runErr);
    std::size_t next = 0;
    for (const std::string& line : OutputLines(listerErr)) {
        if (line.find(": run ") != std::string::npos) continue;  // the catalogue's line
        ASSERT_EQ(line.rfind("talvorn-list: ", 0), 0u) << line;
        const std::string asRun = "talvorn: " + line.substr(14);
        while (next < runNotes.size() && runNotes[next] != asRun) ++next;
        ASSERT_LT(next, runNotes.size()) << "not among the run's notes, or out of order: " << line;
    }
}

// Runs the run and each of the lister's runs over the collection in d, and
// holds the lister's figures against the run's. unprivileged: both as a
// user whom file modes bind.
void ExpectTheRunsFigures(const ScratchDir& d, const std::vector<std::string>& env, bool unprivileged) {
    const auto command = [&](std::vector<std::string> argv) {
        return unprivileged ? testsupport::UnprivilegedCommand(argv) : argv;
    };
    const RunResult run =
        RunCommand(command({testsupport::TalvornBinary(), "paths.lst", "BULLETIN.TXT"}), d.Path(), env, 60);
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 100) << run.err;
    const std::string dat = ReadFile(d.File("Talvorn.dat"));
    const std::string total = TotalFromBulletin(ReadFile(d.File("BULLETIN.TXT")));
    ASSERT_FALSE(dat.empty());
    const bool runFailedReads = run.err.find("talvorn: cannot ") != std::string::npos;

    for (const ListerCase& lister : kListers) {
        SCOPED_TRACE(lister.name);
        std::vector<std::string> argv = {TALVORN_LIST_BIN, "--from", "paths.lst", "--json"};
        argv.insert(argv.end(), lister.options.begin(), lister.options.end());
        const RunResult r = RunCommand(command(argv), d.Path(), env, 60);
        EXPECT_EQ(r.exitCode, runFailedReads ? 2 : 0) << r.err;
        const std::vector<JsonObject> records = Records(r.out);
        EXPECT_EQ(DatFromRecords(records), dat);
        EXPECT_EQ(TotalFromRecords(records), total);
        ExpectNotesOfTheRun(r.err, run.err);
        if (!lister.catalogue) {
            ExpectArchivesAddUp(records);
            // Every record carries its line and its file.
            for (const JsonObject& rec : records)
                if (Field(rec, "Record") != "directory" && Field(rec, "Record") != "total") {
                    ASSERT_TRUE(rec.contains("Dir") && rec.contains("File")) << Field(rec, "archive");
                }
        } else {
            for (const JsonObject& rec : records) {
                const std::string& record = Field(rec, "Record");
                EXPECT_TRUE(record == "directory" || record == "total") << record;
            }
        }
    }
}

class ListerBesideTheRun : public testing::TestWithParam<CollectionCase> {};

TEST_P(ListerBesideTheRun, GivesTalvornDatAndTheBulletinFigures) {
    ScratchDir d;
    GetParam().make(d);
    std::vector<std::string> env;
    if (GetParam().env != nullptr) env.push_back(testsupport::InScratch(d, GetParam().env));
    ExpectTheRunsFigures(d, env, false);
    // The second catalogue run read nothing and removed nothing.
    const RunResult again = RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "files.db"}, d.Path(), env, 60);
    EXPECT_NE(again.err.find(": run 3: 0 new, 0 changed, 0 removed, "), std::string::npos) << again.err;
}

// A file that cannot be opened counts as a file found and no archive, and a
// directory that cannot be searched as one with no files, as in the run; the
// catalogue reads the file again on its next run.
TEST(ListerBesideTheRun, FilesAndDirectoriesThatCannotBeRead) {
    if (!testsupport::CanRunUnprivileged()) GTEST_SKIP() << "file modes do not bind a program run here";
    ScratchDir d;
    MakeDirs(d.File("area"));
    MakeDirs(d.File("private"));
    CopyFixture("zip/infozip-3.0/stored.zip", d.File("area/OPEN.ZIP"));
    CopyFixture("zip/infozip-3.0/deflated.zip", d.File("area/LOCKED.ZIP"));
    CopyFixture("zip/infozip-3.0/deflated.zip", d.File("private/HIDDEN.ZIP"));
    WriteFile(d.File("paths.lst"), "area/\r\nprivate/\r\n");
    chmod(d.File("area/LOCKED.ZIP").c_str(), 0);
    chmod(d.File("private").c_str(), 0);
    ExpectTheRunsFigures(d, {}, true);
    const RunResult again = testsupport::RunUnprivileged(
        {TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "files.db"}, d.Path());
    chmod(d.File("private").c_str(), 0755);
    chmod(d.File("area/LOCKED.ZIP").c_str(), 0644);
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find(": run 3: 0 new, 1 changed, 0 removed, 1 unchanged (1 changed while read"),
              std::string::npos)
        << again.err;
}

INSTANTIATE_TEST_SUITE_P(Collections, ListerBesideTheRun, testing::ValuesIn(kCollections));

// The run's notes on damaged archives, each without the program's name.
std::vector<std::string> DamageNotes(const std::string& err, std::string_view program) {
    std::vector<std::string> notes;
    for (const std::string& line : OutputLines(err))
        if (line.find(" damaged at byte ") != std::string::npos || line.find(": walk ended on damage") != std::string::npos)
            notes.push_back(line.substr(program.size() + 2));
    return notes;
}

struct DamagedCollection {
    const char* name;
    void (*make)(const ScratchDir& d);
    const char* note;  // one of the run's notes
};

std::ostream& operator<<(std::ostream& os, const DamagedCollection& c) { return os << c.name; }

const DamagedCollection kDamagedCollections[] = {
    {"PKZIP archives sent as text", MakeSentAsText, "text/CRLF.ZIP: directory damaged at byte 3361, 0 members counted"},
    // A first local header cut short, and no directory: the walk broke
    // where it began, the directory was never reached.
    {"damaged archives and names that are no file", MakeDamaged,
     "bad/tiny.zip: walk ended on damage at byte 0, 0 members counted"},
};

class ListerDamageNotes : public testing::TestWithParam<DamagedCollection> {};

// Where the run notes that an archive's count ended on damage, the lister
// gives the same note on standard error, text and JSON, and the archive's
// JSON record its words as "Damage"; its figures are counted as before.
TEST_P(ListerDamageNotes, AreTheRunsWordForWord) {
    ScratchDir d;
    GetParam().make(d);
    const RunResult run = RunCommand({testsupport::TalvornBinary(), "paths.lst", "BULLETIN.TXT"}, d.Path(), {}, 60);
    const std::vector<std::string> notes = DamageNotes(run.err, "talvorn");
    EXPECT_NE(std::find(notes.begin(), notes.end(), GetParam().note), notes.end()) << run.err;
    const RunResult text = RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst"}, d.Path(), {}, 60);
    EXPECT_EQ(DamageNotes(text.err, "talvorn-list"), notes);
    EXPECT_EQ(text.out.find("damage"), std::string::npos) << "the text form's lines are as they were";
    const RunResult json = RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst", "--json"}, d.Path(), {}, 60);
    EXPECT_EQ(DamageNotes(json.err, "talvorn-list"), notes);
    std::vector<std::string> fromRecords;
    for (const JsonObject& r : Records(json.out)) {
        if (Field(r, "Record") != "archive" || !r.contains("Damage")) continue;
        EXPECT_FALSE(r.contains("Reason")) << "a damaged archive is still counted among the archives";
        EXPECT_NE(Field(r, "Damage").find(", " + Field(r, "Entries") + " member"), std::string::npos);
        fromRecords.push_back(Field(r, "File") + ": " + Field(r, "Damage"));
    }
    EXPECT_EQ(fromRecords, notes);
}

INSTANTIATE_TEST_SUITE_P(Collections, ListerDamageNotes, testing::ValuesIn(kDamagedCollections));

// The text form: each file's records as the lister shows an archive, then
// what the run counts in it, each line's figures and the run's, the sizes
// under the records' Original and Packed; with a catalogue, the figures alone.
TEST(ListerTextForm, ShowsTheFiguresInTheRecordsColumns) {
    ScratchDir d;
    MakeDirs(d.File("a"));
    MakeDirs(d.File("b"));
    CopyFixture("zip/infozip-3.0/stored.zip", d.File("a/S.ZIP"));
    WriteFile(d.File("b/T.ZIP"), "no archive");
    WriteFile(d.File("paths.lst"), "a\\\r\nb\\\r\n");
    const std::string figures =
        "Directory        1 file           2099        2099  A\\\\\n"
        "Directory        1 file              0           0  B\\\\\n"
        "Total            3 entries        2099        2099  1 archive\n";
    const RunResult listed = RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst"}, d.Path());
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out,
              "Archive: a/S.ZIP  type 2 ZIP\n"
              " Kind  Date       Time        Original      Packed  CRC       Attr  Name\n"
              "   80  2026-01-02 03:04:06        2070        2070  15BBB422  00    README.TXT\n"
              "   80  2025-07-14 22:30:10          29          29  6E437BF1  00    SRC\\\\UTIL\\\\MAIN.C\n"
              "   80  2025-07-14 22:30:10           0           0  00000000  00    EMPTY.DAT\n"
              "   99  1980-00-00 00:00:00           0           0  00000000  00\n"
              " Counted         3 entries        2099        2099\n" +
                  figures.substr(0, figures.find('\n') + 1) +
                  "Archive: b/T.ZIP  type 0 none\n"
                  " Counted         0 entries           0           0  not an archive of a known type\n" +
                  figures.substr(figures.find('\n') + 1));
    const RunResult catalogued = RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "files.db"}, d.Path());
    EXPECT_EQ(catalogued.exitCode, 0);
    EXPECT_EQ(catalogued.out, figures);
}

}  // namespace
