// The host failing the run at its system calls, made to by strace
// (-e inject=CALL:error=E or :signal=S, at the Nth call of that name). A
// clean run is traced first; each case picks its call from that trace.
//
// Whatever fails, Talvorn.dat and the report are afterwards both
// yesterday's or both today's; a directory whose look-up the host could not
// answer is noted and turns the exit code to 100. And a kill at every system
// call from the first output's creation to the exit, followed by the next
// run's start, leaves both outputs of one day.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/traced_run.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;
using Call = testsupport::TracedCall;
using testsupport::Occurrence;
using testsupport::StraceWorks;
constexpr const char* kOldSummary = "yesterday's summary\r\n";
constexpr const char* kOldReport = "yesterday's bulletin\r\n";
// COL/AREA/ is col/area/ on disk: its look-up lists the current directory
// and col/.
constexpr const char* kPathList = "COL/AREA/\r\nA/\r\n";
constexpr const char* kSummaryWithoutCol = "0 Files in: COL/AREA/  ,0,0\r\n1 Files in: A/  ,1860,742\r\n";
// LeakSanitizer cannot work under a tracer. The walkers beside the run
// walk the archives after the first of each directory, so the faults of
// the table meet a run with its walkers at work. The run walks an archive
// itself when no walker has taken it yet, so which thread opens an archive
// varies from run to run; the kill at every call, which replays each call
// by its number on its thread, runs with no walkers.
const std::vector<std::string> kEnv = {"ASAN_OPTIONS=detect_leaks=0", "TALVORN_WORKERS=2"};
const std::vector<std::string> kEnvAlone = {"ASAN_OPTIONS=detect_leaks=0", "TALVORN_WORKERS=0"};

void MakeCollection(const ScratchDir& d) {
    const std::string zip = ReadFile(FixturePath("detect/sample.zip"));
    MakeDirs(d.File("col/area"));
    MakeDirs(d.File("A"));
    WriteFile(d.File("col/area/one.zip"), zip);
    WriteFile(d.File("col/area/two.zip"), zip);
    WriteFile(d.File("A/three.zip"), zip);
    WriteFile(d.File("paths.lst"), kPathList);
}

void PutYesterday(const ScratchDir& d) {
    WriteFile(d.File("Talvorn.dat"), kOldSummary);
    WriteFile(d.File("REPORT.TXT"), kOldReport);
}

RunResult Traced(const ScratchDir& d, const std::vector<std::string>& strace,
                 const std::vector<std::string>& env = kEnv) {
    return testsupport::TracedRun(d.Path(), strace, env);
}

// The system calls of a clean run over the collection in d, and the outputs
// it made; d is left with yesterday's outputs again.
struct CleanRun {
    std::vector<Call> Calls;
    std::string Summary;
    std::string Report;
};

std::vector<Call> TraceOf(const ScratchDir& d, const std::vector<std::string>& env) {
    RunResult r;
    std::vector<Call> calls = testsupport::TraceOfRun(d.Path(), env, r);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return calls;
}

CleanRun TraceCleanRun(const ScratchDir& d, const std::vector<std::string>& env = kEnv) {
    MakeCollection(d);
    PutYesterday(d);
    CleanRun run{TraceOf(d, env), ReadFile(d.File("Talvorn.dat")), ReadFile(d.File("REPORT.TXT"))};
    PutYesterday(d);
    return run;
}

std::size_t Pick(const std::vector<Call>& calls, std::string_view name, std::string_view holding,
                 std::string_view after) {
    return testsupport::PickCall(calls, name, holding, after);
}

// What the two outputs hold after a run.
enum class After { Yesterday, Today, WithoutCol };

struct FaultCase {
    const char* what;
    const char* call;
    const char* holding;  // a text in the call's line that picks it
    const char* after;    // the call comes after a line holding this ("" from the start)
    const char* inject;   // strace's action
    bool onwards;         // every call of that name from it on
    int exitCode;
    const char* says;     // standard error holds this ("" when a failing write may lose it)
    After outputs;
    bool leftForNextRun;  // the run leaves a new Talvorn.dat beside an old report for the next one to undo
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.what; }

