#include "archive/arc_walker.h"

#include <cstdint>
#include <cstring>

#include "archive/walker_support.h"

namespace {

// ARC entry header, 29 bytes, followed by the member's compressed data:
//   0   1  marker 0x1A
//   1   1  header type: 0 end marker, 1 old-style entry, 2..255 method
//   2  13  file name, ended by NUL
//  15   4  compressed size
//  19   2  date (DOS)
//  21   2  time (DOS)
//  23   2  CRC-16
//  25   4  original size (absent in an old-style entry: 25-byte header)
// The end marker is the first 2 bytes of such a header: 0x1A 0x00.
constexpr std::size_t kArcHeaderSize = 29;
constexpr std::size_t kArcOldHeaderSize = 25;
constexpr std::size_t kArcNameField = 13;
constexpr std::size_t kArcEndMarkerSize = 2;
constexpr unsigned char kArcMarker = 0x1A;
constexpr std::uint8_t kArcOldStyle = 1;

// PAK extension record behind the end marker, 8 bytes, then its payload:
//   0   1  marker 0xFE
//   1   1  record type: 0 ends the chain, 1 comment, 2, 3 security
//          envelope, 4 error-correction codes
//   2   2  reference number
//   4   4  payload length L
//   8   L  payload
constexpr std::size_t kPakRecordSize = 8;
constexpr unsigned char kPakMarker = 0xFE;

bool ReadArcFileEntry(WalkContext& walk, ArchiveEntry& entry, const unsigned char* h, std::size_t got) {
    if (got < kArcHeaderSize) return false;  // cut short, old-style headers included
    std::uint8_t type = h[1];
    const std::uint32_t packed = Le32(h, 15);
    std::uint32_t original = Le32(h, 25);
    std::size_t headerSize = kArcHeaderSize;
    if (type == kArcOldStyle) {
        headerSize = kArcOldHeaderSize;
        original = packed;
        type = 2;
    }
    // Headers lie within the 4 GiB that a 32-bit position reaches.
    std::int64_t next = 0;
    if (!PositionAfter(walk, headerSize + std::uint64_t{packed}, kPosition32Limit, next)) return false;

    const void* nul = std::memchr(h + 2, 0, kArcNameField);
    if (nul != nullptr)
        entry.Name.Assign(std::string_view(reinterpret_cast<const char*>(h + 2),
                                           static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (h + 2))));
    else
        entry.Name.Clear();  // a name field with no end gives no name
    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    AddToReaderSums(walk, original, packed);
    SetFullSizesFrom32(entry);
    entry.Kind = type;
    entry.Record = kRecordMember;
    entry.DateTime = Le16(h, 21) | (std::uint32_t{Le16(h, 19)} << 16);
    entry.Crc = Le16(h, 23);
    entry.RecordLen = static_cast<std::int32_t>(headerSize + packed);
    walk.NextHeaderPos = next;
    return true;
}

EntryKind PakKind(std::uint8_t type, std::uint16_t reference) {
    switch (type) {
        case 1: return reference == 0 ? kKindPakComment : kKindPakFileComment;
        case 2: return kKindPakType2;
        case 3: return kKindPakSecurity;
        case 4: return kKindPakErrorCodes;
        default: return kKindPakOther;
    }
}

// The end marker is stepped over and yields no entry of its own: the call
// that meets it returns the first extension record behind it, if any.
bool ReadPakRecord(WalkContext& walk, ArchiveEntry& entry, bool atEndMarker) {
    if (atEndMarker) walk.NextHeaderPos += kArcEndMarkerSize;
    if (!SeekArchive(walk, walk.NextHeaderPos)) return false;
    unsigned char r[kPakRecordSize];
    if (!ReadArchiveExactly(walk, r, kPakRecordSize)) return false;
    if (r[0] != kPakMarker || r[1] == 0) return false;  // a plain ARC ends here
    const std::uint16_t reference = Le16(r, 2);
    const std::uint32_t length = Le32(r, 4);
    std::int64_t next = 0;
    if (!PositionAfter(walk, kPakRecordSize + std::uint64_t{length}, kPosition32Limit, next)) return false;

    entry.Kind = PakKind(r[1], reference);
    entry.Record = kRecordExtension;
    // No sizes, time or attribute: the reader cleared them.
    entry.Crc = reference;
    entry.HeaderPos = walk.NextHeaderPos;
    entry.RecordLen = static_cast<std::int32_t>(kPakRecordSize + length);
    if (!ReadArchiveComment(walk, entry.Comment, length)) return false;  // payload cut short
    if (entry.Kind == kKindPakSecurity || entry.Kind == kKindPakErrorCodes) {
        // Binary payloads: the comment names them instead, whole as well.
        entry.Comment = entry.Kind == kKindPakSecurity ? "PAK security enveloppe" : "PAK error correction codes";
        walk.WholeTexts.CommentKept = false;
    }
    walk.NextHeaderPos = next;
    return true;
}

// An ARC archive begins with a member's header: the marker and a type other
// than the end marker's, and a whole header read. Two bytes that an LZH
// level-0 header of 26 bytes shows too: the least sure bid.
DetectBid ArcBid(FileHead& head, std::int64_t&) {
    const unsigned char* b = head.Bytes;
    return head.Size >= kArcHeaderSize && b[0] == kArcMarker && b[1] != 0 ? DetectBid::Marker : DetectBid::None;
}

// A member's header inside another file: the marker, a type, a name that a
// DOS writer would store, and sizes that fit the file.
bool ArcFoundInside(const unsigned char* p, std::size_t, std::int64_t fileSize) {
    if (p[0] != kArcMarker || p[1] == 0) return false;
    const void* nul = std::memchr(p + 2, 0, kArcNameField);
    const std::size_t len = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (p + 2)) : 0;
    return EmbeddedNameCheck(std::string_view(reinterpret_cast<const char*>(p + 2), len)) &&
           EmbeddedSizeCheck(static_cast<std::int32_t>(Le32(p, 15)), static_cast<std::int32_t>(Le32(p, 25)),
                             fileSize);
}

bool ReadArcEntry(WalkContext& walk, ArchiveEntry& entry) {
    if (walk.NextHeaderPos != 0 && !SeekArchive(walk, walk.NextHeaderPos)) return false;
    // Up to a whole header: the end marker at the end of a file is 2 bytes.
    unsigned char h[kArcHeaderSize];
    std::size_t got = 0;
    if (!ReadArchive(walk, h, kArcHeaderSize, got) || got == 0) return false;
    if (h[0] != kArcMarker && h[0] != kPakMarker) return false;
    if (h[0] == kArcMarker && got < 2) return false;  // a marker without its type
    entry.HeaderPos = walk.NextHeaderPos;
    if (h[0] == kArcMarker && h[1] != 0) return ReadArcFileEntry(walk, entry, h, got);
    return ReadPakRecord(walk, entry, h[0] == kArcMarker);
}

}  // namespace


extern const WalkerRow kArcWalker = {
    .Type = kTypeArc,
    .Name = kArcName,
    .Formats = "ARC/PAK",
    // The method byte of the ARC and PAK writers (1 gives 2), then the PAK
    // records behind the end marker.
    .Kinds = {kArcKinds[0], kArcKinds[1]},
    .Bid = ArcBid,
    .FoundInside = ArcFoundInside,
    .Lead = {true, 0, kArcMarker},
    .NameExtension = nullptr,
    .MethodName = nullptr,
    .NamePart = nullptr,
    // The position alone leads the walk from header to header.
    .StateSize = 0,
    .Start = nullptr,
    .ReadNext = ReadArcEntry,
};
