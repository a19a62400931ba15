// The ZOO directory walker's codes.
#pragma once

#include "archive/record_table.h"

constexpr ArchiveType kTypeZoo = 3;

// Kinds: the record table's ZOO ones (record_kinds.def).
