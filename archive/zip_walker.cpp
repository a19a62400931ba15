#include "archive/zip_walker.h"

#include <cstring>

#include "archive/names.h"

// The walk reads the records in file order and finds each next one by adding
// up the lengths of those read; stored offsets are never followed, so an
// archive behind other data (a self-extracting program) walks as it lies.
//
// Writers that stream their output (zip to a pipe, jar tools) set flag bit 3
// and put the sizes in a data descriptor after the data, with zeros in the
// local header. Such local headers cannot be stepped over; the walk then goes
// on once at the central directory, found from the end record at the file's
// end.

namespace {

constexpr std::uint16_t kSignatureWord = 0x4B50;  // "PK"
constexpr std::uint16_t kLocalType = 0x0403;
constexpr std::uint16_t kCentralType = 0x0201;
constexpr std::uint16_t kEndType = 0x0605;

constexpr std::size_t kSignatureSize = 4;
constexpr std::size_t kLocalFixedSize = 26;
constexpr std::size_t kCentralFixedSize = 42;
constexpr std::size_t kEndFixedSize = 18;
constexpr std::uint32_t kLocalHeaderSize = 30;
constexpr std::uint32_t kCentralHeaderSize = 46;
constexpr std::uint32_t kEndHeaderSize = 22;

// General-purpose flag: sizes and CRC follow the data in a data descriptor.
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// The end record with the longest archive comment fits in this many bytes
// at the end of the file.
constexpr std::size_t kEndSearchSize = kEndHeaderSize + 65535;

// A next record that no 32-bit position reaches: the walk cannot go on there.
constexpr std::uint32_t kUnreachable = 0xFFFFFFFF;

unsigned char gTail[kEndSearchSize];

enum class Outcome {
    Record,      // a record was read into the entry
    Failed,      // the walk ends here
    Unreadable,  // no record could be read at NextHeaderPos
};

// Advances NextHeaderPos past a record of len bytes; a record reaching past
// 4 GiB leaves the next position unreachable rather than wrapping onto an
// earlier record, so every walk ends.
void AdvancePast(std::uint64_t len, ArchiveEntry& entry) {
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(len));
    const std::uint64_t next = static_cast<std::uint32_t>(Reader.NextHeaderPos) + len;
    const std::uint32_t pos = next >= kUnreachable ? kUnreachable : static_cast<std::uint32_t>(next);
    Reader.NextHeaderPos = static_cast<std::int32_t>(pos);
}

void ClearTexts(ArchiveEntry& entry) {
    entry.Name.Clear();
    entry.Path.Clear();
    entry.Extra.Clear();
    entry.Comment.Clear();
}

// The stored name: its first 80 bytes make the path, '/' becomes '\', and the
// part after the last separator becomes the name (12 characters). The path
// keeps its directory part with one trailing '\': what NamePart, and
// AddBackslash of DirectoryPart, give, worked out in place, since this runs
// twice for every file of every archive.
bool ReadStoredName(ArchiveEntry& entry, std::size_t n) {
    if (!ReadArchiveName(entry.Path, n)) return false;
    // The whole name, for the lister, with '\' between directories as in Path.
    if (WholeTexts.NameKept)
        for (char& c : WholeTexts.Name)
            if (c == '/') c = '\\';
    // One pass: '/' becomes '\', and cut ends up after the last separator.
    const std::size_t size = entry.Path.Size();
    std::size_t cut = 0;
    for (std::size_t i = 0; i < size; ++i) {
        char& c = entry.Path[i];
        if (c == '/') c = '\\';
        if (IsPathSeparator(c)) cut = i + 1;
    }
    entry.Name = entry.Path.View().substr(cut);
    // DirectoryPart drops a '\' that ends the directory (not after a drive's
    // ':'); AddBackslash puts it back unless the rest already ends in '\' or
    // NUL. So only a doubled end loses one.
    if (cut >= 2 && entry.Path[cut - 1] == '\\' && (entry.Path[cut - 2] == '\\' || entry.Path[cut - 2] == '\0'))
        --cut;
    entry.Path.Truncate(cut);
    return true;
}

// Local file header, after its signature:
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

    AdvancePast(std::uint64_t{kLocalHeaderSize} + nameLen + extraLen + packed, entry);
    ClearTexts(entry);
    if (!ReadStoredName(entry, nameLen)) return Outcome::Unreadable;
    if (!ReadArchiveText(entry.Extra, extraLen)) return Outcome::Unreadable;

    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    AddToReaderSums(original, packed);
    entry.Kind = static_cast<EntryKind>(kKindZipLocal + method);
    entry.InternalAttr = 0;
    entry.Flags = flags;
    entry.DateTime = time + date * 65536U;
    entry.Crc = crc;
    entry.Attr = 0;

    // The data's length is in a descriptor behind it: stepping would land
    // inside the data.
    if ((flags & kFlagDataDescriptor) != 0 && packed == 0 && !Reader.ZipDirectorySought)
        Reader.ZipSeekDirectory = true;
    return Outcome::Record;
}

