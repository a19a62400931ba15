// The DWC directory walker's codes.
#pragma once

#include "archive/record_table.h"

constexpr ArchiveType kTypeDwc = 5;

// Kinds: the record table's DWC ones (record_kinds.def).
