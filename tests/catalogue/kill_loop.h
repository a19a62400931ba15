// Kills at random moments of a program that keeps a catalogue: whatever the
// moment, the catalogue is the one before the run or the one after it.
#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace cataloguetest {

// ---- Kills at random moments ----

// The command of a program's run that makes the catalogue FILE anew
// (update false) or brings a catalogue of that first run up to date.
using CatalogueCommand = std::function<std::vector<std::string>(const std::string& file, bool update)>;

// The catalogues of a first run (OldFile) and of an update of it (NewFile),
// made in dir, and how long each run took.
struct KillReferences {
    std::string OldFile, NewFile;
    double FreshTime = 0, UpdateTime = 0;
};
KillReferences MakeKillReferences(const testsupport::ScratchDir& dir, const CatalogueCommand& command);

// Kills rounds runs at random moments, an update of the old catalogue in
// three rounds of four and a new catalogue in the fourth. Each leaves a
// catalogue that passes SQLite's integrity check and holds what the old or
// the new one holds; a new one killed leaves none, or a whole one, and the
// next run takes away what the killed run left. Right after each kill, a
// reader that may not write (sqlite3 -readonly) finds the catalogue whole
// and answers every query of the manual page. Some kill must come in the
// middle of an update.
// signals: what ends the runs, one for each four rounds in turn; a caught
// one (SIGTERM, SIGINT, SIGHUP) must end the program with a note, exit code
// 128 plus its number and the catalogue as it was.
void ExpectKillsLeaveOldOrNew(const KillReferences& refs, const CatalogueCommand& command, int rounds,
                              const std::vector<int>& signals = {SIGKILL});

}  // namespace cataloguetest
