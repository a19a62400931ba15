// The formats the reader walks: one row per directory walker, each exported
// by its walker, and the table of them that the reader, the lister and the
// fuzz harness go through. A new format is its walker (with its row), a line
// in walker_table.cpp and its name in fuzz/CMakeLists.txt; detection learns
// its signature on its own.
#pragma once

#include <span>

#include "archive/archive_entry.h"

struct WalkerRow {
    ArchiveType Type;
    const char* Name;     // the type's name, as the lister shows it
    const char* Formats;  // what the walker reads, as the lister's usage says
    void (*Open)();       // the walk's own state, fresh for a new archive
    bool (*ReadNext)(ArchiveEntry& entry);  // the next record; false ends the walk
    void (*Close)();      // the walk's own state, idle again
};

// Every walker, in the order the lister's usage names the formats.
extern const std::span<const WalkerRow* const> WalkerTable;

// The row that walks a type; nullptr for a code no walker reads (0, 255).
const WalkerRow* FindWalker(ArchiveType type);
