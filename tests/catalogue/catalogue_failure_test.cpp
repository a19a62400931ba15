// What can go wrong with a catalogue: a file that is none, a newer or a
// damaged one, a lock, no right to write, a full disk, a kill. Each ends
// with a message, its exit code, and the catalogue as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "tests/catalogue/collections.h"
#include "tests/catalogue/kill_loop.h"
#include "tests/support/test_support.h"

namespace {

using cataloguetest::CatalogueContents;
using cataloguetest::CollectionContents;
using cataloguetest::QueryText;
using cataloguetest::RunGenerated;
using cataloguetest::RunOutcome;
using cataloguetest::TestRunStart;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Every name in a directory with its size, time and bytes: what "left as
// it is, nothing made beside it" is checked against.
std::string DirectoryState(const std::string& dir) {
    std::vector<std::string> rows;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return "none";
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        lstat((dir + "/" + name).c_str(), &st);
        std::string row = name + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) row += " " + ReadFile(dir + "/" + name);
        rows.push_back(row);
    }
    closedir(d);
    std::sort(rows.begin(), rows.end());
    std::string all;
    for (const std::string& r : rows) all += r + "\n";
    return all;
}

void Sql(const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A database of another program whose writer died in the middle of a
// transaction: changed pages in the file, their old contents in its journal.
void MakeForeignWithHotJournal(const std::string& file) {
    Sql(file, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    const pid_t pid = fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA cache_size = 1; BEGIN; UPDATE t SET x = 2;"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                     " INSERT INTO t SELECT randomblob(3000) FROM n;",
                     nullptr, nullptr, nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(testsupport::PathExists(file + "-journal"));
}

void MakeCatalogue(const std::string& file) { ASSERT_TRUE(RunGenerated(file, 20, 3, 0, TestRunStart()).Finished); }

struct RefusalCase {
    const char* name;
    void (*make)(const std::string& file);
    // After "talvorn-list: FILE: "; "@" stands for FILE.
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

constexpr RefusalCase kRefusals[] = {
    {"an empty file", [](const std::string& f) { WriteFile(f, ""); },
     "not a Talvorn catalogue (an empty file); left as it is"},
    {"a path list", [](const std::string& f) { WriteFile(f, "C:\\FILES\\\r\n"); },
     "not a Talvorn catalogue (not an SQLite database); left as it is"},
    {"a directory", [](const std::string& f) { testsupport::MakeDirs(f); },
     "not a Talvorn catalogue (a directory); left as it is"},
    {"a FIFO, not waited on", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); },
     "not a Talvorn catalogue (not a regular file); left as it is"},
    // SQLite, asked to read it, would first play its writer's journal back.
    {"another program's database, its writer killed", MakeForeignWithHotJournal,
     "not a Talvorn catalogue (an SQLite database of another program); left as it is"},
    {"a catalogue of a newer schema",
     [](const std::string& f) {
         MakeCatalogue(f);
         Sql(f, "PRAGMA user_version = 4");
     },
     "a catalogue of a newer Talvorn (schema 4; this program writes schema 3); left as it is"},
    {"a catalogue that lost a table",
     [](const std::string& f) {
         MakeCatalogue(f);
         Sql(f, "DROP TABLE members");
     },
     "the catalogue is damaged (reading its tables: no such table: members); left as it is"},
    {"a new one in a missing directory", [](const std::string&) {},
     "the catalogue cannot be made (no such directory); no catalogue made"},
    // SQLite would take the stray journal for the new file's own and play it back.
    {"a new one beside a stray journal", [](const std::string& f) { WriteFile(f + "-journal", "stray"); },
     "the catalogue cannot be made (a journal @-journal lies beside it); no catalogue made"},
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyAndLeavesTheFileAsItIs) {
    ScratchDir dir;
    const bool missingDir = std::string(GetParam().name).find("missing") != std::string::npos;
    const std::string file = missingDir ? dir.File("no/files.db") : dir.File("files.db");
    GetParam().make(file);
    const std::string before = DirectoryState(dir.Path());

    Catalogue cat;
    EXPECT_FALSE(StartCatalogueRun(cat, file, TestRunStart()));
    std::string message = GetParam().message;
    if (const std::size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, file);
    EXPECT_EQ(CatalogueFailureLine(cat), "talvorn-list: " + file + ": " + message + "\n");
    EXPECT_EQ(CatalogueExitCode(cat), kExitCatalogueRefused);
    CloseCatalogue(cat);
    EXPECT_EQ(DirectoryState(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal, testing::ValuesIn(kRefusals));

std::string Rows(sqlite3* db, const char* sql) {
    std::string out;
    sqlite3_exec(
        db, sql,
        [](void* o, int n, char** values, char**) {
            for (int i = 0; i < n; ++i) *static_cast<std::string*>(o) += std::string(i ? "|" : "") + (values[i] ? values[i] : "");
            *static_cast<std::string*>(o) += "\n";
            return 0;
        },
        &out, nullptr);
    return out;
}

// Another writer holding the catalogue is waited for, then the run is
// refused and the catalogue left as it is.
TEST(CatalogueLock, AWriterIsWaitedForABoundedTimeThenTheRunStops) {
    ScratchDir dir;
    const std::string file = dir.File("files.db");
    MakeCatalogue(file);
    const std::string before = CatalogueContents(file);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    CatalogueRunStart start = TestRunStart();
    start.WaitMs = 300;
    const auto t0 = std::chrono::steady_clock::now();
    const RunOutcome r = RunGenerated(file, 20, 3, 1, start);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(r.Finished);
    EXPECT_EQ(r.Line, "talvorn-list: " + file +
                          ": the catalogue is in use by another program, still after 0.3 s; left as it is\n");
    EXPECT_EQ(r.ExitCode, kExitCatalogueRefused);
    EXPECT_GE(waited, 0.3);
    EXPECT_LT(waited, 10.0);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(CatalogueContents(file), before);
    EXPECT_TRUE(RunGenerated(file, 20, 3, 1, start).Finished);
}

// A reader holding a transaction through a whole run neither waits nor
// makes the run wait: it goes on seeing the catalogue as it was when its
// transaction began, a read-only one too, and the next one sees the run.
TEST(CatalogueLock, AReaderNeverHoldsARunUp) {
    ScratchDir dir;
    const std::string file = dir.File("files.db");
    MakeCatalogue(file);
    for (const int flags : {SQLITE_OPEN_READWRITE, SQLITE_OPEN_READONLY}) {
        SCOPED_TRACE(flags);
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &reader, flags, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        const std::string runs = Rows(reader, "SELECT count(*) FROM runs");
        CatalogueRunStart start = TestRunStart();
        start.WaitMs = 0;
        const RunOutcome r = RunGenerated(file, 20, 3, 1, start);
        EXPECT_TRUE(r.Finished) << r.Line;
        EXPECT_EQ(Rows(reader, "SELECT count(*) FROM runs"), runs);
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        EXPECT_EQ(Rows(reader, "SELECT count(*) FROM runs"), std::to_string(std::stoi(runs) + 1) + "\n");
        sqlite3_close(reader);
    }
}

std::vector<std::string> DriverCommand(const std::string& file, int archives, int members, int generation) {
    return {TALVORN_CATALOGUE_DRIVER, file, std::to_string(archives), std::to_string(members),
            std::to_string(generation)};
}

// A file, its directory, or the directory of a new one that may not be
// written: run by a user whom file modes bind.
TEST(CatalogueReadOnly, IsRefusedBeforeAnythingIsRead) {
    if (!testsupport::CanRunUnprivileged()) GTEST_SKIP() << "file modes bind no user here";
    struct Case {
        const char* name;
        bool exists;
        mode_t fileMode, dirMode;
        const char* message;
    };
    const Case cases[] = {
        {"a read-only file", true, 0444, 0755, "the catalogue cannot be written (permission denied); left as it is"},
        {"a read-only directory", true, 0644, 0555,
         "the catalogue cannot be written (its journal cannot be made beside it: permission denied); left as it is"},
        {"a new one in a read-only directory", false, 0, 0555,
         "the catalogue cannot be made (permission denied); no catalogue made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string dir = scratch.File("area");
        testsupport::MakeDirs(dir);
        const std::string file = dir + "/files.db";
        if (c.exists) {
            MakeCatalogue(file);
            chmod(file.c_str(), c.fileMode);
        }
        chmod(dir.c_str(), c.dirMode);
        const std::string before = DirectoryState(dir);
        const RunResult r = testsupport::RunUnprivileged(DriverCommand(file, 20, 3, 1), scratch.Path());
        EXPECT_EQ(r.exitCode, kExitCatalogueRefused);
        EXPECT_EQ(r.err, "talvorn-list: " + file + ": " + c.message + "\n");
        EXPECT_EQ(DirectoryState(dir), before);
        chmod(dir.c_str(), 0755);
    }
}

// The disk fills: SQLite's page limit, or a file-size limit that makes the
// host refuse the writes themselves. The run is undone, and a new catalogue
// leaves nothing behind.
struct DiskFullCase {
    const char* name;
    bool fresh;
    bool hostLimit;
};

std::ostream& operator<<(std::ostream& os, const DiskFullCase& c) { return os << c.name; }

constexpr DiskFullCase kDiskFull[] = {
    {"page limit, existing catalogue", false, false},
    {"page limit, new catalogue", true, false},
    {"file-size limit, existing catalogue", false, true},
    {"file-size limit, new catalogue", true, true},
};

class DiskFull : public testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFull, LeavesTheCatalogueAsItWas) {
    ScratchDir dir;
    const std::string file = dir.File("files.db");
    constexpr int kArchives = 300, kMembers = 5;
    if (!GetParam().fresh) {
        ASSERT_TRUE(RunGenerated(file, kArchives, kMembers, 0, TestRunStart()).Finished);
    }
    const std::string before = CatalogueContents(file);
    std::string pages = GetParam().fresh ? "4\n" : QueryText(file, "PRAGMA page_count");
    pages.pop_back();
    struct stat st {};
    const long long blocks = GetParam().fresh || stat(file.c_str(), &st) != 0 ? 8 : st.st_size / 512;

    std::vector<std::string> command = DriverCommand(file, kArchives, kMembers, GetParam().fresh ? 0 : 1);
    if (GetParam().hostLimit) {
        // SIGXFSZ ignored, so a write past the limit fails with EFBIG.
        std::string shell = "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec";
        for (const std::string& arg : command) shell += " '" + arg + "'";
        command = {"/bin/sh", "-c", shell};
    } else {
        command.insert(command.end(), {"--max-pages", pages});
    }
    const RunResult r = RunCommand(command, dir.Path(), {}, 60);
    EXPECT_EQ(r.exitCode, kExitCatalogueFailed) << r.err;
    const std::string ending =
        GetParam().fresh ? "; no catalogue made\n" : "; the catalogue is as it was before this run\n";
    ASSERT_GE(r.err.size(), ending.size());
    EXPECT_EQ(r.err.substr(r.err.size() - ending.size()), ending) << r.err;
    if (!GetParam().hostLimit) {
        EXPECT_NE(r.err.find(": disk full while writing the catalogue;"), std::string::npos);
    }
    if (GetParam().fresh) {
        EXPECT_EQ(DirectoryState(dir.Path()), "");
    } else {
        EXPECT_EQ(QueryText(file, "PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(CatalogueContents(file), before);
        EXPECT_FALSE(testsupport::PathExists(file + "-journal"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFull, testing::ValuesIn(kDiskFull));

// A run killed at a random moment leaves the catalogue of the run before it
// or the one of the new run, whole; a new catalogue killed in its first run
// is none, or whole.
TEST(CatalogueKill, LeavesTheOldOrTheNewCatalogueWhole) {
    constexpr int kArchives = 1500, kMembers = 8, kRounds = 28;
    const cataloguetest::CatalogueCommand command = [](const std::string& file, bool update) {
        return DriverCommand(file, kArchives, kMembers, update ? 1 : 0);
    };
    ScratchDir refs;
    const cataloguetest::KillReferences references = cataloguetest::MakeKillReferences(refs, command);
    // This update rewrites enough archives to drop the indexes on the way and
    // make them anew at its end: the lookups go on as before, the indexes are
    // there, and it holds what a catalogue made from scratch does.
    const std::string& newFile = references.NewFile;
    EXPECT_EQ(QueryText(newFile, "SELECT new, changed, removed, unchanged FROM runs WHERE id = 2"),
              "150|150|150|1200\n");
    EXPECT_EQ(QueryText(newFile,
                        "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              "archives_file\narchives_path\nmembers_base\nmembers_crc_size\nmoves_run\n");
    const std::string scratchFile = refs.File("scratch.db");
    ASSERT_TRUE(RunGenerated(scratchFile, kArchives, kMembers, 1, TestRunStart()).Finished);
    EXPECT_EQ(CollectionContents(newFile), CollectionContents(scratchFile));
    cataloguetest::ExpectKillsLeaveOldOrNew(references, command, kRounds);
}

}  // namespace
