#include "archive/zip_walker.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "archive/zip_directory.h"
#include "archive/zip_names.h"

// The walk reads the records in file order and finds each next one by adding
// up the lengths of those read, so an archive behind other data (a
// self-extracting program) walks as it lies.
//
// Writers that stream their output (zip to a pipe, jar tools) set flag bit 3
// and put the sizes in a data descriptor after the data, with zeros in the
// local header. Such a local header cannot be stepped over, nor one cut
// short or one whose data ends where no record begins; the walk then goes on
// at the central directory right before the first end record after it, once
// per archive of a concatenation, so every part is counted.
//
// With ReadZipFromEnd on, the walk reads the central directory alone when
// the last end record vouches for it (its stored offset and size meet the
// end record, its first record names the archive's start): that directory
// is the archive's table of contents, at any file size, and nothing else in
// the file is read. Its central records are decoded in place from the
// file's buffered block, a read per block; its end record closes the walk.

namespace {

constexpr std::size_t kSignatureSize = 4;
constexpr std::size_t kLocalFixedSize = 26;
constexpr std::size_t kCentralFixedSize = 42;
constexpr std::size_t kEndFixedSize = 18;

// General-purpose flag: sizes and CRC follow the data in a data descriptor.
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// A next record that no position reaches: the walk cannot go on there.
constexpr std::int64_t kUnreachable = INT64_MAX;

// The walk's own state, made afresh when an archive is opened.
struct ZipWalkState {
    bool Started = false;        // a call of this walk has run
    // The run's count looked for the directory from the end first: a walk
    // that it hands on starts as any other, without that search.
    bool FromEndSought = false;
    bool Unreadable = false;     // the file's end could not be read: the walk yields nothing
    bool Moved = false;          // a search from the end has moved the read position
    bool AfterLocal = false;     // the last record returned was a local header
    bool SeekDirectory = false;  // the next call goes to the directory after LastLocal
    std::int64_t LastLocal = 0;  // where the last local header returned began
    // The last end record a stuck local header led to: the next such header
    // must lie past it, in the next archive of a concatenation.
    std::int64_t SoughtEnd = -1;
    // A directory vouched for by its end record: central records between
    // DirectoryStart and DirectoryEnd, then the end record at VouchedEnd.
    bool Vouched = false;
    bool EndReturned = false;
    std::int64_t DirectoryStart = -1;
    std::int64_t DirectoryEnd = -1;
    std::int64_t VouchedEnd = -1;
    // The last record returned was an end record: a walk that stops after
    // one stops at an archive's end. Ended: the walk has stopped.
    bool AfterEnd = false;
    bool Ended = false;
    std::int64_t LastRecord = 0;  // where the last record returned began
    // A local header that could not be stepped over led to an end record,
    // and the walk went to its directory.
    bool DirectorySought = false;
    ZipEndSearch EndSearch;
    // Scratch, holding nothing from one call to the next: the variable part
    // of one record (name, extra field and comment, each of at most 65535
    // bytes).
    unsigned char Variable[3 * 65535];
};

enum class Outcome {
    Record,      // a record was read into the entry
    Failed,      // the walk ends here
    Unreadable,  // no record could be read at NextHeaderPos
    NotInPlace,  // the record is not whole in the buffered block
};

// Advances NextHeaderPos past a record of len bytes; one that no position
// reaches leaves the next position unreachable, so every walk ends.
void AdvancePast(WalkContext& walk, std::uint64_t len, ArchiveEntry& entry) {
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(len));
    std::int64_t next = kUnreachable;
    if (!PositionAfter(walk, len, static_cast<std::uint64_t>(kUnreachable) - 1, next)) next = kUnreachable;
    walk.NextHeaderPos = next;
}

std::string_view Chars(const unsigned char* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}

