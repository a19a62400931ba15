// The ACE directory walker, ACE 1.0 and 2.0: the archive's blocks in file
// order, each found where the one before and its data end. The archive
// header, each file block and each recovery record yield one record each.
// Every header is checked by its CRC: a block whose check fails ends the
// walk, so no garbled record is listed. Comments are stored compressed and
// are not shown.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/checksums.h"
#include "archive/record_table.h"
#include "archive/walker_support.h"

namespace {

constexpr ArchiveType kTypeAce = 8;

// Kinds (the record table's ACE ones): a member's kind is its method's
// (stored, LZ77, blocked), recovery records their own.
constexpr std::uint8_t kAceLastNamedMethod = 2;

// Every block:
//   0  2  CRC: the low half of the CRC-32 of the header from 4 on, without
//         the CRC-32's final complement
//   2  2  header size H, from 4 on
//   4  1  type: 0 archive header, 1 file, 2 recovery record (ACE 2.0: 3 a
//         file with 64-bit sizes, 4 and 5 recovery records with them)
//   5  2  flags: 0x1 a data size follows, the size of the data that follow
//         the header; 0x2 a comment; 0x4 (types 3 to 5) 64-bit sizes
//   7  4  data size (8 bytes in types 3 to 5)
// Archive header, after the flags:
//   7  7  "**ACE**"              17  1  volume number
//  14  1  version to extract     18  4  DOS date and time it was made
//  15  1  version that made it   22  8  reserved
//  16  1  host: 0 MS-DOS, 1 OS/2, 2 Win32, 3 Unix, 4 Mac OS, 5 Win NT, ...
//  30  1  (flag 0x1000) the authenticity string's length, then the string;
//         then (flag 0x2) the comment's size (2) and the comment, compressed
//  flags: 0x0200 self-extracting, 0x0800 a volume of several, 0x2000 a
//         recovery record, 0x4000 locked, 0x8000 solid
// File block, after the flags (type 3: sizes 8 bytes each, the fields
// after them 8 bytes on):
//   7  4  packed size (the data's)   27  1  method: 0 stored, 1 LZ77, 2 blocked
//  11  4  original size              28  1  quality: 0 fastest to 4 best
//  15  4  DOS date and time          29  2  the method's parameters
//  19  4  attributes                 31  2  reserved
//  23  4  CRC-32 of the file,        33  2  name length n
//         without its complement     35  n  name (OEM, '\' between folders)
//  then (flag 0x2) the comment's size (2) and the comment, compressed
//  flags: 0x1000 continued from the volume before, 0x2000 continued in the
//         next, 0x4000 encrypted, 0x8000 solid
constexpr std::size_t kBlockLead = 4;  // CRC and header size
constexpr std::size_t kTypeAt = 4;
constexpr std::size_t kFlagsAt = 5;
constexpr std::size_t kDataSizeAt = 7;
constexpr unsigned char kAceArchive = 0;
constexpr unsigned char kAceFile = 1;
constexpr unsigned char kAceRecovery = 2;
constexpr unsigned char kAceFile64 = 3;
constexpr unsigned char kAceRecovery64A = 4;
constexpr unsigned char kAceRecovery64B = 5;
constexpr std::uint16_t kFlagDataSize = 0x0001;
constexpr std::uint16_t kFlagAuthenticity = 0x1000;

constexpr unsigned char kSign[7] = {'*', '*', 'A', 'C', 'E', '*', '*'};
constexpr std::size_t kSignAt = 7;
constexpr std::size_t kHostAt = 16;
constexpr std::size_t kCreatedAt = 18;
constexpr std::size_t kArchiveFixed = 30;  // the archive header up to its authenticity string
constexpr std::size_t kFileFixed = 35;     // a file block up to its name, 32-bit sizes
constexpr std::size_t kWide = 8;           // what 64-bit sizes add

// The longest header: its size is 16 bits.
constexpr std::size_t kHeaderMax = kBlockLead + 0xFFFF;

// The furthest a walk goes: positions are 64-bit, sizes up to 2^63.
constexpr std::uint64_t kAcePositionLimit = INT64_MAX;

struct AceWalkState {
    bool Started = false;
    std::int16_t Host = kNoHostOs;     // the archive header's
    unsigned char Header[kHeaderMax];  // scratch
};

// The CRC of the header at p of size bytes (lead included), as its first
// two bytes hold it.
bool HeaderHolds(const unsigned char* p, std::size_t size) {
    return size > kBlockLead && (~Crc32(p + kBlockLead, size - kBlockLead) & 0xFFFF) == Le16(p, 0);
}

// An archive header at p, whole within room bytes, whose CRC holds.
bool IsArchiveHeader(const unsigned char* p, std::size_t room) {
    if (room < kArchiveFixed || std::memcmp(p + kSignAt, kSign, sizeof kSign) != 0 || p[kTypeAt] != kAceArchive)
        return false;
    const std::size_t size = kBlockLead + Le16(p, 2);
    return size >= kArchiveFixed && size <= room && HeaderHolds(p, size);
}

std::uint64_t SizeField(const unsigned char* h, std::size_t at, bool wide) {
    return wide ? Le64(h, at) : Le32(h, at);
}

// Fills the record of a file block; false when its fixed part or its name
// does not fit in the header.
bool TakeFile(WalkContext& walk, const AceWalkState& ace, const unsigned char* h, std::size_t size, bool wide,
              std::uint64_t packed, ArchiveEntry& entry) {
    const std::size_t shift = wide ? kWide : 0;
    if (size < kFileFixed + shift) return false;
    const std::size_t nameLength = Le16(h, 33 + shift);
    if (kFileFixed + shift + nameLength > size) return false;
    const std::uint64_t original = SizeField(h, 11 + (wide ? 4 : 0), wide);
    entry.FullPackedSize = packed;
    entry.FullOriginalSize = original;
    entry.PackedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed));
    entry.OriginalSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(original));
    entry.DateTime = Le32(h, 15 + shift);
    entry.Attr = static_cast<std::uint8_t>(Le32(h, 19 + shift) & 0xFF);
    entry.Crc = ~Le32(h, 23 + shift);  // the CRC-32 as ZIP and ARJ keep it
    const unsigned method = h[27 + shift];
    // The method in the low byte, the quality in the high one.
    entry.Method = static_cast<std::uint16_t>(method | (h[28 + shift] << 8));
    entry.HostOs = ace.Host;
    entry.Kind = method <= kAceLastNamedMethod ? static_cast<EntryKind>(kKindAceMember + method) : kKindAceOther;
    entry.Record = kRecordMember;
    AddToReaderSums(walk, static_cast<std::uint32_t>(original), static_cast<std::uint32_t>(packed));
    const std::string_view name(reinterpret_cast<const char*>(h + kFileFixed + shift), nameLength);
    SplitStoredName(walk, entry, name, {});
    return true;
}

