// The catalogue's test results: each member's last result and when it was
// tested, and each archive's summary, kept while the archive stays as it was
// read. An archive read again (changed) or gone loses its results with its
// rows, at the end of the run.
//
//   during a run, once its archive is ended (EndCatalogueArchive) or looked
//   up unchanged (LookUpArchive):
//       IsArchiveTestCurrent(cat, hostPath, stat)  before: is its last test still good?
//       StoredArchiveTest(cat, summary, members)   then: what that test found
//       PutArchiveTest(cat, summary, members)      or: the results of a new test
//   FinishCatalogueRun sweeps the results of what was read again or is gone.
// The tables are the schema's third step (catalogue_schema.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"

struct CatalogueArchiveTest {
    std::uint64_t Members = 0;
    std::uint64_t Ok = 0;
    std::uint64_t Bad = 0;
    std::uint64_t NotTested = 0;
    std::uint64_t Decoded = 0;  // bytes decoded
    std::string Result;         // the archive's line: "ok", "2 of 14 members bad", ...
    std::string Damage;         // what the archive itself has lost; empty for nothing
    std::int64_t Run = 0;       // the run that tested it
    std::string Tested;         // when, "YYYY-MM-DD HH:MM:SS" UTC
};

// One member's result, by its record's place in the archive's records (the
// members table's seq).
struct CatalogueMemberTest {
    std::int64_t Seq = 0;
    std::string Result;   // "ok", "bad CRC", "data ends early", ...
    std::string Detail;   // what goes with it; empty for ok
    std::string Name;     // StoredArchiveTest: the member's whole name
};

// True when the archive at hostPath, stat as given, is catalogued as it is
// and was tested since it was last read. Changes nothing.
bool IsArchiveTestCurrent(Catalogue& cat, std::string_view hostPath, const CatalogueFileStat& stat, bool& current);
// The last test of the archive last looked up: its summary, and its members
// whose result is not ok. False on a failure; tested false when it has none.
bool StoredArchiveTest(Catalogue& cat, bool& tested, CatalogueArchiveTest& summary,
                       std::vector<CatalogueMemberTest>& notOk);
// Keeps a new test of the archive last looked up (ended, when it was read):
// the summary, and every member's result (Name unused).
bool PutArchiveTest(Catalogue& cat, const CatalogueArchiveTest& summary,
                    const std::vector<CatalogueMemberTest>& members);

// At the end of a run: removes the results of archives that were read again
// since they were tested, or are gone.
bool SweepCatalogueTests(Catalogue& cat);
// Finalizes the statements of the results; done by FinishCatalogueRun and
// CloseCatalogue.
void FinalizeCatalogueTestStatements(Catalogue& cat);
