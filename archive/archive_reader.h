// The archive directory reader: one uniform entry record for every directory
// record of five archive formats, and the open / read-next / close interface.
//
// One archive is open at a time, in module-level state. The caller owns the
// ArchiveEntry, which every successful ReadNextEntry overwrites. The reader
// never stops the program and never shows a message: failures are results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/bounded_text.h"
#include "platform/byte_file.h"

// Format codes of DetectArchiveType and OpenArchive.
using ArchiveType = std::uint8_t;
constexpr ArchiveType kTypeNone = 0;
constexpr ArchiveType kTypeArc = 1;  // ARC, PAK extensions included
constexpr ArchiveType kTypeZip = 2;
constexpr ArchiveType kTypeZoo = 3;
constexpr ArchiveType kTypeLzh = 4;
constexpr ArchiveType kTypeDwc = 5;
constexpr ArchiveType kTypeNoMemory = 255;

// Entry kinds: each format has its own range of codes (8-bit arithmetic).
//   ARC/PAK  method byte (1 gives 2); 45..49 PAK records behind the end marker,
//            44 a PAK record of a type past 4 (5..255), which no kind names
//   ZIP      50 + method local header, 80 + method central record, 99 end record
//   ZOO      100 + method entry, 150 + method deleted entry
//   LZH      200..203, 232, 233 by method, 249 any other method
//   DWC      250 or 251
using EntryKind = std::uint8_t;
constexpr EntryKind kKindPakOther = 44;
constexpr EntryKind kKindPakComment = 45;
constexpr EntryKind kKindPakFileComment = 46;
constexpr EntryKind kKindPakType2 = 47;
constexpr EntryKind kKindPakSecurity = 48;
constexpr EntryKind kKindPakErrorCodes = 49;
constexpr EntryKind kKindZipLocal = 50;
constexpr EntryKind kKindZipCentral = 80;
constexpr EntryKind kKindZipEnd = 99;
constexpr EntryKind kKindZoo = 100;
constexpr EntryKind kKindZooDeleted = 150;
constexpr EntryKind kKindLzhOther = 249;
constexpr EntryKind kKindDwcMethod2 = 250;
constexpr EntryKind kKindDwcOther = 251;

// One directory record, whatever its format.
struct ArchiveEntry {
    EntryKind Kind = 0;
    BoundedText<12> Name;      // file name without its directory
    BoundedText<80> Path;      // directory part of the stored name
    BoundedText<255> Extra;    // extra-field bytes as characters
    BoundedText<255> Comment;  // entry, archive or PAK record comment
    std::int32_t OriginalSize = 0;
    std::int32_t PackedSize = 0;
    std::uint32_t DateTime = 0;  // DOS date (high 16 bits) and time (low)
    std::uint32_t Crc = 0;       // a 16-bit value zero-extended
    std::uint8_t Attr = 0;       // DOS attribute byte
    std::int32_t HeaderPos = 0;  // file position of this record's header
    std::int32_t RecordLen = 0;  // bytes from this header to the next
    std::uint16_t InternalAttr = 0;
    std::uint16_t Flags = 0;
};

constexpr std::size_t kWorkBufferSize = 20000;

// The reader's state: one instance.
struct ReaderState {
    ByteFile ArchiveFile;
    ArchiveType CurrentType = kTypeNone;
    std::int32_t NextHeaderPos = 0;  // 0: the start (ZOO, DWC: not located yet)
    std::int32_t ReaderOriginalSum = 0;
    std::int32_t ReaderPackedSum = 0;
    std::int16_t DwcEntryIndex = 0;
    std::int16_t DwcEntryCount = 0;
    // The DWC search has placed the directory (its start may be position 0,
    // so NextHeaderPos cannot tell).
    bool DwcDirectoryLocated = false;
    // ZOO entries the walk may still read before its chain would come back to
    // one already read; -1 until the chain has been measured.
    std::int64_t ZooChainLeft = -1;
    unsigned char* WorkBuffer = nullptr;  // kWorkBufferSize bytes during detection
    // ZIP walk: the central directory is sought from the end record at most
    // once per walk, when the local headers cannot be stepped through.
    bool ZipAfterLocal = false;       // the last record returned was a local header
    bool ZipSeekDirectory = false;    // the next call goes to the central directory
    bool ZipDirectorySought = false;  // the directory was sought in this walk
};

// Settings a caller may change between calls.
struct ReaderOptions {
    bool ScanExecutables = false;      // detection also searches for embedded archives
    bool BufferProvided = false;       // the caller supplies WorkBuffer
    bool ReadCentralDirectory = true;  // the ZIP walk returns central and end records
    bool DaylightSaving = true;        // Unix time stamps go back one more hour
    std::int32_t TzOffsetSeconds = 28800;
    // Names are host paths, opened exactly as given: no upper-casing and no
    // DOS-style lookup (the lister's command line).
    bool HostPathNames = false;
    // The walkers also keep each record's whole name and comment in
    // WholeTexts; the report run leaves it off and pays nothing for it.
    bool KeepWholeTexts = false;
};

// The whole texts of the record that the last successful ReadNextEntry
// returned, while KeepWholeTexts is on; ArchiveEntry keeps its cut fields.
// Name is the stored name, directory first in the form Path gives it, with
// nothing cut and no case changed; Comment the whole comment.
struct ReaderWholeTexts {
    std::string Name;
    std::string Comment;
    // Set by a walker that kept the text itself; for the others the reader
    // takes Path + Name and Comment, which are then whole.
    bool NameKept = false;
    bool CommentKept = false;
};

