// Shared parts of the fuzz targets: the scratch file an input is written to,
// a checked walk that asserts the reader's promises, and a failure that
// libFuzzer records as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_reader.h"

namespace fuzz {

// Stops the process with a message; libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0);
inline void Check(bool ok, const char* what, long long a = 0, long long b = 0) {
    if (!ok) Fail(what, a, b);
}

// Starts the reader once per process and makes the scratch directory.
void StartOnce();
// The walk every target detects, opens and reads through.
ArchiveWalk& TheWalk();
// Writes the input to the scratch directory under the given name (an
// upper-case DOS name such as "ARCHIVE.ZIP") and returns its full DOS name.
std::string WriteScratch(const char* name, const std::uint8_t* data, std::size_t size);

// What a walk of one format may return. Each bound follows from what a
// record of the format occupies in the file.
struct WalkRules {
    ArchiveType Type;
    // ZIP, ARC and LZH are sequential chains: every record starts where the
    // one before it ended (ARC may step over its 2-byte end marker).
    bool Sequential;
    // ZOO chains may lead backwards, so positions need only be distinct.
    bool DistinctPositions;
    // Fewest file bytes a returned record occupies.
    std::size_t MinRecord;
    // A count that no walk of this format may exceed, whatever the size.
    std::size_t MaxEntries;
};

WalkRules RulesFor(ArchiveType type);

// Opens the scratch file as the given type from startPos, walks it to the
// first false, checks every entry and the reader's state after
// CloseArchive, and returns the entries.
std::vector<ArchiveEntry> CheckedWalk(const std::string& name, ArchiveType type, std::int64_t startPos,
                                      const std::uint8_t* data, std::size_t size);

// The two walks return the same records (ArchiveEntry's own comparison).
void CheckSameWalk(const std::vector<ArchiveEntry>& a, const std::vector<ArchiveEntry>& b, const char* what);

// The reader is idle with no file open and its options as at start-up.
void CheckIdle(const char* where);

// The whole of a walker target: the input walked as the format of the
// walker table's row of that name, twice (the walks must agree), and for
// ZIP also with the central directory off.
int FuzzWalker(const char* format, const std::uint8_t* data, std::size_t size);

// The ZIP walk from the end against the walk from the start: when the last
// end record vouches for its directory, the walk from the end yields that
// directory's records alone and the run's figures are theirs; otherwise
// it is the walk from the start, record for record.
int FuzzZipFromEnd(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
