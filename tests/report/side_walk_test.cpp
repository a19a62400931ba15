// Archives walked side by side: the run's outputs do not depend on how many
// walkers walk beside it, every archive counts as it is at its turn however
// far ahead the walkers read it, no walker outlives the run, and the
// walkers are fitted to the cores the run may use.
#include "report/side_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/dir_search.h"
#include "platform/host_path.h"
#include "report/run.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using namespace testsupport;

// Every fixture folder and a directory of many archives of every kind
// (damaged ones, ARJ, members of uncounted methods, an empty file, a
// directory named like an archive), one path-list line each.
void MakeCollection(const ScratchDir& d) {
    std::filesystem::copy(TALVORN_FIXTURES, d.File("fixtures"), std::filesystem::copy_options::recursive);
    const std::vector<std::string> files = FilesBelow(d.File("fixtures"));
    MakeDirs(d.File("many/sub.zip"));
    for (std::size_t i = 0; i < 150; ++i) {
        const std::string& from = files[(i * 7) % files.size()];
        std::string bytes = ReadFile(from);
        if (i % 11 == 5) bytes.resize(bytes.size() / 2);  // cut short
        WriteFile(d.File("many/a" + std::to_string(i) + ".zip"), bytes);
    }
    WriteFile(d.File("many/empty.zip"), "");
    std::string lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(d.File("fixtures")))
        if (entry.is_directory()) lines += entry.path().string().substr(d.Path().size() + 1) + "/\r\n";
    WriteFile(d.File("paths.lst"), lines + "many/\r\nMANY\\A1\r\n");
}

// Everything a run leaves: its screen, its notes, its exit code and both
// outputs.
struct RunOutputs {
    RunResult Run;
    std::string Summary;
    std::string Report;
};

RunOutputs RunWith(const ScratchDir& d, const char* walkers) {
    std::vector<std::string> argv = {TalvornBinary(), "paths.lst", "REPORT.TXT"};
    if (CanRunUnprivileged()) argv = UnprivilegedCommand(argv);
    std::vector<std::string> env;
    if (walkers != nullptr) env.push_back(std::string("TALVORN_WORKERS=") + walkers);
    RunOutputs r{RunCommand(argv, d.Path(), env, 120), "", ""};
    r.Summary = ReadFile(d.File("Talvorn.dat"));
    r.Report = ReadFile(d.File("REPORT.TXT"));
    return r;
}

TEST(SideWalk, TheOutputsDoNotDependOnTheWalkers) {
    ScratchDir d;
    MakeCollection(d);
    // One that cannot be opened rings the bell and is noted, wherever it is walked.
    const bool locked = CanRunUnprivileged();
    if (locked) {
        ASSERT_EQ(chmod(d.File("many/a3.zip").c_str(), 0), 0);
    }
    const RunOutputs alone = RunWith(d, "0");
    ASSERT_EQ(alone.Run.exitCode, 0) << alone.Run.err;
    ASSERT_NE(alone.Summary.find("151 Files in: MANY/"), std::string::npos) << alone.Summary;
    if (locked) {
        EXPECT_NE(alone.Run.err.find("cannot open many/a3.zip"), std::string::npos) << alone.Run.err;
    }
    for (const char* walkers : {"1", "3", "16", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(walkers != nullptr ? walkers : "as many as the cores take");
        const RunOutputs beside = RunWith(d, walkers);
        EXPECT_EQ(beside.Run.exitCode, alone.Run.exitCode);
        EXPECT_EQ(beside.Run.out, alone.Run.out);
        EXPECT_EQ(beside.Run.err, alone.Run.err);
        EXPECT_EQ(beside.Summary, alone.Summary);
        EXPECT_EQ(beside.Report, alone.Report);
    }
}

// The run's directory search order, which is the order of the turns.
std::vector<std::string> SearchOrder(const std::string& pattern) {
    std::vector<std::string> names;
    SearchRec rec;
    for (int rc = FindFirst(pattern, kAttrArchive, rec); rc == 0; rc = FindNext(rec)) names.push_back(rec.Name);
    return names;
}

int ThreadsNow() {
    int n = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* e = readdir(tasks)) n += e->d_name[0] != '.';
    closedir(tasks);
    return n;
}

