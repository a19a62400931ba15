// The DWC directory walker's codes.
#pragma once

#include "archive/archive_entry.h"

constexpr ArchiveType kTypeDwc = 5;

// Kinds: 250 for method 2, 251 for any other.
constexpr EntryKind kKindDwcMethod2 = 250;
constexpr EntryKind kKindDwcOther = 251;
