// The process: its arguments, environment, own path and exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

// Records the argument vector (argv[0] is the program itself).
void StartProcess(int argc, char** argv);
// The command-line arguments after the program name, as the host gave them.
const std::vector<std::string>& ProgramArguments();
// The running program's full path.
std::string ProgramPath();

// The cores this process may run on (its affinity mask), at least 1.
int UsableCores();

// True when standard error is a terminal.
bool StandardErrorIsTerminal();

// From now on SIGINT and SIGTERM end the process at once with 130 or 143:
// the temporary files of unfinished outputs removed, so the previous ones
// stay whole, and on a terminal the cursor below the screen. SIGPIPE is
// ignored: a closed standard output fails its writes and ends nothing.
void WatchInterrupts();
// Holds SIGINT and SIGTERM back until released: outputs that move into
// place one after the other then all move, or none does.
void SetInterruptsHeld(bool held);
// The run has succeeded (its outputs are in place): from now on SIGINT and
// SIGTERM change nothing, and the process ends with the run's own code.
void LetInterruptsPass();

// Makes a refused allocation end the program with a message on standard
// error ("talvorn: Error 8: out of memory") and exit code 8, the temporary
// files of unfinished outputs removed, instead of an abort: called by the
// program's first static constructor, so that none after it and nothing in
// the run can abort without a word.
void ExitOnRefusedAllocation();

// Finishes the console, removes the temporary files of outputs not
// installed, and ends the process with the given exit code.
[[noreturn]] void EndProcess(int exitCode);
