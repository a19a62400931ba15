// The ZIP directory walker's codes.
#pragma once

#include "archive/archive_entry.h"

constexpr ArchiveType kTypeZip = 2;

// Kinds: 50 + method for a local header, 80 + method for a central record,
// 99 for the end record.
constexpr EntryKind kKindZipLocal = 50;
constexpr EntryKind kKindZipCentral = 80;
constexpr EntryKind kKindZipEnd = 99;
