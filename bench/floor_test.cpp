// The floor of a member test: the same members that talvorn-list --test
// decodes, decoded and CRC-checked in one thread by the deflate row's
// libraries (libdeflate's inflate, ISA-L's CRC-32), with no walk: each archive named in a list is read whole,
// its end record and central directory found with no checks beyond bounds,
// each member's data found from its local header, stored members summed and
// deflated ones inflated into a buffer of their declared size. Other methods
// are counted and left. Prints the counts, so the bench can hold them
// against the program's.
//
//   floor_test ARCHIVES.LST
#include <fcntl.h>
#include <isa-l/crc.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Counts {
    std::uint64_t Archives = 0, Members = 0, Ok = 0, Bad = 0, Other = 0, Decoded = 0;
};

// A buffer that grows and is never cleared: the floor pays for no zeroing.
struct Buffer {
    std::unique_ptr<unsigned char[]> Bytes;
    std::size_t Room = 0;
    std::size_t Size = 0;
    void Reserve(std::size_t n) {
        if (n <= Room) return;
        Bytes.reset(new unsigned char[n]);
        Room = n;
    }
};

bool ReadWhole(const std::string& path, Buffer& b) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    b.Reserve(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    while (have < static_cast<std::size_t>(st.st_size)) {
        const ssize_t got = pread(fd, b.Bytes.get() + have, static_cast<std::size_t>(st.st_size) - have,
                                  static_cast<off_t>(have));
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    close(fd);
    b.Size = have;
    return true;
}

void TestArchive(libdeflate_decompressor* inflater, const Buffer& whole, Buffer& out, Counts& c) {
    const unsigned char* b = whole.Bytes.get();
    const std::size_t size = whole.Size;
    if (size < 22) return;
    std::size_t end = size - 22;
    while (Le32(&b[end]) != 0x06054B50) {
        if (end == 0) return;
        --end;
    }
    ++c.Archives;
    std::size_t at = Le32(&b[end + 16]);
    for (std::uint32_t i = 0, n = Le16(&b[end + 10]); i < n && at + 46 <= size; ++i) {
        const unsigned char* h = &b[at];
        const std::uint32_t method = Le16(h + 10), crc = Le32(h + 16), packed = Le32(h + 20), original = Le32(h + 24);
        const std::size_t local = Le32(h + 42);
        at += 46 + Le16(h + 28) + Le16(h + 30) + Le16(h + 32);
        ++c.Members;
        if (local + 30 > size) continue;
        const std::size_t data = local + 30 + Le16(&b[local + 26]) + Le16(&b[local + 28]);
        if (data + packed > size) continue;
        std::uint32_t sum = 0;
        if (method == 0) {
            sum = packed == 0 ? 0 : crc32_gzip_refl(0, &b[data], packed);
        } else if (method == 8) {
            out.Reserve(original);
            std::size_t got = 0;
            if (libdeflate_deflate_decompress(inflater, &b[data], packed, out.Bytes.get(), original, &got) !=
                LIBDEFLATE_SUCCESS) {
                ++c.Bad;
                continue;
            }
            sum = got == 0 ? 0 : crc32_gzip_refl(0, out.Bytes.get(), got);
        } else {
            ++c.Other;
            continue;
        }
        c.Decoded += original;
        ++(sum == crc ? c.Ok : c.Bad);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: floor_test ARCHIVES.LST\n", stderr);
        return 1;
    }
    FILE* list = std::fopen(argv[1], "r");
    if (list == nullptr) return 1;
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    Buffer bytes, out;
    Counts c;
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        if (!path.empty() && ReadWhole(path, bytes)) TestArchive(inflater, bytes, out, c);
    }
    std::fclose(list);
    libdeflate_free_decompressor(inflater);
    std::printf("%llu archives, %llu members: %llu ok, %llu bad, %llu other; %llu bytes decoded\n",
                static_cast<unsigned long long>(c.Archives), static_cast<unsigned long long>(c.Members),
                static_cast<unsigned long long>(c.Ok), static_cast<unsigned long long>(c.Bad),
                static_cast<unsigned long long>(c.Other), static_cast<unsigned long long>(c.Decoded));
    return 0;
}
