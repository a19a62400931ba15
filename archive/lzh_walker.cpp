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

// Level 3 widens the header size and the extended-header sizes to 32 bits:
//   0   2  word size (4)
//   2   5  method text
//   7   4  packed size (the data alone)
//  11   4  original size
//  15   4  Unix time stamp
//  19   1  file attribute
//  20   1  header level 3
//  21   2  CRC-16 of the member's file
//  23   1  OS id
//  24   4  total header size T (extended headers included)
//  28   4  size of the first extended header (0: none)
//  32      extended headers, to T; then T is followed by the packed data

// Where the two levels that hold their whole header in one size differ.
struct LzhLongLayout {
    std::size_t FixedSize;
    std::size_t TotalAt;
    std::size_t FirstExtAt;
    std::size_t SizeWidth;  // of the header size and of each extended-header size
};
constexpr LzhLongLayout kLevel2Layout = {26, 0, 24, 2};
constexpr LzhLongLayout kLevel3Layout = {32, 24, 28, 4};
constexpr std::size_t kLongCrcAt = 21;
constexpr std::size_t kLongFixedMax = 32;

// Extended header: its size (counting the whole header, the size of the
// next one included), then:
//   0   1  type
//   1   …  data
//   end-w  w  size of the next extended header (0: this is the last)
// The sizes are 16-bit (w = 2) at levels 1 and 2, 32-bit (w = 4) at level 3.
// Level 2 counts the size in front of the type as well; level 1 reads the
// sizes in the same place, so both walk alike once the first size is known.
constexpr std::uint8_t kExtName = 0x01;
constexpr std::uint8_t kExtFolder = 0x02;
constexpr std::uint8_t kExtComment = 0x3F;
constexpr std::uint8_t kExtDosAttr = 0x40;
// The 64-bit packed and original sizes of a member past 4 GiB, whose 32-bit
// fields keep only the low half.
constexpr std::uint8_t kExtFullSizes = 0x42;
constexpr std::size_t kFullSizesLength = 16;
// Folder parts are separated by this byte.
constexpr unsigned char kFolderSeparator = 0xFF;
// All extended headers of a member lie in a 16-bit header size at level 2;
// levels 1 and 3 get the same room, which no real writer fills. What a
// level-3 header holds beyond it is stepped over unread.
constexpr std::size_t kExtAreaMax = 65535;
// Positions are 64-bit, whatever the level; a member that no position
// reaches ends the walk.
constexpr std::uint64_t kLzhPositionLimit = INT64_MAX;

// The walk's own state: scratch only, holding nothing from one call to the
// next.
struct LzhWalkState {
    unsigned char ExtArea[kExtAreaMax];
    // The whole stored name: folder, then name.
    char StoredName[2 * kExtAreaMax + kLzhNameCrcMax];
};

EntryKind LzhKind(char method) {
    switch (method) {
        case '0': return kKindLzhLh0;
        case '1': return kKindLzhLh1;
        case '2': return kKindLzhLh2;
        case '3': return kKindLzhLh3;
        case '4': return kKindLzhLh4;
        case '5': return kKindLzhLh5;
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
    bool HasFullSizes = false;
    std::uint64_t FullPacked = 0;
    std::uint64_t FullOriginal = 0;
};

std::size_t LeSize(const unsigned char* p, std::size_t at, std::size_t width) {
    return width == 2 ? Le16(p, at) : Le32(p, at);
}

// Reads the extended-header chain out of area[0, length), whose first header
// is first bytes long and whose sizes are width bytes; a size that does not
// fit ends the chain there.
void TakeExtendedHeaders(const unsigned char* area, std::size_t length, std::size_t first, std::size_t width,
                         LzhExtended& ext) {
    std::size_t at = 0;
    for (std::size_t size = first; size != 0;) {
        if (size < 1 + width || size > length - at) return;
        const unsigned char* x = area + at;
        const std::string_view data(reinterpret_cast<const char*>(x + 1), size - 1 - width);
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
            case kExtFullSizes:
                if (data.size() >= kFullSizesLength) {
                    ext.HasFullSizes = true;
                    ext.FullPacked = Le64(x, 1);
                    ext.FullOriginal = Le64(x, 9);
                }
                break;
            default: break;
        }
        at += size;
        size = LeSize(x, size - width, width);
    }
}