bool ReadAceEntry(WalkContext& walk, ArchiveEntry& entry) {
    AceWalkState& ace = WalkState<AceWalkState>(walk);
    for (;;) {
        const std::int64_t pos = walk.NextHeaderPos;
        if (!SeekArchive(walk, pos)) return false;
        unsigned char* h = ace.Header;
        std::size_t got = 0;
        if (!ReadArchive(walk, h, kBlockLead, got)) return false;
        if (got < kBlockLead) {
            // The archive's end, or a block cut short.
            if (got > 0) NoteWalkDamage(walk, pos, false);
            return false;
        }
        const std::size_t size = kBlockLead + Le16(h, 2);
        if (size < kDataSizeAt || !ReadArchiveExactly(walk, h + kBlockLead, size - kBlockLead) ||
            !HeaderHolds(h, size)) {
            NoteWalkDamage(walk, pos, false);
            return false;
        }
        const unsigned char type = h[kTypeAt];
        const std::uint16_t flags = Le16(h, kFlagsAt);
        // The first block is the archive header; no later one is.
        if ((type == kAceArchive) == ace.Started) {
            NoteWalkDamage(walk, pos, false);
            return false;
        }
        // The data size: a file block's packed size, which it holds even
        // where its flag says no data follow.
        std::uint64_t stated = 0;
        // The type says how wide the sizes are (ACE 2.0's flag 0x4 agrees).
        const bool wide = type == kAceFile64 || type == kAceRecovery64A || type == kAceRecovery64B;
        if (type != kAceArchive && ((flags & kFlagDataSize) != 0 || type == kAceFile || type == kAceFile64)) {
            if (size < kDataSizeAt + (wide ? kWide : 4)) {
                NoteWalkDamage(walk, pos, false);
                return false;
            }
            stated = SizeField(h, kDataSizeAt, wide);
        }
        const std::uint64_t data = (flags & kFlagDataSize) != 0 ? stated : 0;
        std::int64_t next = 0;
        if (data > kAcePositionLimit - size || !PositionAfter(walk, size + data, kAcePositionLimit, next)) {
            NoteWalkDamage(walk, pos, false);
            return false;
        }
        walk.NextHeaderPos = next;
        entry.HeaderPos = pos;
        entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(size + data));
        entry.Flags = flags;
        switch (type) {
            case kAceArchive: {
                if (size < kArchiveFixed || std::memcmp(h + kSignAt, kSign, sizeof kSign) != 0) {
                    NoteWalkDamage(walk, pos, false);
                    return false;
                }
                ace.Started = true;
                ace.Host = h[kHostAt];
                entry.Kind = kKindAceArchive;
                entry.Record = kRecordHeader;
                entry.HostOs = ace.Host;
                entry.DateTime = Le32(h, kCreatedAt);
                // The authenticity string (who made it, when) as the header's extra bytes.
                if ((flags & kFlagAuthenticity) != 0 && size > kArchiveFixed) {
                    const std::size_t length = h[kArchiveFixed];
                    const std::size_t room = size - kArchiveFixed - 1;
                    entry.Extra.Assign(std::string_view(reinterpret_cast<const char*>(h + kArchiveFixed + 1),
                                                        length < room ? length : room));
                }
                SplitStoredName(walk, entry, {}, {});
                return true;
            }
            case kAceFile:
            case kAceFile64:
                if (!TakeFile(walk, ace, h, size, wide, stated, entry)) {
                    NoteWalkDamage(walk, pos, false);
                    return false;
                }
                return true;
            case kAceRecovery:
            case kAceRecovery64A:
            case kAceRecovery64B:
                entry.Kind = kKindAceRecovery;
                entry.Record = kRecordExtension;
                entry.FullPackedSize = data;
                entry.PackedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(data));
                SplitStoredName(walk, entry, {}, {});
                return true;
            default: break;  // a block of a later version: stepped over
        }
    }
}