// Central-directory record, after its signature:
//   0  4  signature PK 1 2      28  2  name length n
//   4  2  version made by       30  2  extra length e
//   6  2  version needed        32  2  comment length c
//   8  2  flags                 34  2  disk number start
//  10  2  method                36  2  internal attributes
//  12  2  time                  38  4  external attributes
//  14  2  date                  42  4  local header offset (not followed)
//  16  4  CRC-32                46  n  name, then e extra, then c comment
//  20  4  compressed size
//  24  4  uncompressed size
Outcome ReadCentralRecord(const unsigned char* sig, ArchiveEntry& entry) {
    // With the central directory off, the walk stops on its first record.
    if (!ReaderSettings.ReadCentralDirectory) return Outcome::Failed;
    unsigned char f[kCentralHeaderSize];
    std::memcpy(f, sig, kSignatureSize);
    if (!ReadArchiveExactly(f + kSignatureSize, kCentralFixedSize)) return Outcome::Failed;
    const std::uint16_t flags = Le16(f, 8);
    const std::uint16_t method = Le16(f, 10);
    const std::uint32_t time = Le16(f, 12);
    const std::uint32_t date = Le16(f, 14);
    const std::uint32_t crc = Le32(f, 16);
    const std::uint32_t packed = Le32(f, 20);
    const std::uint32_t original = Le32(f, 24);
    const std::uint16_t nameLen = Le16(f, 28);
    const std::uint16_t extraLen = Le16(f, 30);
    const std::uint16_t commentLen = Le16(f, 32);
    const std::uint16_t internalAttr = Le16(f, 36);
    const std::uint32_t externalAttr = Le32(f, 38);

    AdvancePast(std::uint64_t{kCentralHeaderSize} + nameLen + extraLen + commentLen, entry);
    ClearTexts(entry);
    if (!ReadStoredName(entry, nameLen)) return Outcome::Failed;
    if (!ReadArchiveText(entry.Extra, extraLen)) return Outcome::Failed;
    if (!ReadArchiveComment(entry.Comment, commentLen)) return Outcome::Failed;

    // The sums count each file once, from its local header.
    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    entry.Kind = static_cast<EntryKind>(kKindZipCentral + method);
    entry.InternalAttr = internalAttr;
    entry.Flags = flags;
    entry.DateTime = time + date * 65536U;
    entry.Crc = crc;
    entry.Attr = static_cast<std::uint8_t>(externalAttr & 0xFF);
    return Outcome::Record;
}

// End-of-central-directory record, after its signature:
//   0  4  signature PK 5 6      12  4  central directory size
//   4  2  this disk             16  4  central directory offset (not followed)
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
    ClearTexts(entry);
    if (!ReadArchiveComment(entry.Comment, commentLen)) return Outcome::Failed;

    entry.Kind = kKindZipEnd;
    entry.OriginalSize = 0;
    entry.PackedSize = 0;
    entry.DateTime = 0;
    entry.Crc = 0;
    entry.Attr = 0;
    // The end record has neither field; zeros keep stale values out.
    entry.InternalAttr = 0;
    entry.Flags = 0;
    return Outcome::Record;
}

// Reads the record at NextHeaderPos. NextHeaderPos 0 at the walk's start
// reads on from the current position, the file's start after opening; a
// jump to the central directory always seeks. When centralOnly is set,
// anything but a central-directory record there ends the walk.
Outcome ReadRecord(ArchiveEntry& entry, bool seek, bool centralOnly) {
    const std::uint32_t pos = static_cast<std::uint32_t>(Reader.NextHeaderPos);
    if (pos == kUnreachable) return centralOnly ? Outcome::Failed : Outcome::Unreadable;
    if ((seek || pos != 0) && !SeekArchive(Reader.NextHeaderPos)) return Outcome::Failed;

    unsigned char sig[kSignatureSize];
    const Outcome noRecord = centralOnly ? Outcome::Failed : Outcome::Unreadable;
    if (!ReadArchiveExactly(sig, kSignatureSize)) return noRecord;
    if (Le16(sig, 0) != kSignatureWord) return noRecord;
    entry.HeaderPos = Reader.NextHeaderPos;
    const std::uint16_t type = Le16(sig, 2);
    if (centralOnly && type != kCentralType) return Outcome::Failed;

    Outcome result = Outcome::Unreadable;
    switch (type) {
        case kLocalType: result = ReadLocalHeader(sig, entry); break;
        case kCentralType: result = ReadCentralRecord(sig, entry); break;
        case kEndType: result = ReadEndRecord(sig, entry); break;
        default: return noRecord;  // a data descriptor (PK 7 8) among others
    }
    if (result == Outcome::Record) Reader.ZipAfterLocal = type == kLocalType;
    return result;
}

