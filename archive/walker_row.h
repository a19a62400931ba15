// What a row of the walker table holds: everything about a format that
// anyone outside its walker needs to know.
#pragma once

#include <cstddef>

#include "archive/archive_entry.h"

// The walk of an open archive, which the reader hands to the walker on each
// call; only the reader and the walkers look inside.
struct WalkContext;

struct WalkerRow {
    ArchiveType Type;
    const char* Name;     // the type's name, as the lister shows it
    const char* Formats;  // what the walker reads, as the lister's usage says
    // The walker's own state in each walk: StateSize bytes, which Start
    // makes fresh for every archive opened (none when StateSize is 0).
    std::size_t StateSize;
    void (*Start)(void* state);
    // The next record; false ends the walk.
    bool (*ReadNext)(WalkContext& walk, ArchiveEntry& entry);
};
