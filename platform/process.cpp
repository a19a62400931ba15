#include "platform/process.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>

#include "platform/console.h"
#include "platform/text_file.h"

namespace {

std::vector<std::string> gArguments;
std::string gArgv0;

volatile std::sig_atomic_t gRunSucceeded = 0;

// Only calls that are safe in a signal handler: unlink and write.
void OnInterrupt(int signal) {
    if (gRunSucceeded != 0) return;
    RemoveTemporaryOutputs();
    LeaveTerminalBelowScreen();
    _exit(128 + signal);
}

// No allocation: the heap has just refused one.
void OnRefusedAllocation() {
    static constexpr char kMessage[] = "talvorn: Error 8: out of memory\n";
    RemoveTemporaryOutputs();
    LeaveTerminalBelowScreen();
    (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(8);
}

}  // namespace

void ExitOnRefusedAllocation() { std::set_new_handler(OnRefusedAllocation); }

void StartProcess(int argc, char** argv) {
    gArguments.clear();
    gArgv0 = argc > 0 ? argv[0] : "";
    for (int i = 1; i < argc; ++i) gArguments.emplace_back(argv[i]);
}

const std::vector<std::string>& ProgramArguments() { return gArguments; }

int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string ProgramPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    return gArgv0;
}

void WatchInterrupts() {
    gRunSucceeded = 0;
    // A reader of the screen that has gone (a pipe into a program that
    // ended, a logger that died) ends no run: the writes to it fail with
    // EPIPE and are given up, and the run ends with its own code.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    // Once the run has succeeded the handler returns: what it interrupted
    // goes on as if nothing had come.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // One handler at a time: a second signal waits for the first one's exit.
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    // A signal ignored when the run began (a job started in the background
    // by a shell without job control) stays ignored.
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal, &sa, nullptr);
    }
}

// The interrupt signals, held while a run's outputs move into place.
void SetInterruptsHeld(bool held) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(held ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void LetInterruptsPass() { gRunSucceeded = 1; }

void EndProcess(int exitCode) {
    RemoveTemporaryOutputs();
    FinishConsole();
    std::exit(exitCode);
}
