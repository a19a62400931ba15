// The entry kinds of every format, the names the lister gives a record's
// type and the host numbers the walkers know, each with what it stands for
// in the documents' words: one table that the walkers, the walker table, the
// lister and the documents' test all take them from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "archive/archive_entry.h"

// A record type, its name in the lister's output and the records of that
// type, in the order the documents list them.
struct RecordNaming {
    RecordType Record = kRecordNone;
    std::string_view Name;
    std::string_view Records;
};
inline constexpr RecordNaming kRecordNamings[] = {
    {kRecordLocal, "local", "a ZIP local header"},
    {kRecordCentral, "central", "a ZIP central-directory record"},
    {kRecordEnd, "end", "a ZIP end record or a RAR end block"},
    {kRecordHeader, "header", "an ARJ or RAR main header or an ACE archive header"},
    {kRecordExtension, "extension", "a PAK record behind the end marker, a RAR service block or an ACE recovery record"},
    {kRecordMember, "member", "a member of any other kind"},
};

// A record type in the lister's words; a type the table lacks is a member.
constexpr std::string_view RecordName(RecordType record) {
    for (const RecordNaming& naming : kRecordNamings)
        if (naming.Record == record) return naming.Name;
    return "member";
}

// Entry kinds from First to Last, both included.
struct KindRange {
    EntryKind First = 0;
    EntryKind Last = 0;
};

// An entry kind: the format whose records carry it (its type's name as the
// lister shows it), its numbers, the record type of its records and what it
// is, in the documents' words (record_kinds.def).
struct KindNaming {
    std::string_view Format;
    KindRange Kinds;
    RecordType Record = kRecordNone;
    std::string_view Kind;
};

// kKind<name>: each kind's first number, for the walker that gives it.
#define TALVORN_RECORD_KIND(format, name, first, last, record, words) inline constexpr EntryKind kKind##name = first;
#include "archive/record_kinds.def"
#undef TALVORN_RECORD_KIND

inline constexpr KindNaming kKindNamings[] = {
#define TALVORN_RECORD_KIND(format, name, first, last, record, words) {format, {first, last}, record, words},
#include "archive/record_kinds.def"
#undef TALVORN_RECORD_KIND
};

// No number is two kinds', and no kind runs backwards.
consteval bool KindsApart() {
    for (std::size_t i = 0; i < std::size(kKindNamings); ++i) {
        const KindRange a = kKindNamings[i].Kinds;
        if (a.First > a.Last) return false;
        for (std::size_t j = i + 1; j < std::size(kKindNamings); ++j) {
            const KindRange b = kKindNamings[j].Kinds;
            if (a.First <= b.Last && b.First <= a.Last) return false;
        }
    }
    return true;
}
static_assert(KindsApart(), "a kind that two records would give, or a range that runs backwards");

// A format's kinds as its walker row's ranges: its kinds joined across every
// number that no other format's kind takes, in at most two ranges (Fits is
// false when they need more, or the format has none).
struct FormatKinds {
    KindRange Ranges[2] = {};
    bool Fits = false;
};
consteval FormatKinds KindsOfFormat(std::string_view format) {
    bool own[256] = {};
    bool other[256] = {};
    for (const KindNaming& k : kKindNamings)
        for (int n = k.Kinds.First; n <= k.Kinds.Last; ++n) (k.Format == format ? own : other)[n] = true;
    FormatKinds out;
    int ranges = 0;
    for (int n = 0; n < 256;) {
        if (!own[n]) {
            ++n;
            continue;
        }
        int last = n;
        for (int m = n + 1; m < 256 && !other[m]; ++m)
            if (own[m]) last = m;
        if (ranges == 2) return {};
        out.Ranges[ranges++] = {static_cast<EntryKind>(n), static_cast<EntryKind>(last)};
        n = last + 1;
    }
    out.Fits = ranges > 0;
    return out;
}

// Host numbers, in each format's own numbering: those a walker reads a
// record by, with the names the documents give them.
inline constexpr std::uint8_t kArjHostMsDos = 0;
inline constexpr std::uint8_t kArjHostUnix = 2;
inline constexpr std::uint8_t kArjHostOs2 = 5;
inline constexpr std::uint8_t kArjHostWin95 = 10;
inline constexpr std::uint8_t kArjHostWin32 = 11;
inline constexpr std::uint8_t kRar4HostLastDos = 2;  // MS-DOS, OS/2, Win32: DOS attributes
inline constexpr std::uint8_t kRar5HostWindows = 0;

struct HostNaming {
    std::string_view Numbering;  // the format (and version) whose numbering it is
    std::int16_t Number = kNoHostOs;
    std::string_view Host;
};
inline constexpr HostNaming kHostNamings[] = {
    {"ARJ", kArjHostMsDos, "MS-DOS"},
    {"ARJ", kArjHostUnix, "Unix"},
    {"ARJ", kArjHostOs2, "OS/2"},
    {"ARJ", kArjHostWin95, "Windows 95"},
    {"ARJ", kArjHostWin32, "Win32"},
    {"RAR 1.5-4", 0, "MS-DOS"},
    {"RAR 1.5-4", 1, "OS/2"},
    {"RAR 1.5-4", kRar4HostLastDos, "Win32"},
    {"RAR 1.5-4", 3, "Unix"},
    {"RAR 5", kRar5HostWindows, "Windows"},
    {"RAR 5", 1, "Unix"},
    {"ACE", 0, "MS-DOS"},
    {"ACE", 1, "OS/2"},
    {"ACE", 2, "Win32"},
    {"ACE", 3, "Unix"},
    {"ACE", 5, "Win NT"},
};

// Each record type is named once, and no two names are alike.
consteval bool RecordNamingsAreOneEach() {
    for (std::size_t i = 0; i < std::size(kRecordNamings); ++i)
        for (std::size_t j = i + 1; j < std::size(kRecordNamings); ++j)
            if (kRecordNamings[i].Record == kRecordNamings[j].Record ||
                kRecordNamings[i].Name == kRecordNamings[j].Name)
                return false;
    return true;
}
static_assert(RecordNamingsAreOneEach(), "a record type or name twice in the table");
