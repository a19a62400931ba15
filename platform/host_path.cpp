#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/environment.h"

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Resolved directory prefixes, keyed by the DOS text that named them.
std::unordered_map<std::string, std::string> gDirectories;
constexpr std::size_t kCacheLimit = 256;
// The directory resolved last: every archive of a directory names it again.
bool gLastValid = false;
std::string gLastDosDir;
std::string gLastHostDir;
// Room reused by every resolution of a file name.
std::string gNameDir;
std::string gNameFound;

// A directory read and its index: an open-addressed table from the
// upper-cased name to the offsets of the names that spell it (0 is a free
// slot; no name starts at offset 0, which is a type byte).
struct IndexedRead {
    std::shared_ptr<const HostDirectoryRead> Read;
    std::vector<std::uint32_t> Slots;
    // Beside each slot, eight more bits of its name's hash: a probe reads a
    // name only when they agree, so passing other names costs no trip to
    // memory.
    std::vector<std::uint8_t> Tags;
    std::size_t Mask = 0;
};

// The directory read last, and the one read before it while that holds it:
// a path list's lines name the directories of one parent in turn, and each
// line's look-up finds its directory in the parent's listing, read once. So
// memory stays that of two directories, whatever the run.
IndexedRead gRead;
IndexedRead gParent;
int gReads = 0;

// True when the host directory inside lies below dir ("" is the current
// directory, which holds every relative one).
bool Holds(const std::string& dir, const std::string& inside) {
    if (inside.size() <= dir.size() || inside.compare(0, dir.size(), dir) != 0) return false;
    return !dir.empty() || inside[0] != '/';
}

// The read of hostDir, of the two kept, whose listing is whole.
const IndexedRead* IndexOf(const std::string& hostDir) {
    for (const IndexedRead* r : {&gRead, &gParent})
        if (r->Read != nullptr && r->Read->HostDir == hostDir && r->Read->HostError == 0) return r;
    return nullptr;
}

// Errors that say a name is not there as asked (or names no directory):
// the look-up goes on. Any other error means the host could not say.
bool NotThere(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP; }

// Whether path names what is wanted: 0 when it does, ENOENT when it does not
// (nothing there, or not a directory where one is wanted), else the errno of
// a look-up that failed. A directory is followed through links; a file name
// is taken as it stands.
int Probe(const std::string& path, bool directory) {
    struct stat st {};
    const int rc = directory ? stat(path.empty() ? "." : path.c_str(), &st) : lstat(path.c_str(), &st);
    if (rc != 0) return NotThere(errno) ? ENOENT : errno;
    return !directory || S_ISDIR(st.st_mode) ? 0 : ENOENT;
}

std::string UpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

// FNV-1a over the upper-cased bytes: every spelling of a name lands on the
// same slot, with the same tag.
std::uint32_t HashUpper(const char* s, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(AsciiUpper(s[i]));
        h *= 16777619u;
    }
    return h;
}

std::size_t SlotOf(const IndexedRead& r, std::uint32_t hash) { return (hash ^ (hash >> 16)) & r.Mask; }
std::uint8_t TagOf(std::uint32_t hash) { return static_cast<std::uint8_t>(hash >> 24); }

void IndexRead(IndexedRead& r) {
    const HostDirectoryRead& read = *r.Read;
    // At most seven in ten slots are taken, so probes stay short and a free
    // slot always ends them.
    std::size_t size = 16;
    while (size * 7 < read.Count * 10 + 10) size *= 2;
    r.Slots.assign(size, 0);
    r.Tags.assign(size, 0);
    r.Mask = size - 1;
    const char* base = read.Entries.data();
    const std::size_t total = read.Entries.size();
    for (std::size_t at = 0; at < total;) {
        const std::size_t name = at + 1;
        const std::size_t len = std::strlen(base + name);
        const std::uint32_t hash = HashUpper(base + name, len);
        std::size_t i = SlotOf(r, hash);
        while (r.Slots[i] != 0) i = (i + 1) & r.Mask;
        r.Slots[i] = static_cast<std::uint32_t>(name);
        r.Tags[i] = TagOf(hash);
        at = name + len + 1;
    }
}