// An ACE archive begins with its archive header, whose CRC holds.
DetectBid AceBid(FileHead& head, std::int64_t&) {
    if (head.Size < kSignAt + sizeof kSign || std::memcmp(head.Bytes + kSignAt, kSign, sizeof kSign) != 0)
        return DetectBid::None;
    const std::size_t size = kBlockLead + Le16(head.Bytes, 2);
    if (head.Size < size && !head.Extend(head, size)) return DetectBid::None;
    return IsArchiveHeader(head.Bytes, head.Size) ? DetectBid::Checked : DetectBid::None;
}

// An archive header inside another file (a self-extractor).
bool AceFoundInside(const unsigned char* p, std::size_t room, std::int64_t) { return IsArchiveHeader(p, room); }

std::string_view AceMethodName(std::uint16_t method) {
    switch (method & 0xFF) {
        case 0: return "stored";
        case 1: return "LZ77";
        case 2: return "blocked";
        default: return {};
    }
}

}  // namespace

extern const WalkerRow kAceWalker = {
    .Type = kTypeAce,
    .Name = kAceName,
    .Formats = "ACE",
    .Kinds = {kAceKinds[0], kAceKinds[1]},
    .Bid = AceBid,
    .FoundInside = AceFoundInside,
    .Lead = {true, kSignAt + 2, kSign[2]},
    .NameExtension = nullptr,
    .MethodName = AceMethodName,
    .NamePart = nullptr,
    .StateSize = sizeof(AceWalkState),
    .Start = StartWalkState<AceWalkState>,
    .ReadNext = ReadAceEntry,
};
