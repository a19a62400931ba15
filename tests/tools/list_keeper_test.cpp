// The catalogue as a keeper lives with it, run after run: an area offline
// for a run and back, a move, a removal and its history, one directory
// under several spellings, a rewrite that keeps size and time, --reread.
// After each run the catalogue holds, of the archives present, what one
// made from scratch at that moment holds; the questions answer from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/catalogue/collections.h"
#include "tests/support/test_support.h"

namespace {

using cataloguetest::CollectionContents;
using cataloguetest::QueryText;
using testsupport::CopyFixture;
using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::MakeTwoFileAreas;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// "@" in an expected text stands for the scratch directory.
std::string Placed(const ScratchDir& d, std::string text) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + d.Path().size()))
        text.replace(at, 1, d.Path());
    return text;
}

void Rename(const ScratchDir& d, const char* from, const char* to) {
    ASSERT_EQ(rename(d.File(from).c_str(), d.File(to).c_str()), 0) << from;
}

// A run of the case: what is done to the collection before it, the run's
// own options, what it says, and what the catalogue or a question then
// holds. An empty step ends the case.
struct KeeperStep {
    void (*change)(const ScratchDir& d) = nullptr;
    std::vector<const char*> options = {};
    int exitCode = 0;
    const char* runLine = nullptr;  // its line on standard error, after "talvorn-list: files.db: "
    const char* sql = nullptr;      // and the rows it then gives
    const char* rows = nullptr;
    std::vector<const char*> question = {};  // a question to the catalogue, and its answer
    const char* answer = nullptr;
    bool unprivileged = false;  // run as a user whom file modes bind
};

struct KeeperCase {
    const char* name;
    std::vector<KeeperStep> steps;
};

std::ostream& operator<<(std::ostream& os, const KeeperCase& c) { return os << c.name; }