constexpr FaultCase kFaults[] = {
    // The look-up of COL/AREA/: each failure is said, and the other line is counted.
    {"stat of COL interrupted", "newfstatat", "\"COL\"", "", "error=EINTR", false, 100,
     "cannot search line 1 of paths.lst, \"COL/AREA/\" (Interrupted system call)", After::WithoutCol, false},
    {"stat of col/AREA out of memory", "newfstatat", "\"col/AREA\"", "", "error=ENOMEM", false, 100,
     "cannot search line 1 of paths.lst, \"COL/AREA/\" (out of memory)", After::WithoutCol, false},
    {"col/ may not be listed", "openat", "\"col/\"", "", "error=EACCES", false, 100,
     "cannot search line 1 of paths.lst, \"COL/AREA/\" (permission denied)", After::WithoutCol, false},
    {"no descriptor left to list col/", "openat", "\"col/\"", "", "error=EMFILE", false, 100,
     "cannot search line 1 of paths.lst, \"COL/AREA/\" (too many open files)", After::WithoutCol, false},
    {"no descriptor left on the host", "openat", "\"col/\"", "", "error=ENFILE", false, 100,
     "cannot search line 1 of paths.lst, \"COL/AREA/\" (too many open files)", After::WithoutCol, false},
    {"listing col/ fails", "getdents64", "", "\"col/\"", "error=EIO", false, 100,
     "cannot search line 1 of paths.lst, \"COL/AREA/\" (I/O error)", After::WithoutCol, false},
    // The outputs: both yesterday's unless both are in place.
    {"no space for the report's temporary file", "openat", ".REPORT.TXT.talvorn-", "", "error=ENOSPC", false,
     101, "Error 101: cannot create REPORT.TXT", After::Yesterday, false},
    {"a volume of 8.3 names refuses the report's temporary name", "openat", ".REPORT.TXT.talvorn-", "",
     "error=EINVAL", false, 0, "", After::Today, false},
    {"no inode for Talvorn.dat's temporary file", "openat", ".Talvorn.dat.talvorn-", "", "error=EDQUOT", false,
     101, "Error 101: cannot create Talvorn.dat", After::Yesterday, false},
    {"a write interrupted for ever", "write", "Files in:", "", "error=EINTR", true, 101, "", After::Yesterday,
     false},
    {"reading the path list fails", "read", "\"COL/AREA/\\r", "", "error=EIO", false, 30,
     "Error 30: cannot read paths.lst", After::Yesterday, false},
    {"interrupted before the moves", "fdatasync", "", "", "signal=TERM", false, 143, "", After::Yesterday,
     false},
    // The journal: where it cannot be made the outputs still move, and a
    // note says so; never a full disk reported.
    {"no space for the pair's journal", "openat", "talvorn-pair.talvorn-", "", "error=ENOSPC", false, 0,
     "moved into place without the journal", After::Today, false},
    {"the pair's journal cannot be synced", "fdatasync", "", "talvorn-pair.talvorn-", "error=EIO", false, 0,
     "(the journal could not be made: I/O error)", After::Today, false},
    {"the pair's journal cannot be renamed into place", "renameat", "talvorn-pair\"", "", "error=EPERM", false,
     0, "(the journal could not be made: permission denied)", After::Today, false},
    {"the outputs' directory cannot be synced", "fsync", "", "AT_FDCWD, \"REPORT.TXT\")", "error=EIO", false, 0,
     "the directory of Talvorn.dat (I/O error) could not be synced", After::Today, false},
    {"yesterday's Talvorn.dat cannot be kept", "linkat", "", "", "error=EIO", false, 101,
     "Error 101: cannot write Talvorn.dat", After::Yesterday, false},
    {"the first move fails", "renameat", "AT_FDCWD, \"Talvorn.dat\")", "", "error=EIO", false, 101,
     "Error 101: cannot write Talvorn.dat", After::Yesterday, false},
    {"the second move: I/O error", "renameat", "REPORT.TXT", "", "error=EIO", false, 101,
     "Error 101: cannot write REPORT.TXT", After::Yesterday, false},
    {"the second move: no space", "renameat", "REPORT.TXT", "", "error=ENOSPC", false, 101,
     "Error 101: cannot write REPORT.TXT", After::Yesterday, false},
    {"the second move: another file system", "renameat", "REPORT.TXT", "", "error=EXDEV", false, 101,
     "Error 101: cannot write REPORT.TXT", After::Yesterday, false},
    {"the second move: access denied", "renameat", "REPORT.TXT", "", "error=EACCES", false, 101,
     "Error 101: cannot write REPORT.TXT", After::Yesterday, false},
    {"the second move: read-only file system", "renameat", "REPORT.TXT", "", "error=EROFS", false, 101,
     "Error 101: cannot write REPORT.TXT", After::Yesterday, false},
    {"the second move: busy", "renameat", "REPORT.TXT", "", "error=EBUSY", false, 101,
     "Error 101: cannot write REPORT.TXT", After::Yesterday, false},
    {"the second move and putting the first back fail", "renameat", "REPORT.TXT", "", "error=EROFS", true, 101,
     "Error 101: cannot write REPORT.TXT", After::Yesterday, true},
    {"interrupted during the moves", "renameat", "AT_FDCWD, \"Talvorn.dat\")", "", "signal=TERM", false, 0, "", After::Today,
     false},
    // The screen goes to standard output; a walker may write too (the
    // sanitizers probe memory through a pipe), so the call is picked by its
    // descriptor.
    {"interrupted as the final screen is written", "write", "write(1, ", "talvorn-pair", "signal=INT", false,
     0, "", After::Today, false},
};

class SystemCallFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SystemCallFaults, AreSaidAndLeaveThePairOfOneDay) {
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace a program here";
    const FaultCase& c = GetParam();
    // strace counts a call by its number on its thread. The run walks an
    // archive itself when no walker has taken it yet, so the number of its
    // opens and reads before the picked call may differ between the clean
    // run and the failed one; an error lands on another call then. That is
    // the scheduler's doing, not the program's: the trace says which call
    // was failed, and a miss is tried again with a fresh clean run. Only a
    // call that names its file shows, failed, the text that picked it.
    const bool error = std::string_view(c.inject).starts_with("error=") &&
                       (std::string_view(c.call) == "openat" || std::string_view(c.call) == "newfstatat");
    std::unique_ptr<ScratchDir> scratch;
    CleanRun clean;
    std::string inject;
    std::string failed;
    RunResult r;
    for (int attempt = 0; attempt < 5; ++attempt) {
        scratch = std::make_unique<ScratchDir>();
        clean = TraceCleanRun(*scratch);
        const std::size_t k = Pick(clean.Calls, c.call, c.holding, c.after);
        inject = "inject=" + std::string(c.call) + ":" + c.inject +
                 ":when=" + std::to_string(Occurrence(clean.Calls, k)) + (c.onwards ? "+" : "");
        const std::string trace = scratch->Path() + ".faults";
        r = Traced(*scratch, {"-o", error ? trace : "/dev/null", "-e", inject});
        if (!error) break;
        failed = testsupport::InjectedCall(trace);
        unlink(trace.c_str());
        if (failed.find(c.holding) != std::string::npos) break;
    }
    const ScratchDir& d = *scratch;
    if (error) {
        EXPECT_NE(failed.find(c.holding), std::string::npos) << inject << " failed: " << failed;
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << inject << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.leftForNextRun) {
        EXPECT_EQ(ReadFile(d.File("REPORT.TXT")), kOldReport);
        // The next run puts yesterday's Talvorn.dat back before anything
        // else, also when it then refuses its arguments.
        const RunResult next = RunCommand({TalvornBinary(), "paths.lst", "paths.lst"}, d.Path(), kEnv);
        EXPECT_EQ(next.exitCode, 5) << next.err;
    }
    switch (c.outputs) {
        case After::Yesterday:
            EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), kOldSummary);
            EXPECT_EQ(ReadFile(d.File("REPORT.TXT")), kOldReport);
            break;
        case After::Today:
            EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), clean.Summary);
            EXPECT_EQ(ReadFile(d.File("REPORT.TXT")), clean.Report);
            break;
        case After::WithoutCol:
            EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), kSummaryWithoutCol);
            EXPECT_NE(ReadFile(d.File("REPORT.TXT")).find(" .........1 ZipFiles."), std::string::npos);
            break;
    }
    EXPECT_EQ(testsupport::TemporaryOutputsBelow(d.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, SystemCallFaults, testing::ValuesIn(kFaults));

// A kill at each system call from the first output's creation to the exit.
// Right after it the two outputs are of one day, or Talvorn.dat is today's
// beside yesterday's report with the note that says so; the next run's start
// (a run that then refuses its arguments) makes them of one day and leaves
// no note, and the next whole run no temporary file.
TEST(KilledRuns, LeaveThePairOfOneDayAfterTheNextRunsStart) {
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace a program here";
    ScratchDir traced;
    const CleanRun clean = TraceCleanRun(traced, kEnvAlone);
    const std::vector<Call>& calls = clean.Calls;
    const std::string& todaysSummary = clean.Summary;
    const std::string& todaysReport = clean.Report;
    const std::size_t first = Pick(calls, "openat", ".REPORT.TXT.talvorn-", "");
    ASSERT_GT(calls.size(), first + 20) << "the trace ends early";
    int mixed = 0;
    for (std::size_t k = first; k < calls.size(); ++k) {
        const std::string inject = "inject=" + calls[k].Name + ":signal=KILL:when=" + std::to_string(Occurrence(calls, k));
        SCOPED_TRACE(inject + " at " + calls[k].Line);
        ScratchDir d;
        MakeCollection(d);
        PutYesterday(d);
        EXPECT_EQ(Traced(d, {"-o", "/dev/null", "-e", inject}, kEnvAlone).exitCode, 128 + SIGKILL);
        const auto oneDay = [&] {
            const std::string summary = ReadFile(d.File("Talvorn.dat"));
            const std::string report = ReadFile(d.File("REPORT.TXT"));
            return (summary == kOldSummary && report == kOldReport) ||
                   (summary == todaysSummary && report == todaysReport);
        };
        if (!oneDay()) {
            ++mixed;
            EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), todaysSummary);
            EXPECT_EQ(ReadFile(d.File("REPORT.TXT")), kOldReport);
            EXPECT_TRUE(testsupport::PathExists(d.File(".Talvorn.dat.talvorn-pair")));
        }
        EXPECT_EQ(RunCommand({TalvornBinary(), "paths.lst", "paths.lst"}, d.Path(), kEnv).exitCode, 5);
        EXPECT_TRUE(oneDay());
        for (const std::string& left : testsupport::TemporaryOutputsBelow(d.Path()))
            EXPECT_EQ(left.find("talvorn-pair"), std::string::npos) << left;
        EXPECT_EQ(RunCommand({TalvornBinary(), "paths.lst", "REPORT.TXT"}, d.Path(), kEnv).exitCode, 0);
        EXPECT_EQ(testsupport::TemporaryOutputsBelow(d.Path()), std::vector<std::string>{});
    }
    EXPECT_GE(mixed, 1) << "no kill came between the two moves";
}

}  // namespace

