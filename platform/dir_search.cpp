#include "platform/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/host_path.h"

namespace {

constexpr int kNoMoreFiles = 18;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool IsRegularFile(const std::string& hostDir, const char* name, unsigned char type) {
    if (type == DT_REG) return true;
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    struct stat st {};
    const std::string path = hostDir + name;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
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

int FindFirst(std::string_view pattern, std::uint8_t /*attrMask*/, SearchRec& rec) {
    rec = SearchRec{};
    std::string_view dirPart, namePart;
    SplitDosName(pattern, dirPart, namePart);
    if (ResolveHostDirectory(dirPart, rec.HostDir) != 0) return 3;
    rec.Pattern.assign(namePart);
    // One read of the directory serves the search and, through the listing
    // cache, the name resolution of every archive found in it.
    DIR* d = opendir(rec.HostDir.empty() ? "." : rec.HostDir.c_str());
    if (d == nullptr) {
        rec.HostError = errno;
        return 3;
    }
    std::vector<std::string> all;
    for (;;) {
        // readdir says why it stopped early only through errno.
        errno = 0;
        const dirent* e = readdir(d);
        if (e == nullptr) {
            rec.HostError = errno;
            break;
        }
        const std::string_view n(e->d_name);
        if (n != "." && n != "..") all.emplace_back(n);
        if (e->d_name[0] == '.') continue;  // hidden on this host, and . and ..
        if (!WildcardMatch(rec.Pattern, e->d_name)) continue;
        if (!IsRegularFile(rec.HostDir, e->d_name, e->d_type)) continue;
        rec.Candidates.emplace_back(e->d_name);
    }
    closedir(d);
    RememberHostListing(rec.HostDir, std::move(all));
    return FindNext(rec);
}

int FindNext(SearchRec& rec) {
    if (rec.Next >= rec.Candidates.size()) return kNoMoreFiles;
    rec.Name = rec.Candidates[rec.Next++];
    return 0;
}
