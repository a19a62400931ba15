// What the lister's two test runs share (talvorn-list --test over named
// archives, and over a path list's): an archive's lines, the progress line
// on a terminal, and the exit code.
#pragma once

#include <string_view>

#include "codec/member_test.h"
#include "lister/listing.h"

// Exit codes of a test, beside the lister's 0, 1, 2, 3 and 4.
constexpr int kExitBadData = 5;    // a member's data are bad
constexpr int kExitNotTested = 6;  // with --strict: a member could not be tested

// How many archives the testers may have in hand ahead of the output: a
// few each when only the members not ok are kept, else one more than them.
std::size_t TestWindow(int testers, bool keepOk);

// An archive just tested, in the text form: a line per member whose result
// is not ok, then the archive's line; in JSON the archive's "test" record
// (its members' records carry their results). Adds its tally to the run's.
void ListTestedArchive(const ListedFile& f, const ArchiveTest& t, TestTally& run);

// The member whose record is the walk's record number ordinal, or null; cursor
// walks Members in order, from 0 for each archive.
const MemberTest* TestOfRecord(const ArchiveTest& t, std::uint64_t ordinal, std::size_t& cursor);

// The progress line on standard error, while it is a terminal: archives
// done, bytes decoded, members bad so far, redrawn a few times a second.
// Nothing when standard error is no terminal.
void StartTestProgress();
void ShowTestProgress(const TestTally& run);
// Takes the line away before the listing writes to the same terminal.
void HideTestProgress();

// The run's exit code from the listing's own (0 or 2; 3 and 4 win) and what
// the test found.
int TestExitCode(int listingCode, const TestTally& run, bool strict);
