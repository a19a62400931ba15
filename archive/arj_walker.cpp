// The ARJ directory walker: the archive's main header, then one record per
// member from its local header, each found where the one before ends.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/checksums.h"
#include "archive/record_table.h"
#include "archive/walker_support.h"

namespace {

constexpr ArchiveType kTypeArj = 6;

// Kinds (the record table's ARJ ones): the main header, a member of methods
// 0 to 4 (stored, and the four compressions) by its method, one of any other
// method.
constexpr std::uint8_t kArjLastNamedMethod = 4;
static_assert(kKindArjMember + kArjLastNamedMethod + 1 == kKindArjOther, "a kind for each named method");

// Every header, the main one and each member's:
//   0   2  header id 0x60 0xEA
//   2   2  basic header size B (0: the end of the archive), at most 2600
//   4   B  basic header:
//            0   1  size F of the fixed part, from this byte to the name
//            1   1  archiver version          5   1  method (main: security version)
//            2   1  version to extract        6   1  file type (main: 2)
//            3   1  host OS                   7   1  (password modifier)
//            4   1  flags
//            8   4  date and time modified (main: created)
//           12   4  compressed size (main: modified)
//           16   4  original size (main: archive size)
//           20   4  CRC-32 of the member's file
//           24   2  position of the name part in the name
//           26   2  file access mode
//           28   2  first and last chapter
//           30 F-30 more fixed fields, by version
//            F      name, ended by NUL, then the comment, ended by NUL
//  4+B  4  CRC-32 of the B bytes of the basic header
//  8+B  2  size E of the first extended header (0: none); each extended
//          header is E bytes and their CRC-32, then the next one's size
// A member's compressed data follow its last extended header.
constexpr unsigned char kArjId0 = 0x60;
constexpr unsigned char kArjId1 = 0xEA;
constexpr std::size_t kArjLead = 4;      // id and size
constexpr std::size_t kArjCrcSize = 4;
constexpr std::size_t kArjExtSizeSize = 2;
constexpr std::size_t kArjMaxBasic = 2600;
constexpr std::size_t kArjFixedMin = 30;
constexpr std::size_t kFixedSizeAt = 0;
constexpr std::size_t kHostAt = 3;
constexpr std::size_t kMethodAt = 5;
constexpr std::size_t kFileTypeAt = 6;
constexpr std::size_t kTimeAt = 8;
constexpr std::size_t kPackedAt = 12;
constexpr std::size_t kOriginalAt = 16;
constexpr std::size_t kCrcAt = 20;
constexpr std::size_t kAccessModeAt = 26;

// Host systems whose access mode is a DOS attribute byte, and the one that
// stamps its headers in Unix seconds instead of DOS date and time.
constexpr std::uint8_t kHostMsDos = kArjHostMsDos;
constexpr std::uint8_t kHostUnix = kArjHostUnix;
constexpr std::uint8_t kHostOs2 = kArjHostOs2;
constexpr std::uint8_t kHostWin95 = kArjHostWin95;
constexpr std::uint8_t kHostWin32 = kArjHostWin32;
constexpr std::uint8_t kFileTypeDirectory = 3;
constexpr std::uint8_t kDosDirectoryAttr = 0x10;

// The walk's own state.
struct ArjWalkState {
    // The main header has been read: every later header is a member's.
    bool Started = false;
    // Scratch, holding nothing from one call to the next: one basic header.
    unsigned char Basic[kArjMaxBasic];
};

// A header at p whose basic part, room bytes of which lie at hand, is whole
// there and sound: the id, a size from 1 to 2600, a fixed part that fits,
// and the CRC it carries. So no LZH, ARC or stray bytes pass for one.
bool IsArjHeader(const unsigned char* p, std::size_t room) {
    if (room < kArjLead || p[0] != kArjId0 || p[1] != kArjId1) return false;
    const std::size_t basic = Le16(p, 2);
    if (basic == 0 || basic > kArjMaxBasic || room < kArjLead + basic + kArjCrcSize) return false;
    const std::size_t fixed = p[kArjLead + kFixedSizeAt];
    if (fixed < kArjFixedMin || fixed > basic) return false;
    return Crc32(p + kArjLead, basic) == Le32(p, kArjLead + basic);
}

// An ARJ archive begins with its main header; a header reaches 2608 bytes,
// so the test reads on from the first 29 when the id and size call for it.
DetectBid ArjBid(FileHead& head, std::int64_t&) {
    if (head.Size < kArjLead || head.Bytes[0] != kArjId0 || head.Bytes[1] != kArjId1) return DetectBid::None;
    const std::size_t basic = Le16(head.Bytes, 2);
    if (basic == 0 || basic > kArjMaxBasic) return DetectBid::None;
    if (!head.Extend(head, kArjLead + basic + kArjCrcSize)) return DetectBid::None;
    return IsArjHeader(head.Bytes, head.Size) ? DetectBid::Checked : DetectBid::None;
}

// A main header inside another file (a self-extracting program), whole
// within what was read.
bool ArjFoundInside(const unsigned char* p, std::size_t room, std::int64_t) { return IsArjHeader(p, room); }

std::string_view Chars(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// The NUL-ended text at from within the basic part's end; the position
// after its NUL (or the end) in next.
std::string_view TextAt(const unsigned char* basic, std::size_t size, std::size_t from, std::size_t& next) {
    if (from >= size) {
        next = size;
        return {};
    }
    const void* nul = std::memchr(basic + from, 0, size - from);
    const std::size_t end = nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - basic)
                                           : size;
    next = end < size ? end + 1 : size;
    return Chars(basic + from, end - from);
}


// Steps over the extended headers behind a basic header: each size, its
// bytes and their CRC, to a size of 0. Their length in bytes in length;
// false when the file ends inside them.
bool StepOverExtendedHeaders(WalkContext& walk, std::uint64_t& length) {
    length = 0;
    for (;;) {
        unsigned char size[kArjExtSizeSize];
        if (!ReadArchiveExactly(walk, size, sizeof size)) return false;
        length += kArjExtSizeSize;
        const std::size_t extended = Le16(size, 0);
        if (extended == 0) return true;
        length += extended + kArjCrcSize;
        const std::int64_t at = ByteFilePosition(walk.File) + static_cast<std::int64_t>(extended + kArjCrcSize);
        if (at > ByteFileSize(walk.File) || !SeekArchive(walk, at)) return false;
    }
}

bool ReadArjEntry(WalkContext& walk, ArchiveEntry& entry) {
    ArjWalkState& arj = WalkState<ArjWalkState>(walk);
    if (!SeekArchive(walk, walk.NextHeaderPos)) return false;
    unsigned char lead[kArjLead];
    if (!ReadArchiveExactly(walk, lead, kArjLead)) return false;
    if (lead[0] != kArjId0 || lead[1] != kArjId1) return false;
    const std::size_t basicSize = Le16(lead, 2);
    // A size of 0 is the end of the archive; one past 2600 is no header.
    if (basicSize == 0 || basicSize > kArjMaxBasic) return false;
    unsigned char* basic = arj.Basic;
    unsigned char crc[kArjCrcSize];
    if (!ReadArchiveExactly(walk, basic, basicSize) || !ReadArchiveExactly(walk, crc, kArjCrcSize)) return false;
    if (Crc32(basic, basicSize) != Le32(crc, 0)) return false;
    const std::size_t fixed = basic[kFixedSizeAt];
    if (fixed < kArjFixedMin || fixed > basicSize) return false;
    std::uint64_t extended = 0;
    if (!StepOverExtendedHeaders(walk, extended)) return false;

    const bool header = !arj.Started;
    arj.Started = true;
    const std::uint32_t packed = header ? 0 : Le32(basic, kPackedAt);
    const std::uint64_t recordLen = kArjLead + basicSize + kArjCrcSize + extended + packed;
    std::int64_t next = 0;
    if (!PositionAfter(walk, recordLen, INT64_MAX, next)) return false;

    std::size_t at = 0;
    const std::string_view name = TextAt(basic, basicSize, fixed, at);
    const std::string_view comment = TextAt(basic, basicSize, at, at);
    SplitStoredName(walk, entry, name, comment);

    const std::uint8_t host = basic[kHostAt];
    const std::uint8_t method = basic[kMethodAt];
    const std::uint8_t fileType = basic[kFileTypeAt];
    const std::uint32_t stamp = Le32(basic, kTimeAt);
    entry.DateTime = host == kHostUnix ? ReaderDosDateTime(static_cast<std::int32_t>(stamp)) : stamp;
    entry.HostOs = host;
    entry.HeaderPos = walk.NextHeaderPos;
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(recordLen));
    if (header) {
        entry.Kind = kKindArjHeader;
        entry.Record = kRecordHeader;
    } else {
        entry.Kind = method <= kArjLastNamedMethod ? static_cast<EntryKind>(kKindArjMember + method) : kKindArjOther;
        entry.Record = kRecordMember;
        entry.Method = method;
        const std::uint32_t original = Le32(basic, kOriginalAt);
        entry.OriginalSize = static_cast<std::int32_t>(original);
        entry.PackedSize = static_cast<std::int32_t>(packed);
        SetFullSizesFrom32(entry);
        AddToReaderSums(walk, original, packed);
        entry.Crc = Le32(basic, kCrcAt);
        // A DOS, OS/2 or Windows host stores the DOS attribute byte; the
        // others their own mode bits, of which a folder is said.
        const bool dosAttributes = host == kHostMsDos || host == kHostOs2 || host == kHostWin95 || host == kHostWin32;
        if (dosAttributes)
            entry.Attr = static_cast<std::uint8_t>(Le16(basic, kAccessModeAt) & 0xFF);
        else if (fileType == kFileTypeDirectory)
            entry.Attr = kDosDirectoryAttr;
    }
    walk.NextHeaderPos = next;
    return true;
}

}  // namespace


extern const WalkerRow kArjWalker = {
    .Type = kTypeArj,
    .Name = kArjName,
    .Formats = "ARJ",
    .Kinds = {kArjKinds[0], kArjKinds[1]},
    // After LZH, whose header of 0x60 bytes with checksum 0xEA begins as an
    // ARJ header does (the header CRC tells them apart besides).
    .Bid = ArjBid,
    .FoundInside = ArjFoundInside,
    .Lead = {true, 0, kArjId0},
    .NameExtension = nullptr,
    .MethodName = nullptr,
    .NamePart = nullptr,
    .StateSize = sizeof(ArjWalkState),
    .Start = StartWalkState<ArjWalkState>,
    .ReadNext = ReadArjEntry,
};
