#include "archive/lzh_walker.h"

#include <cstdint>
#include <string_view>

namespace {

// LZH member header, fixed part of 22 bytes; the member's header takes
// H + 2 bytes in all, then its packed data follow:
//   0   1  header length H
//   1   1  (header checksum, not used)
//   2   5  method text "-lh?-"
//   7   4  packed size
//  11   4  original size
//  15   4  DOS date/time (time low, date high)
//  19   1  file attribute
//  20   1  (header level, not used)
//  21   1  name length N
//  22   N  stored name, '\' between directories
//  22+N 2  CRC-16 of the member's file
constexpr std::size_t kLzhFixedSize = 22;
// A name length byte reaches 255; the whole name and its CRC are read, so a
// long name never runs past the buffer and the CRC is the stored one.
constexpr std::size_t kLzhNameCrcMax = 255 + 2;

EntryKind LzhKind(char method) {
    switch (method) {
        case '0': return 200;
        case '1': return 201;
        case '2': return 232;
        case '3': return 233;
        case '4': return 202;
        case '5': return 203;
        default: return kKindLzhOther;
    }
}

}  // namespace

bool ReadLzhEntry(ArchiveEntry& entry) {
    if (Reader.NextHeaderPos != 0 && !SeekArchive(Reader.NextHeaderPos)) return false;
    unsigned char h[kLzhFixedSize];
    if (!ReadArchiveExactly(h, kLzhFixedSize)) return false;  // also the end-of-archive byte
    entry.HeaderPos = Reader.NextHeaderPos;

    // Either test lets the member through: "-lh" in front, or '-' at the end.
    const bool lhPrefix = h[2] == '-' && h[3] == 'l' && h[4] == 'h';
    if (!lhPrefix && h[6] != '-') return false;

    const std::size_t nameLength = h[21];
    unsigned char nameCrc[kLzhNameCrcMax];
    std::size_t got = 0;
    if (!ReadArchive(nameCrc, nameLength + 2, got) || got < 3) return false;

    // The next header lies H + 2 bytes and the packed data further on. A sum
    // that would carry the position past 4 GiB, or back to where it was,
    // would return the same headers again: the walk ends at this member.
    const std::uint32_t packed = Le32(h, 7);
    const std::uint64_t recordLen = std::uint64_t{h[0]} + 2 + packed;
    std::int64_t next = 0;
    if (!PositionAfter(recordLen, kPosition32Limit, next)) return false;

    entry.Name.Clear();
    entry.Path.Clear();
    entry.InternalAttr = 0;
    entry.Flags = 0;
    entry.Kind = LzhKind(static_cast<char>(h[5]));
    // A file that ends inside the name leaves what arrived: the name is all
    // but the last two bytes, and those two are taken as the CRC.
    const std::string_view stored(reinterpret_cast<const char*>(nameCrc), got - 2);
    const std::size_t slash = stored.rfind('\\');
    if (slash == std::string_view::npos) {
        entry.Name = stored;
    } else {
        entry.Path = stored.substr(0, slash + 1);
        entry.Name = stored.substr(slash + 1);
    }
    entry.Extra.Clear();
    entry.Comment.Clear();
    const std::uint32_t original = Le32(h, 11);
    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    AddToReaderSums(original, packed);
    entry.DateTime = Le32(h, 15);
    entry.Crc = Le16(nameCrc, got - 2);
    entry.Attr = h[19];
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(recordLen));
    Reader.NextHeaderPos = next;
    return true;
}
