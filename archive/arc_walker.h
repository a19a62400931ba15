// The ARC and PAK directory walker's codes.
#pragma once

#include "archive/record_table.h"

constexpr ArchiveType kTypeArc = 1;  // ARC, PAK extensions included

// Kinds: the record table's ARC ones (record_kinds.def).
