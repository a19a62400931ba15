// What a row of the walker table holds: everything about a format that
// anyone outside its walker needs to know. A format is its walker file and
// its row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/archive_entry.h"

// The walk of an open archive, which the reader hands to the walker on each
// call; only the reader and the walkers look inside.
struct WalkContext;

// Entry kinds from First to Last, both included.
struct KindRange {
    EntryKind First = 0;
    EntryKind Last = 0;
};

// Whether the report run counts a record, and if not, why not.
enum class RunCount : std::uint8_t {
    Counted,
    NotCountedRecord,  // not a record of a kind the run counts
    NotCountedMethod,  // a record of the counted kind whose method the run does not count
};
struct RunCountAnswer {
    RunCount Verdict = RunCount::NotCountedRecord;
    std::uint16_t Method = 0;  // the record's method, where it has one
};

// The records the report run counts: those of one record type whose method
// (the entry's Method) is at most LastMethod; kRecordNone for a format of
// which it counts none. Asked of every record, so it is data, not a call.
struct RunCountRule {
    RecordType Record = kRecordNone;
    std::uint16_t LastMethod = 0;
};

// A record's name as the screen takes it: its bytes and, for a stored name
// that the walk left unsplit, the rule that cuts its name part from them.
struct EntryName {
    std::string_view Bytes;
    std::string_view (*NamePart)(std::string_view stored) = nullptr;  // null: Bytes is the name part
};

// The first bytes of a file under detection: Size of them at Bytes (the
// first 29, or all the file holds if fewer). A signature test that looks
// further asks Extend for them.
struct FileHead {
    const unsigned char* Bytes = nullptr;
    std::size_t Size = 0;
    // Makes the head the file's first n bytes, or all it holds if fewer;
    // false when they cannot be read, which ends the detection.
    bool (*Extend)(FileHead& head, std::size_t n) = nullptr;
};

struct WalkerRow {
    ArchiveType Type;
    const char* Name;     // the type's name, as the lister shows it
    const char* Formats;  // what the walker reads, as the lister's usage says
    // The kinds its records carry (a second range where it needs one; an
    // empty range is {0, 0}).
    KindRange Kinds[2];

    // ---- Detection ----
    // Rows are tried in increasing DetectOrder: a row whose signature
    // another format's bytes could show goes before that format's.
    int DetectOrder;
    // The signature test over the file's first bytes; start is where the
    // archive's first header lies when it does not start the file. Null: the
    // format is not told by its first bytes.
    bool (*Signature)(FileHead& head, std::int64_t& start);
    // The test of a header at p inside another file (--scan): room bytes of
    // what was read lie from p on (100 at least), fileSize is the whole
    // file's. Null: the format is never searched for.
    bool (*FoundInside)(const unsigned char* p, std::size_t room, std::int64_t fileSize);
    // An extension (upper case, with its dot) that names the format on its
    // own, unseen; null when there is none.
    const char* NameExtension;

    // ---- The report run ----
    // The report run opens and walks the format's archives; a format it
    // does not read is passed over as if detection had found nothing.
    bool ReportRunReads;
    RunCountRule RunCounts;
    // The name of a method the run leaves uncounted, for a note; null: none.
    std::string_view (*MethodName)(std::uint16_t method);
    // The name part of a stored name that the walk left unsplit, as the
    // record's Name gives it; null where the walk always splits its names.
    std::string_view (*NamePart)(std::string_view stored);

    // ---- The walk ----
    // The walker's own state in each walk: StateSize bytes, which Start
    // makes fresh for every archive opened (none when StateSize is 0).
    std::size_t StateSize;
    void (*Start)(void* state);
    // The next record; false ends the walk.
    bool (*ReadNext)(WalkContext& walk, ArchiveEntry& entry);
};

// Whether the report run counts a record of the row's format, and if not,
// why not.
inline RunCountAnswer RunCountOf(const WalkerRow& row, const ArchiveEntry& entry) {
    if (entry.Record != row.RunCounts.Record) return {RunCount::NotCountedRecord, entry.Method};
    if (entry.Method > row.RunCounts.LastMethod) return {RunCount::NotCountedMethod, entry.Method};
    return {RunCount::Counted, entry.Method};
}

// The record's name, to be cut to its name part (NamePartOf) when it is shown.
inline EntryName EntryNameOf(const WalkerRow& row, const ArchiveEntry& entry) {
    if (entry.StoredName.empty() || row.NamePart == nullptr) return {entry.Name.View(), nullptr};
    return {entry.StoredName, row.NamePart};
}

// The name part that the record's Name gives (at most 12 characters).
inline std::string_view NamePartOf(const EntryName& name) {
    return name.NamePart != nullptr ? name.NamePart(name.Bytes) : name.Bytes;
}
