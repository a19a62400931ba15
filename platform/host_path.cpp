#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// One listing per directory, read once per run; a run walks each listed
// directory once, so the cache stays as small as the path list.
std::unordered_map<std::string, std::vector<std::string>> gListings;
// Resolved directory prefixes, keyed by the DOS text that named them.
std::unordered_map<std::string, std::string> gDirectories;
constexpr std::size_t kCacheLimit = 256;

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

const std::vector<std::string>* ReadListing(const std::string& hostDir) {
    gListings.erase(hostDir);
    return HostDirectoryListing(hostDir);
}

// An exact match in a sorted listing, else its first case-insensitive match.
bool MatchInListing(const std::vector<std::string>& names, std::string_view comp, std::string& found) {
    if (std::binary_search(names.begin(), names.end(), comp)) {
        found.assign(comp);
        return true;
    }
    for (const std::string& n : names) {
        if (SameNameIgnoringCase(n, comp)) {
            found = n;
            return true;
        }
    }
    return false;
}

// Finds the host name of one component inside hostDir: as written when it
// exists, else the first case-insensitive match in byte order. A cached
// listing may predate the file, so a miss in it reads the directory again.
bool FindComponent(const std::string& hostDir, std::string_view comp, bool useListingFirst,
                   std::string& found) {
    if (comp == "." || comp == "..") {
        found.assign(comp);
        return true;
    }
    // No host name holds a NUL; the C string of one would name another file.
    if (comp.find('\0') != std::string_view::npos) return false;
    auto cached = gListings.find(hostDir);
    if (!useListingFirst || cached == gListings.end()) {
        std::string exact = hostDir;
        exact.append(comp);
        if (Exists(exact)) {
            found.assign(comp);
            return true;
        }
    }
    if (cached != gListings.end() && MatchInListing(cached->second, comp, found)) return true;
    const std::vector<std::string>* names = ReadListing(hostDir);
    return names != nullptr && MatchInListing(*names, comp, found);
}

// Splits off a drive letter and turns separators into "/".
std::string HostSpelling(std::string_view dos) {
    if (dos.size() >= 2 && dos[1] == ':' &&
        ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z')))
        dos.remove_prefix(2);
    std::string s(dos);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Resolves every component of a "/"-separated directory text.
int ResolveDirectoryComponents(const std::string& dir, std::string& hostDir) {
    hostDir.clear();
    std::size_t i = 0;
    if (!dir.empty() && dir[0] == '/') {
        hostDir.push_back('/');
        i = 1;
    }
    while (i < dir.size()) {
        std::size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        std::string_view comp(dir.data() + i, j - i);
        i = j + 1;
        if (comp.empty()) continue;
        std::string found;
        if (!FindComponent(hostDir, comp, false, found)) return 3;
        hostDir += found;
        if (!IsDirectory(hostDir)) return 3;
        hostDir += '/';
    }
    return 0;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

const std::vector<std::string>* HostDirectoryListing(const std::string& hostDir) {
    auto it = gListings.find(hostDir);
    if (it != gListings.end()) return &it->second;
    DIR* d = opendir(hostDir.empty() ? "." : hostDir.c_str());
    if (d == nullptr) return nullptr;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    if (gListings.size() >= kCacheLimit) gListings.clear();
    return &gListings.emplace(hostDir, std::move(names)).first->second;
}

void RememberHostListing(const std::string& hostDir, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    if (gListings.size() >= kCacheLimit) gListings.clear();
    gListings[hostDir] = std::move(names);
}

void ForgetHostListings() {
    gListings.clear();
    gDirectories.clear();
}

int ResolveHostDirectory(std::string_view dosDir, std::string& hostDir) {
    std::string key(dosDir);
    auto it = gDirectories.find(key);
    if (it != gDirectories.end()) {
        hostDir = it->second;
        return 0;
    }
    const int rc = ResolveDirectoryComponents(HostSpelling(dosDir), hostDir);
    if (rc != 0) return rc;
    if (gDirectories.size() >= kCacheLimit) gDirectories.clear();
    gDirectories.emplace(std::move(key), hostDir);
    return 0;
}

void SplitDosName(std::string_view name, std::string_view& dirPart, std::string_view& namePart) {
    std::size_t cut = name.find_last_of("\\/");
    if (cut == std::string_view::npos)
        cut = (name.size() >= 2 && name[1] == ':') ? 1 : std::string_view::npos;
    const std::size_t split = cut == std::string_view::npos ? 0 : cut + 1;
    dirPart = name.substr(0, split);
    namePart = name.substr(split);
}

int ResolveHostPath(std::string_view dosName, std::string& hostPath) {
    std::string_view dirPart, namePart;
    SplitDosName(dosName, dirPart, namePart);
    std::string hostDir;
    if (ResolveHostDirectory(dirPart, hostDir) != 0) return 3;
    if (namePart.empty()) return 2;
    std::string found;
    if (!FindComponent(hostDir, namePart, true, found)) return 2;
    hostPath = hostDir + found;
    return 0;
}

int DosErrorFromErrno(int err) {
    switch (err) {
        case ENOENT: return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return 3;
        case EMFILE:
        case ENFILE: return 4;
        default: return 5;
    }
}
