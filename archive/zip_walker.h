// The ZIP directory walker's codes.
#pragma once

#include "archive/record_table.h"

constexpr ArchiveType kTypeZip = 2;

// Kinds: the record table's ZIP ones (record_kinds.def).