// A record's texts as a walk without UnsplitNames takes them: the stored name
// split into Name and Path, the extra field and comment copied, and the whole
// texts for the lister, with '\\' between directories as in Path.
[[gnu::noinline]] void SplitRecordTexts(WalkContext& walk, ArchiveEntry& entry, const unsigned char* name, std::size_t n,
                                        const unsigned char* extra, std::size_t e, const unsigned char* comment,
                                        std::size_t c) {
    if (!ReaderSettings.UnsplitNames) {
        TakeZipStoredName(entry, name, n);
        entry.Extra.Assign(Chars(extra, e));
        entry.Comment.Assign(Chars(comment, c));
    }
    if (ReaderSettings.KeepWholeTexts) {
        KeepWholeName(walk, Chars(name, n));
        for (char& ch : walk.WholeTexts.Name)
            if (ch == '/') ch = '\\';
        KeepWholeComment(walk, Chars(comment, c));
    }
}

// A record's texts; with UnsplitNames on, the stored name's bytes where they
// were read and no text at all, for every file of every archive.
inline void TakeRecordTexts(WalkContext& walk, ArchiveEntry& entry, const unsigned char* name, std::size_t n,
                            const unsigned char* extra, std::size_t e, const unsigned char* comment, std::size_t c) {
    if (ReaderSettings.UnsplitNames) {
        entry.StoredName = Chars(name, n);
        if (!ReaderSettings.KeepWholeTexts) return;
    }
    SplitRecordTexts(walk, entry, name, n, extra, e, comment, c);
}

