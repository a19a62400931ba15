// The lister's catalogue: what a run keeps, reads again and removes as the
// collection changes, every record as the JSON form gives it, and what a
// refusal, a failure or a kill at any moment leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/catalogue/collections.h"
#include "tests/catalogue/kill_loop.h"
#include "tests/support/test_support.h"
#include "tests/tools/list_json.h"

namespace {

using cataloguetest::CatalogueContents;
using cataloguetest::CollectionContents;
using cataloguetest::QueryText;
using listjson::BytesOf;
using listjson::Field;
using listjson::JsonObject;
using testsupport::CopyFixture;
using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::MakeTwoFileAreas;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// A file written within a tick or two of the file system's clock before
// the run reads it is read again by the next run (it might be written
// again unseen in the same tick): the tests' files are made well before.
void PastTheTick() { usleep(60'000); }

RunResult List(const ScratchDir& d, std::vector<std::string> args, std::vector<std::string> env = {}) {
    PastTheTick();
    args.insert(args.begin(), {TALVORN_LIST_BIN, "--from", "paths.lst"});
    return RunCommand(args, d.Path(), env, 60);
}

// The records of --from --json in the catalogue's columns, archive by
// archive in the run's order: what a new catalogue's members are.
std::string RecordsAsMembers(const ScratchDir& d, const std::vector<JsonObject>& records) {
    const char* const keys[] = {"Record", "Kind",         "Name",       "Path",       "Extra",    "Comment",
                                "FullName", "FullComment", "OriginalSize", "PackedSize", "DateTime", "When",
                                "Crc",    "Attr",         "HeaderPos",  "RecordLen",  "InternalAttr", "Flags",
                                "Method", "HostOs"};
    std::string rows;
    for (const JsonObject& r : records) {
        const std::string& record = Field(r, "Record");
        if (record == "archive" || record == "directory" || record == "total") continue;
        rows += d.Path() + "/" + Field(r, "File");
        for (const char* key : keys) rows += "|" + Field(r, key);
        rows += "\n";
    }
    return rows;
}

std::string MembersInRunOrder(const std::string& db) {
    return BytesOf(QueryText(db,
                             "SELECT a.host_path, m.record, m.kind, m.name, m.path, m.extra, m.comment, m.full_name,"
                             " m.full_comment, m.original_size, m.packed_size, m.date_time, m.stamp, m.crc, m.attr,"
                             " m.header_pos, m.record_len, m.internal_attr, m.flags, m.method, m.host_os"
                             " FROM members m JOIN archives a ON a.id = m.archive ORDER BY a.id, m.seq"));
}

std::string ArchiveRecords(const ScratchDir& d, const std::vector<JsonObject>& records) {
    std::string rows;
    for (const JsonObject& r : records)
        if (Field(r, "Record") == "archive")
            rows += d.Path() + "/" + Field(r, "File") + "|" + Field(r, "type") + "|" + Field(r, "Reason") + "|" +
                    Field(r, "Entries") + "|" + Field(r, "Original") + "|" + Field(r, "Packed") + "\n";
    return rows;
}

// A week in a file area: one archive added, one replaced by a file of the
// same size and a new time, one removed, one renamed. The catalogue then
// holds what one made from scratch holds, and that is what the JSON form
// lists, field for field.
TEST(ListerCatalogue, KeepsUpWithTheCollection) {
    ScratchDir d;
    MakeTwoFileAreas(d);
    RunResult r = List(d, {"--db", "files.db"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "talvorn-list: files.db: run 1: 7 new, 0 changed, 0 removed, 0 unchanged\n");

    CopyFixture("zip/infozip-3.0/longpath.zip", d.File("utils/NEW.ZIP"));
    const timespec later[2] = {{0, UTIME_OMIT}, {1'900'000'000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, d.File("games/KEEN.ZIP").c_str(), later, 0), 0);
    ASSERT_EQ(unlink(d.File("games/OLD.ZIP").c_str()), 0);
    ASSERT_EQ(rename(d.File("utils/PKZ.ZIP").c_str(), d.File("utils/PKZ204G.ZIP").c_str()), 0);
    r = List(d, {"--db", "files.db"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The renamed one keeps its row unread; the removed one stays as history.
    EXPECT_EQ(r.err, "talvorn-list: files.db: run 2: 1 new, 1 changed, 1 removed, 5 unchanged, 1 moved\n");
    const std::string db = d.File("files.db");
    EXPECT_EQ(QueryText(db, "SELECT new, changed, removed, unchanged, moved FROM runs ORDER BY id DESC LIMIT 1"),
              "1|1|1|5|1\n");
    EXPECT_EQ(QueryText(db, "SELECT host_path FROM archives a, runs r WHERE a.read_run = r.id AND r.id = 2"
                            " ORDER BY host_path"),
              d.File("games/KEEN.ZIP") + "\n" + d.File("utils/NEW.ZIP") + "\n");
    EXPECT_EQ(QueryText(db, "SELECT host_path, state, state_run FROM archives WHERE state <> 'present'"),
              d.File("games/OLD.ZIP") + "|removed|2\n");

    const RunResult fresh = List(d, {"--db", "fresh.db"});
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_EQ(CollectionContents(db), CollectionContents(d.File("fresh.db")));
    const RunResult json = List(d, {"--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const std::vector<JsonObject> records = listjson::Records(json.out);
    EXPECT_EQ(MembersInRunOrder(d.File("fresh.db")), RecordsAsMembers(d, records));
    EXPECT_EQ(BytesOf(QueryText(d.File("fresh.db"),
                                "SELECT host_path, type, reason, entries, original, packed FROM archives ORDER BY id")),
              ArchiveRecords(d, records));
    // The ARJ members name their host system; the others store none.
    EXPECT_EQ(QueryText(db, "SELECT count(*) FROM members WHERE host_os IS NOT NULL"),
              QueryText(db, "SELECT count(*) FROM members m JOIN archives a ON a.id = m.archive WHERE a.type = 6"));
    EXPECT_NE(QueryText(db, "SELECT count(*) FROM members WHERE host_os IS NOT NULL"), "0\n");

    // Unix time stamps are shown in TZ's zone: another zone reads every
    // archive again.
    r = List(d, {"--db", "files.db"}, {"TZ=UTC0"});
    EXPECT_EQ(r.err, "talvorn-list: files.db: run 3: 0 new, 7 changed, 0 removed, 0 unchanged\n");
}

// The catalogue is refused before anything is read; a path list that cannot
// be read to its end, or a disk that fills, leaves it as it was, since the
// archives the run did not come to are not gone.
TEST(ListerCatalogue, LeavesTheCatalogueAsItWasWhenTheRunFails) {
    ScratchDir d;
    MakeTwoFileAreas(d);
    ASSERT_EQ(List(d, {"--db", "files.db"}).exitCode, 0);
    const std::string db = d.File("files.db");
    const std::string before = CatalogueContents(db);
    CopyFixture("zip/infozip-3.0/longpath.zip", d.File("utils/NEW.ZIP"));
    ASSERT_EQ(unlink(d.File("games/OLD.ZIP").c_str()), 0);

    WriteFile(d.File("paths.txt"), "games/\r\n");
    RunResult r = RunCommand({TALVORN_LIST_BIN, "--from", "games/", "--db", "paths.txt"}, d.Path());
    EXPECT_EQ(r.exitCode, 2) << "a directory is no path list: " << r.err;
    r = RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "paths.txt"}, d.Path());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "talvorn-list: paths.txt: not a Talvorn catalogue (not an SQLite database); left as it is\n");
    EXPECT_EQ(ReadFile(d.File("paths.txt")), "games/\r\n");

    // Reading this process's own memory at its start fails with EIO.
    r = RunCommand({TALVORN_LIST_BIN, "--from", "/proc/self/mem", "--db", "files.db"}, d.Path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot read the path list /proc/self/mem (I/O error); the catalogue is as it was"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(CatalogueContents(db), before);

    // SIGXFSZ ignored, so a write past the file-size limit fails with EFBIG:
    // the log's index (32 KiB) fits, the log of the run's pages does not.
    const std::string limited = "trap '' XFSZ; ulimit -f 64; exec '" + std::string(TALVORN_LIST_BIN) +
                                "' --from paths.lst --db files.db";
    PastTheTick();
    r = RunCommand({"/bin/sh", "-c", limited}, d.Path());
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("; the catalogue is as it was before this run\n"), std::string::npos) << r.err;
    EXPECT_EQ(QueryText(db, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(CatalogueContents(db), before);
}

// Another program holding the catalogue is waited for, and the run goes on
// once it lets go.
TEST(ListerCatalogue, WaitsForAnotherProgramThatHoldsIt) {
    ScratchDir d;
    MakeTwoFileAreas(d);
    const std::string db = d.File("files.db");
    ASSERT_EQ(List(d, {"--db", "files.db"}).exitCode, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        sqlite3* other = nullptr;
        sqlite3_open(db.c_str(), &other);
        sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        (void)!write(ready[1], "x", 1);
        usleep(800'000);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const auto t0 = std::chrono::steady_clock::now();
    const RunResult r = List(d, {"--db", "files.db"});
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int status = 0;
    waitpid(holder, &status, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "talvorn-list: files.db: run 2: 0 new, 0 changed, 0 removed, 7 unchanged\n");
    EXPECT_GE(waited, 0.5);
}

// Killed at random moments of its first run or of an update, the lister
// leaves no catalogue or a whole one: the one before the run, or the one
// after it. SIGTERM, SIGINT and SIGHUP end it with a note and the
// catalogue as it was.
TEST(ListerCatalogue, AKillLeavesTheOldOrTheNewCatalogue) {
    constexpr int kAreas = 12, kArchives = 100, kRounds = 28;
    ScratchDir d;
    // The collection as the first run finds it, and a week later: a tenth
    // of each area gone, a tenth copied anew, a tenth new, the rest the same
    // files. Each run finds its week's tree under one name, so the host
    // paths are the same.
    const std::string zip = ReadFile(FixturePath("zip/infozip-3.0/deflated.zip"));
    std::string paths;
    for (int a = 0; a < kAreas; ++a) {
        const std::string area = "/area" + std::to_string(a);
        MakeDirs(d.File("before" + area));
        MakeDirs(d.File("after" + area));
        for (int i = 0; i < kArchives + kArchives / 10; ++i) {
            const std::string name = area + "/F" + std::to_string(i) + ".ZIP";
            if (i < kArchives) WriteFile(d.File("before" + name), zip);
            if (i % 10 == 7 && i < kArchives) continue;
            if (i % 10 == 3 || i >= kArchives) {
                WriteFile(d.File("after" + name), zip);
            } else {
                ASSERT_EQ(link(d.File("before" + name).c_str(), d.File("after" + name).c_str()), 0);
            }
        }
        paths += d.File("collection" + area) + "/\r\n";
    }
    WriteFile(d.File("paths.lst"), paths);
    const std::string collection = d.File("collection");
    ASSERT_EQ(rename(d.File("before").c_str(), collection.c_str()), 0);
    bool holdsAfter = false;
    PastTheTick();
    // Each run is given the collection of its week as it starts.
    const cataloguetest::CatalogueCommand command = [&](const std::string& file, bool update) {
        if (update != holdsAfter) {
            const std::string held = d.File(holdsAfter ? "after" : "before");
            const std::string wanted = d.File(update ? "after" : "before");
            EXPECT_EQ(rename(collection.c_str(), held.c_str()), 0);
            EXPECT_EQ(rename(wanted.c_str(), collection.c_str()), 0);
            holdsAfter = update;
        }
        return std::vector<std::string>{TALVORN_LIST_BIN, "--from", d.File("paths.lst"), "--db", file};
    };
    ScratchDir refs;
    const cataloguetest::KillReferences references = cataloguetest::MakeKillReferences(refs, command);
    EXPECT_EQ(QueryText(references.NewFile, "SELECT new, changed, removed, unchanged FROM runs WHERE id = 2"),
              "120|120|120|960\n");
    cataloguetest::ExpectKillsLeaveOldOrNew(references, command, kRounds, {SIGKILL, SIGTERM, SIGINT, SIGHUP});
}

}  // namespace
