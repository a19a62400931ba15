// The entry record that every walker fills, and the codes it carries: the
// archive type of a file and the kind of each directory record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/bounded_text.h"

// Format codes of DetectArchiveType and OpenArchive: each format's is its
// row's (walker_table.h); these two are the reader's own.
using ArchiveType = std::uint8_t;
constexpr ArchiveType kTypeNone = 0;
constexpr ArchiveType kTypeNoMemory = 255;

// Entry kinds: each format has its own range of codes, which its row states
// (8-bit arithmetic).
using EntryKind = std::uint8_t;

// The kind of record an entry came from, whatever its Kind: no method
// number makes one record look like another.
using RecordType = std::uint8_t;
constexpr RecordType kRecordMember = 0;     // a member, from its own header or directory entry
constexpr RecordType kRecordExtension = 1;  // a PAK record behind the end marker
constexpr RecordType kRecordLocal = 2;      // a ZIP local header
constexpr RecordType kRecordCentral = 3;    // a ZIP central-directory record
constexpr RecordType kRecordEnd = 4;        // a ZIP end record
constexpr RecordType kRecordHeader = 5;     // an archive's own header: its name and comment
constexpr RecordType kRecordNone = 255;     // no record is of this type

// A record that names no host system.
constexpr std::int16_t kNoHostOs = -1;

// One directory record, whatever its format.
struct ArchiveEntry {
    BoundedText<12> Name;      // file name without its directory
    BoundedText<80> Path;      // directory part of the stored name
    BoundedText<255> Extra;    // extra-field bytes as characters
    BoundedText<255> Comment;  // entry, archive or PAK record comment
    // The numbers lie side by side, so that clearing them before each record
    // takes a few wide stores.
    EntryKind Kind = 0;
    std::int32_t OriginalSize = 0;
    std::int32_t PackedSize = 0;
    std::uint32_t DateTime = 0;  // DOS date (high 16 bits) and time (low)
    std::uint32_t Crc = 0;       // a 16-bit value zero-extended
    std::uint8_t Attr = 0;       // DOS attribute byte
    std::int64_t HeaderPos = 0;  // file position of this record's header
    std::int32_t RecordLen = 0;  // bytes from this header to the next
    std::uint16_t InternalAttr = 0;
    std::uint16_t Flags = 0;
    // A Unix time stamp's odd second, which DateTime's two-second steps
    // cannot hold (LZH headers of levels 2 and 3): its When is a second on.
    bool OddSecond = false;
    // The true sizes: the 32-bit fields above as unsigned values, or, where
    // a ZIP record stores 0xFFFFFFFF, the ones of its Zip64 extra field.
    std::uint64_t FullOriginalSize = 0;
    std::uint64_t FullPackedSize = 0;
    RecordType Record = kRecordMember;
    // The record's compression method where the reader keeps it whole (ZIP:
    // all 16 bits; a format that names a host system: its method byte).
    std::uint16_t Method = 0;
    // The host system that made the record, in its format's numbering, where
    // the format names one.
    std::int16_t HostOs = kNoHostOs;
    // With UnsplitNames on, the stored name of a record that the walk left
    // unsplit, where the reader read it: valid until the walk's next read.
    // Empty otherwise; the row's NamePart cuts its name part.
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
