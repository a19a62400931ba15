// The run's outputs are replaced whole: a run that is killed or fails leaves
// yesterday's report and Talvorn.dat exactly as they were (contents and
// permission bits), and a complete run replaces them, through a link too.
// The path list is a FIFO that the test feeds, so that the run can be
// stopped at a moment of the test's choosing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

constexpr const char* kOldSummary = "yesterday's summary\r\n";
constexpr const char* kOldReport = "yesterday's bulletin\r\n";
constexpr const char* kLines = "A/\r\nA/\r\nA/\r\n";
// W/ holds archives enough for walkers beside the run.
constexpr const char* kWalkedLines = "W/\r\nW/\r\nW/\r\n";
constexpr int kAllLines = 3;

struct StopCase {
    const char* moment;
    const char* report;    // as typed; link.txt and hard.txt lead to REPORT.TXT
    int linesFed;          // lines of the path list fed before the stop; -1: it is never opened
    int signal;
    const char* watched;   // the file that holds yesterday's report
    bool walkers = false;  // walkers walk beside the run (the lines name W/)
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) {
    return os << c.moment << ", report " << c.report << ", signal " << c.signal << (c.walkers ? ", walkers" : "");
}

constexpr StopCase kStops[] = {
    {"before the path list opens", "REPORT.TXT", -1, SIGTERM, "REPORT.TXT"},
    {"after two directories", "REPORT.TXT", 2, SIGINT, "REPORT.TXT"},
    {"after the last directory", "REPORT.TXT", kAllLines, SIGTERM, "REPORT.TXT"},
    {"after two directories", "link.txt", 2, SIGINT, "real/REPORT.TXT"},
    {"after two directories", "hard.txt", 2, SIGTERM, "REPORT.TXT"},  // written in place
    {"after two directories", "/dev/null", 2, SIGINT, "REPORT.TXT"},
    {"after two directories", "REPORT.TXT", 2, SIGINT, "REPORT.TXT", true},
    {"after the last directory", "REPORT.TXT", kAllLines, SIGTERM, "REPORT.TXT", true},
};

std::string TemporaryOf(const ScratchDir& d, const char* name, pid_t pid) {
    return testsupport::TemporaryOutput(d.Path(), name, pid);
}

int CountLines(const std::string& text) {
    int n = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
    return n;
}

// Waits until the condition holds, for a minute at most.
template <typename Condition>
bool Eventually(Condition holds) {
    return testsupport::WaitUntil(holds, std::chrono::seconds(60), std::chrono::milliseconds(10));
}

class Outputs : public testing::Test {
protected:
    void SetUp() override {
        MakeDirs(d_.File("A"));
        MakeDirs(d_.File("W"));
        MakeDirs(d_.File("real"));
        WriteFile(d_.File("A/SAMPLE.ZIP"), ReadFile(FixturePath("zip/infozip-3.0/stored.zip")));
        for (int i = 0; i < 6; ++i)
            WriteFile(d_.File("W/S" + std::to_string(i) + ".ZIP"), ReadFile(FixturePath("zip/infozip-3.0/stored.zip")));
        for (const char* report : {"REPORT.TXT", "real/REPORT.TXT"}) {
            WriteFile(d_.File(report), kOldReport);
            ASSERT_EQ(chmod(d_.File(report).c_str(), 0640), 0);
        }
        ASSERT_EQ(symlink("real/REPORT.TXT", d_.File("link.txt").c_str()), 0);
        ASSERT_EQ(link(d_.File("REPORT.TXT").c_str(), d_.File("hard.txt").c_str()), 0);
        WriteFile(d_.File("Talvorn.dat"), kOldSummary);
        ASSERT_EQ(chmod(d_.File("Talvorn.dat").c_str(), 0604), 0);
    }