// An exact match in a directory read, else its case-insensitive match that
// comes first in byte order.
bool LookUp(const IndexedRead& r, std::string_view comp, std::string& found) {
    if (r.Read == nullptr) return false;
    const char* base = r.Read->Entries.data();
    const char* best = nullptr;
    const std::uint32_t hash = HashUpper(comp.data(), comp.size());
    const std::uint8_t tag = TagOf(hash);
    for (std::size_t i = SlotOf(r, hash); r.Slots[i] != 0; i = (i + 1) & r.Mask) {
        if (r.Tags[i] != tag) continue;
        const char* name = base + r.Slots[i];
        // comp holds no NUL, so a shorter name differs at its NUL and the
        // compare never reads past it.
        std::size_t k = 0;
        while (k < comp.size() && AsciiUpper(name[k]) == AsciiUpper(comp[k])) ++k;
        if (k < comp.size() || name[k] != '\0') continue;
        if (std::memcmp(name, comp.data(), comp.size()) == 0) {
            found.assign(comp);
            return true;
        }
        if (best == nullptr ||
            std::string_view(name, comp.size()) < std::string_view(best, comp.size()))
            best = name;
    }
    if (best == nullptr) return false;
    found.assign(best, comp.size());
    return true;
}

// Finds the host name of one component inside hostDir: as written, then
// upper-cased, when either is there, else the first case-insensitive match
// in byte order. The first two need no listing, so a name spelled as on disk
// is found under a parent that may be entered but not listed. A listing kept
// may predate the file, so a miss in it, or a directory found there that is
// no longer there, reads the directory again.
// Returns 0, ENOENT when there is no such name, or the errno of a look-up
// that failed (a parent that cannot be listed, too many open files, ...).
int FindComponent(const std::string& hostDir, std::string_view comp, bool directory, bool useIndexFirst,
                  std::string& found) {
    if (comp == "." || comp == "..") {
        found.assign(comp);
        return Probe(hostDir + found, directory);
    }
    // No host name holds a NUL; the C string of one would name another file.
    if (comp.find('\0') != std::string_view::npos) return ENOENT;
    // A listing cut short may lack the name, or the spelling that comes first.
    const IndexedRead* indexed = IndexOf(hostDir);
    if (!useIndexFirst || indexed == nullptr) {
        const std::string upper = UpperAscii(comp);
        for (const std::string_view spelling : {comp, std::string_view(upper)}) {
            found.assign(spelling);
            const int rc = Probe(hostDir + found, directory);
            if (rc != ENOENT) return rc;
            if (upper == comp) break;
        }
    }
    // A name the listing holds is there: only a directory's kind needs a look.
    if (indexed != nullptr && LookUp(*indexed, comp, found)) {
        if (!directory) return 0;
        const int rc = Probe(hostDir + found, true);
        if (rc != ENOENT) return rc;
    }
    int err = 0;
    if (ReadHostDirectory(hostDir, &err) == nullptr) return err != 0 ? err : ENOENT;
    if (err != 0) return err;
    if (!LookUp(gRead, comp, found)) return ENOENT;
    return directory ? Probe(hostDir + found, true) : 0;
}

// A drive letter becomes the host directory that stands for the drive, or
// is dropped when none does; separators become "/". The drive's directory
// is its root, so C:\BBS\ and C:BBS\ both name BBS in it.
std::string HostSpelling(std::string_view dos) {
    std::string s;
    if (HasDriveLetter(dos)) {
        s = DriveDirectory(dos[0]);
        dos.remove_prefix(2);
        if (!s.empty() && s.back() != '/' && (dos.empty() || (dos[0] != '\\' && dos[0] != '/'))) s.push_back('/');
    }
    s.append(dos);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Resolves every component of a "/"-separated directory text. Returns 0,
// ENOENT when a component is missing or no directory, or the errno of a
// look-up that failed.
int ResolveDirectoryComponents(const std::string& dir, std::string& hostDir) {
    hostDir.clear();
    std::size_t i = 0;
    if (!dir.empty() && dir[0] == '/') {
        hostDir.push_back('/');
        i = 1;
    }
    std::string found;
    while (i < dir.size()) {
        std::size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        std::string_view comp(dir.data() + i, j - i);
        i = j + 1;
        if (comp.empty()) continue;
        if (const int rc = FindComponent(hostDir, comp, true, false, found); rc != 0) return rc;
        hostDir += found;
        hostDir += '/';
    }
    return 0;
}

}  // namespace

