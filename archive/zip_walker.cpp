#include "archive/zip_walker.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "archive/names.h"
#include "archive/walker_support.h"

// The walk reads the records in file order and finds each next one by adding
// up the lengths of those read, so an archive behind other data (a
// self-extracting program) walks as it lies.
//
// Writers that stream their output (zip to a pipe, jar tools) set flag bit 3
// and put the sizes in a data descriptor after the data, with zeros in the
// local header. Such local headers cannot be stepped over; the walk then goes
// on once at the central directory, found from the end record at the file's
// end.
//
// With ReadZipFromEnd on, the walk starts at the central directory instead,
// when the end record vouches for the archive that detection found: what
// the run counts is there, in the file's last kilobytes, and the local
// headers before it need not be read. The central records are then decoded
// in place from the file's buffered block, a read per block.

namespace {

constexpr std::uint16_t kSignatureWord = 0x4B50;  // "PK"
constexpr std::uint16_t kLocalType = 0x0403;
constexpr std::uint16_t kCentralType = 0x0201;
constexpr std::uint16_t kEndType = 0x0605;
constexpr std::uint16_t kZip64EndType = 0x0606;
constexpr std::uint16_t kZip64LocatorType = 0x0706;

constexpr std::size_t kSignatureSize = 4;
constexpr std::size_t kLocalFixedSize = 26;
constexpr std::size_t kCentralFixedSize = 42;
constexpr std::size_t kEndFixedSize = 18;
constexpr std::uint32_t kLocalHeaderSize = 30;
constexpr std::uint32_t kCentralHeaderSize = 46;
constexpr std::uint32_t kEndHeaderSize = 22;
constexpr std::uint32_t kZip64LocatorSize = 20;
constexpr std::uint32_t kZip64EndSize = 56;
// The Zip64 end record's length field counts the bytes after its first 12.
constexpr std::uint32_t kZip64EndLead = 12;

// General-purpose flag: sizes and CRC follow the data in a data descriptor.
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// A 32-bit size or offset of this value stands for one in the Zip64 extra.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;

// The end record with the longest archive comment fits in this many bytes
// at the end of the file.
constexpr std::size_t kEndSearchSize = kEndHeaderSize + 65535;

// A next record that no position reaches: the walk cannot go on there.
constexpr std::int64_t kUnreachable = INT64_MAX;

unsigned char gTail[kEndSearchSize];
// The variable part of one record: name, extra field and comment, each of
// at most 65535 bytes.
unsigned char gVariable[3 * 65535];

enum class Outcome {
    Record,      // a record was read into the entry
    Failed,      // the walk ends here
    Unreadable,  // no record could be read at NextHeaderPos
    NotInPlace,  // the record is not whole in the buffered block
};

// Advances NextHeaderPos past a record of len bytes; one that no position
// reaches leaves the next position unreachable, so every walk ends.
void AdvancePast(std::uint64_t len, ArchiveEntry& entry) {
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(len));
    std::int64_t next = kUnreachable;
    if (!PositionAfter(len, static_cast<std::uint64_t>(kUnreachable) - 1, next)) next = kUnreachable;
    Reader.NextHeaderPos = next;
}

