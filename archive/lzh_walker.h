// The LZH directory walker's codes.
#pragma once

#include "archive/archive_entry.h"

constexpr ArchiveType kTypeLzh = 4;

// Kinds: 200 to 203, 232 and 233 by method, 249 for any other method.
constexpr EntryKind kKindLzhOther = 249;
