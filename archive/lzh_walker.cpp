#include "archive/lzh_walker.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/walker_support.h"

namespace {

// LZH member header, fixed part of 22 bytes, as levels 0 and 1 lay it out;
// the member's header takes H + 2 bytes in all, then its packed data follow:
//   0   1  header length H
//   1   1  (header checksum, not used)
//   2   5  method text "-lh?-"
//   7   4  packed size (level 1: the extended headers as well)
//  11   4  original size
//  15   4  DOS date/time (time low, date high)
//  19   1  file attribute
//  20   1  header level
//  21   1  name length N
//  22   N  stored name, '\' between directories
//  22+N 2  CRC-16 of the member's file
// Level 1 then has an OS id and, in the last two bytes of the H + 2, the
// size of the first extended header, which follows the base header.
constexpr std::size_t kLzhFixedSize = 22;
constexpr std::size_t kLevelAt = 20;
// A name length byte reaches 255; the whole name and its CRC are read, so a
// long name never runs past the buffer and the CRC is the stored one.
constexpr std::size_t kLzhNameCrcMax = 255 + 2;

// Level 2 keeps the first 22 bytes' places for method, sizes and level, and
// moves the rest; its one header holds the extended headers as well:
//   0   2  total header size T (extended headers included)
//   2   5  method text
//   7   4  packed size (the data alone)
//  11   4  original size
//  15   4  Unix time stamp
//  19   1  (reserved)
//  20   1  header level 2
//  21   2  CRC-16 of the member's file
//  23   1  OS id
//  24   2  size of the first extended header (0: none)
//  26      extended headers, to T; then T is followed by the packed data
constexpr std::size_t kLevel2FixedSize = 26;
constexpr std::size_t kLevel2CrcAt = 21;
constexpr std::size_t kLevel2FirstExtAt = 24;

// Extended header: its size (counting the whole header, the size of the
// next one included), then:
//   0   1  type
//   1   …  data
//   end-2  2  size of the next extended header (0: this is the last)
// Level 2 counts the size in front of the type as well; level 1 reads the
// sizes in the same place, so both walk alike once the first size is known.
constexpr std::uint8_t kExtName = 0x01;
constexpr std::uint8_t kExtFolder = 0x02;
constexpr std::uint8_t kExtComment = 0x3F;
constexpr std::uint8_t kExtDosAttr = 0x40;
// Folder parts are separated by this byte.
constexpr unsigned char kFolderSeparator = 0xFF;
// All extended headers of a member lie in a 16-bit header size at level 2;
// level 1 gets the same room, which no real writer fills.
constexpr std::size_t kExtAreaMax = 65535;

unsigned char gExtArea[kExtAreaMax];
// The whole stored name: folder, then name.
char gStoredName[2 * kExtAreaMax + kLzhNameCrcMax];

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

// What the extended headers of one member give.
struct LzhExtended {
    std::string_view Name;
    std::string_view Folder;
    std::string_view Comment;
    bool HasAttr = false;
    std::uint8_t Attr = 0;
};

// Reads the extended-header chain out of area[0, length), whose first header
// is first bytes long; a size that does not fit ends the chain there.
void TakeExtendedHeaders(const unsigned char* area, std::size_t length, std::size_t first, LzhExtended& ext) {
    std::size_t at = 0;
    for (std::size_t size = first; size != 0;) {
        if (size < 3 || size > length - at) return;
        const unsigned char* x = area + at;
        const std::string_view data(reinterpret_cast<const char*>(x + 1), size - 3);
        switch (x[0]) {
            case kExtName: ext.Name = data; break;
            case kExtFolder: ext.Folder = data; break;
            case kExtComment: ext.Comment = data; break;
            case kExtDosAttr:
                if (!data.empty()) {
                    ext.HasAttr = true;
                    ext.Attr = static_cast<std::uint8_t>(data[0]);
                }
                break;
            default: break;
        }
        at += size;
        size = Le16(x, size - 2);
    }
}

// Level 1 keeps its extended headers behind the base header, inside the
// packed size; each is read by the size that the one before gives, while
// they lie within the packed size, from the base header's end on. False when
// a read fails or falls short: the member's header is cut.
bool ReadLevel1Extended(std::uint32_t packed, std::size_t first, LzhExtended& ext) {
    if (first == 0) return true;
    const std::size_t room = packed < kExtAreaMax ? packed : kExtAreaMax;
    std::size_t at = 0;
    for (std::size_t size = first; size != 0; size = Le16(gExtArea, at - 2)) {
        if (size < 3 || size > room - at) break;  // not a chain: what came before holds
        if (!ReadArchiveExactly(gExtArea + at, size)) return false;
        at += size;
    }
    TakeExtendedHeaders(gExtArea, at, first, ext);
    return true;
}

// The stored name whole: a folder's parts joined by '\' and ending in one,
// then the name.
std::string_view JoinStoredName(std::string_view folder, std::string_view name) {
    std::size_t n = 0;
    for (char c : folder) gStoredName[n++] = static_cast<unsigned char>(c) == kFolderSeparator ? '\\' : c;
    if (n > 0 && gStoredName[n - 1] != '\\') gStoredName[n++] = '\\';
    if (!name.empty()) std::memcpy(gStoredName + n, name.data(), name.size());
    return {gStoredName, n + name.size()};
}

// Path and Name from the stored name, split at its last '\'; only '\'
// separates directories, '/' is an ordinary character. No case change.
void FillNames(ArchiveEntry& entry, std::string_view stored, std::string_view comment) {
    entry.Name.Clear();
    entry.Path.Clear();
    const std::size_t slash = stored.rfind('\\');
    if (slash == std::string_view::npos) {
        entry.Name = stored;
    } else {
        entry.Path = stored.substr(0, slash + 1);
        entry.Name = stored.substr(slash + 1);
    }
    entry.Extra.Clear();
    entry.Comment = comment;
    if (ReaderSettings.KeepWholeTexts) {
        KeepWholeName(stored);
        KeepWholeComment(comment);
    }
}

// A level-2 member, its 22 leading bytes already in h.
bool ReadLevel2Member(const unsigned char* h, ArchiveEntry& entry) {
    unsigned char fixed[kLevel2FixedSize];
    std::memcpy(fixed, h, kLzhFixedSize);
    if (!ReadArchiveExactly(fixed + kLzhFixedSize, kLevel2FixedSize - kLzhFixedSize)) return false;
    const std::size_t total = Le16(fixed, 0);
    if (total < kLevel2FixedSize) return false;
    const std::size_t areaLength = total - kLevel2FixedSize;
    if (!ReadArchiveExactly(gExtArea, areaLength)) return false;

    // The next member follows the whole header and the packed data; a sum
    // past 4 GiB would lead the walk back, so the walk ends at this member.
    const std::uint32_t packed = Le32(fixed, 7);
    const std::uint64_t recordLen = std::uint64_t{total} + packed;
    const std::uint64_t next = static_cast<std::uint32_t>(Reader.NextHeaderPos) + recordLen;
    if (next > 0xFFFFFFFFu) return false;

    LzhExtended ext;
    TakeExtendedHeaders(gExtArea, areaLength, Le16(fixed, kLevel2FirstExtAt), ext);
    entry.InternalAttr = 0;
    entry.Flags = 0;
    entry.Kind = LzhKind(static_cast<char>(fixed[5]));
    FillNames(entry, JoinStoredName(ext.Folder, ext.Name), ext.Comment);
    const std::uint32_t original = Le32(fixed, 11);
    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    AddToReaderSums(original, packed);
    SetFullSizesFrom32(entry);
    entry.DateTime = ReaderDosDateTime(static_cast<std::int32_t>(Le32(fixed, 15)));
    entry.Crc = Le16(fixed, kLevel2CrcAt);
    // Byte 19 is reserved at this level; the DOS attribute has a header.
    entry.Attr = ext.HasAttr ? ext.Attr : fixed[19];
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(recordLen));
    Reader.NextHeaderPos = static_cast<std::int32_t>(static_cast<std::uint32_t>(next));
    return true;
}

