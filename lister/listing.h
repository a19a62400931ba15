// The lister's output: each record of an archive, and the figures the report
// run counts, as a line of aligned text or as one JSON object, built in one
// buffer and written to standard output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"
#include "codec/member_test.h"

// The form of the whole listing, chosen before the first line.
extern bool ListJson;

// The file whose records are listed. A file that a path list's search found
// also has the line as Talvorn.dat shows it (Dir) and its host path (File),
// which the JSON form adds to each of its records.
struct ListedFile {
    std::string_view Name;  // the file as named: typed, or as the run names what its search found
    ArchiveType Type = kTypeNone;
    bool Found = false;
    std::string_view Dir;
    std::string_view File;
};

// What the report run counts: in a file, in a path-list line or in the run.
// Sizes are added as unsigned 64-bit values, held at 2^64 - 1 as the run's
// sums are.
struct CountedFigures {
    std::uint64_t Entries = 0;
    std::uint64_t Original = 0;
    std::uint64_t Packed = 0;
};
void AddFigures(CountedFigures& sum, const CountedFigures& more);

// Text form: the file's line (its name, type code and type name) and, when
// records follow, the column headings. Nothing in the JSON form.
void ListFileHeader(const ListedFile& f, bool headings);
// With a test, the JSON form adds its result ("Test") and what goes with it
// ("TestDetail", when there is any).
void ListRecord(const ListedFile& f, const ArchiveEntry& e, const ReaderWholeTexts& whole,
                const MemberTest* test = nullptr);
// A file that is not listed: one JSON object with its error; nothing in text.
void ListRefusal(const ListedFile& f, std::string_view error);
// After a found file's records: what the run counts in it, and why it does
// not count it among its archives (empty when it does). damage: where the
// count ended on damage, as the run's note says it; the JSON form adds it
// as "Damage", the text form leaves it to the note.
void ListFileFigures(const ListedFile& f, std::string_view reason, const CountedFigures& figures,
                     std::string_view damage = {});
// After a path-list line's files: its line in Talvorn.dat.
void ListDirectory(std::int64_t line, std::string_view dir, std::uint64_t files, const CountedFigures& figures);
// At the end: the bulletin's figures.
void ListTotal(const CountedFigures& figures, std::uint64_t archives);

// What a test found: in one archive, or in the run (Archives: those tested,
// BadArchives: those with a bad member or damaged themselves).
struct TestTally {
    std::uint64_t Archives = 0;
    std::uint64_t BadArchives = 0;
    std::uint64_t Members = 0;
    std::uint64_t Ok = 0;
    std::uint64_t Bad = 0;
    std::uint64_t NotTested = 0;
    std::uint64_t Decoded = 0;
};
void AddTestTally(TestTally& sum, const TestTally& archive);
// The tally of one archive's test.
TestTally TallyOf(const ArchiveTest& t);
// Text form: a member whose result is not ok, "FILE: MEMBER: RESULT"
// (result and detail joined as JoinTestText does). Nothing in JSON, whose
// member records carry their results.
void ListMemberTest(const ListedFile& f, std::string_view member, std::string_view result, std::string_view detail);
// An archive's test: its line ("FILE: ok"), or its "test" record.
// damage: what the archive itself has lost, for the JSON form's "Damage".
void ListArchiveTest(const ListedFile& f, const TestTally& tally, std::string_view verdict,
                     std::string_view damage = {});
// The run's test: its line, or its "test" record.
void ListTestRun(const TestTally& run);

// Writes what the listing holds so far; false when standard output failed.
bool EndListing();

// "YYYY-MM-DD HH:MM:SS" of a raw DOS date (high half) and time, as stored,
// without checks.
void WhenText(std::uint32_t dateTime, char (&out)[20]);
// The record's When: its DOS date/time, to the second where it stores one.
void WhenText(const ArchiveEntry& entry, char (&out)[20]);
// A name as the text form and the messages show it: a backslash doubled,
// every other byte outside printable ASCII as \xNN.
std::string EscapedName(std::string_view name);
const char* TypeName(ArchiveType type);