// Level 1 keeps its extended headers behind the base header, inside the
// packed size; each is read by the size that the one before gives, while
// they lie within the packed size, from the base header's end on. False when
// a read fails or falls short: the member's header is cut.
bool ReadLevel1Extended(WalkContext& walk, std::uint32_t packed, std::size_t first, LzhExtended& ext) {
    if (first == 0) return true;
    unsigned char* area = WalkState<LzhWalkState>(walk).ExtArea;
    const std::size_t room = packed < kExtAreaMax ? packed : kExtAreaMax;
    std::size_t at = 0;
    for (std::size_t size = first; size != 0; size = Le16(area, at - 2)) {
        if (size < 3 || size > room - at) break;  // not a chain: what came before holds
        if (!ReadArchiveExactly(walk, area + at, size)) return false;
        at += size;
    }
    TakeExtendedHeaders(area, at, first, 2, ext);
    return true;
}

// The stored name whole: a folder's parts joined by '\' and ending in one,
// then the name.
std::string_view JoinStoredName(char* out, std::string_view folder, std::string_view name) {
    std::size_t n = 0;
    for (char c : folder) out[n++] = static_cast<unsigned char>(c) == kFolderSeparator ? '\\' : c;
    if (n > 0 && out[n - 1] != '\\') out[n++] = '\\';
    if (!name.empty()) std::memcpy(out + n, name.data(), name.size());
    return {out, n + name.size()};
}

// Some writers keep a file comment after a NUL in the stored name: the name
// ends there, and what follows is the comment unless a comment header gives
// one of its own.
void SplitNameComment(std::string_view& name, std::string_view& comment) {
    const std::size_t nul = name.find('\0');
    if (nul == std::string_view::npos) return;
    if (comment.empty()) comment = name.substr(nul + 1);
    name = name.substr(0, nul);
}

// Name, Path and Comment from the name, the folder its extended headers give
// and the comment; the stored name splits at its last '\', as only '\'
// separates directories ('/' is an ordinary character). No case change.
void FillNames(WalkContext& walk, ArchiveEntry& entry, std::string_view folder, std::string_view name, std::string_view comment) {
    SplitNameComment(name, comment);
    const std::string_view stored = JoinStoredName(WalkState<LzhWalkState>(walk).StoredName, folder, name);
    const std::size_t slash = stored.rfind('\\');
    if (slash == std::string_view::npos) {
        entry.Name = stored;
    } else {
        entry.Path = stored.substr(0, slash + 1);
        entry.Name = stored.substr(slash + 1);
    }
    entry.Comment = comment;
    if (ReaderSettings.KeepWholeTexts) {
        KeepWholeName(walk, stored);
        KeepWholeComment(walk, comment);
    }
}

// The fields every level fills alike once its header is read.
void FillSizesAndPlace(WalkContext& walk, ArchiveEntry& entry, const unsigned char* h, std::uint64_t fullPacked,
                       std::uint64_t fullOriginal, std::uint64_t recordLen, std::int64_t next) {
    entry.Kind = LzhKind(static_cast<char>(h[5]));
    const std::uint32_t original = Le32(h, 11);
    const std::uint32_t packed = Le32(h, 7);
    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    entry.FullOriginalSize = fullOriginal;
    entry.FullPackedSize = fullPacked;
    AddToReaderSums(walk, original, packed);
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(recordLen));
    walk.NextHeaderPos = next;
}

