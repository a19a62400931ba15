// The LZH directory walker's codes.
#pragma once

#include "archive/record_table.h"

constexpr ArchiveType kTypeLzh = 4;

// Kinds: the record table's LZH ones (record_kinds.def).