struct Identity {
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
};

Identity IdentityOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameTimes(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// What the hook does at the first archive's turn, once the walkers have
// walked the others: each of the next changes in its own way.
struct Changes {
    std::string dir;
    std::vector<std::string> order;
    bool done = false;
    bool sameInPlace = false;  // the change in place kept the inode and the size
};
Changes gChanges;

void ChangeAheadOfTheRun(std::string_view hostPath) {
    Changes& c = gChanges;
    if (c.done || !hostPath.ends_with(c.order[0])) return;
    c.done = true;
    WaitForSideWalkersForTests();
    const auto at = [&](std::size_t i) { return c.dir + "/" + c.order[i]; };
    // Rewritten: another size, the same inode.
    WriteFile(at(1), OneMemberZip("REWRITE.TXT", 1000));
    // Replaced: a new file moved over it.
    WriteFile(c.dir + "/.new", OneMemberZip("REPLACE.TXT", 2000));
    ASSERT_EQ(rename((c.dir + "/.new").c_str(), at(2).c_str()), 0);
    // Removed: still a match of the search, and nothing there to open.
    ASSERT_EQ(unlink(at(3).c_str()), 0);
    // Changed in place: the same size and inode, another member size. The
    // change is made again until the file system's clock shows it.
    const Identity before = IdentityOf(at(4));
    std::string bytes = ReadFile(at(4));
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    bytes[central + 24] = 'Z';  // the uncompressed size's low byte
    for (int tries = 0; tries < 200; ++tries, usleep(5000)) {
        const int fd = open(at(4).c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        close(fd);
        const Identity after = IdentityOf(at(4));
        c.sameInPlace = after.inode == before.inode && after.size == before.size;
        if (!SameTimes(after.modified, before.modified) || !SameTimes(after.changed, before.changed)) break;
    }
}

// A run over twelve archives with the changes made at the first one's turn.
struct ChangedRun {
    int Code = -1;
    std::string Summary;
    std::string Report;
    std::vector<std::string> Notes;
    std::int64_t ReadAgain = 0;
    int ThreadsLeft = 0;
};

ChangedRun RunChanging(const char* walkers) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    for (int i = 0; i < 12; ++i)
        WriteFile(d.File("area/A" + std::to_string(i) + ".ZIP"), OneMemberZip("M.TXT", 100 + i));
    WriteFile(d.File("p.lst"), "AREA\\\r\n");
    InDirectory in(d.Path());
    ForgetHostListings();
    gChanges = Changes{.dir = d.File("area"), .order = SearchOrder("AREA\\*.zip")};
    EXPECT_EQ(gChanges.order.size(), 12u);
    const int threadsBefore = ThreadsNow();
    EXPECT_EQ(setenv("TALVORN_WORKERS", walkers, 1), 0);
    StartArchiveReader();
    SetTurnHookForTests(ChangeAheadOfTheRun);
    ChangedRun r;
    r.Code = RunTalvorn({"p.lst", "R.TXT"});
    SetTurnHookForTests(nullptr);
    EXPECT_EQ(unsetenv("TALVORN_WORKERS"), 0);
    EXPECT_TRUE(gChanges.done);
    EXPECT_TRUE(gChanges.sameInPlace);
    // A joined thread can stay listed in /proc for a moment after the join
    // returns, longer on a loaded machine.
    WaitUntil([&] { return ThreadsNow() <= threadsBefore; }, std::chrono::seconds(5));
    r.ThreadsLeft = ThreadsNow() - threadsBefore;
    r.ReadAgain = ArchivesReadAgainForTests();
    r.Summary = ReadFile(d.File("Talvorn.dat"));
    r.Report = ReadFile(d.File("R.TXT"));
    r.Notes = RunNoteLines();
    return r;
}

TEST(SideWalk, ArchivesChangedAfterTheirWalkCountAsTheyAreAtTheirTurn) {
    const ChangedRun beside = RunChanging("3");
    EXPECT_EQ(beside.ThreadsLeft, 0) << "a walker outlived the run";
    // Those four, and no other, were read again at their turn.
    EXPECT_EQ(beside.ReadAgain, 4);
    // The figures are those of a run that reads each file at its turn.
    const ChangedRun alone = RunChanging("0");
    EXPECT_EQ(alone.ReadAgain, 0);
    EXPECT_EQ(beside.Code, alone.Code);
    EXPECT_EQ(beside.Summary, alone.Summary);
    EXPECT_EQ(beside.Report, alone.Report);
    EXPECT_EQ(beside.Notes, alone.Notes);
    // The removed one is still a file found, and noted.
    EXPECT_EQ(beside.Summary.rfind("12 Files in: AREA\\  ,", 0), 0u) << beside.Summary;
    ASSERT_EQ(beside.Notes.size(), 1u);
    EXPECT_NE(beside.Notes[0].find("cannot open"), std::string::npos) << beside.Notes[0];
}

// Every read a tenth of a millisecond long, as from a device: the walkers
// find their walks slow, and two of them go on walking.
bool SlowRead(char op, std::size_t*) {
    if (op == 'r') usleep(100);
    return true;
}

TEST(SideWalk, ACollectionOnTheDeviceIsWalkedByTwoAndCountsTheSame) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    for (int i = 0; i < 60; ++i)
        WriteFile(d.File("area/A" + std::to_string(i) + ".ZIP"), OneMemberZip("M" + std::to_string(i) + ".TXT", 50 + i));
    WriteFile(d.File("p.lst"), "AREA\\\r\n");
    InDirectory in(d.Path());
    StartArchiveReader();
    std::string outputs[2];
    for (const char* walkers : {"6", "0"}) {
        ASSERT_EQ(setenv("TALVORN_WORKERS", walkers, 1), 0);
        SetByteFileFaults({SlowRead});
        EXPECT_EQ(RunTalvorn({"p.lst", "R.TXT"}), 0);
        SetByteFileFaults({});
        outputs[walkers[0] == '0'] = ReadFile(d.File("Talvorn.dat")) + ReadFile(d.File("R.TXT"));
        if (walkers[0] == '6') {
            EXPECT_TRUE(SideWalksWaitOnTheDevice());
        }
    }
    ASSERT_EQ(unsetenv("TALVORN_WORKERS"), 0);
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0].rfind("60 Files in: AREA\\  ,4770,4770\r\n", 0), 0u) << outputs[0];
}