// Zip64 end records, which a writer that cannot know its sizes in advance
// (zip reading from a pipe) puts between the central directory and the end
// record:
//   locator, 20 bytes right before the end record:
//     0  4  signature PK 6 7
//   Zip64 end record, 56 bytes right before the locator:
//     0  4  signature PK 6 6
//     4  8  size of the record after this field (44 without extensible data)
//    40  8  size of the central directory
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;

std::uint64_t Le64(const unsigned char* p, std::size_t at) {
    return Le32(p, at) | (static_cast<std::uint64_t>(Le32(p, at + 4)) << 32);
}

bool IsSignature(const unsigned char* p, unsigned char type1, unsigned char type2) {
    return p[0] == 0x50 && p[1] == 0x4B && p[2] == type1 && p[3] == type2;
}

// The Zip64 end record that ends at the locator at tail offset loc, and the
// directory size it gives; false when there is none.
bool FindZip64End(std::size_t loc, std::size_t& at, std::uint64_t& dirSize) {
    if (loc < kZip64EndSize) return false;
    at = loc - kZip64EndSize;
    if (!IsSignature(gTail + at, 0x06, 0x06) || Le64(gTail, at + 4) != kZip64EndSize - 12) return false;
    dirSize = Le64(gTail, at + 40);
    return true;
}

// The central directory ends where the end record begins (or its Zip64 end
// record, when a locator stands before it): the last end record in the
// file's final bytes, minus the directory size it gives. Stored offsets are
// not used, so an archive behind other data finds it too.
bool FindCentralDirectory(std::uint32_t& start) {
    const std::int64_t size = ByteFileSize(Reader.ArchiveFile);
    if (size < static_cast<std::int64_t>(kEndHeaderSize)) return false;
    const std::size_t tailLen =
        size < static_cast<std::int64_t>(kEndSearchSize) ? static_cast<std::size_t>(size) : kEndSearchSize;
    const std::int64_t tailPos = size - static_cast<std::int64_t>(tailLen);
    const bool sought = SeekByteFile(Reader.ArchiveFile, tailPos);
    if (TakeIoResult() != 0 || !sought) return false;
    std::size_t got = 0;
    if (!ReadArchive(gTail, tailLen, got) || got < kEndHeaderSize) return false;

    // Only a record whose fixed part lies wholly in the file counts.
    for (std::size_t i = got - kEndHeaderSize + 1; i-- > 0;) {
        if (gTail[i] != 0x50 || gTail[i + 1] != 0x4B || gTail[i + 2] != 0x05 || gTail[i + 3] != 0x06) continue;
        std::int64_t dirEnd = tailPos + static_cast<std::int64_t>(i);
        std::uint64_t dirSize = Le32(gTail, i + 12);
        std::size_t zip64At = 0;
        if (i >= kZip64LocatorSize && IsSignature(gTail + i - kZip64LocatorSize, 0x06, 0x07) &&
            FindZip64End(i - kZip64LocatorSize, zip64At, dirSize))
            dirEnd = tailPos + static_cast<std::int64_t>(zip64At);
        if (dirSize > static_cast<std::uint64_t>(dirEnd)) return false;
        const std::int64_t dirStart = dirEnd - static_cast<std::int64_t>(dirSize);
        if (dirStart < 0 || dirStart >= static_cast<std::int64_t>(kUnreachable)) return false;
        start = static_cast<std::uint32_t>(dirStart);
        return true;
    }
    return false;
}

// Goes on at the central directory, once per walk.
bool GoToCentralDirectory(ArchiveEntry& entry) {
    Reader.ZipDirectorySought = true;
    std::uint32_t start = 0;
    if (!FindCentralDirectory(start)) return false;
    Reader.NextHeaderPos = static_cast<std::int32_t>(start);
    return ReadRecord(entry, true, true) == Outcome::Record;
}

}  // namespace

bool ReadZipEntry(ArchiveEntry& entry) {
    if (Reader.ZipSeekDirectory) {
        Reader.ZipSeekDirectory = false;
        return GoToCentralDirectory(entry);
    }
    const Outcome result = ReadRecord(entry, false, false);
    // Where the next local header should be, nothing readable: the previous
    // header's size was wrong or deferred. The central directory still lists
    // every file.
    if (result == Outcome::Unreadable && Reader.ZipAfterLocal && !Reader.ZipDirectorySought)
        return GoToCentralDirectory(entry);
    return result == Outcome::Record;
}
