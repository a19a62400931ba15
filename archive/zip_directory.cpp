#include "archive/zip_directory.h"

#include <cstring>

namespace {

constexpr std::uint16_t kZip64ExtraTag = 0x0001;

constexpr std::size_t kEndSearchSize = kZipEndSearchSize;
// Bytes of the file's end read first; the search grows to kEndSearchSize
// only when no end record is in them.
constexpr std::size_t kTailRead = kZipTailRead;

bool IsSignature(const unsigned char* p, unsigned char type1, unsigned char type2) {
    return p[0] == 0x50 && p[1] == 0x4B && p[2] == type1 && p[3] == type2;
}

// Peeks n bytes at pos, reading fill bytes there when they are not at hand;
// null unless all n arrived. A read of bytes that the file's size says are
// there that fails or comes short marks the search: the file cannot be read
// as it stands.
const unsigned char* PeekExactly(WalkContext& walk, ZipEndSearch& search, std::int64_t pos, std::size_t n,
                                 std::size_t fill) {
    std::size_t got = 0;
    const unsigned char* p = PeekByteFile(walk.File, pos, n, fill, got);
    if (TakeIoResult() != 0 || p == nullptr || got < n) {
        if (pos <= ByteFileSize(walk.File) - static_cast<std::int64_t>(n)) search.ReadFailed = true;
        return nullptr;
    }
    return p;
}

ZipSearch SearchResult(const ZipEndSearch& search, bool found) {
    if (search.ReadFailed) return ZipSearch::ReadFailed;
    return found ? ZipSearch::Found : ZipSearch::None;
}

// Where the end record searches may look: the file's final kEndSearchSize
// bytes.
std::int64_t SearchFloor(const WalkContext& walk) {
    const std::int64_t floor = ByteFileSize(walk.File) - static_cast<std::int64_t>(kEndSearchSize);
    return floor > 0 ? floor : 0;
}

// The last end record in the file's final len bytes whose comment ends
// inside the file; its position in pos, false when there is none.
bool FindEndIn(WalkContext& walk, ZipEndSearch& search, std::size_t len, std::int64_t& pos) {
    const std::int64_t from = ByteFileSize(walk.File) - static_cast<std::int64_t>(len);
    const unsigned char* t = search.Tail;
    if (len <= kByteFileBlock) {
        t = PeekExactly(walk, search, from, len, len);
        if (t == nullptr) return false;
    } else if (!SeekArchive(walk, from) || !ReadArchiveExactly(walk, search.Tail, len)) {
        search.ReadFailed = true;
        return false;
    }
    for (std::size_t i = len - kZipEndHeaderSize + 1; i-- > 0;) {
        if (!IsSignature(t + i, 0x05, 0x06)) continue;
        if (i + kZipEndHeaderSize + Le16(t, i + 20) > len) continue;
        pos = from + static_cast<std::int64_t>(i);
        return true;
    }
    return false;
}

// End-of-central-directory record, and the Zip64 records before it:
//   end record                  Zip64 end record            locator, 20 bytes
//    0  4  signature PK 5 6      0  4  signature PK 6 6      0  4  signature PK 6 7
//    4  2  this disk             4  8  length after this     4  4  disk of the Zip64 end
//    6  2  directory's disk     32  8  entries in total      8  8  offset of the Zip64 end
//    8  2  entries on this disk 40  8  directory size       16  4  number of disks
//   10  2  entries in total     48  8  directory offset
//   12  4  directory size
//   16  4  directory offset
//   20  2  comment length c
// Reads the end record at pos and, when a locator stands right before it,
// the Zip64 end record right before that, neither below floor.
bool ReadZipEnd(WalkContext& walk, ZipEndSearch& search, std::int64_t pos, std::int64_t floor, ZipEnd& end) {
    constexpr std::int64_t kZip64Reach = kZip64LocatorSize + kZip64EndSize;
    const std::int64_t from = pos - kZip64Reach >= floor ? pos - kZip64Reach : floor;
    const std::size_t lead = static_cast<std::size_t>(pos - from);
    const unsigned char* p = PeekExactly(walk, search, from, lead + kZipEndHeaderSize, lead + kZipEndHeaderSize);
    if (p == nullptr) return false;
    const unsigned char* e = p + lead;
    end = ZipEnd{};
    end.Pos = pos;
    end.DirectoryEnd = pos;
    end.DirectorySize = Le32(e, 12);
    end.DirectoryOffset = Le32(e, 16);
    if (lead < kZip64LocatorSize) return true;
    const unsigned char* loc = e - kZip64LocatorSize;
    end.Locator = IsSignature(loc, 0x06, 0x07);
    if (!end.Locator || lead < static_cast<std::size_t>(kZip64Reach)) return true;
    const unsigned char* z = p;
    const std::int64_t at = pos - kZip64Reach;
    end.Zip64Found = IsSignature(z, 0x06, 0x06) && Le64(z, 4) == kZip64EndSize - kZip64EndLead;
    if (!end.Zip64Found) return true;
    end.Zip64Placed = Le64(loc, 8) == static_cast<std::uint64_t>(at);
    end.DirectoryEnd = at;
    end.DirectorySize = Le64(z, 40);
    end.DirectoryOffset = Le64(z, 48);
    return true;
}

}  // namespace

