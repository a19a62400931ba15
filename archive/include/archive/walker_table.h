// The formats the reader walks: the table of every walker's row, which the
// reader, detection, the lister and the fuzz harness go through.
#pragma once

#include <span>

#include "archive/walker_row.h"

// Every row, in the order the lister's usage names the formats.
extern const std::span<const WalkerRow* const> WalkerTable;

// The row that walks a type; nullptr for a code no walker reads (0, 255).
const WalkerRow* FindWalker(ArchiveType type);
