#include "tests/support/traced_run.h"

#include <unistd.h>

#include <fstream>
#include <map>

namespace testsupport {

namespace {
constexpr const char* kStrace = "/usr/bin/strace";
}

bool StraceWorks() {
    if (access(kStrace, X_OK) != 0) return false;
    return RunCommand({kStrace, "-o", "/dev/null", "/bin/true"}, "/", {}, 30).exitCode == 0;
}

RunResult TracedRun(const std::string& cwd, const std::vector<std::string>& strace,
                    const std::vector<std::string>& env) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "60", kStrace, "-f", "-qq"};
    argv.insert(argv.end(), strace.begin(), strace.end());
    argv.insert(argv.end(), {TalvornBinary(), "paths.lst", "REPORT.TXT"});
    return RunCommand(argv, cwd, env);
}

std::vector<TracedCall> TraceOfRun(const std::string& cwd, const std::vector<std::string>& env,
                                   RunResult& result) {
    // Beside the directory, so that the run lists no file of its own.
    const std::string file = cwd + ".trace";
    result = TracedRun(cwd, {"-o", file}, env);
    std::vector<TracedCall> calls;
    std::ifstream in(file);
    // A call another thread's line cut in two is made whole again, where it
    // ended: "PID name(arguments <unfinished ...>", later "PID <... name
    // resumed>) = result".
    std::map<std::string, std::string> unfinished;
    constexpr std::string_view kUnfinished = " <unfinished ...>";
    for (std::string line; std::getline(in, line);) {
        const std::string thread = line.substr(0, line.find(' '));
        if (line.ends_with(kUnfinished)) {
            unfinished[thread] = line.substr(0, line.size() - kUnfinished.size());
            continue;
        }
        if (const std::size_t resumed = line.find(" resumed>"); resumed != std::string::npos &&
                                                                line.find("<... ") != std::string::npos) {
            const auto begun = unfinished.find(thread);
            if (begun != unfinished.end()) {
                line = begun->second + line.substr(resumed + 9);
                unfinished.erase(begun);
            }
        }
        // "PID name(arguments) = result"; signals and exits are no calls.
        const std::size_t start = line.find_first_not_of("0123456789 ");
        const std::size_t open = line.find('(', start);
        if (start == std::string::npos || open == std::string::npos || line[start] == '+' || line[start] == '-')
            continue;
        calls.push_back({line.substr(0, line.find(' ')), line.substr(start, open - start), line});
    }
    unlink(file.c_str());
    return calls;
}

int Occurrence(const std::vector<TracedCall>& calls, std::size_t k) {
    int n = 0;
    for (std::size_t i = 0; i <= k; ++i) n += calls[i].Name == calls[k].Name && calls[i].Thread == calls[k].Thread;
    return n;
}

std::size_t PickCall(const std::vector<TracedCall>& calls, std::string_view name, std::string_view holding,
                     std::string_view after) {
    std::size_t k = 0;
    if (!after.empty())
        while (k < calls.size() && calls[k].Line.find(after) == std::string::npos) ++k;
    for (; k < calls.size(); ++k)
        if (calls[k].Name == name && calls[k].Line.find(holding) != std::string::npos) return k;
    ADD_FAILURE() << "no call " << name << " holding " << holding;
    return 0;
}

std::string InjectAt(const std::vector<TracedCall>& calls, std::size_t k, std::string_view action) {
    return "inject=" + calls[k].Name + ":" + std::string(action) + ":when=" + std::to_string(Occurrence(calls, k));
}

std::string InjectedCall(const std::string& traceFile) {
    std::vector<std::string> lines;
    std::ifstream in(traceFile);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find("(INJECTED)") == std::string::npos) continue;
        // "PID <... name resumed>...": the call began on an earlier line of
        // the same thread, "PID name(... <unfinished ...>".
        const std::size_t resumed = line.find("<... ");
        if (resumed == std::string::npos) return line;
        const std::string thread = line.substr(0, line.find(' '));
        const std::string name = line.substr(resumed + 5, line.find(' ', resumed + 5) - resumed - 5);
        for (std::size_t j = i; j-- > 0;)
            if (lines[j].rfind(thread + " ", 0) == 0 && lines[j].find(name + "(") != std::string::npos &&
                lines[j].find("<unfinished ...>") != std::string::npos)
                return lines[j] + " " + line;
        return line;
    }
    return "";
}

}  // namespace testsupport
