// Member codings of LZH, ARJ, ARC/PAK, ZOO and DWC from their records (see
// member_coding.h). The walkers keep what the report needs; what the member
// test needs beyond it (the LZH method text, the ARJ flags, the ZOO data
// position) is read again from the record's first bytes.
#include <string_view>

#include "archive/record_table.h"
#include "codec/lzh_methods.h"
#include "codec/member_coding.h"

namespace {

std::uint32_t Le16(const unsigned char* p, std::size_t at) { return p[at] | std::uint32_t{p[at + 1]} << 8; }
std::uint32_t Le32(const unsigned char* p, std::size_t at) { return Le16(p, at) | Le16(p, at + 2) << 16; }

// The data end where the record ends, for the formats whose record length
// is the header and the packed data.
std::int64_t DataBehindHeader(const ArchiveEntry& entry, std::uint64_t packed) {
    return entry.HeaderPos + static_cast<std::uint32_t>(entry.RecordLen) - static_cast<std::int64_t>(packed);
}

// LZH header bytes: method text at 2, level at 20; a level-1 base header of
// H + 2 bytes (H at 0) ends in the size of its first extended header, and
// each extended header ends in the next one's size.
constexpr std::size_t kLzhMethodAt = 2;
constexpr std::size_t kLzhLevelAt = 20;
constexpr std::size_t kLzhLevel1Least = 27;

// ARJ: flags in the basic header, behind the id and size; the file types
// from 3 to 5 (a folder, a volume label, a chapter label) have no data.
constexpr std::size_t kArjFlagsAt = 4 + 4;
constexpr std::size_t kArjFileTypeAt = 4 + 6;
constexpr unsigned kArjGarbled = 0x01;
constexpr unsigned kArjVolume = 0x04;    // goes on in the next volume
constexpr unsigned kArjExtFile = 0x08;   // goes on from the volume before
constexpr unsigned kArjFolder = 3;
constexpr unsigned kArjChapterLabel = 5;

// ZOO: the data position in the directory entry.
constexpr std::size_t kZooDataAt = 10;

// DWC directory entry: the data's position at 25; at 29 the method (low
// four bits: 1 crunched, 2 stored) and flags (high four: 4 encrypted).
constexpr std::size_t kDwcEntryBytes = 34;
constexpr std::size_t kDwcDataAt = 25;
constexpr std::size_t kDwcMethodAt = 29;
constexpr unsigned kDwcCrunched = 1;
constexpr unsigned kDwcEncrypted = 0x4;

}  // namespace

MemberFound LzhMemberCoding(const ArchiveEntry& entry, RecordHead head, MemberCoding& coding, MemberPlace& place) {
    if (entry.Record != kRecordMember) return MemberFound::NoData;
    if (head.Size <= kLzhLevelAt) return MemberFound::Unreadable;
    const LzhMethod method =
        LzhMethodOf(std::string_view(reinterpret_cast<const char*>(head.Bytes + kLzhMethodAt), 5));
    if (method == kLzhLhd) return MemberFound::NoData;
    std::uint64_t packed = entry.FullPackedSize;
    place.DataStart = DataBehindHeader(entry, packed);
    if (head.Bytes[kLzhLevelAt] == 1) {
        // The extended headers lie inside the packed size, before the data.
        const std::size_t base = std::size_t{head.Bytes[0]} + 2;
        if (base < kLzhLevel1Least || base > head.Size) return MemberFound::Unreadable;
        std::size_t at = base;
        for (std::size_t size = Le16(head.Bytes, base - 2); size != 0; size = Le16(head.Bytes, at - 2)) {
            if (size < 3 || size > head.Size - at) return MemberFound::Unreadable;
            at += size;
        }
        if (at - base > packed) return MemberFound::Unreadable;
        packed -= at - base;
        place.DataStart = entry.HeaderPos + static_cast<std::int64_t>(at);
    }
    coding = {};
    coding.Family = MethodFamily::Lzh;
    coding.Method = method;
    coding.OriginalSize = entry.FullOriginalSize;
    coding.PackedSize = packed;
    place.Sum = MemberSum::Crc16;
    place.Crc = entry.Crc;
    place.NotTested = nullptr;
    return MemberFound::Data;
}

