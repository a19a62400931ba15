// The ZOO directory walker's codes.
#pragma once

#include "archive/archive_entry.h"

constexpr ArchiveType kTypeZoo = 3;

// Kinds: 100 + method for an entry, 150 + method for a deleted one.
constexpr EntryKind kKindZoo = 100;
constexpr EntryKind kKindZooDeleted = 150;