void TakeZip64Values(const unsigned char* extra, std::size_t len, std::uint64_t& original, std::uint64_t& packed,
                     std::uint64_t* offset) {
    for (std::size_t at = 0; at + 4 <= len;) {
        const std::uint16_t tag = Le16(extra, at);
        const std::size_t size = Le16(extra, at + 2);
        const std::size_t data = at + 4;
        if (size > len - data) return;  // a field cut short by the extra's end
        if (tag == kZip64ExtraTag) {
            std::size_t v = data;
            const std::size_t end = data + size;
            if (original == kZip64Marker && v + 8 <= end) {
                original = Le64(extra, v);
                v += 8;
            }
            if (packed == kZip64Marker && v + 8 <= end) {
                packed = Le64(extra, v);
                v += 8;
            }
            if (offset != nullptr && *offset == kZip64Marker && v + 8 <= end) *offset = Le64(extra, v);
            return;
        }
        at = data + size;
    }
}

ZipSearch FindLastZipEnd(WalkContext& walk, ZipEndSearch& search, ZipEnd& end) {
    search.ReadFailed = false;
    const std::int64_t size = ByteFileSize(walk.File);
    if (size < static_cast<std::int64_t>(kZipEndHeaderSize)) return ZipSearch::None;
    const std::size_t whole = size < static_cast<std::int64_t>(kEndSearchSize) ? static_cast<std::size_t>(size)
                                                                               : kEndSearchSize;
    std::int64_t pos = 0;
    bool found = FindEndIn(walk, search, whole < kTailRead ? whole : kTailRead, pos);
    if (!found && whole > kTailRead) found = FindEndIn(walk, search, whole, pos);
    return SearchResult(search, found && ReadZipEnd(walk, search, pos, SearchFloor(walk), end));
}

ZipSearch FindNextZipEnd(WalkContext& walk, ZipEndSearch& search, std::int64_t from, ZipEnd& end) {
    search.ReadFailed = false;
    const std::int64_t size = ByteFileSize(walk.File);
    // Block by block, each overlapping the last by an end record's fixed
    // part less one byte, so that none is missed between two.
    for (std::int64_t at = from; at >= 0 && size - at >= static_cast<std::int64_t>(kZipEndHeaderSize);) {
        const std::int64_t left = size - at;
        const std::size_t len = left < static_cast<std::int64_t>(kByteFileBlock) ? static_cast<std::size_t>(left)
                                                                                 : kByteFileBlock;
        const unsigned char* p = PeekExactly(walk, search, at, len, len);
        if (p == nullptr) return SearchResult(search, false);
        const std::size_t last = len - kZipEndHeaderSize;
        for (std::size_t i = 0; i <= last; ++i) {
            const void* hit = std::memchr(p + i, 0x50, last + 1 - i);
            if (hit == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - p);
            if (!IsSignature(p + i, 0x05, 0x06)) continue;
            const std::int64_t pos = at + static_cast<std::int64_t>(i);
            if (size - pos - kZipEndHeaderSize < Le16(p, i + 20)) continue;  // its comment runs past the end
            return SearchResult(search, ReadZipEnd(walk, search, pos, from, end));
        }
        if (len < kByteFileBlock) return ZipSearch::None;
        at += static_cast<std::int64_t>(last + 1);
    }
    return ZipSearch::None;
}

