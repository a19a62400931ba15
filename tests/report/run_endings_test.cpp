// How a run ends beside others and beside a reader that has gone: two runs
// at once over one pair leave the pair of one of them and never report a
// full disk; a run that finds another writing the pair waits, then refuses
// with 32; a killed run's journal is read in either form it was written in;
// a standard output whose reader has gone changes neither the exit code nor
// the notes; a refused allocation is always said.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace testsupport;

constexpr const char* kOldSummary = "yesterday's summary\r\n";
constexpr const char* kOldReport = "yesterday's bulletin\r\n";

struct Pair {
    std::string Summary;
    std::string Report;
    friend bool operator==(const Pair&, const Pair&) = default;
};

Pair PairIn(const ScratchDir& d) { return {ReadFile(d.File("Talvorn.dat")), ReadFile(d.File("REPORT.TXT"))}; }

// Two path lists whose runs write different pairs.
void MakeTwoCollections(const ScratchDir& d) {
    const std::string zip = ReadFile(FixturePath("detect/sample.zip"));
    MakeDirs(d.File("one"));
    MakeDirs(d.File("two"));
    WriteFile(d.File("one/a.zip"), zip);
    WriteFile(d.File("two/a.zip"), zip);
    WriteFile(d.File("two/b.zip"), zip);
    WriteFile(d.File("one.lst"), "ONE/\r\n");
    WriteFile(d.File("two.lst"), "TWO/\r\n");
}

TEST(TwoRunsAtOnce, LeaveThePairOfOneOfThemAndNeverAFullDisk) {
    ScratchDir d;
    MakeTwoCollections(d);
    ASSERT_EQ(RunCommand({TalvornBinary(), "one.lst", "REPORT.TXT"}, d.Path()).exitCode, 0);
    const Pair one = PairIn(d);
    ASSERT_EQ(RunCommand({TalvornBinary(), "two.lst", "REPORT.TXT"}, d.Path()).exitCode, 0);
    const Pair two = PairIn(d);
    ASSERT_NE(one, two);
    // Both started together; the shell prints both exit codes.
    const std::string both =
        "\"$0\" one.lst REPORT.TXT >/dev/null 2>one.err & \"$0\" two.lst REPORT.TXT >/dev/null 2>two.err; "
        "b=$?; wait $!; echo $? $b";
    int waited = 0;
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const RunResult r = RunCommand({"/bin/sh", "-c", both, TalvornBinary()}, d.Path(), {}, 60);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        int first = -1, second = -1;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &first, &second), 2) << r.out;
        for (const int code : {first, second}) EXPECT_TRUE(code == 0 || code == 32) << code;
        EXPECT_TRUE(first == 0 || second == 0);
        waited += first == 32 || second == 32;
        for (const char* err : {"one.err", "two.err"}) {
            const std::string said = ReadFile(d.File(err));
            EXPECT_TRUE(said.empty() || said == "talvorn: Error 32: cannot write Talvorn.dat (another run is "
                                                "writing it)\n")
                << said;
        }
        const Pair now = PairIn(d);
        EXPECT_TRUE(now == one || now == two);
        if (HasFailure()) break;
    }
    // Runs this short wait for each other to the end: none is refused.
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(TemporaryOutputsBelow(d.Path()), std::vector<std::string>{});
}

// Another run holds the pair's directory: this one waits five seconds, then
// ends with 32 before it makes any file.
TEST(TwoRunsAtOnce, ASecondRunWaitsForTheFirstThenRefuses) {
    ScratchDir d;
    MakeTwoCollections(d);
    MakeDirs(d.File("out"));
    WriteFile(d.File("Talvorn.dat"), kOldSummary);
    WriteFile(d.File("out/REPORT.TXT"), kOldReport);
    for (const char* held : {"", "out"}) {
        SCOPED_TRACE(std::string("held: ") + (*held != 0 ? held : "the current directory"));
        const int lock = open(d.File(held).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = RunCommand({TalvornBinary(), "one.lst", "out/REPORT.TXT"}, d.Path(), {}, 60);
        const auto waited = std::chrono::steady_clock::now() - start;
        close(lock);
        EXPECT_EQ(r.exitCode, 32);
        const std::string busy = *held != 0 ? "out/REPORT.TXT" : "Talvorn.dat";
        EXPECT_EQ(r.err, "talvorn: Error 32: cannot write " + busy + " (another run is writing it)\n");
        EXPECT_GE(waited, std::chrono::milliseconds(4900));
        EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), kOldSummary);
        EXPECT_EQ(ReadFile(d.File("out/REPORT.TXT")), kOldReport);
        EXPECT_EQ(TemporaryOutputsBelow(d.Path()), std::vector<std::string>{});
    }
}

