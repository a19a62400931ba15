// The ARC and PAK directory walker's codes.
#pragma once

#include "archive/archive_entry.h"

constexpr ArchiveType kTypeArc = 1;  // ARC, PAK extensions included

// Kinds: the header's method byte (1 gives 2) for a member; 45 to 49 for the
// PAK records behind the end marker, 44 for one of a type past 4 (5..255),
// which no kind names.
constexpr EntryKind kKindPakOther = 44;
constexpr EntryKind kKindPakComment = 45;
constexpr EntryKind kKindPakFileComment = 46;
constexpr EntryKind kKindPakType2 = 47;
constexpr EntryKind kKindPakSecurity = 48;
constexpr EntryKind kKindPakErrorCodes = 49;