// Whether the walkers ran at any turn of the last run.
bool gWalkersSeen = false;
void NoteWalkers(std::string_view) { gWalkersSeen = gWalkersSeen || SideWalkersRunning(); }

TEST(SideWalk, NoWalkerOnASingleCoreNorForAFewArchives) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core here";
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);

    ScratchDir d;
    MakeDirs(d.File("few"));
    MakeDirs(d.File("many"));
    for (int i = 0; i < 4; ++i) WriteFile(d.File("few/F" + std::to_string(i) + ".ZIP"), OneMemberZip("M.TXT", 10));
    for (int i = 0; i < 30; ++i) WriteFile(d.File("many/M" + std::to_string(i) + ".ZIP"), OneMemberZip("M.TXT", 10));
    WriteFile(d.File("few.lst"), "FEW\\\r\n");
    WriteFile(d.File("many.lst"), "MANY\\\r\n");
    InDirectory in(d.Path());
    StartArchiveReader();
    SetTurnHookForTests(NoteWalkers);
    struct Case {
        const char* pathList;
        const cpu_set_t* cores;
        bool walkers;
    };
    for (const Case& c : {Case{"few.lst", &all, false}, Case{"many.lst", &one, false}, Case{"many.lst", &all, true}}) {
        SCOPED_TRACE(c.pathList + std::string(c.cores == &one ? " on one core" : ""));
        ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), c.cores), 0);
        gWalkersSeen = false;
        EXPECT_EQ(RunTalvorn({c.pathList, "R.TXT"}), 0);
        EXPECT_EQ(gWalkersSeen, c.walkers);
    }
    SetTurnHookForTests(nullptr);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
