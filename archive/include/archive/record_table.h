// The names the lister gives a record's type and the host numbers the
// walkers know, each with what it stands for in the documents' words: one
// table that the walkers, the lister and the documents' test all take them
// from.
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
    {kRecordHeader, "header", "an ARJ or RAR main header"},
    {kRecordExtension, "extension", "a PAK record behind the end marker or a RAR service block"},
    {kRecordMember, "member", "a member of any other kind"},
};

// A record type in the lister's words; a type the table lacks is a member.
constexpr std::string_view RecordName(RecordType record) {
    for (const RecordNaming& naming : kRecordNamings)
        if (naming.Record == record) return naming.Name;
    return "member";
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
