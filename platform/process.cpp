#include "platform/process.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/console.h"

extern char** environ;

namespace {

std::vector<std::string> gArguments;
std::string gArgv0;
const std::vector<std::string>* gTestEnvironment = nullptr;

}  // namespace

void StartProcess(int argc, char** argv) {
    gArguments.clear();
    gArgv0 = argc > 0 ? argv[0] : "";
    for (int i = 1; i < argc; ++i) gArguments.emplace_back(argv[i]);
}

const std::vector<std::string>& ProgramArguments() { return gArguments; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::vector<std::string_view> EnvironmentStrings() {
    std::vector<std::string_view> out;
    if (gTestEnvironment != nullptr) {
        for (const std::string& s : *gTestEnvironment) out.emplace_back(s);
        return out;
    }
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

void SetEnvironmentForTests(const std::vector<std::string>* strings) { gTestEnvironment = strings; }

std::string ProgramPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    return gArgv0;
}

void EndProcess(int exitCode) {
    FinishConsole();
    std::exit(exitCode);
}
