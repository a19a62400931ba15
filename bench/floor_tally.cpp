// The floor of any central-directory tally: per archive one open, one size
// query, one read of the file's tail (a second read only when the central
// directory does not fit in it, one more for a Zip64 end record), one close.
// Reads the same path list as the program and prints lines like its
// directory summary file, so the bench can check it too and time it as the
// least work a lister can do.
//
// With --walk it is instead the floor of a sequential walk: local headers in
// file order, stepped by their sizes, then the central directory, all through
// one 64 KiB block read at the first byte the block does not hold; nothing
// kept but the sums.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kTail = 64 * 1024 + 22;
unsigned char gTail[kTail];
std::vector<unsigned char> gDir;

std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }

bool EndsWithZip(const char* n) {
    const std::size_t len = std::strlen(n);
    if (len < 4) return false;
    const char* e = n + len - 4;
    return e[0] == '.' && (e[1] | 32) == 'z' && (e[2] | 32) == 'i' && (e[3] | 32) == 'p';
}

void TallyArchive(const std::string& path, std::uint64_t& orig, std::uint64_t& packed) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size >= 22) {
        const std::size_t len = st.st_size < static_cast<off_t>(kTail) ? static_cast<std::size_t>(st.st_size) : kTail;
        const off_t tailPos = st.st_size - static_cast<off_t>(len);
        const ssize_t got = pread(fd, gTail, len, tailPos);
        for (ssize_t i = got - 22; i >= 0; --i) {
            const unsigned char* e = gTail + i;
            if (e[0] != 'P' || e[1] != 'K' || e[2] != 5 || e[3] != 6) continue;
            std::uint64_t dirSize = Le32(e + 12);
            const off_t endPos = tailPos + i;
            off_t dirPos = endPos - static_cast<off_t>(dirSize);
            // Past 65,535 entries (or 4 GiB) the end record's fields are
            // full and the Zip64 end record, found through the locator just
            // before it, holds the directory's true size and place.
            if (i >= 20 && Le32(e - 20) == 0x07064B50) {
                unsigned char z[56];
                const off_t zPos = static_cast<off_t>(Le64(e - 20 + 8));
                if (pread(fd, z, sizeof z, zPos) != static_cast<ssize_t>(sizeof z) || Le32(z) != 0x06064B50) break;
                dirSize = Le64(z + 40);
                dirPos = static_cast<off_t>(Le64(z + 48));
            }
            if (dirPos < 0 || dirPos > endPos || dirSize > static_cast<std::uint64_t>(endPos - dirPos)) break;
            const unsigned char* d;
            if (dirPos >= tailPos) {
                d = gTail + (dirPos - tailPos);
            } else {
                gDir.resize(dirSize);
                if (pread(fd, gDir.data(), dirSize, dirPos) != static_cast<ssize_t>(dirSize)) break;
                d = gDir.data();
            }
            for (std::uint64_t at = 0; at + 46 <= dirSize;) {
                const unsigned char* c = d + at;
                if (Le32(c) != 0x02014B50) break;
                if (Le16(c + 10) <= 8) {
                    packed += Le32(c + 20);
                    orig += Le32(c + 24);
                }
                at += 46 + Le16(c + 28) + Le16(c + 30) + Le16(c + 32);
            }
            break;
        }
    }
    close(fd);
}

constexpr std::size_t kBlock = 64 * 1024;
unsigned char gBlock[kBlock];

// Bytes [pos, pos + n) through the block; false when the file ends first.
bool Need(int fd, off_t size, off_t& start, std::size_t& len, off_t pos, std::size_t n, const unsigned char*& p) {
    if (pos < start || pos + static_cast<off_t>(n) > start + static_cast<off_t>(len)) {
        if (pos + static_cast<off_t>(n) > size) return false;
        const ssize_t got = pread(fd, gBlock, kBlock, pos);
        if (got < static_cast<ssize_t>(n)) return false;
        start = pos;
        len = static_cast<std::size_t>(got);
    }
    p = gBlock + (pos - start);
    return true;
}

void WalkArchive(const std::string& path, std::uint64_t& orig, std::uint64_t& packed) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        off_t start = 0, pos = 0;
        std::size_t len = 0;
        const unsigned char* p = nullptr;
        while (Need(fd, st.st_size, start, len, pos, 30, p) && Le32(p) == 0x04034B50)
            pos += 30 + Le16(p + 26) + Le16(p + 28) + Le32(p + 18);
        while (Need(fd, st.st_size, start, len, pos, 46, p) && Le32(p) == 0x02014B50) {
            if (Le16(p + 10) <= 8) {
                packed += Le32(p + 20);
                orig += Le32(p + 24);
            }
            pos += 46 + Le16(p + 28) + Le16(p + 30) + Le16(p + 32);
        }
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const bool walk = argc == 3 && std::strcmp(argv[1], "--walk") == 0;
    if (argc != 2 && !walk) {
        std::fprintf(stderr, "usage: floor_tally [--walk] PATHLIST\n");
        return 1;
    }
    FILE* list = std::fopen(argv[argc - 1], "rb");
    if (list == nullptr) return 2;
    char line[512];
    while (std::fgets(line, sizeof line, list)) {
        std::string dos(line);
        while (!dos.empty() && (dos.back() == '\n' || dos.back() == '\r')) dos.pop_back();
        std::string dir = dos;
        for (char& c : dir) if (c == '\\') c = '/';
        // The bench's directories differ from the path list only in case.
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) {
            DIR* cwd = opendir(".");
            while (dirent* e = cwd ? readdir(cwd) : nullptr)
                if (strcasecmp(e->d_name, dir.substr(0, dir.size() - 1).c_str()) == 0) {
                    dir = std::string(e->d_name) + "/";
                    break;
                }
            if (cwd) closedir(cwd);
            d = opendir(dir.c_str());
        }
        std::uint64_t orig = 0, packed = 0;
        int files = 0;
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] == '.' || !EndsWithZip(e->d_name)) continue;
            ++files;
            if (walk)
                WalkArchive(dir + e->d_name, orig, packed);
            else
                TallyArchive(dir + e->d_name, orig, packed);
        }
        if (d) closedir(d);
        std::printf("%d Files in: %s  ,%llu,%llu\n", files, dos.c_str(), static_cast<unsigned long long>(orig),
                    static_cast<unsigned long long>(packed));
    }
    std::fclose(list);
    return 0;
}
