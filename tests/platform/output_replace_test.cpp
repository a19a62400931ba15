// Outputs replaced whole: a temporary file beside the old one, moved over it
// when complete, with the old permission bits; a link followed to its target.
// What cannot be replaced that way is written in place, and only when asked.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/host_path.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string Temporary(const ScratchDir& d, const char* name) {
    return testsupport::TemporaryOutput(d.Path(), name, getpid());
}

// Begins, writes one line, closes and installs, checking the old file is
// untouched until the install.
void Replace(const std::string& name, const std::string& watched) {
    const std::string before = ReadFile(watched);
    TextFile f;
    ASSERT_EQ(BeginOutput(f, name), 0);
    ASSERT_EQ(OpenOutputInPlace(f), 0);
    ASSERT_EQ(WriteTextLine(f, "new"), 0);
    ASSERT_EQ(CloseTextFile(f), 0);
    EXPECT_EQ(ReadFile(watched), before) << "the old file is whole until the new one is complete";
    ASSERT_EQ(InstallOutput(f), 0);
}

TEST(OutputReplace, ANewFileAndAnOldOneKeepingItsModeAndItsLinks) {
    ScratchDir d;
    ForgetHostListings();
    Replace(d.File("NEW.TXT"), d.File("NEW.TXT"));
    EXPECT_EQ(ReadFile(d.File("NEW.TXT")), "new\r\n");

    WriteFile(d.File("old.txt"), "old\r\n");
    ASSERT_EQ(chmod(d.File("old.txt").c_str(), 0640), 0);
    Replace(d.File("OLD.TXT"), d.File("old.txt"));  // the existing file of another case
    EXPECT_EQ(ReadFile(d.File("old.txt")), "new\r\n");
    EXPECT_EQ(ModeOf(d.File("old.txt")), 0640u);

    ASSERT_EQ(mkdir(d.File("real").c_str(), 0755), 0);
    WriteFile(d.File("real/target.txt"), "old\r\n");
    ASSERT_EQ(symlink("real/target.txt", d.File("link.txt").c_str()), 0);
    Replace(d.File("link.txt"), d.File("real/target.txt"));
    struct stat st {};
    ASSERT_EQ(lstat(d.File("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(ReadFile(d.File("real/target.txt")), "new\r\n");
    EXPECT_EQ(testsupport::TemporaryOutputsBelow(d.Path()), std::vector<std::string>{});
}

TEST(OutputReplace, AFileWithOtherLinksIsWrittenInPlaceAndEmptiedOnlyByItsFirstWrite) {
    ScratchDir d;
    WriteFile(d.File("a.txt"), "old\r\n");
    ASSERT_EQ(link(d.File("a.txt").c_str(), d.File("b.txt").c_str()), 0);
    TextFile f;
    ASSERT_EQ(BeginOutput(f, d.File("a.txt")), 0);
    EXPECT_EQ(ReadFile(d.File("a.txt")), "old\r\n");
    EXPECT_FALSE(PathExists(Temporary(d, "a.txt")));
    ASSERT_EQ(OpenOutputInPlace(f), 0);
    EXPECT_EQ(ReadFile(d.File("a.txt")), "old\r\n") << "emptied by the first write, not the open";
    ASSERT_EQ(WriteTextLine(f, "new"), 0);
    ASSERT_EQ(CloseTextFile(f), 0);
    ASSERT_EQ(InstallOutput(f), 0);
    EXPECT_EQ(ReadFile(d.File("b.txt")), "new\r\n") << "both names still name one file";
}

TEST(OutputReplace, ATemporaryFileIsRemovedWhenTheRunGivesUp) {
    ScratchDir d;
    WriteFile(d.File("r.txt"), "old\r\n");
    TextFile f;
    ASSERT_EQ(BeginOutput(f, d.File("r.txt")), 0);
    EXPECT_TRUE(PathExists(Temporary(d, "r.txt")));
    ASSERT_EQ(WriteTextLine(f, "half"), 0);
    RemoveTemporaryOutputs();
    CloseTextFile(f);
    EXPECT_FALSE(PathExists(Temporary(d, "r.txt")));
    EXPECT_EQ(ReadFile(d.File("r.txt")), "old\r\n");
}

TEST(OutputReplace, LeftoversOfAKilledRunGoNotThoseOfARunningOne) {
    ScratchDir d;
    // A process id that no process has: one past the largest the host gives.
    const std::string dead = d.File(".r.txt.talvorn-4194305");
    const std::string running = d.File(".r.txt.talvorn-1");  // init
    const std::string other = d.File(".s.txt.talvorn-4194305");
    for (const std::string& p : {dead, running, other}) WriteFile(p, "half");
    TextFile f;
    ASSERT_EQ(BeginOutput(f, d.File("r.txt")), 0);
    RemoveTemporaryOutputs();
    CloseTextFile(f);
    EXPECT_FALSE(PathExists(dead));
    EXPECT_TRUE(PathExists(running));
    EXPECT_TRUE(PathExists(other)) << "another output's leftover is its own run's to remove";
}

// A signal is taken as a system call returns, so one that comes while the
// temporary file is being created is handled right after it exists.
TEST(OutputReplace, ASignalWhileATemporaryFileIsMadeLeavesNone) {
    ScratchDir d;
    for (int run = 0; run < 40; ++run) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            WatchInterrupts();
            (void)!write(ready[1], "r", 1);
            for (;;) {
                TextFile f;
                BeginOutput(f, d.File("r.txt"));
                close(f.Fd);
                RemoveTemporaryOutputs();
            }
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        close(ready[1]);
        usleep(static_cast<useconds_t>(50 + run * 23));
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
        ASSERT_EQ(testsupport::TemporaryOutputsBelow(d.Path()), std::vector<std::string>{}) << "run " << run;
    }
}

}  // namespace
