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

// The kind of record an entry came from, whatever its Kind: no method
// number makes one record look like another.
using RecordType = std::uint8_t;
constexpr RecordType kRecordMember = 0;     // an ARC, ZOO, LZH or DWC member
constexpr RecordType kRecordExtension = 1;  // a PAK record behind the end marker
constexpr RecordType kRecordLocal = 2;      // a ZIP local header
constexpr RecordType kRecordCentral = 3;    // a ZIP central-directory record
constexpr RecordType kRecordEnd = 4;        // a ZIP end record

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
    std::int64_t HeaderPos = 0;  // file position of this record's header
    std::int32_t RecordLen = 0;  // bytes from this header to the next
    std::uint16_t InternalAttr = 0;
    std::uint16_t Flags = 0;
    // The true sizes: the 32-bit fields above as unsigned values, or, where
    // a ZIP record stores 0xFFFFFFFF, the ones of its Zip64 extra field.
    std::uint64_t FullOriginalSize = 0;
    std::uint64_t FullPackedSize = 0;
    RecordType Record = kRecordMember;
    std::uint16_t Method = 0;  // a ZIP record's compression method, all 16 bits
};

// Settings a caller may change between calls.
struct ReaderOptions {
    bool ScanExecutables = false;      // detection also searches for embedded archives
    bool BufferProvided = false;       // the caller supplies WorkBuffer
    bool ReadCentralDirectory = true;  // the ZIP walk returns central and end records
    // The ZIP walk starts from the end record when that vouches for the
    // archive, and yields only its central records and end record.
    bool ReadZipFromEnd = false;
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

extern ReaderOptions ReaderSettings;
extern ReaderWholeTexts WholeTexts;

// Sets the state and options to their start-up values and reads TZ.
void StartArchiveReader();

// Classifies a file (detect.cpp); sets NextHeaderPos for the opening that
// follows. Must not be called while an archive is open.
// A name is a DOS name of at most 255 characters or, while HostPathNames is
// on, a host path of any length.
ArchiveType DetectArchiveType(std::string_view name);
// Opens the named file (upper-cased) as the current archive of the given
// type; nothing checks the type against the file.
bool OpenArchive(std::string_view name, ArchiveType type);
// Reads the next directory record into entry; false at the end of the
// directory or on any error (entry untouched when no archive is open).
bool ReadNextEntry(ArchiveEntry& entry);
// Closes the current archive and returns the reader to idle.
void CloseArchive();
