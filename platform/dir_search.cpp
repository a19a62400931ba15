#include "platform/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/host_path.h"

namespace {

constexpr int kNoMoreFiles = 18;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool IsRegularFile(const std::string& hostDir, const char* name, unsigned char type) {
    if (type == DT_REG) return true;
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    return IsRegularHostFile(hostDir + name);
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // A search's usual pattern, one star and then a tail ("*.zip"): the star
    // takes all but the tail's length of the name, so the name matches when
    // it ends in the tail. One compare a character, no backtracking.
    if (!pattern.empty() && pattern[0] == '*' && pattern.find('*', 1) == std::string_view::npos) {
        const std::string_view tail = pattern.substr(1);
        if (name.size() < tail.size()) return false;
        const char* end = name.data() + (name.size() - tail.size());
        for (std::size_t i = 0; i < tail.size(); ++i)
            if (tail[i] != '?' && AsciiUpper(tail[i]) != AsciiUpper(end[i])) return false;
        return true;
    }
    // Iterative glob with one backtrack point: linear in practice, and never
    // exponential on a hostile pattern.
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool SearchWouldFind(std::string_view pattern, const std::string& hostPath) {
    std::string_view dirPart, namePart;
    SplitDosName(pattern, dirPart, namePart);
    const std::size_t slash = hostPath.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(hostPath)
                                                             : std::string_view(hostPath).substr(slash + 1);
    if (name.empty() || name[0] == '.' || !WildcardMatch(namePart, name)) return false;
    std::string hostDir;
    if (!IsRegularHostFile(hostPath) || ResolveHostDirectory(dirPart, hostDir) != 0) return false;
    const std::string fileDir = slash == std::string::npos ? "." : hostPath.substr(0, slash + 1);
    struct stat a {}, b {};
    return stat(hostDir.empty() ? "." : hostDir.c_str(), &a) == 0 && stat(fileDir.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int FindFirst(std::string_view pattern, std::uint8_t /*attrMask*/, SearchRec& rec) {
    rec = SearchRec{};
    std::string_view dirPart, namePart;
    SplitDosName(pattern, dirPart, namePart);
    if (ResolveHostDirectory(dirPart, rec.HostDir, &rec.HostError) != 0) {
        rec.LookUpFailed = rec.HostError != 0;
        return 3;
    }
    rec.Pattern.assign(namePart);
    // One read of the directory serves the search and the name resolution of
    // every archive found in it.
    rec.Read = ReadHostDirectory(rec.HostDir, &rec.HostError);
    if (rec.Read == nullptr) return 3;
    return FindNext(rec);
}

namespace {

// Reads on to the next match, where its entry begins and its name's
// length; false at the directory's end.
bool ScanToMatch(SearchRec& rec, std::uint32_t& at, std::size_t& length) {
    const std::vector<char>& entries = rec.Read->Entries;
    while (rec.Next < entries.size()) {
        const auto type = static_cast<unsigned char>(entries[rec.Next]);
        const char* name = entries.data() + rec.Next + 1;
        const std::size_t len = std::strlen(name);  // every entry ends in a NUL
        const std::size_t entry = rec.Next;
        rec.Next += len + 2;
        if (name[0] == '.') continue;  // hidden on this host
        if (!WildcardMatch(rec.Pattern, std::string_view(name, len))) continue;
        if (!IsRegularFile(rec.HostDir, name, type)) continue;
        at = static_cast<std::uint32_t>(entry);  // a read's entries stay below 4 GiB
        length = len;
        return true;
    }
    return false;
}

}  // namespace

int FindNext(SearchRec& rec) {
    if (rec.Read == nullptr) return kNoMoreFiles;
    std::uint32_t at = 0;
    std::size_t len = 0;
    if (rec.AheadCount > 0) {
        at = rec.Ahead[rec.AheadFirst];
        len = rec.AheadLength[rec.AheadFirst];
        rec.AheadFirst = (rec.AheadFirst + 1) % kSearchAhead;
        --rec.AheadCount;
    } else if (!ScanToMatch(rec, at, len)) {
        rec.Read.reset();
        return kNoMoreFiles;
    }
    rec.At = at;
    const char* name = ReadEntryName(*rec.Read, at);
    rec.Name.assign(name, len);
    rec.HostPath.assign(rec.HostDir).append(name, len);
    return 0;
}

bool FindAhead(SearchRec& rec, std::uint32_t& at) {
    std::size_t len = 0;
    if (rec.Read == nullptr || rec.AheadCount == kSearchAhead || !ScanToMatch(rec, at, len)) return false;
    const std::uint32_t slot = (rec.AheadFirst + rec.AheadCount) % kSearchAhead;
    rec.Ahead[slot] = at;
    rec.AheadLength[slot] = static_cast<std::uint32_t>(len);  // a name in a read below 4 GiB
    ++rec.AheadCount;
    return true;
}
