// The entry record that every walker fills, and the codes it carries: the
// archive type of a file and the kind of each directory record.
#pragma once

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
    // With UnsplitNames on, a ZIP record's stored name, where the reader
    // read it: valid until the next read. Empty otherwise.
    std::string_view StoredName;

    // Field by field, the true sizes included: what a second walk of the
    // same archive must give again.
    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

// The whole texts of the record that the last successful ReadNextEntry of a
// walk returned, while KeepWholeTexts is on; ArchiveEntry keeps its cut
// fields. Name is the stored name, directory first in the form Path gives
// it, with nothing cut and no case changed; Comment the whole comment.
struct ReaderWholeTexts {
    std::string Name;
    std::string Comment;
    // Set by a walker that kept the text itself; for the others the reader
    // takes Path + Name and Comment, which are then whole.
    bool NameKept = false;
    bool CommentKept = false;
};