const KeeperCase kKeeperCases[] = {
    {"an area unmounted for a run, then back",
     {{.change = [](const ScratchDir& d) {
           Rename(d, "utils", "utils.cd");
           MakeDirs(d.File("utils"));  // the empty mount point
       },
       .runLine = "run 2: 0 new, 0 changed, 0 removed, 4 unchanged, 3 absent",
       .sql = "SELECT host_path, state, state_run, first_run FROM archives WHERE state <> 'present' ORDER BY host_path",
       .rows = "@/utils/LZH.ZIP|absent|2|1\n@/utils/PKZ.ZIP|absent|2|1\n@/utils/README.ZIP|absent|2|1\n",
       .question = {"--changes"},
       .answer = "Since run 1 (the last run is 2):\n"
                 "absent   @/utils/LZH.ZIP  run 2\nabsent   @/utils/PKZ.ZIP  run 2\nabsent   @/utils/README.ZIP  run 2\n"},
      {.change = [](const ScratchDir& d) {
           ASSERT_EQ(rmdir(d.File("utils").c_str()), 0);
           Rename(d, "utils.cd", "utils");
       },
       .runLine = "run 3: 0 new, 0 changed, 0 removed, 7 unchanged, 3 back",
       .sql = "SELECT count(*), min(first_run), max(first_run), max(read_run) FROM archives WHERE state = 'present'",
       .rows = "7|1|1|1\n"}}},
    {"an area missing for a run",
     {{.change = [](const ScratchDir& d) { Rename(d, "utils", "utils.cd"); },
       .runLine = "run 2: 0 new, 0 changed, 0 removed, 4 unchanged, 3 absent",
       .sql = "SELECT absent FROM runs WHERE id = 2",
       .rows = "3\n"},
      {.change = [](const ScratchDir& d) { Rename(d, "utils.cd", "utils"); },
       .runLine = "run 3: 0 new, 0 changed, 0 removed, 7 unchanged, 3 back",
       .sql = "SELECT absent FROM runs WHERE id = 3",
       .rows = "0\n"}}},
    {"an area that cannot be searched",
     {{.change = [](const ScratchDir& d) { ASSERT_EQ(chmod(d.File("utils").c_str(), 0), 0); },
       .exitCode = 2,
       .runLine = "run 2: 0 new, 0 changed, 0 removed, 4 unchanged, 3 absent",
       .sql = "SELECT count(*) FROM archives WHERE state = 'absent' AND dir = 'UTILS/'",
       .rows = "3\n",
       .unprivileged = true},
      {.change = [](const ScratchDir& d) { ASSERT_EQ(chmod(d.File("utils").c_str(), 0755), 0); },
       .runLine = "run 3: 0 new, 0 changed, 0 removed, 7 unchanged, 3 back",
       .unprivileged = true}}},
    // Searched, and no archive there, though its listing file is: removed.
    {"an area emptied of its archives",
     {{.change = [](const ScratchDir& d) {
           for (const char* name : {"utils/PKZ.ZIP", "utils/LZH.ZIP", "utils/README.ZIP"})
               ASSERT_EQ(unlink(d.File(name).c_str()), 0);
           WriteFile(d.File("utils/FILES.BBS"), "the area's listing\r\n");
       },
       .runLine = "run 2: 0 new, 0 changed, 3 removed, 4 unchanged",
       .sql = "SELECT count(*) FROM archives WHERE state = 'removed' AND state_run = 2",
       .rows = "3\n"}}},
    {"a move to another area",
     {{.change = [](const ScratchDir& d) { Rename(d, "games/KEEN.ZIP", "utils/KEEN4.ZIP"); },
       .runLine = "run 2: 0 new, 0 changed, 0 removed, 7 unchanged, 1 moved",
       .sql = "SELECT a.first_run, a.read_run, a.line, a.dir, m.from_path, m.to_path, m.run FROM archives a"
              " JOIN moves m ON m.archive = a.id",
       .rows = "1|1|2|UTILS/|@/games/KEEN.ZIP|@/utils/KEEN4.ZIP|2\n",
       .question = {"--changes"},
       .answer = "Since run 1 (the last run is 2):\nmoved    @/utils/KEEN4.ZIP  (from @/games/KEEN.ZIP)  run 2\n"}}},
    // A second name for the file is no move, and the link moves its change time on.
    {"a second link is no move",
     {{.change = [](const ScratchDir& d) {
           ASSERT_EQ(link(d.File("games/KEEN.ZIP").c_str(), d.File("utils/KEEN4.ZIP").c_str()), 0);
       },
       .runLine = "run 2: 1 new, 1 changed, 0 removed, 6 unchanged",
       .sql = "SELECT count(*) FROM moves",
       .rows = "0\n"}}},
    {"a removal, then the history",
     {{.change = [](const ScratchDir& d) { ASSERT_EQ(unlink(d.File("games/OLD.ZIP").c_str()), 0); },
       .runLine = "run 2: 0 new, 0 changed, 1 removed, 6 unchanged",
       .sql = "SELECT a.host_path, a.state, a.state_run, a.first_run, a.entries, count(m.seq) FROM archives a"
              " LEFT JOIN members m ON m.archive = a.id WHERE a.state = 'removed' GROUP BY a.id",
       .rows = "@/games/OLD.ZIP|removed|2|1|1|0\n",
       .question = {"--changes", "1", "--json"},
       .answer = "{\"Record\":\"removed\",\"Archive\":\"@/games/OLD.ZIP\",\"Run\":2}\n"},
      {.change = [](const ScratchDir& d) { CopyFixture("zip/infozip-3.0/stdin.zip", d.File("games/OLD.ZIP")); },
       .runLine = "run 3: 1 new, 0 changed, 0 removed, 6 unchanged",
       .sql = "SELECT state, state_run, first_run FROM archives WHERE host_path LIKE '%/OLD.ZIP' ORDER BY id",
       .rows = "removed|2|1\npresent||3\n",
       .question = {"--changes"},
       .answer = "Since run 2 (the last run is 3):\nnew      @/games/OLD.ZIP  run 3\n"}}},
    {"one directory under four spellings",
     {{.change = [](const ScratchDir& d) {
           ASSERT_EQ(symlink("games", d.File("linked").c_str()), 0);
           WriteFile(d.File("paths.lst"), "games/\r\n./games/\r\ngames/../games/\r\nlinked/\r\nutils/\r\n");
       },
       .runLine = "run 2: 0 new, 0 changed, 0 removed, 7 unchanged",
       .sql = "SELECT count(*), count(DISTINCT host_path), sum(line = 1) FROM archives",
       .rows = "7|7|4\n",
       .question = {"--find", "readme.txt"},
       .answer = "        2070  2026-01-02 03:04:06  15BBB422  README.TXT  @/games/DOOM.ZIP\n"
                 "        2070  2026-01-02 03:04:06  15BBB422  README.TXT  @/games/KEEN.ZIP\n"
                 "        9400  1993-04-01 04:00:10  0000E817  DOCS\\\\README.TXT  @/utils/LZH.ZIP\n"
                 "        2070  2026-01-02 03:04:06  15BBB422  README.TXT  @/utils/PKZ.ZIP\n"}}},
    // Another content of the same size under the same modification time:
    // the change time tells.
    {"rewritten in place, the same size and time",
     {{.change = [](const ScratchDir& d) {
           struct stat st {};
           ASSERT_EQ(stat(d.File("games/OLD.ZIP").c_str(), &st), 0);
           std::string bytes = ReadFile(d.File("games/OLD.ZIP"));
           bytes[bytes.size() - 18] ^= 0x01;  // in the end record's entry count on its disk
           const int fd = open(d.File("games/OLD.ZIP").c_str(), O_WRONLY);
           ASSERT_GE(fd, 0);
           ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
           const timespec same[2] = {st.st_atim, st.st_mtim};
           ASSERT_EQ(futimens(fd, same), 0);
           close(fd);
       },
       .runLine = "run 2: 0 new, 1 changed, 0 removed, 6 unchanged",
       .sql = "SELECT read_run FROM archives WHERE host_path LIKE '%/OLD.ZIP'",
       .rows = "2\n"}}},
    {"--reread, all and named",
     {{.options = {"--reread"}, .runLine = "run 2: 0 new, 7 changed, 0 removed, 0 unchanged"},
      {.options = {"--reread", "games/DOOM.ZIP", "./utils/../utils/LZH.ZIP"},
       .runLine = "run 3: 0 new, 2 changed, 0 removed, 5 unchanged",
       .sql = "SELECT host_path FROM archives WHERE read_run = 3 ORDER BY host_path",
       .rows = "@/games/DOOM.ZIP\n@/utils/LZH.ZIP\n"},
      {.options = {"--reread", "games/NOWHERE.ZIP"},
       .exitCode = 2,
       .runLine = "run 4: 0 new, 0 changed, 0 removed, 7 unchanged"}}},
};