// A level-2 or level-3 member, its 22 leading bytes already in h: one
// header of T bytes with the extended headers, then the packed data.
bool ReadLongHeaderMember(WalkContext& walk, const unsigned char* h, const LzhLongLayout& layout, ArchiveEntry& entry) {
    unsigned char fixed[kLongFixedMax];
    std::memcpy(fixed, h, kLzhFixedSize);
    if (!ReadArchiveExactly(walk, fixed + kLzhFixedSize, layout.FixedSize - kLzhFixedSize)) return false;
    const std::uint64_t total = LeSize(fixed, layout.TotalAt, layout.SizeWidth);
    if (total < layout.FixedSize) return false;
    const std::uint64_t areaClaimed = total - layout.FixedSize;
    const std::size_t areaLength = areaClaimed < kExtAreaMax ? static_cast<std::size_t>(areaClaimed) : kExtAreaMax;
    unsigned char* area = WalkState<LzhWalkState>(walk).ExtArea;
    if (!ReadArchiveExactly(walk, area, areaLength)) return false;

    LzhExtended ext;
    TakeExtendedHeaders(area, areaLength, LeSize(fixed, layout.FirstExtAt, layout.SizeWidth), layout.SizeWidth,
                        ext);
    // The next member follows the whole header and the packed data, the
    // 64-bit packed size where the member has one.
    const std::uint64_t packed = ext.HasFullSizes ? ext.FullPacked : Le32(fixed, 7);
    const std::uint64_t original = ext.HasFullSizes ? ext.FullOriginal : Le32(fixed, 11);
    if (packed > kLzhPositionLimit - total) return false;
    const std::uint64_t recordLen = total + packed;
    std::int64_t next = 0;
    if (!PositionAfter(walk, recordLen, kLzhPositionLimit, next)) return false;

    FillNames(walk, entry, ext.Folder, ext.Name, ext.Comment);
    const auto stamp = static_cast<std::int32_t>(Le32(fixed, 15));
    entry.DateTime = ReaderDosDateTime(stamp);
    entry.OddSecond = ReaderOddSecond(stamp);
    entry.Crc = Le16(fixed, kLongCrcAt);
    // The DOS attribute has a header of its own; without one, byte 19.
    entry.Attr = ext.HasAttr ? ext.Attr : fixed[19];
    FillSizesAndPlace(walk, entry, fixed, packed, original, recordLen, next);
    return true;
}

// The method text "-lh?-" or "-lz?-" at 2 (byte 5 is not tested).
bool IsLzhMethod(const unsigned char* p) {
    return p[2] == '-' && p[3] == 'l' && (p[4] == 'h' || p[4] == 'z') && p[6] == '-';
}

// The method text at 2, and a header level that a writer makes (a ZOO
// archive's tag at 20 is no level): sure; the method text alone, less.
DetectBid LzhBid(FileHead& head, std::int64_t&) {
    if (head.Size < 7 || !IsLzhMethod(head.Bytes)) return DetectBid::None;
    return head.Size > kLevelAt && head.Bytes[kLevelAt] > 3 ? DetectBid::Marker : DetectBid::Signature;
}

// A header inside another file: its method text, a packed size inside the
// file (a level-1 one counts the extended headers, so it may pass the
// original size), and the header's own check, whatever its first name
// (lower case, longer than a DOS name): at levels 0 and 1 the header's byte
// sum in byte 1 over the H bytes from 2 on, a name of at least one byte
// among them; at level 2 its extended headers, which lead exactly to the
// header's stored length.
bool LzhFoundInside(const unsigned char* p, std::size_t room, std::int64_t fileSize) {
    if (!IsLzhMethod(p) || Le32(p, 7) >= static_cast<std::uint64_t>(fileSize)) return false;
    if (p[kLevelAt] <= 1) {
        const std::size_t h = p[0];
        const std::size_t nameLength = p[21];
        if (nameLength == 0 || h < kLzhFixedSize - 2 + nameLength + 2 || h + 2 > room) return false;
        unsigned sum = 0;
        for (std::size_t i = 2; i < h + 2; ++i) sum += p[i];
        return (sum & 0xFF) == p[1];
    }
    if (p[kLevelAt] != 2) return false;
    // The level-2 fixed part is 26 bytes, the first extended header's size
    // at 24 its last.
    constexpr std::size_t kLevel2Fixed = 26;
    const std::size_t total = Le16(p, 0);
    if (total < kLevel2Fixed || total > room) return false;
    // Each extended header's size counts itself and the next one's size.
    std::size_t at = kLevel2Fixed - 2;
    for (std::size_t size = Le16(p, at); size != 0; size = Le16(p, at)) {
        if (size < 3 || at + size + 2 > total) return false;
        at += size;
    }
    return at + 2 == total;
}

