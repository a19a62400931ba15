#include "tests/catalogue/kill_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/catalogue/collections.h"

extern char** environ;

namespace cataloguetest {

namespace {

pid_t SpawnQuietly(const std::vector<std::string>& argv, const std::string& errors) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double TimedRun(const std::vector<std::string>& argv) {
    const auto t0 = std::chrono::steady_clock::now();
    const testsupport::RunResult r = testsupport::RunCommand(argv, "/", {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What a program that may only read finds in the catalogue right after the
// kill, before any writer has opened it: the integrity check, then every
// query of the manual page, through the sqlite3 shell's -readonly.
void ExpectReadOnlyReaderAnswers(const std::string& file) {
    const testsupport::RunResult check =
        testsupport::RunCommand({"/usr/bin/env", "sqlite3", "-readonly", file, "PRAGMA integrity_check"}, "/", {}, 60);
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n") << check.err;
    for (const std::string& sql : ManualQueries()) {
        const testsupport::RunResult r = testsupport::RunCommand({"/usr/bin/env", "sqlite3", "-readonly", file, sql}, "/", {}, 60);
        EXPECT_EQ(r.exitCode, 0) << sql << r.err;
        EXPECT_EQ(r.err, "") << sql;
    }
}

}  // namespace

KillReferences MakeKillReferences(const testsupport::ScratchDir& dir, const CatalogueCommand& command) {
    KillReferences refs;
    refs.OldFile = dir.File("old.db");
    refs.NewFile = dir.File("new.db");
    refs.FreshTime = TimedRun(command(refs.OldFile, false));
    // The update starts from a copy of the old file, as in the rounds below, so run numbers and
    // row ids can be compared too.
    testsupport::WriteFile(refs.NewFile, testsupport::ReadFile(refs.OldFile));
    refs.UpdateTime = TimedRun(command(refs.NewFile, true));
    return refs;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "SIGKILL";
    }
}

void ExpectKillsLeaveOldOrNew(const KillReferences& refs, const CatalogueCommand& command, int rounds,
                              const std::vector<int>& signals) {
    const std::string oldContents = CatalogueContents(refs.OldFile);
    const std::string newContents = CatalogueContents(refs.NewFile);
    ASSERT_NE(oldContents, newContents);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int killed = 0, leftOld = 0, leftNew = 0;
    // The kill comes at a random moment of the time a run takes; that time
    // is measured again whenever a run ends before its kill, as the load
    // of the machine may have changed since the references were made. A
    // loaded machine may still have every kill come too late: more rounds
    // are run then, a few, until one comes in the middle of an update.
    double freshTime = refs.FreshTime;
    double updateTime = refs.UpdateTime;
    for (int round = 0; round < rounds || (leftOld == 0 && round < 2 * rounds); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testsupport::ScratchDir dir;
        const std::string file = dir.File("files.db");
        const bool fresh = round % 4 == 3;
        // Each four rounds, three updates and a new catalogue, get one signal.
        const int signal = signals[static_cast<std::size_t>(round / 4) % signals.size()];
        SCOPED_TRACE(SignalName(signal));
        if (!fresh) testsupport::WriteFile(file, testsupport::ReadFile(refs.OldFile));
        double& took = fresh ? freshTime : updateTime;
        const double span = 1.25 * took;
        const std::string errors = dir.File("errors.txt");
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = SpawnQuietly(command(file, !fresh), errors);
        ASSERT_GT(pid, 0);
        const double delay = std::uniform_real_distribution<double>(0, span)(random);
        const auto killAt = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(delay));
        int status = 0;
        pid_t ended = 0;
        while (ended == 0 && std::chrono::steady_clock::now() < killAt) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (ended == pid) {
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } else {
            ASSERT_EQ(ended, 0);
            kill(pid, signal);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        if (signal == SIGKILL) {
            if (WIFSIGNALED(status)) ++killed;
        } else if (WIFSIGNALED(status)) {
            // Come before the program set its handlers: the signal's own end.
            EXPECT_EQ(WTERMSIG(status), signal);
            ++killed;
        } else {
            // Caught: the program ends itself, with a note and 128 plus the
            // signal's number, unless its run was done before.
            ASSERT_TRUE(WIFEXITED(status));
            const std::string said = testsupport::ReadFile(errors);
            if (WEXITSTATUS(status) != 0) {
                ++killed;
                EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << said;
                EXPECT_NE(said.find(std::string("stopped by ") + SignalName(signal) +
                                    "; the catalogue is as it was before this run\n"),
                          std::string::npos)
                    << said;
            }
        }
        unlink(errors.c_str());

        const bool exists = testsupport::PathExists(file);
        ASSERT_TRUE(exists || fresh);
        if (exists) {
            ExpectReadOnlyReaderAnswers(file);
            ASSERT_EQ(QueryText(file, "PRAGMA integrity_check"), "ok\n");
        }
        const std::string contents = CatalogueContents(file);
        if (fresh) {
            ASSERT_TRUE(!exists || contents == oldContents);
            // The next run finishes, and takes away what the killed one left.
            TimedRun(command(file, false));
            EXPECT_EQ(testsupport::FilesBelow(dir.Path()), (std::vector<std::string>{file, file + "-shm", file + "-wal"}));
            continue;
        }
        ASSERT_TRUE(contents == oldContents || contents == newContents);
        if (signal != SIGKILL && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            EXPECT_EQ(contents, oldContents);
        }
        ++(contents == oldContents ? leftOld : leftNew);
    }
    EXPECT_GT(killed, 0);
    // At least one kill came in the middle of an update, and was undone.
    EXPECT_GT(leftOld, 0) << leftNew << " of the updates were complete";
}

}  // namespace cataloguetest