// The Zip64 extended-information extra field holds, in this order, the
// original size, the packed size and the local header's offset, each only
// when its 32-bit field holds 0xFFFFFFFF. Values it does not hold stay.
void TakeZip64Values(const unsigned char* extra, std::size_t len, std::uint64_t& original,
                     std::uint64_t& packed, std::uint64_t* offset) {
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

bool IsStoredSeparator(char c) { return c == '/' || IsPathSeparator(c); }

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

// The stored name: its first 80 bytes make the path, '/' becomes '\', and the
// part after the last separator becomes the name (12 characters). The path
// keeps its directory part with one trailing '\': what NamePart, and
// AddBackslash of DirectoryPart, give, worked out in place, since this runs
// twice for every file of every archive.
void TakeStoredName(ArchiveEntry& entry, const unsigned char* name, std::size_t n) {
    const char* stored = reinterpret_cast<const char*>(name);
    // The whole name, for the lister, with '\\' between directories as in Path.
    if (ReaderSettings.KeepWholeTexts) {
        KeepWholeName(std::string_view(stored, n));
        for (char& c : WholeTexts.Name)
            if (c == '/') c = '\\';
    }
    // The last separator ('/' counts as '\\') is found where the name was
    // read, from its end; the path takes only what lies before it, and only
    // that part can hold a '/' to turn. A name stored without a directory
    // copies no path at all.
    const std::size_t size = n < entry.Path.Capacity() ? n : entry.Path.Capacity();
    std::size_t cut = AfterLastSeparator(stored, size);
    entry.Name.Assign(std::string_view(stored + cut, size - cut));
    entry.Path.Assign(std::string_view(stored, cut));
    const char* path = entry.Path.View().data();
    for (std::size_t i = 0; i < cut;) {
        const void* slash = std::memchr(path + i, '/', cut - i);
        if (slash == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const char*>(slash) - path);
        entry.Path[i++] = '\\';
    }
    // DirectoryPart drops a '\' that ends the directory (not after a drive's
    // ':'); AddBackslash puts it back unless the rest already ends in '\' or
    // NUL. So only a doubled end loses one.
    if (cut >= 2 && entry.Path[cut - 1] == '\\' && (entry.Path[cut - 2] == '\\' || entry.Path[cut - 2] == '\0'))
        --cut;
    entry.Path.Truncate(cut);
}

std::string_view Chars(const unsigned char* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}

// Local file header:
//   0  4  signature PK 3 4      14  4  CRC-32
//   4  2  version needed        18  4  compressed size
//   6  2  flags                 22  4  uncompressed size
//   8  2  method                26  2  name length n
//  10  2  time                  28  2  extra length e
//  12  2  date                  30  n  name, then e extra, then the data
Outcome ReadLocalHeader(const unsigned char* sig, ArchiveEntry& entry) {
    unsigned char f[kLocalHeaderSize];
    std::memcpy(f, sig, kSignatureSize);
    if (!ReadArchiveExactly(f + kSignatureSize, kLocalFixedSize)) return Outcome::Unreadable;
    const std::uint16_t flags = Le16(f, 6);
    const std::uint16_t method = Le16(f, 8);
    const std::uint32_t time = Le16(f, 10);
    const std::uint32_t date = Le16(f, 12);
    const std::uint32_t crc = Le32(f, 14);
    const std::uint32_t packed = Le32(f, 18);
    const std::uint32_t original = Le32(f, 22);
    const std::uint16_t nameLen = Le16(f, 26);
    const std::uint16_t extraLen = Le16(f, 28);

    if (!ReadArchiveExactly(gVariable, std::size_t{nameLen} + extraLen)) return Outcome::Unreadable;
    const unsigned char* extra = gVariable + nameLen;
    std::uint64_t fullOriginal = original;
    std::uint64_t fullPacked = packed;
    TakeZip64Values(extra, extraLen, fullOriginal, fullPacked, nullptr);

    // A Zip64 size near 2^64 must not wrap the record's length round.
    const std::uint64_t headerLen = std::uint64_t{kLocalHeaderSize} + nameLen + extraLen;
    AdvancePast(fullPacked > UINT64_MAX - headerLen ? UINT64_MAX : headerLen + fullPacked, entry);
    TakeStoredName(entry, gVariable, nameLen);
    entry.Extra.Assign(Chars(extra, extraLen));
    entry.Comment.Clear();

    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    entry.FullOriginalSize = fullOriginal;
    entry.FullPackedSize = fullPacked;
    AddToReaderSums(original, packed);
    entry.Kind = static_cast<EntryKind>(kKindZipLocal + method);
    entry.InternalAttr = 0;
    entry.Flags = flags;
    entry.DateTime = time + date * 65536U;
    entry.Crc = crc;
    entry.Attr = 0;

    // The data's length is in a descriptor behind it: stepping would land
    // inside the data.
    if ((flags & kFlagDataDescriptor) != 0 && fullPacked == 0 && !Reader.Zip.DirectorySought)
        Reader.Zip.SeekDirectory = true;
    return Outcome::Record;
}

// Central-directory record:
//   0  4  signature PK 1 2      28  2  name length n
//   4  2  version made by       30  2  extra length e
//   6  2  version needed        32  2  comment length c
//   8  2  flags                 34  2  disk number start
//  10  2  method                36  2  internal attributes
//  12  2  time                  38  4  external attributes
//  14  2  date                  42  4  local header offset
//  16  4  CRC-32                46  n  name, then e extra, then c comment
//  20  4  compressed size
//  24  4  uncompressed size
std::uint64_t CentralRecordLength(const unsigned char* f) {
    return std::uint64_t{kCentralHeaderSize} + Le16(f, 28) + Le16(f, 30) + Le16(f, 32);
}

// Fills the entry from a central record's fixed part f and its variable part
// v (name, extra, comment), wherever they were read.
void TakeCentralRecord(const unsigned char* f, const unsigned char* v, ArchiveEntry& entry) {
    const std::uint16_t nameLen = Le16(f, 28);
    const std::uint16_t extraLen = Le16(f, 30);
    const std::uint16_t commentLen = Le16(f, 32);
    const std::uint32_t packed = Le32(f, 20);
    const std::uint32_t original = Le32(f, 24);
    const unsigned char* name = v;
    const unsigned char* extra = v + nameLen;
    const unsigned char* comment = extra + extraLen;

    AdvancePast(CentralRecordLength(f), entry);
    TakeStoredName(entry, name, nameLen);
    entry.Extra.Assign(Chars(extra, extraLen));
    entry.Comment.Assign(Chars(comment, commentLen));
    if (ReaderSettings.KeepWholeTexts) KeepWholeComment(Chars(comment, commentLen));

    std::uint64_t fullOriginal = original;
    std::uint64_t fullPacked = packed;
    TakeZip64Values(extra, extraLen, fullOriginal, fullPacked, nullptr);
    // The sums count each file once, from its local header.
    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    entry.FullOriginalSize = fullOriginal;
    entry.FullPackedSize = fullPacked;
    entry.Kind = static_cast<EntryKind>(kKindZipCentral + Le16(f, 10));
    entry.InternalAttr = Le16(f, 36);
    entry.Flags = Le16(f, 8);
    entry.DateTime = Le16(f, 12) + Le16(f, 14) * 65536U;
    entry.Crc = Le32(f, 16);
    entry.Attr = static_cast<std::uint8_t>(Le32(f, 38) & 0xFF);
}

Outcome ReadCentralRecord(const unsigned char* sig, ArchiveEntry& entry) {
    // With the central directory off, the walk stops on its first record.
    if (!ReaderSettings.ReadCentralDirectory) return Outcome::Failed;
    unsigned char f[kCentralHeaderSize];
    std::memcpy(f, sig, kSignatureSize);
    if (!ReadArchiveExactly(f + kSignatureSize, kCentralFixedSize)) return Outcome::Failed;
    const std::size_t variable = static_cast<std::size_t>(CentralRecordLength(f) - kCentralHeaderSize);
    if (!ReadArchiveExactly(gVariable, variable)) return Outcome::Failed;
    TakeCentralRecord(f, gVariable, entry);
    return Outcome::Record;
}

// The central record at NextHeaderPos decoded where it lies in the file's
// buffered block, reading the next block when it is not whole there.
Outcome ReadCentralInPlace(ArchiveEntry& entry) {
    ByteFile& file = Reader.ArchiveFile;
    const std::int64_t pos = Reader.NextHeaderPos;
    const std::int64_t left = ByteFileSize(file) - pos;
    const std::size_t fill = left < static_cast<std::int64_t>(kByteFileBlock) ? static_cast<std::size_t>(left)
                                                                              : kByteFileBlock;
    std::size_t got = 0;
    const unsigned char* f = PeekByteFile(file, pos, kCentralHeaderSize, fill, got);
    if (TakeIoResult() != 0 || f == nullptr || got < kCentralHeaderSize) return Outcome::NotInPlace;
    if (Le16(f, 0) != kSignatureWord || Le16(f, 2) != kCentralType) return Outcome::NotInPlace;
    const std::uint64_t len = CentralRecordLength(f);
    if (len > kByteFileBlock) return Outcome::NotInPlace;
    if (got < len) {
        f = PeekByteFile(file, pos, static_cast<std::size_t>(len), fill, got);
        if (TakeIoResult() != 0 || f == nullptr || got < len) return Outcome::NotInPlace;
    }
    entry.HeaderPos = pos;
    TakeCentralRecord(f, f + kCentralHeaderSize, entry);
    Reader.Zip.AfterLocal = false;
    return Outcome::Record;
}

// End-of-central-directory record:
//   0  4  signature PK 5 6      12  4  central directory size
//   4  2  this disk             16  4  central directory offset
//   6  2  directory's disk      20  2  comment length c
//   8  2  entries on this disk  22  c  archive comment
//  10  2  entries in total
Outcome ReadEndRecord(const unsigned char* sig, ArchiveEntry& entry) {
    if (!ReaderSettings.ReadCentralDirectory) return Outcome::Failed;
    unsigned char f[kEndHeaderSize];
    std::memcpy(f, sig, kSignatureSize);
    if (!ReadArchiveExactly(f + kSignatureSize, kEndFixedSize)) return Outcome::Failed;
    const std::uint16_t commentLen = Le16(f, 20);

    AdvancePast(std::uint64_t{kEndHeaderSize} + commentLen, entry);
    entry.Name.Clear();
    entry.Path.Clear();
    entry.Extra.Clear();
    entry.Comment.Clear();
    if (!ReadArchiveComment(entry.Comment, commentLen)) return Outcome::Failed;

    entry.Kind = kKindZipEnd;
    entry.OriginalSize = 0;
    entry.PackedSize = 0;
    entry.FullOriginalSize = 0;
    entry.FullPackedSize = 0;
    entry.DateTime = 0;
    entry.Crc = 0;
    entry.Attr = 0;
    // The end record has neither field; zeros keep stale values out.
    entry.InternalAttr = 0;
    entry.Flags = 0;
    return Outcome::Record;
}

// Zip64 end record and its locator, between the central directory and the
// end record; they yield no entry, the walk steps over them:
//   Zip64 end record            locator, 20 bytes
//    0  4  signature PK 6 6      0  4  signature PK 6 7
//    4  8  length after this     4  4  disk of the Zip64 end record
//   32  8  entries in total      8  8  offset of the Zip64 end record
//   40  8  directory size       16  4  number of disks
//   48  8  directory offset
bool StepOverZip64Record(std::uint16_t type) {
    std::uint64_t len = kZip64LocatorSize;
    if (type == kZip64EndType) {
        unsigned char size[8];
        if (!ReadArchiveExactly(size, sizeof size)) return false;
        len = Le64(size, 0);
        if (len > static_cast<std::uint64_t>(kUnreachable) - kZip64EndLead) return false;
        len += kZip64EndLead;
    }
    std::int64_t next = 0;
    if (!PositionAfter(len, static_cast<std::uint64_t>(kUnreachable) - 1, next)) return false;
    Reader.NextHeaderPos = next;
    return true;
}

// Reads the record at NextHeaderPos. NextHeaderPos 0 at the walk's start
// reads on from the current position, the file's start after opening; a
// jump to the central directory always seeks. When centralOnly is set,
// anything but a central-directory record there ends the walk. local tells
// whether a local header's signature was met.
Outcome ReadRecord(ArchiveEntry& entry, bool seek, bool centralOnly, bool& local) {
    const Outcome noRecord = centralOnly ? Outcome::Failed : Outcome::Unreadable;
    local = false;
    for (;;) {
        const std::int64_t pos = Reader.NextHeaderPos;
        if (pos == kUnreachable) return noRecord;
        if ((seek || pos != 0) && !SeekArchive(pos)) return Outcome::Failed;

        unsigned char sig[kSignatureSize];
        if (!ReadArchiveExactly(sig, kSignatureSize)) return noRecord;
        if (Le16(sig, 0) != kSignatureWord) return noRecord;
        entry.HeaderPos = pos;
        const std::uint16_t type = Le16(sig, 2);
        if (centralOnly && type != kCentralType) return Outcome::Failed;

        Outcome result = Outcome::Unreadable;
        switch (type) {
            case kLocalType:
                local = true;
                result = ReadLocalHeader(sig, entry);
                break;
            case kCentralType: result = ReadCentralRecord(sig, entry); break;
            case kEndType: result = ReadEndRecord(sig, entry); break;
            case kZip64EndType:
            case kZip64LocatorType:
                if (!StepOverZip64Record(type)) return noRecord;
                continue;
            default: return noRecord;  // a data descriptor (PK 7 8) among others
        }
        if (result == Outcome::Record) Reader.Zip.AfterLocal = type == kLocalType;
        return result;
    }
}

bool IsSignature(const unsigned char* p, unsigned char type1, unsigned char type2) {
    return p[0] == 0x50 && p[1] == 0x4B && p[2] == type1 && p[3] == type2;
}

// The Zip64 end record that ends at the locator at tail offset loc, and the
// directory size it gives; false when there is none.
bool FindZip64End(std::size_t loc, std::size_t& at, std::uint64_t& dirSize) {
    if (loc < kZip64EndSize) return false;
    at = loc - kZip64EndSize;
    if (!IsSignature(gTail + at, 0x06, 0x06) || Le64(gTail, at + 4) != kZip64EndSize - kZip64EndLead) return false;
    dirSize = Le64(gTail, at + 40);
    return true;
}

// The central directory ends where the end record begins (or its Zip64 end
// record, when a locator stands before it): the last end record in the
// file's final bytes, minus the directory size it gives. Stored offsets are
// not used, so an archive behind other data finds it too.
bool FindCentralDirectory(std::int64_t& start) {
    const std::int64_t size = ByteFileSize(Reader.ArchiveFile);
    if (size < static_cast<std::int64_t>(kEndHeaderSize)) return false;
    const std::size_t tailLen =
        size < static_cast<std::int64_t>(kEndSearchSize) ? static_cast<std::size_t>(size) : kEndSearchSize;
    const std::int64_t tailPos = size - static_cast<std::int64_t>(tailLen);
    if (!SeekArchive(tailPos)) return false;
    std::size_t got = 0;
    if (!ReadArchive(gTail, tailLen, got) || got < kEndHeaderSize) return false;

    // Only a record whose comment ends inside the file counts: the same end
    // record that a walk from the end starts from.
    for (std::size_t i = got - kEndHeaderSize + 1; i-- > 0;) {
        if (!IsSignature(gTail + i, 0x05, 0x06)) continue;
        if (i + kEndHeaderSize + Le16(gTail, i + 20) > got) continue;
        std::int64_t dirEnd = tailPos + static_cast<std::int64_t>(i);
        std::uint64_t dirSize = Le32(gTail, i + 12);
        std::size_t zip64At = 0;
        if (i >= kZip64LocatorSize && IsSignature(gTail + i - kZip64LocatorSize, 0x06, 0x07) &&
            FindZip64End(i - kZip64LocatorSize, zip64At, dirSize))
            dirEnd = tailPos + static_cast<std::int64_t>(zip64At);
        if (dirSize > static_cast<std::uint64_t>(dirEnd)) return false;
        start = dirEnd - static_cast<std::int64_t>(dirSize);
        return true;
    }
    return false;
}

// Goes on at the central directory, once per walk.
bool GoToCentralDirectory(ArchiveEntry& entry) {
    Reader.Zip.DirectorySought = true;
    std::int64_t start = 0;
    if (!FindCentralDirectory(start)) return false;
    Reader.NextHeaderPos = start;
    bool local = false;
    return ReadRecord(entry, true, true, local) == Outcome::Record;
}

// ---- The directory read from the end ----

// Bytes of the file's end read first; the search grows to kEndSearchSize
// only when no end record is in them.
constexpr std::size_t kTailRead = kZipTailRead;

// Peeks n bytes at pos, reading fill bytes there when they are not at hand;
// null unless all n arrived.
const unsigned char* PeekExactly(std::int64_t pos, std::size_t n, std::size_t fill) {
    std::size_t got = 0;
    const unsigned char* p = PeekByteFile(Reader.ArchiveFile, pos, n, fill, got);
    if (TakeIoResult() != 0 || p == nullptr || got < n) return nullptr;
    return p;
}

// The last end record in the file's final len bytes whose comment ends
// inside the file; its position in end, false when there is none.
bool FindEndRecord(std::size_t len, std::int64_t& end) {
    const std::int64_t size = ByteFileSize(Reader.ArchiveFile);
    const std::int64_t from = size - static_cast<std::int64_t>(len);
    const unsigned char* t = gTail;
    if (len <= kByteFileBlock) {
        t = PeekExactly(from, len, len);
        if (t == nullptr) return false;
    } else if (!SeekArchive(from) || !ReadArchiveExactly(gTail, len)) {
        return false;
    }
    for (std::size_t i = len - kEndHeaderSize + 1; i-- > 0;) {
        if (!IsSignature(t + i, 0x05, 0x06)) continue;
        if (i + kEndHeaderSize + Le16(t, i + 20) > len) continue;
        end = from + static_cast<std::int64_t>(i);
        return true;
    }
    return false;
}

// Whether the local headers from the archive's start, as far as they lie in
// the bytes already at hand (all of them in a small file), lead a walk from
// the start to the directory: stepping lands on its first record, or on
// something no walk reads as a record, which sends it to the directory from
// the end as well. A central or end record anywhere else would be read as
// one by the walk from the start.
bool LocalHeadersLeadTo(std::int64_t dirStart) {
    const ByteFile& file = Reader.ArchiveFile;
    std::int64_t pos = Reader.NextHeaderPos;
    while (pos != dirStart) {
        std::size_t got = 0;
        const unsigned char* h = BufferedBytes(file, pos, got);
        if (h == nullptr || got < kSignatureSize) return true;  // not at hand: trusted
        if (Le16(h, 0) != kSignatureWord) return true;
        const std::uint16_t type = Le16(h, 2);
        if (type != kLocalType) return type != kCentralType && type != kEndType && type != kZip64EndType &&
                                       type != kZip64LocatorType;
        if (got < kLocalHeaderSize) return true;
        const std::size_t nameLen = Le16(h, 26);
        const std::size_t extraLen = Le16(h, 28);
        if (got < kLocalHeaderSize + nameLen + extraLen) return true;
        std::uint64_t original = Le32(h, 22);
        std::uint64_t packed = Le32(h, 18);
        TakeZip64Values(h + kLocalHeaderSize + nameLen, extraLen, original, packed, nullptr);
        if ((Le16(h, 6) & kFlagDataDescriptor) != 0 && packed == 0) return true;
        const std::uint64_t headerLen = kLocalHeaderSize + nameLen + extraLen;
        // Past any position: the walk from the start goes to the directory.
        if (packed > static_cast<std::uint64_t>(kUnreachable - pos) - headerLen) return true;
        const std::uint64_t len = headerLen + packed;
        pos += static_cast<std::int64_t>(len);
    }
    return true;
}

// The place of the central directory that the end record at end vouches
// for, true only when a walk from the archive's start at NextHeaderPos
// would meet the same records: the directory's stored offset and size end
// exactly where the end record (or the Zip64 end record) begins, any Zip64
// end record and locator step exactly onto the end record, the first
// central record names a local header at the archive's start, and the local
// headers at hand lead to the directory.
bool VouchedDirectory(std::int64_t end, std::int64_t& dirStart, std::int64_t& dirEnd) {
    const std::int64_t archiveStart = Reader.NextHeaderPos;
    const unsigned char* e = PeekExactly(end, kEndHeaderSize, kEndHeaderSize);
    if (e == nullptr) return false;
    std::uint64_t dirSize = Le32(e, 12);
    std::uint64_t dirOffset = Le32(e, 16);
    dirEnd = end;
    // A locator before the end record: the Zip64 end record must stand
    // right before it, where the locator says, with no extensible data, so
    // that the walk from the start steps over both onto the end record and
    // a search from the end finds the same directory.
    const std::int64_t locatorAt = end - kZip64LocatorSize;
    const std::int64_t searched = ByteFileSize(Reader.ArchiveFile) - static_cast<std::int64_t>(kEndSearchSize);
    if (locatorAt >= 0 && locatorAt >= searched) {
        const unsigned char* loc = PeekExactly(locatorAt, kZip64LocatorSize, kZip64LocatorSize);
        if (loc == nullptr) return false;
        if (IsSignature(loc, 0x06, 0x07)) {
            const std::int64_t at = locatorAt - kZip64EndSize;
            if (at < archiveStart || at < searched || Le64(loc, 8) != static_cast<std::uint64_t>(at)) return false;
            const unsigned char* z = PeekExactly(at, kZip64EndSize, kZip64EndSize);
            if (z == nullptr || !IsSignature(z, 0x06, 0x06) || Le64(z, 4) != kZip64EndSize - kZip64EndLead)
                return false;
            dirSize = Le64(z, 40);
            dirOffset = Le64(z, 48);
            dirEnd = at;
        }
    }
    if (dirSize == 0 || dirSize > static_cast<std::uint64_t>(dirEnd) ||
        dirOffset != static_cast<std::uint64_t>(dirEnd) - dirSize || dirOffset < static_cast<std::uint64_t>(archiveStart))
        return false;
    dirStart = static_cast<std::int64_t>(dirOffset);

    // The first central record, whole, and the local header it names.
    const unsigned char* f = PeekExactly(dirStart, kCentralHeaderSize, kByteFileBlock);
    if (f == nullptr || !IsSignature(f, 0x01, 0x02)) return false;
    const std::uint64_t len = CentralRecordLength(f);
    if (len > dirSize || len > kByteFileBlock) return false;
    f = PeekExactly(dirStart, static_cast<std::size_t>(len), kByteFileBlock);
    if (f == nullptr) return false;
    std::uint64_t original = Le32(f, 24);
    std::uint64_t packed = Le32(f, 20);
    std::uint64_t localAt = Le32(f, 42);
    TakeZip64Values(f + kCentralHeaderSize + Le16(f, 28), Le16(f, 30), original, packed, &localAt);
    return localAt == static_cast<std::uint64_t>(archiveStart) && LocalHeadersLeadTo(dirStart);
}

// At the walk's start: goes to the central directory when the end record
// vouches for it, else leaves the walk at the archive's start.
void StartFromEnd() {
    const std::int64_t size = ByteFileSize(Reader.ArchiveFile);
    if (size < static_cast<std::int64_t>(kEndHeaderSize)) return;
    const std::size_t whole = size < static_cast<std::int64_t>(kEndSearchSize) ? static_cast<std::size_t>(size)
                                                                               : kEndSearchSize;
    std::int64_t end = 0;
    bool found = FindEndRecord(whole < kTailRead ? whole : kTailRead, end);
    if (!found && whole > kTailRead) found = FindEndRecord(whole, end);
    std::int64_t dirStart = 0;
    std::int64_t dirEnd = 0;
    if (!found || !VouchedDirectory(end, dirStart, dirEnd)) return;
    Reader.NextHeaderPos = dirStart;
    Reader.Zip.DirectoryStart = dirStart;
    Reader.Zip.DirectoryEnd = dirEnd;
    // The directory has been found from the end: a local header that cannot
    // be stepped over later ends the walk, as after the search from the end.
    Reader.Zip.DirectorySought = true;
}

bool ReadZipEntry(ArchiveEntry& entry) {
    ZipWalkState& zip = Reader.Zip;
    const bool first = !zip.Started;
    zip.Started = true;
    if (first && ReaderSettings.ReadZipFromEnd && ReaderSettings.ReadCentralDirectory) StartFromEnd();
    if (zip.SeekDirectory) {
        zip.SeekDirectory = false;
        return GoToCentralDirectory(entry);
    }
    if (Reader.NextHeaderPos >= zip.DirectoryStart && Reader.NextHeaderPos < zip.DirectoryEnd) {
        const Outcome inPlace = ReadCentralInPlace(entry);
        if (inPlace == Outcome::Record) return true;
    }
    bool local = false;
    const Outcome result = ReadRecord(entry, zip.DirectoryStart >= 0, false, local);
    // Where the next local header should be, nothing readable: the previous
    // header's size was wrong or deferred. The same for a first local header
    // that cannot be read. The central directory still lists every file.
    if (result == Outcome::Unreadable && !zip.DirectorySought && (zip.AfterLocal || (first && local)))
        return GoToCentralDirectory(entry);
    return result == Outcome::Record;
}

void ResetZipWalk() { Reader.Zip = ZipWalkState{}; }

}  // namespace

extern const WalkerRow kZipWalker = {kTypeZip, "ZIP", "ZIP", ResetZipWalk, ReadZipEntry, ResetZipWalk};