MemberFound ArjMemberCoding(const ArchiveEntry& entry, RecordHead head, MemberCoding& coding, MemberPlace& place) {
    if (entry.Record != kRecordMember) return MemberFound::NoData;
    if (head.Size <= kArjFileTypeAt) return MemberFound::Unreadable;
    const unsigned fileType = head.Bytes[kArjFileTypeAt];
    if (fileType >= kArjFolder && fileType <= kArjChapterLabel) return MemberFound::NoData;
    const unsigned flags = head.Bytes[kArjFlagsAt];
    coding = {};
    coding.Family = MethodFamily::Arj;
    coding.Method = entry.Method;
    coding.Flags = static_cast<std::uint16_t>(flags);
    coding.OriginalSize = entry.FullOriginalSize;
    coding.PackedSize = entry.FullPackedSize;
    place.DataStart = DataBehindHeader(entry, entry.FullPackedSize);
    place.Sum = MemberSum::Crc32;
    place.Crc = entry.Crc;
    place.NotTested = (flags & kArjGarbled) != 0                        ? "garbled"
                      : (flags & (kArjVolume | kArjExtFile)) != 0 ? "multi-volume"
                                                                   : nullptr;
    return MemberFound::Data;
}

MemberFound ArcMemberCoding(const ArchiveEntry& entry, RecordHead, MemberCoding& coding, MemberPlace& place) {
    if (entry.Record != kRecordMember) return MemberFound::NoData;
    coding = {};
    coding.Family = MethodFamily::Arc;
    coding.Method = entry.Kind;
    coding.OriginalSize = entry.FullOriginalSize;
    coding.PackedSize = entry.FullPackedSize;
    place.DataStart = DataBehindHeader(entry, entry.FullPackedSize);
    place.Sum = MemberSum::Crc16;
    place.Crc = entry.Crc;
    place.NotTested = nullptr;
    return MemberFound::Data;
}

MemberFound ZooMemberCoding(const ArchiveEntry& entry, RecordHead head, MemberCoding& coding, MemberPlace& place) {
    if (entry.Record != kRecordMember || entry.Kind < kKindZoo || entry.Kind >= kKindZooDeleted)
        return MemberFound::NoData;
    if (head.Size < kZooDataAt + 4) return MemberFound::Unreadable;
    coding = {};
    coding.Family = MethodFamily::Zoo;
    coding.Method = static_cast<std::uint16_t>(entry.Kind - kKindZoo);
    coding.OriginalSize = entry.FullOriginalSize;
    coding.PackedSize = entry.FullPackedSize;
    place.DataStart = Le32(head.Bytes, kZooDataAt);
    place.Sum = MemberSum::Crc16;
    place.Crc = entry.Crc;
    place.NotTested = nullptr;
    return MemberFound::Data;
}

MemberFound DwcMemberCoding(const ArchiveEntry& entry, RecordHead head, MemberCoding& coding, MemberPlace& place) {
    if (entry.Record != kRecordMember) return MemberFound::NoData;
    if (head.Size < kDwcEntryBytes) return MemberFound::Unreadable;
    const unsigned method = head.Bytes[kDwcMethodAt] & 0x0F;
    const unsigned flags = head.Bytes[kDwcMethodAt] >> 4;
    coding = {};
    coding.Family = MethodFamily::Dwc;
    coding.Method = static_cast<std::uint16_t>(method);
    coding.Flags = static_cast<std::uint16_t>(flags);
    coding.OriginalSize = entry.FullOriginalSize;
    coding.PackedSize = entry.FullPackedSize;
    place.DataStart = Le32(head.Bytes, kDwcDataAt);
    place.Sum = MemberSum::Crc16;
    place.Crc = entry.Crc;
    place.NotTested = (flags & kDwcEncrypted) != 0 ? "encrypted"
                      : method == kDwcCrunched     ? "DWC crunched (method 1) undocumented"
                                                   : nullptr;
    return MemberFound::Data;
}
