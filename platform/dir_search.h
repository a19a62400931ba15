// Directory search with DOS semantics on the host: the pattern's directory
// part is resolved like any DOS name, its name part is a DOS wildcard ("*"
// any run of characters, "?" any one) matched case-insensitively against the
// whole host name. Regular files only (symbolic links followed); directories
// and hidden files (names beginning with ".") are never returned. Matches come
// in the order the host lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host_path.h"

// How many matches a search finds ahead of the one it returned last.
constexpr std::size_t kSearchAhead = 64;

// DOS attribute bits of the search mask.
constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrArchive = 0x20;

struct SearchRec {
    std::string Name;  // the found name, as the host spells it
    // HostDir + Name: the very file found, for an open that resolves nothing
    // again (case twins stay two files; a path of any length opens).
    std::string HostPath;
    std::string HostDir;
    std::string Pattern;
    // The directory as the search read it, which also answers the name
    // resolution of every file found in it; kept until the search ends.
    std::shared_ptr<const HostDirectoryRead> Read;
    std::size_t Next = 0;  // where the next entry of Read begins
    // Where the entry of the match returned last begins in Read's entries
    // (a type byte, then the name and its NUL).
    std::uint32_t At = 0;
    // The matches found ahead of it (FindAhead), in search order, by where
    // their entries begin: FindNext returns them before it reads on, so one
    // pass over the directory serves whoever looks ahead and the search.
    std::uint32_t Ahead[kSearchAhead] = {};
    std::uint32_t AheadLength[kSearchAhead] = {};  // each one's name length
    std::uint32_t AheadFirst = 0;
    std::uint32_t AheadCount = 0;
    // errno when the directory exists but could not be read, or when the
    // look-up of its path failed (LookUpFailed) for another reason than a
    // name that is not there.
    int HostError = 0;
    bool LookUpFailed = false;
};

// Starts a search; 0 and the first match in rec.Name, or a DOS error number
// (18 no more files, 3 path not found or not searched: see HostError).
int FindFirst(std::string_view pattern, std::uint8_t attrMask, SearchRec& rec);
// The next match, or 18 when there is none.
int FindNext(SearchRec& rec);
// Finds the match after the last one found ahead (or returned, when none
// is), without returning it: true with where its entry begins in
// rec.Read->Entries; false at the search's end, or when kSearchAhead are
// found ahead already.
bool FindAhead(SearchRec& rec, std::uint32_t& at);

// True when a search for the pattern would return the file at hostPath by
// that name: its directory is the pattern's, its name matches, it is a
// regular file and not hidden.
bool SearchWouldFind(std::string_view pattern, const std::string& hostPath);

// True when name matches the DOS wildcard pattern, ignoring ASCII case.
bool WildcardMatch(std::string_view pattern, std::string_view name);