bool ReadLzhEntry(WalkContext& walk, ArchiveEntry& entry) {
    if (walk.NextHeaderPos != 0 && !SeekArchive(walk, walk.NextHeaderPos)) return false;
    unsigned char h[kLzhFixedSize];
    if (!ReadArchiveExactly(walk, h, kLzhFixedSize)) return false;  // also the end-of-archive byte
    entry.HeaderPos = walk.NextHeaderPos;

    // Either test lets the member through: "-lh" in front, or '-' at the end.
    const bool lhPrefix = h[2] == '-' && h[3] == 'l' && h[4] == 'h';
    if (!lhPrefix && h[6] != '-') return false;
    switch (h[kLevelAt]) {
        case 0:
        case 1: break;
        case 2: return ReadLongHeaderMember(walk, h, kLevel2Layout, entry);
        case 3: return ReadLongHeaderMember(walk, h, kLevel3Layout, entry);
        default: return false;  // a header no writer makes: no garbled record
    }

    // A folder record may store no name at all (its name is in an extended
    // header, or it has none): then the CRC alone follows.
    const std::size_t nameLength = h[21];
    unsigned char nameCrc[kLzhNameCrcMax];
    std::size_t got = 0;
    if (!ReadArchive(walk, nameCrc, nameLength + 2, got) || got < (nameLength == 0 ? 2 : 3)) return false;

    // The next header lies H + 2 bytes and the packed data further on.
    const std::uint32_t packed = Le32(h, 7);
    const std::uint64_t recordLen = std::uint64_t{h[0]} + 2 + packed;
    std::int64_t next = 0;
    if (!PositionAfter(walk, recordLen, kLzhPositionLimit, next)) return false;

    // A file that ends inside the name leaves what arrived: the name is all
    // but the last two bytes, and those two are taken as the CRC.
    const std::string_view baseName(reinterpret_cast<const char*>(nameCrc), got - 2);
    LzhExtended ext;
    // A level-1 base header ends in the size of the first extended header:
    // H + 2 = 22 + N + CRC 2 + OS id 1 + size 2.
    if (h[kLevelAt] == 1 && got == nameLength + 2 && h[0] == kLzhFixedSize + nameLength + 3) {
        unsigned char osAndSize[3];
        if (!ReadArchiveExactly(walk, osAndSize, 3)) return false;
        if (!ReadLevel1Extended(walk, packed, Le16(osAndSize, 1), ext)) return false;
    }

    FillNames(walk, entry, ext.Folder, ext.Name.empty() ? baseName : ext.Name, ext.Comment);
    entry.DateTime = Le32(h, 15);
    entry.Crc = Le16(nameCrc, got - 2);
    entry.Attr = h[19];
    // The packed size is the raw field: at level 1 it counts the extended
    // headers as well.
    FillSizesAndPlace(walk, entry, h, packed, Le32(h, 11), recordLen, next);
    return true;
}

}  // namespace


extern const WalkerRow kLzhWalker = {
    .Type = kTypeLzh,
    .Name = kLzhName,
    .Formats = "LZH",
    .Kinds = {kLzhKinds[0], kLzhKinds[1]},
    // Surer than ARC's marker, which a level-0 header's length byte can be.
    .Bid = LzhBid,
    .FoundInside = LzhFoundInside,
    .Lead = {true, 2, '-'},
    .NameExtension = nullptr,
    .MethodName = nullptr,
    .NamePart = nullptr,
    .StateSize = sizeof(LzhWalkState),
    .Start = StartWalkState<LzhWalkState>,
    .ReadNext = ReadLzhEntry,
};