bool ReadLzhEntry(ArchiveEntry& entry) {
    if (Reader.NextHeaderPos != 0 && !SeekArchive(Reader.NextHeaderPos)) return false;
    unsigned char h[kLzhFixedSize];
    if (!ReadArchiveExactly(h, kLzhFixedSize)) return false;  // also the end-of-archive byte
    entry.HeaderPos = Reader.NextHeaderPos;

    // Either test lets the member through: "-lh" in front, or '-' at the end.
    const bool lhPrefix = h[2] == '-' && h[3] == 'l' && h[4] == 'h';
    if (!lhPrefix && h[6] != '-') return false;
    if (h[kLevelAt] == 2) return ReadLevel2Member(h, entry);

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

    // A file that ends inside the name leaves what arrived: the name is all
    // but the last two bytes, and those two are taken as the CRC.
    const std::string_view baseName(reinterpret_cast<const char*>(nameCrc), got - 2);
    LzhExtended ext;
    // A level-1 base header ends in the size of the first extended header:
    // H + 2 = 22 + N + CRC 2 + OS id 1 + size 2.
    if (h[kLevelAt] == 1 && got == nameLength + 2 && h[0] == kLzhFixedSize + nameLength + 3) {
        unsigned char osAndSize[3];
        if (!ReadArchiveExactly(osAndSize, 3)) return false;
        if (!ReadLevel1Extended(packed, Le16(osAndSize, 1), ext)) return false;
    }

    entry.InternalAttr = 0;
    entry.Flags = 0;
    entry.Kind = LzhKind(static_cast<char>(h[5]));
    FillNames(entry, JoinStoredName(ext.Folder, ext.Name.empty() ? baseName : ext.Name), ext.Comment);
    const std::uint32_t original = Le32(h, 11);
    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    AddToReaderSums(original, packed);
    SetFullSizesFrom32(entry);
    entry.DateTime = Le32(h, 15);
    entry.Crc = Le16(nameCrc, got - 2);
    entry.Attr = h[19];
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(recordLen));
    Reader.NextHeaderPos = next;
    return true;
}

}  // namespace

extern const WalkerRow kLzhWalker = {kTypeLzh, "LZH", "LZH", NoWalkState, ReadLzhEntry, NoWalkState};
