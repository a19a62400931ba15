// Where a ZIP's central directory lies, found from its end: the end record,
// and the Zip64 end record that a locator right before it leads to. One
// search serves the walk from the start, when a local header cannot be
// stepped over, and the read from the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/walker_support.h"

constexpr std::uint16_t kZipSignatureWord = 0x4B50;  // "PK"
constexpr std::uint16_t kZipLocalType = 0x0403;
constexpr std::uint16_t kZipCentralType = 0x0201;
constexpr std::uint16_t kZipEndType = 0x0605;
constexpr std::uint16_t kZip64EndType = 0x0606;
constexpr std::uint16_t kZip64LocatorType = 0x0706;
// The spanning marker, also the signature of a data descriptor.
constexpr std::uint16_t kZipSpanningType = 0x0807;
// The marker "PK00" that PKZIP 2.x writes before an archive that would
// have spanned disks but fitted on one.
constexpr std::uint16_t kZipOneDiskType = 0x3030;

constexpr std::uint32_t kZipLocalHeaderSize = 30;
constexpr std::uint32_t kZipCentralHeaderSize = 46;
constexpr std::uint32_t kZipEndHeaderSize = 22;
constexpr std::uint32_t kZip64LocatorSize = 20;
constexpr std::uint32_t kZip64EndSize = 56;
// The Zip64 end record's length field counts the bytes after its first 12.
constexpr std::uint32_t kZip64EndLead = 12;

// A 32-bit size or offset of this value stands for one in the Zip64 extra.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

// An end record and the directory it places.
struct ZipEnd {
    std::int64_t Pos = 0;           // the end record
    std::int64_t DirectoryEnd = 0;  // the end record, or the Zip64 end record before it
    std::uint64_t DirectorySize = 0;
    std::uint64_t DirectoryOffset = 0;  // as stored: from the file's start
    // A locator stands right before the end record. Zip64Found: the Zip64
    // end record stands right before the locator, with no extensible data;
    // Zip64Placed: the locator's offset names it.
    bool Locator = false;
    bool Zip64Found = false;
    bool Zip64Placed = false;
};

// The Zip64 extended-information extra field holds, in this order, the
// original size, the packed size and the local header's offset, each only
// when its 32-bit field holds 0xFFFFFFFF. Values it does not hold stay.
void TakeZip64Values(const unsigned char* extra, std::size_t len, std::uint64_t& original, std::uint64_t& packed,
                     std::uint64_t* offset);

// The length of a central record from its fixed part.
inline std::uint64_t ZipCentralRecordLength(const unsigned char* f) {
    return std::uint64_t{kZipCentralHeaderSize} + Le16(f, 28) + Le16(f, 30) + Le16(f, 32);
}

// What a search found; ReadFailed when bytes that the file's size says are
// there could not be read.
enum class ZipSearch : std::uint8_t { Found, None, ReadFailed };

// The end record with the longest archive comment fits in this many bytes
// at the end of the file.
constexpr std::size_t kZipEndSearchSize = kZipEndHeaderSize + 65535;

// A search's own state, part of the ZIP walk's: the file's end when it is
// read past the buffered block, and whether a read failed.
struct ZipEndSearch {
    bool ReadFailed = false;
    unsigned char Tail[kZipEndSearchSize];  // scratch
};

// The last end record in the file's final 65,557 bytes (the longest
// archive comment's reach) whose comment ends inside the file.
ZipSearch FindLastZipEnd(WalkContext& walk, ZipEndSearch& search, ZipEnd& end);

// The start of the archive that the file's last end record closes, found
// from its central directory wherever other data (a self-extractor's
// program) ends before the archive: the directory lies right before the end
// record (or its Zip64 end record), and its first central record names a
// local header, its offset counted from the file's start (zip -A) or from
// the archive's. True with start at that local header.
bool FindZipStartFromEnd(WalkContext& walk, ZipEndSearch& search, std::int64_t& start);

// The first end record at or after from whose comment ends inside the file;
// its Zip64 records are looked for no lower than from.
ZipSearch FindNextZipEnd(WalkContext& walk, ZipEndSearch& search, std::int64_t from, ZipEnd& end);

// The central directory that the end record found vouches for: its stored
// offset and size end where the end record (or its Zip64 end record)
// begins, and its first record names a local header at archiveStart.
ZipSearch ZipDirectoryVouched(WalkContext& walk, ZipEndSearch& search, const ZipEnd& end, std::int64_t archiveStart);