    // Starts the run on the FIFO paths.lst, its screen and messages to files.
    pid_t Start(const char* report, bool walkers = false) {
        EXPECT_EQ(mkfifo(d_.File("paths.lst").c_str(), 0600), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(d_.Path().c_str()) != 0) _exit(126);
            if (walkers && setenv("TALVORN_WORKERS", "3", 1) != 0) _exit(126);
            const int out = open("screen.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            const std::string bin = TalvornBinary();
            execl(bin.c_str(), bin.c_str(), "paths.lst", report, static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // The exit code, or 128 + the signal that ended it.
    static int Wait(pid_t pid) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Feeds the lines and waits until the run has written them to its
    // temporary Talvorn.dat; the FIFO stays open, so the run waits for more.
    int Feed(pid_t pid, int lines, const char* text = kLines) {
        // The test of the path list opens it too, without waiting: the run
        // waits for a writer only once its outputs are prepared.
        const std::string temporary = TemporaryOf(d_, "Talvorn.dat", pid);
        EXPECT_TRUE(Eventually([&] { return PathExists(temporary); }));
        const int fifo = open(d_.File("paths.lst").c_str(), O_WRONLY);
        const std::string fed = std::string(text).substr(0, static_cast<std::size_t>(lines) * 4);
        EXPECT_EQ(write(fifo, fed.data(), fed.size()), static_cast<ssize_t>(fed.size()));
        EXPECT_TRUE(Eventually([&] { return CountLines(ReadFile(temporary)) == lines; }))
            << "the run wrote " << lines << " summary lines";
        return fifo;
    }

    void ExpectYesterday(const char* watched) {
        EXPECT_EQ(ReadFile(d_.File("Talvorn.dat")), kOldSummary);
        EXPECT_EQ(ReadFile(d_.File(watched)), kOldReport);
        struct stat st {};
        ASSERT_EQ(stat(d_.File("Talvorn.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
    }

    std::vector<std::string> Leftovers() { return testsupport::TemporaryOutputsBelow(d_.Path()); }

    ScratchDir d_;
};

class StoppedRuns : public Outputs, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppedRuns, LeaveYesterdaysOutputsWhole) {
    const StopCase& c = GetParam();
    const pid_t pid = Start(c.report, c.walkers);
    int fifo = -1;
    if (c.linesFed >= 0)
        fifo = Feed(pid, c.linesFed, c.walkers ? kWalkedLines : kLines);
    else  // the outputs are prepared before the run waits for its path list
        EXPECT_TRUE(Eventually([&] { return PathExists(TemporaryOf(d_, "Talvorn.dat", pid)); }));
    ASSERT_EQ(kill(pid, c.signal), 0);
    EXPECT_EQ(Wait(pid), 128 + c.signal);
    if (fifo >= 0) close(fifo);
    ExpectYesterday(c.watched);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedRuns, testing::ValuesIn(kStops));

TEST_F(Outputs, AKilledRunLeavesANamedLeftoverThatTheNextRunRemoves) {
    const pid_t pid = Start("link.txt");
    const int fifo = Feed(pid, 2);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(Wait(pid), 128 + SIGKILL);
    close(fifo);
    ExpectYesterday("real/REPORT.TXT");
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{TemporaryOf(d_, "Talvorn.dat", pid),
                                                      testsupport::TemporaryOutput(d_.File("real"), "REPORT.TXT", pid)}));

    ASSERT_EQ(unlink(d_.File("paths.lst").c_str()), 0);
    WriteFile(d_.File("paths.lst"), kLines);
    const RunResult r = RunCommand({TalvornBinary(), "paths.lst", "link.txt"}, d_.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(d_.File("Talvorn.dat")),
              "1 Files in: A/  ,2099,2099\r\n1 Files in: A/  ,2099,2099\r\n1 Files in: A/  ,2099,2099\r\n");
}

TEST_F(Outputs, ACompleteRunReplacesThemKeepingTheirModeAndTheLink) {
    WriteFile(d_.File("paths.lst"), kLines);
    const RunResult r = RunCommand({TalvornBinary(), "paths.lst", "link.txt"}, d_.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CountLines(ReadFile(d_.File("Talvorn.dat"))), kAllLines);
    EXPECT_NE(ReadFile(d_.File("real/REPORT.TXT")).find(" .........3 ZipFiles."), std::string::npos);
    struct stat st {};
    ASSERT_EQ(lstat(d_.File("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(d_.File("real/REPORT.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(d_.File("Talvorn.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFile(d_.File("REPORT.TXT")), kOldReport) << "only the link's target is the report";
}

// Ctrl-C on a terminal: what the shell prints next comes on the row below
// the frame, not inside it, whatever the terminal was last painted with.
TEST_F(Outputs, AfterCtrlCOnATerminalTheShellGoesOnBelowTheFrame) {
    const char* const tmux = "/usr/bin/tmux";
    if (access(tmux, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    ASSERT_EQ(mkfifo(d_.File("paths.lst").c_str(), 0600), 0);
    const std::string socket = d_.File("tmux.sock");
    const auto Tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {tmux, "-u", "-f", "/dev/null", "-S", socket});
        return RunCommand(args, d_.Path(), {"LC_ALL=C.UTF-8"});
    };
    // The shell catches the interrupt itself, so it lives to say the code.
    ASSERT_EQ(Tmux({"new-session", "-d", "-c", d_.Path(), "-x", "80", "-y", "25",
                    "sh -c 'trap : INT; " + TalvornBinary() + " paths.lst REPORT.TXT; echo rc=$?; exec sleep 120'"})
                  .exitCode,
              0);
    // The run waits for a writer of its path list once its outputs are prepared.
    EXPECT_TRUE(Eventually([&] { return !Leftovers().empty(); }));
    Tmux({"send-keys", "C-c"});
    std::vector<std::string> shown;
    Eventually([&] {
        shown = testsupport::OutputLines(Tmux({"capture-pane", "-p"}).out);
        return shown.size() >= 12 && shown[11] == "rc=130";
    });
    Tmux({"kill-server"});
    ASSERT_GE(shown.size(), 12u);
    EXPECT_EQ(shown[11], "rc=130") << "row 12, below the 11 rows of the frame";
    ExpectYesterday("REPORT.TXT");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A run that fails leaves the report it had begun as it was: Talvorn.dat
// cannot be made in a directory the user may not write to.
TEST_F(Outputs, ARunThatFailsLeavesTheReportWhole) {
    if (!testsupport::CanRunUnprivileged()) GTEST_SKIP() << "file modes do not bind a program run here";
    MakeDirs(d_.File("ro"));
    WriteFile(d_.File("ro/paths.lst"), "../A/\r\n");
    ASSERT_EQ(chmod(d_.File("ro").c_str(), 0555), 0);
    const RunResult r = testsupport::RunUnprivileged({TalvornBinary(), "paths.lst", "../REPORT.TXT"},
                                                     d_.File("ro"));
    ASSERT_EQ(chmod(d_.File("ro").c_str(), 0755), 0);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "talvorn: Error 5: cannot create Talvorn.dat (access denied)\n");
    ExpectYesterday("REPORT.TXT");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace

// The report's directory is moved while the run works: the report is
// replaced in the directory where the run found it, wherever that now is,
// and no temporary file stays behind in it.
TEST_F(Outputs, AReportWhoseDirectoryMovesIsReplacedWhereItWent) {
    const pid_t pid = Start("real/REPORT.TXT");
    const int fifo = Feed(pid, 2);
    ASSERT_EQ(rename(d_.File("real").c_str(), d_.File("moved").c_str()), 0);
    close(fifo);
    EXPECT_EQ(Wait(pid), 0) << ReadFile(d_.File("screen.out"));
    EXPECT_NE(ReadFile(d_.File("moved/REPORT.TXT")).find(" .........2 ZipFiles."), std::string::npos);
    EXPECT_EQ(CountLines(ReadFile(d_.File("Talvorn.dat"))), 2);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The report's directory is removed while the run works: the report cannot
// be moved into place, so Talvorn.dat, which moved first, is put back.
TEST_F(Outputs, AReportWhoseDirectoryGoesLeavesYesterdaysSummary) {
    const pid_t pid = Start("real/REPORT.TXT");
    const int fifo = Feed(pid, 2);
    std::filesystem::remove_all(d_.File("real"));
    close(fifo);
    EXPECT_EQ(Wait(pid), 101);
    EXPECT_EQ(ReadFile(d_.File("Talvorn.dat")), kOldSummary);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}