// Local file header:
//   0  4  signature PK 3 4      14  4  CRC-32
//   4  2  version needed        18  4  compressed size
//   6  2  flags                 22  4  uncompressed size
//   8  2  method                26  2  name length n
//  10  2  time                  28  2  extra length e
//  12  2  date                  30  n  name, then e extra, then the data
Outcome ReadLocalHeader(WalkContext& walk, const unsigned char* sig, ArchiveEntry& entry) {
    ZipWalkState& zip = WalkState<ZipWalkState>(walk);
    unsigned char f[kZipLocalHeaderSize];
    std::memcpy(f, sig, kSignatureSize);
    if (!ReadArchiveExactly(walk, f + kSignatureSize, kLocalFixedSize)) return Outcome::Unreadable;
    const std::uint16_t flags = Le16(f, 6);
    const std::uint16_t method = Le16(f, 8);
    const std::uint32_t time = Le16(f, 10);
    const std::uint32_t date = Le16(f, 12);
    const std::uint32_t crc = Le32(f, 14);
    const std::uint32_t packed = Le32(f, 18);
    const std::uint32_t original = Le32(f, 22);
    const std::uint16_t nameLen = Le16(f, 26);
    const std::uint16_t extraLen = Le16(f, 28);

    unsigned char* const variable = zip.Variable;
    if (!ReadArchiveExactly(walk, variable, std::size_t{nameLen} + extraLen)) return Outcome::Unreadable;
    const unsigned char* extra = variable + nameLen;
    std::uint64_t fullOriginal = original;
    std::uint64_t fullPacked = packed;
    TakeZip64Values(extra, extraLen, fullOriginal, fullPacked, nullptr);

    // A Zip64 size near 2^64 must not wrap the record's length round.
    const std::uint64_t headerLen = std::uint64_t{kZipLocalHeaderSize} + nameLen + extraLen;
    AdvancePast(walk, fullPacked > UINT64_MAX - headerLen ? UINT64_MAX : headerLen + fullPacked, entry);
    TakeRecordTexts(walk, entry, variable, nameLen, extra, extraLen, extra + extraLen, 0);

    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    entry.FullOriginalSize = fullOriginal;
    entry.FullPackedSize = fullPacked;
    AddToReaderSums(walk, original, packed);
    entry.Kind = static_cast<EntryKind>(kKindZipLocal + method);
    entry.Record = kRecordLocal;
    entry.Method = method;
    entry.Flags = flags;
    entry.DateTime = time + date * 65536U;
    entry.Crc = crc;

    // The data's length is in a descriptor behind it: stepping would land
    // inside the data. In the part whose directory was gone to already, it
    // steps on as its sizes say.
    if ((flags & kFlagDataDescriptor) != 0 && fullPacked == 0 && entry.HeaderPos > zip.SoughtEnd)
        zip.SeekDirectory = true;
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
// Fills the entry from a central record's fixed part f and its variable part
// v (name, extra, comment), wherever they were read.
void TakeCentralRecord(WalkContext& walk, const unsigned char* f, const unsigned char* v, ArchiveEntry& entry) {
    const std::uint16_t nameLen = Le16(f, 28);
    const std::uint16_t extraLen = Le16(f, 30);
    const std::uint16_t commentLen = Le16(f, 32);
    const std::uint32_t packed = Le32(f, 20);
    const std::uint32_t original = Le32(f, 24);
    const unsigned char* name = v;
    const unsigned char* extra = v + nameLen;
    const unsigned char* comment = extra + extraLen;

    AdvancePast(walk, ZipCentralRecordLength(f), entry);
    TakeRecordTexts(walk, entry, name, nameLen, extra, extraLen, comment, commentLen);

    std::uint64_t fullOriginal = original;
    std::uint64_t fullPacked = packed;
    // Only a size marked in its field has a Zip64 value to look for.
    if (original == kZip64Marker || packed == kZip64Marker)
        TakeZip64Values(extra, extraLen, fullOriginal, fullPacked, nullptr);
    // The sums count each file once, from its local header.
    entry.OriginalSize = static_cast<std::int32_t>(original);
    entry.PackedSize = static_cast<std::int32_t>(packed);
    entry.FullOriginalSize = fullOriginal;
    entry.FullPackedSize = fullPacked;
    entry.Kind = static_cast<EntryKind>(kKindZipCentral + Le16(f, 10));
    entry.Record = kRecordCentral;
    entry.Method = Le16(f, 10);
    entry.InternalAttr = Le16(f, 36);
    entry.Flags = Le16(f, 8);
    entry.DateTime = Le16(f, 12) + Le16(f, 14) * 65536U;
    entry.Crc = Le32(f, 16);
    entry.Attr = static_cast<std::uint8_t>(Le32(f, 38) & 0xFF);
}

Outcome ReadCentralRecord(WalkContext& walk, const unsigned char* sig, ArchiveEntry& entry) {
    // With the central directory off, the walk stops on its first record.
    if (!ReaderSettings.ReadCentralDirectory) return Outcome::Failed;
    unsigned char f[kZipCentralHeaderSize];
    std::memcpy(f, sig, kSignatureSize);
    if (!ReadArchiveExactly(walk, f + kSignatureSize, kCentralFixedSize)) return Outcome::Failed;
    const std::size_t length = static_cast<std::size_t>(ZipCentralRecordLength(f) - kZipCentralHeaderSize);
    unsigned char* const variable = WalkState<ZipWalkState>(walk).Variable;
    if (!ReadArchiveExactly(walk, variable, length)) return Outcome::Failed;
    TakeCentralRecord(walk, f, variable, entry);
    return Outcome::Record;
}

// The central record at NextHeaderPos decoded where it lies in the file's
// buffered block, reading the next block when it is not whole there.
Outcome ReadCentralInPlace(WalkContext& walk, ZipWalkState& zip, ArchiveEntry& entry) {
    ByteFile& file = walk.File;
    const std::int64_t pos = walk.NextHeaderPos;
    const std::int64_t left = ByteFileSize(file) - pos;
    const std::size_t fill = left < static_cast<std::int64_t>(kByteFileBlock) ? static_cast<std::size_t>(left)
                                                                              : kByteFileBlock;
    std::size_t got = 0;
    const unsigned char* f = PeekByteFile(file, pos, kZipCentralHeaderSize, fill, got);
    if (TakeIoResult() != 0 || f == nullptr || got < kZipCentralHeaderSize) return Outcome::NotInPlace;
    if (Le16(f, 0) != kZipSignatureWord || Le16(f, 2) != kZipCentralType) return Outcome::NotInPlace;
    const std::uint64_t len = ZipCentralRecordLength(f);
    if (len > kByteFileBlock) return Outcome::NotInPlace;
    if (got < len) {
        f = PeekByteFile(file, pos, static_cast<std::size_t>(len), fill, got);
        if (TakeIoResult() != 0 || f == nullptr || got < len) return Outcome::NotInPlace;
    }
    entry.HeaderPos = pos;
    TakeCentralRecord(walk, f, f + kZipCentralHeaderSize, entry);
    zip.AfterLocal = false;
    return Outcome::Record;
}

// End-of-central-directory record:
//   0  4  signature PK 5 6      12  4  central directory size
//   4  2  this disk             16  4  central directory offset
//   6  2  directory's disk      20  2  comment length c
//   8  2  entries on this disk  22  c  archive comment
//  10  2  entries in total
Outcome ReadEndRecord(WalkContext& walk, const unsigned char* sig, ArchiveEntry& entry) {
    if (!ReaderSettings.ReadCentralDirectory) return Outcome::Failed;
    unsigned char f[kZipEndHeaderSize];
    std::memcpy(f, sig, kSignatureSize);
    if (!ReadArchiveExactly(walk, f + kSignatureSize, kEndFixedSize)) return Outcome::Failed;
    const std::uint16_t commentLen = Le16(f, 20);

    AdvancePast(walk, std::uint64_t{kZipEndHeaderSize} + commentLen, entry);
    if (!ReadArchiveComment(walk, entry.Comment, commentLen)) return Outcome::Failed;

    // No sizes, time, CRC or attributes: the reader cleared them.
    entry.Kind = kKindZipEnd;
    entry.Record = kRecordEnd;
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
bool StepOverZip64Record(WalkContext& walk, std::uint16_t type) {
    std::uint64_t len = kZip64LocatorSize;
    if (type == kZip64EndType) {
        unsigned char size[8];
        if (!ReadArchiveExactly(walk, size, sizeof size)) return false;
        len = Le64(size, 0);
        if (len > static_cast<std::uint64_t>(kUnreachable) - kZip64EndLead) return false;
        len += kZip64EndLead;
    }
    std::int64_t next = 0;
    if (!PositionAfter(walk, len, static_cast<std::uint64_t>(kUnreachable) - 1, next)) return false;
    walk.NextHeaderPos = next;
    return true;
}

// Reads the record at NextHeaderPos. NextHeaderPos 0 at the walk's start
// reads on from the current position, the file's start after opening, unless
// a search has moved it; a jump to a directory always seeks. When
// centralOnly is set, anything but a central-directory record there ends
// the walk. local tells whether a local header's signature was met.
Outcome ReadRecord(WalkContext& walk, ArchiveEntry& entry, bool seek, bool centralOnly, bool& local) {
    ZipWalkState& zip = WalkState<ZipWalkState>(walk);
    const Outcome noRecord = centralOnly ? Outcome::Failed : Outcome::Unreadable;
    local = false;
    for (;;) {
        const std::int64_t pos = walk.NextHeaderPos;
        if (pos == kUnreachable) return noRecord;
        if ((seek || pos != 0) && !SeekArchive(walk, pos)) return Outcome::Failed;

        unsigned char sig[kSignatureSize];
        if (!ReadArchiveExactly(walk, sig, kSignatureSize)) return noRecord;
        if (Le16(sig, 0) != kZipSignatureWord) return noRecord;
        entry.HeaderPos = pos;
        const std::uint16_t type = Le16(sig, 2);
        if (centralOnly && type != kZipCentralType) return Outcome::Failed;

        Outcome result = Outcome::Unreadable;
        switch (type) {
            case kZipLocalType:
                local = true;
                result = ReadLocalHeader(walk, sig, entry);
                break;
            case kZipCentralType: result = ReadCentralRecord(walk, sig, entry); break;
            case kZipEndType: result = ReadEndRecord(walk, sig, entry); break;
            case kZip64EndType:
            case kZip64LocatorType:
                if (!StepOverZip64Record(walk, type)) return noRecord;
                continue;
            default: return noRecord;  // a data descriptor (PK 7 8) among others
        }
        if (result == Outcome::Record) {
            zip.AfterLocal = type == kZipLocalType;
            if (zip.AfterLocal) zip.LastLocal = pos;
        }
        return result;
    }
}

// Goes on at the central directory right before the first end record at or
// after a local header at from that cannot be stepped over (its Zip64 end
// record's, when a locator leads to one), once per archive: a header in the
// part whose directory was gone to already ends the walk. So does a
// directory that would begin before the header, or no end record after it.
bool GoToDirectoryAfter(WalkContext& walk, std::int64_t from, ArchiveEntry& entry) {
    ZipWalkState& zip = WalkState<ZipWalkState>(walk);
    if (!ReaderSettings.ReadCentralDirectory || from <= zip.SoughtEnd) return false;
    zip.Moved = true;
    ZipEnd end;
    if (FindNextZipEnd(walk, zip.EndSearch, from, end) != ZipSearch::Found) {
        zip.SoughtEnd = INT64_MAX;
        return false;
    }
    zip.SoughtEnd = end.Pos;
    zip.DirectorySought = true;
    if (end.DirectorySize > static_cast<std::uint64_t>(end.DirectoryEnd - from)) {
        NoteWalkDamage(walk, end.DirectoryEnd - static_cast<std::int64_t>(end.DirectorySize), true);
        return false;
    }
    walk.NextHeaderPos = end.DirectoryEnd - static_cast<std::int64_t>(end.DirectorySize);
    bool local = false;
    return ReadRecord(walk, entry, true, true, local) == Outcome::Record;
}

// At the walk's start: reads the directory alone when the last end record
// vouches for it, else leaves the walk at the archive's start. A file whose
// end cannot be read as its size says ends the walk: what a walk from the
// start would count instead is not what the archive's directory says.
void StartFromEnd(WalkContext& walk) {
    ZipWalkState& zip = WalkState<ZipWalkState>(walk);
    zip.Moved = true;
    ZipEnd end;
    ZipSearch found = FindLastZipEnd(walk, zip.EndSearch, end);
    if (found == ZipSearch::Found) found = ZipDirectoryVouched(walk, zip.EndSearch, end, walk.NextHeaderPos);
    zip.Unreadable = found == ZipSearch::ReadFailed;
    if (found != ZipSearch::Found) return;
    walk.NextHeaderPos = static_cast<std::int64_t>(end.DirectoryOffset);
    zip.Vouched = true;
    zip.DirectoryStart = walk.NextHeaderPos;
    zip.DirectoryEnd = end.DirectoryEnd;
    zip.VouchedEnd = end.Pos;
}

// The vouched directory: its central records, stepped from its start while
// they begin inside it, then its end record, then nothing.
bool ReadVouchedDirectory(WalkContext& walk, ZipWalkState& zip, ArchiveEntry& entry) {
    bool local = false;
    if (walk.NextHeaderPos >= zip.DirectoryStart && walk.NextHeaderPos < zip.DirectoryEnd) {
        if (ReadCentralInPlace(walk, zip, entry) == Outcome::Record) return true;
        if (ReadRecord(walk, entry, true, true, local) == Outcome::Record) return true;
        // Short of the directory's end: the rest of its records are lost.
        NoteWalkDamage(walk, walk.NextHeaderPos, true);
    }
    if (zip.EndReturned) return false;
    zip.EndReturned = true;
    walk.NextHeaderPos = zip.VouchedEnd;
    return ReadRecord(walk, entry, true, false, local) == Outcome::Record;
}

// The report run's count of a vouched directory, straight from its bytes:
// each central record's method and sizes (the Zip64 ones where a size is
// marked), its name only when it is the last one counted, and no entry
// record. It steps the records as ReadVouchedDirectory does, from the
// directory's start while they begin inside it, so it counts what those
// records would; a record not whole in a block goes through the record read.
// The name of the last record counted is a pointer into the block until a
// read is about to replace the block, and is kept then.
bool CountZipRecords(WalkContext& walk, const RunCountRule& rule, ArchiveCount& count) {
    ZipWalkState& zip = WalkState<ZipWalkState>(walk);
    if (zip.Started || zip.FromEndSought || !ReaderSettings.ReadZipFromEnd || !ReaderSettings.ReadCentralDirectory)
        return false;
    zip.FromEndSought = true;
    StartFromEnd(walk);
    if (zip.Unreadable) return true;
    if (!zip.Vouched) return false;
    const WalkerRow& row = *walk.Row;
    // A rule that takes no central record is counted record by record.
    if (rule.Record != kRecordCentral) return false;
    const std::uint16_t lastMethod = rule.LastMethod;
    const bool stored = ReaderSettings.UnsplitNames;
    ByteFile& file = walk.File;
    const unsigned char* lastName = nullptr;
    std::size_t lastNameLen = 0;
    const auto keepLastName = [&] {
        if (lastName == nullptr) return;
        const std::string_view name = Chars(lastName, lastNameLen);
        // As EntryNameOf gives it: the stored name and its rule, or the name
        // the walk would have split from it.
        KeepEntryName(count.LastName, stored && !name.empty() ? EntryName{name, row.NamePart}
                                                              : EntryName{ZipEntryName(name), nullptr});
        lastName = nullptr;
    };
    while (walk.NextHeaderPos >= zip.DirectoryStart && walk.NextHeaderPos < zip.DirectoryEnd) {
        const std::int64_t pos = walk.NextHeaderPos;
        const std::int64_t left = ByteFileSize(file) - pos;
        const std::size_t fill = left < static_cast<std::int64_t>(kByteFileBlock) ? static_cast<std::size_t>(left)
                                                                                  : kByteFileBlock;
        std::size_t got = 0;
        if (!ByteFileHolds(file, pos, kZipCentralHeaderSize)) keepLastName();
        const unsigned char* f = PeekByteFile(file, pos, kZipCentralHeaderSize, fill, got);
        bool inPlace = TakeIoResult() == 0 && f != nullptr && got >= kZipCentralHeaderSize &&
                       Le16(f, 0) == kZipSignatureWord && Le16(f, 2) == kZipCentralType;
        const std::uint64_t len = inPlace ? ZipCentralRecordLength(f) : 0;
        if (len > kByteFileBlock) inPlace = false;
        if (inPlace && got < len) {
            keepLastName();
            f = PeekByteFile(file, pos, static_cast<std::size_t>(len), fill, got);
            inPlace = TakeIoResult() == 0 && f != nullptr && got >= len;
        }
        if (!inPlace) {
            keepLastName();
            ArchiveEntry entry;
            bool local = false;
            if (ReadRecord(walk, entry, true, true, local) != Outcome::Record) {
                NoteWalkDamage(walk, pos, true);
                break;
            }
            CountRecord(row, rule, entry, count);
            continue;
        }
        // Inside the directory, which ends inside the file: no position wraps.
        walk.NextHeaderPos = pos + static_cast<std::int64_t>(len);
        const std::uint16_t method = Le16(f, 10);
        if (method > lastMethod) {
            AddUncounted(count.Uncounted, method);
            continue;
        }
        std::uint64_t packed = Le32(f, 20);
        std::uint64_t original = Le32(f, 24);
        const std::uint16_t nameLen = Le16(f, 28);
        if (original == kZip64Marker || packed == kZip64Marker)
            TakeZip64Values(f + kZipCentralHeaderSize + nameLen, Le16(f, 30), original, packed, nullptr);
        ++count.Entries;
        count.Held |= AddHeldSize(count.Original, original);
        count.Held |= AddHeldSize(count.Packed, packed);
        count.LastKind = static_cast<EntryKind>(kKindZipCentral + method);
        lastName = f + kZipCentralHeaderSize;
        lastNameLen = nameLen;
    }
    keepLastName();
    // Counted whole: the end record counts nothing, and a read after this
    // finds the walk at its end.
    zip.EndReturned = true;
    walk.NextHeaderPos = zip.DirectoryEnd;
    return true;
}

bool IsZipLocal(const unsigned char* p) { return p[0] == 0x50 && p[1] == 0x4B && p[2] == 0x03 && p[3] == 0x04; }

// A ZIP begins with a local header, or with a marker before its first local
// header at 4: the spanning marker (PK 7 8) that zip -s writes even when the
// set fits one part, or the "PK00" of PKZIP 2.x for a set that fitted one
// disk.
DetectBid ZipBid(FileHead& head, std::int64_t& start) {
    const unsigned char* b = head.Bytes;
    if (head.Size >= kSignatureSize && IsZipLocal(b)) return DetectBid::Signature;
    if (head.Size < 2 * kSignatureSize || Le16(b, 0) != kZipSignatureWord || !IsZipLocal(b + kSignatureSize))
        return DetectBid::None;
    const std::uint16_t marker = Le16(b, 2);
    if (marker != kZipSpanningType && marker != kZipOneDiskType) return DetectBid::None;
    start = kSignatureSize;
    return DetectBid::Signature;
}

// A local header inside another file: its signature alone.
bool ZipFoundInside(const unsigned char* p, std::size_t, std::int64_t) { return IsZipLocal(p); }

// A self-extractor's archive from its end record, wherever the program
// before it ends. The search's scratch is the size of the longest comment:
// made for the search alone, which only a lister's --scan asks for.
bool ZipFoundFromEnd(WalkContext& walk, std::int64_t& start, bool& readFailed) {
    const std::unique_ptr<ZipEndSearch> search(new ZipEndSearch);
    const bool found = FindZipStartFromEnd(walk, *search, start);
    readFailed = search->ReadFailed;
    return found && !readFailed;
}

// The methods past 8 that writers use, by their names. AES is a method of
// its own in the record (99); the method under the encryption lies in an
// extra field, which the run does not read.
std::string_view ZipMethodName(std::uint16_t method) {
    switch (method) {
        case 9: return "Deflate64";
        case 10: return "PKWARE DCL imploded";
        case 12: return "bzip2";
        case 14: return "LZMA";
        case 16: return "IBM z/OS CMPSC";
        case 18: return "IBM TERSE";
        case 19: return "IBM LZ77";
        case 20:
        case 93: return "Zstandard";
        case 94: return "MP3";
        case 95: return "XZ";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES-encrypted";
        default: return {};
    }
}

bool ReadZipRecord(WalkContext& walk, ArchiveEntry& entry) {
    ZipWalkState& zip = WalkState<ZipWalkState>(walk);
    const bool first = !zip.Started;
    zip.Started = true;
    if (first && !zip.FromEndSought && ReaderSettings.ReadZipFromEnd && ReaderSettings.ReadCentralDirectory)
        StartFromEnd(walk);
    if (zip.Unreadable) return false;
    if (zip.Vouched) return ReadVouchedDirectory(walk, zip, entry);
    if (zip.SeekDirectory) {
        zip.SeekDirectory = false;
        return GoToDirectoryAfter(walk, zip.LastLocal, entry);
    }
    bool local = false;
    const Outcome result = ReadRecord(walk, entry, zip.Moved, false, local);
    // Where the next local header should be, nothing readable: the previous
    // header's size was wrong or deferred. The same for a local header that
    // cannot be read. The central directory still lists every file.
    if (result == Outcome::Unreadable && (local || zip.AfterLocal))
        return GoToDirectoryAfter(walk, local ? entry.HeaderPos : zip.LastLocal, entry);
    return result == Outcome::Record;
}

// The next record. A walk that stops anywhere but right after an end record
// (data after the last archive of a file is no damage) ends on damage:
// where its next record should have been, in the directory when a central
// record came last or the walk had gone to the directory.
bool ReadZipEntry(WalkContext& walk, ArchiveEntry& entry) {
    ZipWalkState& zip = WalkState<ZipWalkState>(walk);
    const bool inDirectory = !zip.AfterLocal && zip.Started;
    if (ReadZipRecord(walk, entry)) {
        zip.AfterEnd = entry.Record == kRecordEnd;
        zip.LastRecord = entry.HeaderPos;
        return true;
    }
    // A record whose length no position reaches is where the walk broke.
    const std::int64_t at = walk.NextHeaderPos == kUnreachable ? zip.LastRecord : walk.NextHeaderPos;
    if (!zip.Ended && !zip.AfterEnd && !zip.Unreadable && ReaderSettings.ReadCentralDirectory)
        NoteWalkDamage(walk, at, inDirectory || zip.DirectorySought);
    zip.Ended = true;
    return false;
}

}  // namespace


extern const WalkerRow kZipWalker = {
    .Type = kTypeZip,
    .Name = kZipName,
    .Formats = "ZIP",
    .Kinds = {kZipKinds[0], kZipKinds[1]},
    .Bid = ZipBid,
    .FoundInside = ZipFoundInside,
    .Lead = {true, 0, 'P'},
    .NameExtension = nullptr,
    .MethodName = ZipMethodName,
    .NamePart = ZipEntryName,
    .StateSize = sizeof(ZipWalkState),
    .Start = StartWalkState<ZipWalkState>,
    .ReadNext = ReadZipEntry,
    .CountRecords = CountZipRecords,
    .FoundFromEnd = ZipFoundFromEnd,
};
