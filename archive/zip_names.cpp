#include "archive/zip_names.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "archive/names.h"

namespace {

bool IsStoredSeparator(char c) { return c == '/' || IsPathSeparator(c); }
bool IsSlash(char c) { return c == '/' || c == '\\'; }

// The byte lanes of w that hold zero: the high bit of each such lane and no
// other bit (no borrow runs from lane to lane).
std::uint64_t ZeroLanes(std::uint64_t w) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((w & kLow7) + kLow7) | w | kLow7);
}

// The lanes of eight name bytes that hold a separator or '/'.
std::uint64_t SeparatorLanes(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return ZeroLanes(w) | ZeroLanes(w ^ (kOnes * '/')) | ZeroLanes(w ^ (kOnes * '\\')) |
           ZeroLanes(w ^ (kOnes * ':'));
}

// Where the name after the last separator (or '/') of p[0, size) starts: 0
// when there is none. Eight bytes at a time from the end, the first eight
// read last, overlapping bytes already found free of separators; a name of
// fewer than eight bytes byte by byte.
std::size_t AfterLastSeparator(const char* p, std::size_t size) {
    if (std::endian::native != std::endian::little || size < 8) {
        std::size_t cut = size;
        while (cut > 0 && !IsStoredSeparator(p[cut - 1])) --cut;
        return cut;
    }
    std::size_t end = size;
    for (;;) {
        const std::size_t from = end >= 8 ? end - 8 : 0;
        const std::uint64_t lanes = SeparatorLanes(p + from);
        if (lanes != 0) return from + static_cast<std::size_t>((63 - std::countl_zero(lanes)) / 8) + 1;
        if (from == 0) return 0;
        end = from;
    }
}

}  // namespace

// The whole stored name splits at its last separator ('/' counts as '\'):
// the part after it becomes the name (12 characters), the directory part
// before it, '/' turned to '\' and with one trailing '\', the path (80
// characters). That is what NamePart, and AddBackslash of DirectoryPart, give
// on the whole name, worked out in place, since this runs twice for every
// file of every archive.
void TakeZipStoredName(ArchiveEntry& entry, const unsigned char* name, std::size_t n) {
    const char* stored = reinterpret_cast<const char*>(name);
    // The last separator is found where the name was read, from its end; a
    // name stored without a directory copies no path at all.
    std::size_t cut = AfterLastSeparator(stored, n);
    entry.Name.Assign(std::string_view(stored + cut, n - cut));
    // DirectoryPart drops a separator that ends the directory (not a drive's
    // ':'); AddBackslash puts one back unless the rest already ends in one or
    // in NUL. So only a doubled end loses one.
    if (cut >= 2 && IsSlash(stored[cut - 1]) && (IsSlash(stored[cut - 2]) || stored[cut - 2] == '\0')) --cut;
    entry.Path.Assign(std::string_view(stored, cut));
    // Only the part the path keeps can hold a '/' to turn.
    const std::size_t kept = entry.Path.Size();
    const char* path = entry.Path.View().data();
    for (std::size_t i = 0; i < kept;) {
        const void* slash = std::memchr(path + i, '/', kept - i);
        if (slash == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const char*>(slash) - path);
        entry.Path[i++] = '\\';
    }
}

std::string_view ZipEntryName(std::string_view stored) {
    constexpr std::size_t kNameRoom = decltype(ArchiveEntry::Name)::Capacity();
    const std::size_t size = stored.size();
    const std::size_t cut = AfterLastSeparator(stored.data(), size);
    return stored.substr(cut, size - cut < kNameRoom ? size - cut : kNameRoom);
}

