// talvorn-list --from: every file that the report run reads for a path
// list, in the run's order and read as the run reads it, each with its
// records and what the run counts in it, then each path-list line's figures
// (its line in Talvorn.dat) and the bulletin's; or, with a catalogue, those
// records kept in SQLite and brought up to date run by run.
#pragma once

#include <string>
#include <vector>

struct CollectionListing {
    std::string PathList;  // as named
    // Every regular file of the listed directories, not only the *.zip
    // files that the run reads; the figures stay the run's.
    bool EveryFile = false;
    // Also find an archive inside another file, as the lister's --scan; the
    // run's figures do not count it.
    bool Scan = false;
    // The catalogue to keep; empty for none. With one, standard output gets
    // the figures of the lines and the run, and the records go to the file.
    std::string Catalogue;
    // --reread: the catalogue's archives are read again whatever their
    // stat says, each one named (as host paths) or all when none is.
    bool Reread = false;
    std::vector<std::string> RereadNames;
    // Test every archive's members (talvorn-list --test); with a catalogue,
    // an archive unchanged since its last test is not tested again unless
    // Retest is set. Strict: a member not tested sets the exit code.
    bool Test = false;
    bool Retest = false;
    bool Strict = false;
};

// Lists the collection; returns the exit code: 0, 2 when a file could not be
// opened or read, a listed directory could not be searched or the path list
// could not be read or --reread named an archive not in the catalogue, 3 or
// 4 when the catalogue was refused or its update failed (those win over 2),
// 128 plus the signal's number when SIGTERM, SIGINT or SIGHUP stopped it
// (the catalogue as it was); with a test 5 when a member or an archive is bad
// (3 and 4 win) and, when Strict, 6 when none is bad but one is not tested.
int ListCollection(const CollectionListing& listing);