class Keeper : public testing::TestWithParam<KeeperCase> {};

TEST_P(Keeper, TheCatalogueHoldsWhatOneMadeNowHolds) {
    for (const KeeperStep& step : GetParam().steps)
        if (step.unprivileged && !testsupport::CanRunUnprivileged()) GTEST_SKIP() << "file modes bind no user here";
    ScratchDir d;
    MakeTwoFileAreas(d);
    // Past the clock's tick of the files' writes, or they are read again.
    usleep(60'000);
    RunResult r = RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "files.db"}, d.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string db = d.File("files.db");
    int number = 1;
    for (const KeeperStep& step : GetParam().steps) {
        SCOPED_TRACE("run " + std::to_string(++number));
        if (step.change != nullptr) step.change(d);
        usleep(60'000);
        std::vector<std::string> argv = {TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "files.db"};
        argv.insert(argv.end(), step.options.begin(), step.options.end());
        r = step.unprivileged ? testsupport::RunUnprivileged(argv, d.Path()) : RunCommand(argv, d.Path());
        EXPECT_EQ(r.exitCode, step.exitCode) << r.err;
        const std::string said = "talvorn-list: files.db: " + std::string(step.runLine) + "\n";
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        if (step.sql != nullptr) {
            EXPECT_EQ(QueryText(db, step.sql), Placed(d, step.rows)) << step.sql;
        }
        if (!step.question.empty()) {
            std::vector<std::string> ask = {TALVORN_LIST_BIN, "--db", "files.db"};
            ask.insert(ask.end(), step.question.begin(), step.question.end());
            const RunResult answer = RunCommand(ask, d.Path());
            EXPECT_EQ(answer.exitCode, 0) << answer.err;
            EXPECT_EQ(answer.out, Placed(d, step.answer));
        }
        // What a catalogue made from scratch now holds.
        const std::string fresh = d.File("fresh.db");
        std::vector<std::string> anew = {TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "fresh.db"};
        const RunResult made = step.unprivileged ? testsupport::RunUnprivileged(anew, d.Path()) : RunCommand(anew, d.Path());
        EXPECT_EQ(made.exitCode, step.exitCode == 2 && step.options.empty() ? 2 : 0) << made.err;
        EXPECT_EQ(CollectionContents(db), CollectionContents(fresh));
        unlink(fresh.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Keeper, testing::ValuesIn(kKeeperCases));

RunResult Ask(const ScratchDir& d, std::vector<std::string> question) {
    question.insert(question.begin(), {TALVORN_LIST_BIN, "--db", "files.db"});
    return RunCommand(question, d.Path());
}

// The questions answer from the catalogue alone: its totals are the run's
// lines, byte for byte; the duplicates come most bytes first; a name is
// found by its base name or, with a separator, its whole name.
TEST(KeeperQuestions, AnswerFromTheCatalogueAlone) {
    ScratchDir d;
    MakeTwoFileAreas(d);
    usleep(60'000);
    const RunResult run = RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst"}, d.Path());
    ASSERT_EQ(RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "files.db"}, d.Path()).exitCode, 0);
    // Whatever happens to the archives now, the answers do not change.
    for (const char* area : {"games", "utils"}) ASSERT_EQ(chmod(d.File(area).c_str(), 0), 0);

    std::string lines;
    for (std::size_t at = 0; at < run.out.size();) {
        const std::size_t end = run.out.find('\n', at) + 1;
        const std::string line = run.out.substr(at, end - at);
        if (line.starts_with("Directory") || line.starts_with("Total")) lines += line;
        at = end;
    }
    RunResult r = Ask(d, {"--totals"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, lines);

    r = Ask(d, {"--dups"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Placed(d, "15BBB422 2070 bytes in 3 archives: 4140 bytes to save\n"
                               "  README.TXT  @/games/DOOM.ZIP\n  README.TXT  @/games/KEEN.ZIP\n"
                               "  README.TXT  @/utils/PKZ.ZIP\n"
                               "6E437BF1 29 bytes in 2 archives: 29 bytes to save\n"
                               "  SRC\\\\UTIL\\\\MAIN.C  @/games/DOOM.ZIP\n  SRC\\\\UTIL\\\\MAIN.C  @/games/KEEN.ZIP\n"
                               "D6D8D23E 6 bytes in 2 archives: 6 bytes to save\n"
                               "  DOCS\\\\NOTES.TXT  @/games/DOOM.ZIP\n  DOCS\\\\NOTES.TXT  @/utils/PKZ.ZIP\n"));

    const struct {
        const char* pattern;
        const char* archives;
    } finds[] = {
        {"longfilename.TEXT", "@/utils/LZH.ZIP\n"},
        {"LONG*", "@/utils/LZH.ZIP\n"},
        {"docs/*.txt", "@/games/DOOM.ZIP\n@/utils/LZH.ZIP\n@/utils/PKZ.ZIP\n"},
        {"DOCS\\SUB\\SKEW.DAT", "@/utils/LZH.ZIP\n"},
        {"d*/skew.dat", "@/utils/LZH.ZIP\n"},
        {"sub/skew.dat", ""},
        {"m?.txt", "@/games/ARJ.ZIP\n@/games/ARJ.ZIP\n@/games/ARJ.ZIP\n@/games/ARJ.ZIP\n@/games/ARJ.ZIP\n"},
        {"nothing.here", ""},
    };
    for (const auto& f : finds) {
        r = Ask(d, {"--json", "--find", f.pattern});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string archives;
        for (std::size_t at = r.out.find("\"Archive\":\""); at != std::string::npos;
             at = r.out.find("\"Archive\":\"", at + 1)) {
            const std::size_t from = at + 11;
            archives += r.out.substr(from, r.out.find('"', from) - from) + "\n";
        }
        EXPECT_EQ(archives, Placed(d, f.archives)) << f.pattern;
    }

    r = Ask(d, {"--ls", "games/KEEN.ZIP"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Placed(d, "central         2070  2026-01-02 03:04:06  15BBB422  README.TXT  @/games/KEEN.ZIP\n"
                               "central           29  2025-07-14 22:30:10  6E437BF1  SRC\\\\UTIL\\\\MAIN.C  @/games/KEEN.ZIP\n"
                               "central            0  2025-07-14 22:30:10  00000000  EMPTY.DAT  @/games/KEEN.ZIP\n"
                               "end                0  1980-00-00 00:00:00  00000000    @/games/KEEN.ZIP\n"));
    r = Ask(d, {"--ls", "games/NOWHERE.ZIP"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "talvorn-list: games/NOWHERE.ZIP: not in the catalogue\n");
    for (const char* area : {"games", "utils"}) ASSERT_EQ(chmod(d.File(area).c_str(), 0755), 0);

    r = RunCommand({TALVORN_LIST_BIN, "--db", "none.db", "--dups"}, d.Path());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "talvorn-list: none.db: cannot read the catalogue (no such file)\n");
    r = RunCommand({TALVORN_LIST_BIN, "--db", "files.db", "--dups", "--find", "x"}, d.Path());
    EXPECT_EQ(r.exitCode, 1);
}

}  // namespace

namespace {

// A reader that may not write beside the catalogue (another user: a
// search page, a door) reads it after each run and while a writer holds it
// with changes not yet committed, which it does not see.
TEST(KeeperReaders, AReaderThatMayNotWriteReadsAtAnyMoment) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    ScratchDir d;
    ASSERT_EQ(chmod(d.Path().c_str(), 0755), 0);
    MakeTwoFileAreas(d);
    usleep(60'000);
    const std::vector<std::string> run = {TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "files.db"};
    const auto runsSeen = [&] {
        return RunCommand({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env",
                           "sqlite3", "-readonly", d.File("files.db"), "SELECT count(*) FROM runs"},
                          d.Path());
    };
    for (const char* expected : {"1\n", "2\n"}) {
        ASSERT_EQ(RunCommand(run, d.Path()).exitCode, 0);
        const RunResult r = runsSeen();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expected) << r.err;
    }
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(d.File("files.db").c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; DELETE FROM runs;", nullptr, nullptr, nullptr), SQLITE_OK);
    const RunResult r = runsSeen();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2\n") << r.err;
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

// An archive on a FAT volume (its FUSE driver: time stamps of two seconds,
// the change time no finer) rewritten in place just after a run read it,
// its size and time kept: every figure of its stat is what the run saw, so
// only the rule that a file written within the file system's grain of its
// read is read again brings the new records in. Once a read lies past the
// grain, the archive is left alone again.
TEST(KeeperRacy, ARewriteInTheTickOfTheReadIsReadByTheNextRun) {
    if (geteuid() != 0 || access("/usr/bin/fusefat", X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0 ||
        access("/usr/sbin/mkfs.vfat", X_OK) != 0)
        GTEST_SKIP() << "mounting a FAT volume needs root, fusefat, /dev/fuse and mkfs.vfat";
    ScratchDir d;
    const std::string image = d.File("fat.img"), volume = d.File("fat");
    MakeDirs(volume);
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 16 << 20), 0);
    close(fd);
    ASSERT_EQ(RunCommand({"/usr/sbin/mkfs.vfat", image}, d.Path(), {}, 60).exitCode, 0);
    ASSERT_EQ(RunCommand({"/usr/bin/fusefat", "-o", "rw+", image, volume}, d.Path(), {}, 60).exitCode, 0);
    struct Unmount {
        std::string dir;
        ~Unmount() { RunCommand({"/usr/bin/umount", dir}, "/", {}, 60); }
    } unmount{volume};
    MakeDirs(volume + "/area");
    const std::string archive = volume + "/area/A.ZIP";
    CopyFixture("zip/infozip-3.0/stdin.zip", archive);
    WriteFile(d.File("paths.lst"), "FAT/AREA/\r\n");
    const std::vector<std::string> run = {TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "files.db"};
    const auto said = [](const RunResult& r, const std::string& line) {
        return r.err.find("talvorn-list: files.db: " + line) != std::string::npos;
    };

    RunResult r = RunCommand(run, d.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(said(r, "run 1: 1 new, 0 changed, 0 removed, 0 unchanged (1 changed while read, written in the tick"))
        << r.err;
    struct stat before {}, after {};
    ASSERT_EQ(stat(archive.c_str(), &before), 0);
    std::string bytes = ReadFile(archive);
    bytes[bytes.size() - 18] ^= 0x01;  // the end record's entry count on its disk
    const int out = open(archive.c_str(), O_WRONLY);
    ASSERT_GE(out, 0);
    ASSERT_EQ(pwrite(out, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const timespec same[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(out, same), 0);
    close(out);
    ASSERT_EQ(stat(archive.c_str(), &after), 0);
    ASSERT_TRUE(after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                after.st_ctim.tv_nsec == before.st_ctim.tv_nsec && after.st_ino == before.st_ino)
        << "the volume's stat shows the rewrite: nothing to show here";

    r = RunCommand(run, d.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(said(r, "run 2: 0 new, 1 changed, 0 removed, 0 unchanged")) << r.err;
    ASSERT_EQ(RunCommand({TALVORN_LIST_BIN, "--from", "paths.lst", "--db", "fresh.db"}, d.Path()).exitCode, 0);
    EXPECT_EQ(CollectionContents(d.File("files.db")), CollectionContents(d.File("fresh.db")));

    // Past the two seconds: read once more (the last read was in the tick),
    // then no more.
    usleep(2'200'000);
    r = RunCommand(run, d.Path());
    EXPECT_TRUE(said(r, "run 3: 0 new, 1 changed, 0 removed, 0 unchanged\n")) << r.err;
    r = RunCommand(run, d.Path());
    EXPECT_TRUE(said(r, "run 4: 0 new, 0 changed, 0 removed, 1 unchanged\n")) << r.err;
}

}  // namespace
