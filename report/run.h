// The report run: the command line, the walk over the path list and the
// archives, the tallies, the directory summary file and the bulletin report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "report/run_figures.h"

// The whole run's tallies, zeroed when the report is created.
extern RunTallies Tallies;

// Adds what the run counts in one archive to the run's tallies and its
// directory's sums.
void TallyArchive(const ArchiveCount& count, DirectorySummary& directory);

// The run from the drawn frame to the written report, with the console and
// the reader already up. Returns the exit code; a fatal file error ends the
// process with its DOS error number instead.
int RunTalvorn(const std::vector<std::string>& args);

// The notes about what the last run could not read or did not count (a
// byte-order mark skipped, lines that name no directory, directories that
// would not be searched, archives that would not open or read, members not
// counted for their method, a path list of bare line feeds), each without
// its program name and line end. The figures, the files and the exit code do
// not depend on them.
std::vector<std::string> RunNoteLines();

// Test seams: a hook called before each archive's turn, when the walkers
// beside the run may have walked it already; and how many archives the last
// run read again at their turn because the file there was no longer the one
// walked beside it.
void SetTurnHookForTests(void (*hook)(std::string_view hostPath));
std::int64_t ArchivesReadAgainForTests();

// The whole program: platform and reader start-up, the run, the finish.
int RunProgram(int argc, char** argv);
