// Collections made up for the catalogue's tests and its measure: archives as
// a run hands them to the catalogue, with their files' stats and records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace cataloguetest {

struct TestMember {
    std::string Name;
    std::uint32_t Crc = 0;
    std::uint64_t Size = 0;
    std::string Record = "central";
};

struct TestArchive {
    std::string Path;
    CatalogueFileStat Stat;
    std::int64_t Line = 1;
    std::vector<TestMember> Members;
    std::string Reason;            // not read as an archive
    bool ChangesWhileRead = false;  // the stat after reading differs
    bool CutShort = false;          // the host cut the read short
    std::int64_t ReadAtNs = 0;      // the clock when the read ended (0: no racy test; the grain is 2 s)
};

// What the catalogue handed back for an archive it did not have read.
struct StoredFigures {
    std::int64_t Line = 0;
    std::uint32_t Type = 0;
    std::string Reason;
    std::uint64_t Entries = 0, Original = 0, Packed = 0;
    friend bool operator==(const StoredFigures&, const StoredFigures&) = default;
};

// How one run went: the verdict for each archive in order, the counts, and
// on failure the line and exit code the caller would give.
struct RunOutcome {
    bool Finished = false;
    bool KeepAnswers = true;  // keep Verdicts and Stored (not for a large collection)
    std::vector<CatalogueVerdict> Verdicts;
    std::vector<StoredFigures> Stored;  // one for each archive not read
    CatalogueRunCounts Counts;
    std::string Line;  // CatalogueRunLine or CatalogueFailureLine
    int ExitCode = 0;
};

// The run's start as the tests make it: a reader name that they can change.
CatalogueRunStart TestRunStart(const char* reader = "test-reader 1");

// One run over the archives, in order: each archive's records are handed
// over when the catalogue asks for them; each path-list line's summary
// follows its last archive.
RunOutcome RunCollection(const std::string& file, const std::vector<TestArchive>& archives,
                         const CatalogueRunStart& start = TestRunStart());

// Generation g of a made-up collection of n archives of m members, in
// directories of 100. From generation 0 to any later one, every archive
// whose number ends in 3 changes (a new time, other CRCs), every one whose
// number ends in 7 is gone, and g * n / 10 new ones come.
std::int64_t GeneratedCount(std::int64_t n, int g);
bool GeneratedArchive(std::int64_t index, std::int64_t n, int m, int g, TestArchive& out);
// One run over generation g, without holding the collection or the
// catalogue's answers in memory.
RunOutcome RunGenerated(const std::string& file, std::int64_t n, int m, int g, const CatalogueRunStart& start);

// Queries an SQLite file as any other program would (a journal left by a
// killed run is rolled back first): each row's columns joined by '|', one
// line a row. Empty when the file does not exist.
std::string QueryText(const std::string& file, const std::string& sql);
// Everything a catalogue holds but the run's clock times, row by row.
std::string CatalogueContents(const std::string& file);
// The members and archives as a keeper sees them, without row ids or run
// numbers, of the archives present (the absent and removed ones left out):
// what an updated catalogue and a fresh one must agree on.
std::string CollectionContents(const std::string& file);

// The SQL of each example of the lister's manual page, section Queries.
std::vector<std::string> ManualQueries();

}  // namespace cataloguetest