// The next whole run after a kill between the two moves says what it put
// right, and then writes both outputs as usual.
TEST(KilledRuns, TheNextRunSaysItPutTalvornDatBack) {
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace a program here";
    ScratchDir d;
    const CleanRun clean = TraceCleanRun(d);
    const std::size_t second = Pick(clean.Calls, "renameat", "REPORT.TXT", "");
    Traced(d, {"-o", "/dev/null", "-e",
               "inject=renameat:signal=KILL:when=" + std::to_string(Occurrence(clean.Calls, second))});
    ASSERT_TRUE(testsupport::PathExists(d.File(".Talvorn.dat.talvorn-pair")));
    const RunResult r = RunCommand({TalvornBinary(), "paths.lst", "REPORT.TXT"}, d.Path(), kEnv);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err,
              "talvorn: a run stopped between moving Talvorn.dat and its report into place: its Talvorn.dat was "
              "taken back, and the one before it put back, before this run began\n");
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), clean.Summary);
    EXPECT_EQ(testsupport::TemporaryOutputsBelow(d.Path()), std::vector<std::string>{});
}

// The journal's removal after both moves: a failure that passes is tried
// again; one that lasts leaves the journal, and the next run removes it
// without a word, both outputs being today's.
TEST(KilledRuns, AJournalLeftAfterBothMovesIsRemovedQuietly) {
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace a program here";
    for (const bool lasting : {false, true}) {
        SCOPED_TRACE(lasting ? "the removal fails for good" : "the removal fails once");
        ScratchDir d;
        const CleanRun clean = TraceCleanRun(d);
        const std::size_t removal = Pick(clean.Calls, "unlinkat", "\".Talvorn.dat.talvorn-pair\"", "");
        const RunResult r =
            Traced(d, {"-o", "/dev/null", "-e",
                       testsupport::InjectAt(clean.Calls, removal, "error=EIO") + (lasting ? "+" : "")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(testsupport::PathExists(d.File(".Talvorn.dat.talvorn-pair")), lasting);
        const RunResult next = RunCommand({TalvornBinary(), "paths.lst", "REPORT.TXT"}, d.Path(), kEnv);
        EXPECT_EQ(next.exitCode, 0);
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), clean.Summary);
        EXPECT_EQ(ReadFile(d.File("REPORT.TXT")), clean.Report);
        EXPECT_EQ(testsupport::TemporaryOutputsBelow(d.Path()), std::vector<std::string>{});
    }
}