bool HasDriveLetter(std::string_view dos) {
    return dos.size() >= 2 && dos[1] == ':' &&
           ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'));
}

std::string DriveDirectory(char letter) {
    const std::string name = std::string("TALVORN_DRIVE_") + AsciiUpper(letter) + "=";
    for (std::string_view entry : EnvironmentStrings())
        if (entry.starts_with(name)) return std::string(entry.substr(name.size()));
    return "";
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

std::shared_ptr<const HostDirectoryRead> ReadHostDirectory(const std::string& hostDir, int* hostError) {
    if (hostError != nullptr) *hostError = 0;
    // The previous reads go first, but for the one that holds this directory:
    // the parent whose other directories the next lines name.
    if (gRead.Read != nullptr && Holds(gRead.Read->HostDir, hostDir))
        std::swap(gParent, gRead);
    else if (gParent.Read == nullptr || !Holds(gParent.Read->HostDir, hostDir))
        gParent = IndexedRead{};
    gRead.Read.reset();
    DIR* d = opendir(hostDir.empty() ? "." : hostDir.c_str());
    if (d == nullptr) {
        if (hostError != nullptr) *hostError = errno;
        return nullptr;
    }
    ++gReads;
    auto read = std::make_shared<HostDirectoryRead>();
    read->HostDir = hostDir;
    // Offsets into the entries are 32-bit; a directory that large stops there.
    constexpr std::size_t kEntriesLimit = 0xFFFFFF00u;
    for (;;) {
        // readdir says why it stopped early only through errno.
        errno = 0;
        const dirent* e = readdir(d);
        if (e == nullptr) {
            read->HostError = errno;
            break;
        }
        const std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        if (read->Entries.size() + n.size() + 2 > kEntriesLimit) break;
        read->Entries.push_back(static_cast<char>(e->d_type));
        read->Entries.insert(read->Entries.end(), n.begin(), n.end());
        read->Entries.push_back('\0');
        ++read->Count;
    }
    closedir(d);
    if (hostError != nullptr) *hostError = read->HostError;
    gRead.Read = read;
    IndexRead(gRead);
    return read;
}

int HostDirectoryReadsForTests() { return gReads; }

void ForgetHostListings() {
    gRead = IndexedRead{};
    gParent = IndexedRead{};
    gDirectories.clear();
    gLastValid = false;
}

int ResolveHostDirectory(std::string_view dosDir, std::string& hostDir, int* hostError) {
    if (hostError != nullptr) *hostError = 0;
    if (gLastValid && dosDir == gLastDosDir) {
        hostDir = gLastHostDir;
        return 0;
    }
    std::string key(dosDir);
    auto it = gDirectories.find(key);
    if (it != gDirectories.end()) {
        hostDir = it->second;
    } else {
        const int rc = ResolveDirectoryComponents(HostSpelling(dosDir), hostDir);
        if (rc == ENOENT) return 3;
        if (rc != 0) {
            if (hostError != nullptr) *hostError = rc;
            return DosErrorFromErrno(rc);
        }
        if (gDirectories.size() >= kCacheLimit) gDirectories.clear();
        gDirectories.emplace(key, hostDir);
    }
    gLastDosDir = std::move(key);
    gLastHostDir = hostDir;
    gLastValid = true;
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

int ResolveHostPath(std::string_view dosName, std::string& hostPath, int* hostError) {
    std::string_view dirPart, namePart;
    SplitDosName(dosName, dirPart, namePart);
    if (const int rc = ResolveHostDirectory(dirPart, gNameDir, hostError); rc != 0) return rc;
    if (namePart.empty()) return 2;
    const int err = FindComponent(gNameDir, namePart, false, true, gNameFound);
    if (err == ENOENT) return 2;
    if (err != 0) {
        if (hostError != nullptr) *hostError = err;
        return DosErrorFromErrno(err);
    }
    hostPath.assign(gNameDir).append(gNameFound);
    return 0;
}

bool RealHostPath(const std::string& hostPath, std::string& real) {
    char* resolved = realpath(hostPath.empty() ? "." : hostPath.c_str(), nullptr);
    if (resolved == nullptr) return false;
    real = resolved;
    std::free(resolved);
    return true;
}

bool IsRegularHostFile(const std::string& hostPath) {
    struct stat st {};
    return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