bool FindZipStartFromEnd(WalkContext& walk, ZipEndSearch& search, std::int64_t& start) {
    ZipEnd end;
    if (FindLastZipEnd(walk, search, end) != ZipSearch::Found) return false;
    const std::uint64_t dirSize = end.DirectorySize;
    const auto dirEnd = static_cast<std::uint64_t>(end.DirectoryEnd);
    if (dirSize == 0 || dirSize > dirEnd || end.DirectoryOffset > dirEnd - dirSize) return false;
    const auto dirStart = static_cast<std::int64_t>(dirEnd - dirSize);
    // What lies before the archive: none when the offsets count from the
    // file's start.
    const std::int64_t before = dirStart - static_cast<std::int64_t>(end.DirectoryOffset);
    const unsigned char* f = PeekExactly(walk, search, dirStart, kZipCentralHeaderSize, kByteFileBlock);
    if (f == nullptr || !IsSignature(f, 0x01, 0x02)) return false;
    const std::uint64_t len = ZipCentralRecordLength(f);
    if (len > dirSize || len > kByteFileBlock) return false;
    f = PeekExactly(walk, search, dirStart, static_cast<std::size_t>(len), kByteFileBlock);
    if (f == nullptr) return false;
    std::uint64_t original = Le32(f, 24);
    std::uint64_t packed = Le32(f, 20);
    std::uint64_t localAt = Le32(f, 42);
    TakeZip64Values(f + kZipCentralHeaderSize + Le16(f, 28), Le16(f, 30), original, packed, &localAt);
    if (localAt >= static_cast<std::uint64_t>(dirStart - before)) return false;
    const std::int64_t at = before + static_cast<std::int64_t>(localAt);
    const unsigned char* local = PeekExactly(walk, search, at, 4, kByteFileBlock);
    if (local == nullptr || !IsSignature(local, 0x03, 0x04)) return false;
    start = at;
    return true;
}

ZipSearch ZipDirectoryVouched(WalkContext& walk, ZipEndSearch& search, const ZipEnd& end,
                              std::int64_t archiveStart) {
    search.ReadFailed = false;
    // A locator before the end record: the Zip64 end record must stand
    // right before it, where the locator says, so that the walk from the
    // start steps over both onto the end record.
    if (end.Locator && (!end.Zip64Found || !end.Zip64Placed || end.DirectoryEnd < archiveStart))
        return ZipSearch::None;
    const std::uint64_t dirSize = end.DirectorySize;
    const std::uint64_t dirOffset = end.DirectoryOffset;
    const auto dirEnd = static_cast<std::uint64_t>(end.DirectoryEnd);
    if (dirSize == 0 || dirSize > dirEnd || dirOffset != dirEnd - dirSize ||
        dirOffset < static_cast<std::uint64_t>(archiveStart))
        return SearchResult(search, false);
    const auto dirStart = static_cast<std::int64_t>(dirOffset);

    // The first central record, whole, and the local header it names.
    const unsigned char* f = PeekExactly(walk, search, dirStart, kZipCentralHeaderSize, kByteFileBlock);
    if (f == nullptr || !IsSignature(f, 0x01, 0x02)) return SearchResult(search, false);
    const std::uint64_t len = ZipCentralRecordLength(f);
    if (len > dirSize || len > kByteFileBlock) return SearchResult(search, false);
    f = PeekExactly(walk, search, dirStart, static_cast<std::size_t>(len), kByteFileBlock);
    if (f == nullptr) return SearchResult(search, false);
    std::uint64_t original = Le32(f, 24);
    std::uint64_t packed = Le32(f, 20);
    std::uint64_t localAt = Le32(f, 42);
    TakeZip64Values(f + kZipCentralHeaderSize + Le16(f, 28), Le16(f, 30), original, packed, &localAt);
    return SearchResult(search, localAt == static_cast<std::uint64_t>(archiveStart));
}