// A journal left by a killed run is read whether it is a regular file or
// the symbolic link that earlier builds wrote, and also when its process
// id is a live process's now: the lock says that no run is moving the pair.
TEST(KilledRunsJournal, IsReadInEitherFormAndWhateverRunsUnderItsProcessId) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a symbolic link" : "a regular file");
        ScratchDir d;
        MakeTwoCollections(d);
        WriteFile(d.File("Talvorn.dat"), "today's summary\r\n");
        WriteFile(d.File("REPORT.TXT"), kOldReport);
        const std::string pid = std::to_string(getpid());
        WriteFile(d.File(".Talvorn.dat.talvorn-old-" + pid), kOldSummary);
        struct stat st {};
        ASSERT_EQ(stat(d.File("Talvorn.dat").c_str(), &st), 0);
        // Talvorn.dat moved, the report (inode 1 is no file's) did not.
        const std::string text = "+" + pid + ":" + std::to_string(st.st_ino) + ":1:REPORT.TXT";
        if (link) {
            ASSERT_EQ(symlink(text.c_str(), d.File(".Talvorn.dat.talvorn-pair").c_str()), 0);
        } else {
            WriteFile(d.File(".Talvorn.dat.talvorn-pair"), text);
        }
        const RunResult r = RunCommand({TalvornBinary(), "one.lst", "one.lst"}, d.Path());
        EXPECT_EQ(r.exitCode, 5) << r.err;
        EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), kOldSummary);
        EXPECT_EQ(ReadFile(d.File("REPORT.TXT")), kOldReport);
        EXPECT_EQ(TemporaryOutputsBelow(d.Path()), std::vector<std::string>{});
    }
}

// A report written to a device is no file of a pair: runs that write
// theirs to /dev/null do not wait for each other.
TEST(TwoRunsAtOnce, AReportToADeviceHoldsNothing) {
    ScratchDir d;
    MakeTwoCollections(d);
    const int lock = open("/dev", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunCommand({TalvornBinary(), "one.lst", "/dev/null"}, d.Path(), {}, 60);
    const auto took = std::chrono::steady_clock::now() - start;
    close(lock);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(took, std::chrono::seconds(4));
}

// The program run with its standard output a pipe that no process reads
// (`talvorn LIST R.TXT | true` once true has ended), its standard error
// kept in a file.
RunResult RunIntoAClosedPipe(const std::vector<std::string>& argv, const ScratchDir& d) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    close(ends[0]);
    const std::string errPath = d.File("pipe.err");
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(d.Path().c_str()) != 0 || err < 0) _exit(126);
        dup2(ends[1], 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(ends[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = ReadFile(errPath);
    return r;
}

struct PipeCase {
    const char* what;
    std::vector<std::string> args;
    bool locked;  // a listed directory may not be searched
    int exitCode;
};

std::ostream& operator<<(std::ostream& os, const PipeCase& c) { return os << c.what; }

const PipeCase kPipeCases[] = {
    {"a run with notes", {"paths.lst", "R.TXT"}, false, 0},
    {"a directory that may not be searched", {"paths.lst", "R.TXT"}, true, 100},
    {"a missing path list", {"missing.lst", "R.TXT"}, false, 2},
    {"the usage text", {"paths.lst"}, false, 1},
};

class ClosedStandardOutput : public testing::TestWithParam<PipeCase> {};

TEST_P(ClosedStandardOutput, GivesTheExitCodeAndNotesOfARunWithIt) {
    const PipeCase& c = GetParam();
    if (c.locked && !CanRunUnprivileged()) GTEST_SKIP() << "file modes bind nobody here";
    ScratchDir d;
    MakeDirs(d.File("area"));
    MakeDirs(d.File("locked"));
    WriteFile(d.File("area/a.zip"), ReadFile(FixturePath("detect/sample.zip")));
    WriteFile(d.File("area/bad.zip"), "PK\x03\x04 cut short");
    WriteFile(d.File("paths.lst"), std::string("AREA/\r\nNOWHERE/\r\n") + (c.locked ? "LOCKED/\r\n" : ""));
    if (c.locked) {
        ASSERT_EQ(chmod(d.File("locked").c_str(), 0), 0);
    }
    std::vector<std::string> argv = {TalvornBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv = UnprivilegedCommand(argv);
    // `talvorn LIST R.TXT 2>notes`, its screen read to the end.
    const RunResult read = RunCommand(argv, d.Path());
    const RunResult gone = RunIntoAClosedPipe(argv, d);
    chmod(d.File("locked").c_str(), 0755);
    EXPECT_EQ(read.exitCode, c.exitCode) << read.err;
    EXPECT_EQ(gone.exitCode, read.exitCode);
    EXPECT_EQ(gone.err, read.err);
    if (c.exitCode == 0) {
        EXPECT_NE(read.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedStandardOutput, testing::ValuesIn(kPipeCases));

// Address space cut to 1 MiB to 8 MiB: wherever an allocation is
// refused, before main or in the run, the program ends with a message and
// its own code, never an abort without a word. Below some limit the kernel
// cannot map the program at all: execve fails (the shell says so, 127) or
// the kernel kills it inside execve, silently, before any of its code runs,
// and near that limit it varies with where the mappings land. So the limits
// are held to this from 64 KiB above the first one at which the program
// itself answered.
TEST(TightAddressSpace, EveryRefusalIsSaid) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than any of these";
    ScratchDir d;
    MakeTwoCollections(d);
    int refused = 0;
    int firstAnswer = 0;
    for (int kib = 1024; kib <= 8192; kib += 16) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        const RunResult r = RunCommand(
            {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" two.lst REPORT.TXT",
             TalvornBinary()},
            d.Path());
        if (firstAnswer == 0 && r.exitCode < 126) firstAnswer = kib;
        if (firstAnswer == 0 || kib < firstAnswer + 64) continue;
        EXPECT_LT(r.exitCode, 128) << r.err;
        if (r.exitCode != 0) {
            EXPECT_NE(r.err, "");
        }
        refused += r.exitCode == 8;
        if (r.exitCode == 8) {
            EXPECT_EQ(r.err, "talvorn: Error 8: out of memory\n");
        }
    }
    EXPECT_GT(refused, 0) << "no limit here made an allocation fail";
}

}  // namespace
