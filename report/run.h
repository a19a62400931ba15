// The report run: the command line, the walk over the path list and the
// archives, the tallies, the directory summary file and the bulletin report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"

// The run's tallies. Sizes are added as the unsigned 32-bit values that
// archive headers store, into 64 bits, so large collections give true totals.
struct RunTallies {
    std::int64_t ArchivesOpened = 0;
    std::int64_t EntriesCounted = 0;
    std::int64_t TotalOriginal = 0;
    std::int64_t TotalPacked = 0;
    std::int64_t DirFileCount = 0;
    std::int64_t DirOriginal = 0;
    std::int64_t DirPacked = 0;
};

extern RunTallies Tallies;

// The fixed name of the directory summary file, in the current directory.
constexpr std::string_view kSummaryFileName = "Talvorn.dat";

// True when the named file can be opened for reading.
bool FileExists(std::string_view name);
// Counts an entry when it is a ZIP central-directory record of methods 0 to 8
// (the 16-bit method, whatever the 8-bit kind).
void TallyEntry(const ArchiveEntry& entry);

// The run from the drawn frame to the written report, with the console and
// the reader already up. Returns the exit code; a fatal file error ends the
// process with its DOS error number instead.
int RunTalvorn(const std::vector<std::string>& args);

// The notes about what the last run could not read (a missing path list,
// directories that would not be searched, archives that would not open or
// read, a path list of bare line feeds), each without its program name and
// line end. The figures, the files and the exit code do not depend on them.
std::vector<std::string> RunNoteLines();

// The whole program: platform and reader start-up, the run, the finish.
int RunProgram(int argc, char** argv);