extern ReaderState Reader;
extern ReaderOptions ReaderSettings;
extern ReaderWholeTexts WholeTexts;

// Sets the state and options to their start-up values and reads TZ.
void StartArchiveReader();

// Opens the named file (upper-cased) as the current archive of the given
// type; nothing checks the type against the file.
bool OpenArchive(Text name, ArchiveType type);
// Reads the next directory record into entry; false at the end of the
// directory or on any error (entry untouched when no archive is open).
bool ReadNextEntry(ArchiveEntry& entry);
// Closes the current archive and returns the reader to idle.
void CloseArchive();

// ---- The walkers' shared means of reading ArchiveFile. ----
// Each takes the pending I/O result right after its operation.

// Positions are the 32-bit values that archive headers and NextHeaderPos
// hold, taken as unsigned: archives up to 4 GiB walk.
bool SeekArchive(std::int32_t pos);
// Reads up to n bytes; false on an I/O error, else got = bytes that arrived.
// Inline, like the buffered read under it: a walk makes several per record.
inline bool ReadArchive(void* dst, std::size_t n, std::size_t& got) {
    got = ReadBytes(Reader.ArchiveFile, dst, n);
    return TakeIoResult() == 0;
}
// Reads exactly n bytes; false on an error or a short read.
inline bool ReadArchiveExactly(void* dst, std::size_t n) {
    std::size_t got = 0;
    return ReadArchive(dst, n, got) && got == n;
}
// Reads one byte; false when it is not delivered.
inline bool ReadArchiveByte(unsigned char& b) { return ReadArchiveExactly(&b, 1); }
// Reads n bytes into a text, which keeps what fits; false when any byte is
// not delivered. All n bytes are consumed either way. What fits goes straight
// into the text's room; only the rest passes through a scratch buffer.
template <std::size_t Max>
bool ReadArchiveText(BoundedText<Max>& text, std::size_t n) {
    const std::size_t room = Max - text.Size();
    const std::size_t kept = n < room ? n : room;
    if (kept > 0) {
        std::size_t got = 0;
        // A short read keeps nothing of it, as if read through scratch.
        if (!ReadArchive(text.Room(), kept, got) || got != kept) return false;
        text.Grow(kept);
        n -= kept;
    }
    unsigned char buf[256];
    while (n > 0) {
        const std::size_t chunk = n < sizeof buf ? n : sizeof buf;
        if (!ReadArchiveExactly(buf, chunk)) return false;
        n -= chunk;
    }
    return true;
}

// Keep a record's whole name or comment, while whole texts are kept.
inline void KeepWholeName(std::string_view name) {
    WholeTexts.Name.assign(name);
    WholeTexts.NameKept = true;
}
inline void KeepWholeComment(std::string_view comment) {
    WholeTexts.Comment.assign(comment);
    WholeTexts.CommentKept = true;
}
// The longest whole text kept; a longer one keeps its leading bytes (a
// 16-bit length, as ZIP, ZOO and LZH store, always fits).
constexpr std::size_t kWholeTextMax = 65535;
// Reads n bytes into a text as ReadArchiveText does; while whole texts are
// kept, they also go to whole (up to kWholeTextMax), from which the text then
// takes its part. The result is the same either way.
template <std::size_t Max>
bool ReadArchiveTextKeepingWhole(BoundedText<Max>& text, std::size_t n, std::string& whole, bool& kept) {
    if (!ReaderSettings.KeepWholeTexts) return ReadArchiveText(text, n);
    const std::size_t w = n < kWholeTextMax ? n : kWholeTextMax;
    whole.resize(w);
    if (!ReadArchiveExactly(whole.data(), w)) return false;
    text.Append(whole);
    kept = true;
    unsigned char buf[256];
    for (n -= w; n > 0;) {
        const std::size_t chunk = n < sizeof buf ? n : sizeof buf;
        if (!ReadArchiveExactly(buf, chunk)) return false;
        n -= chunk;
    }
    return true;
}
// The same for a record's stored name and for its comment.
template <std::size_t Max>
bool ReadArchiveName(BoundedText<Max>& text, std::size_t n) {
    return ReadArchiveTextKeepingWhole(text, n, WholeTexts.Name, WholeTexts.NameKept);
}
template <std::size_t Max>
bool ReadArchiveComment(BoundedText<Max>& text, std::size_t n) {
    return ReadArchiveTextKeepingWhole(text, n, WholeTexts.Comment, WholeTexts.CommentKept);
}

// 32-bit sums wrap like the two's-complement tallies they are.
inline std::int32_t AddWrapping(std::int32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}
// Adds one entry's sizes to the reader's sums of the open archive.
inline void AddToReaderSums(std::uint32_t original, std::uint32_t packed) {
    Reader.ReaderOriginalSum = AddWrapping(Reader.ReaderOriginalSum, original);
    Reader.ReaderPackedSum = AddWrapping(Reader.ReaderPackedSum, packed);
}

// Little-endian values from a header's bytes.
inline std::uint16_t Le16(const unsigned char* p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}
inline std::uint32_t Le32(const unsigned char* p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
}
