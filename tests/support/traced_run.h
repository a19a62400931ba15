// The host failing a run at its system calls, made to by strace (-e
// inject=CALL:error=E or :signal=S, at the Nth call of that name): the run
// of `talvorn paths.lst REPORT.TXT` traced clean first, and a call picked
// from that trace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

// One system call of a traced run: the thread that made it, its name and
// strace's line for it.
struct TracedCall {
    std::string Thread;
    std::string Name;
    std::string Line;
};

// True when strace can trace a program here.
bool StraceWorks();
// `talvorn paths.lst REPORT.TXT` in cwd under strace -f -qq with the given
// options, killed after 60 s (a tracer takes no alarm).
RunResult TracedRun(const std::string& cwd, const std::vector<std::string>& strace,
                    const std::vector<std::string>& env);
// The system calls of such a run, and its result.
std::vector<TracedCall> TraceOfRun(const std::string& cwd, const std::vector<std::string>& env,
                                   RunResult& result);
// strace's "when" for calls[k]: how many calls of its name its thread has
// made up to it (strace counts them per thread).
int Occurrence(const std::vector<TracedCall>& calls, std::size_t k);
// The first call of that name whose line holds the text, after the first
// line that holds `after` (from the start when that is empty); a test
// failure and 0 when there is none.
std::size_t PickCall(const std::vector<TracedCall>& calls, std::string_view name, std::string_view holding,
                     std::string_view after);
// strace's option that sends the signal (or fails with the error) at calls[k].
std::string InjectAt(const std::vector<TracedCall>& calls, std::size_t k, std::string_view action);
// From a trace written with -o: strace's line for the first call an error
// was injected into, with its start when another thread's line split it;
// empty when no call was failed.
std::string InjectedCall(const std::string& traceFile);

}  // namespace testsupport
