// What a row of the walker table holds: everything about a format that
// anyone outside its walker needs to know. A format is its walker file and
// its row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/archive_entry.h"
#include "archive/record_table.h"

// The walk of an open archive, which the reader hands to the walker on each
// call; only the reader and the walkers look inside.
struct WalkContext;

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

// A rule of which records a count takes: those of one record type whose
// method (the entry's Method) is at most LastMethod; kRecordNone for none.
// Asked of every record, so it is data, not a call. The report run's rules,
// one a type, are its own (report/count_policy.h).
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

// A record's name kept past the walk's next read, for the screen: the bytes
// of a name as most names are, with the rule that cuts its name part; a
// longer one is cut at once, since its name part may begin before the last
// of the bytes kept.
constexpr std::size_t kKeptNameBytes = 80;
struct KeptEntryName {
    std::size_t Length = 0;
    std::string_view (*NamePart)(std::string_view stored) = nullptr;
    char Bytes[kKeptNameBytes];
};

// The members of one archive that are of the counted record type but not
// counted for their method: how many of each method, the first few methods
// by number.
constexpr int kMethodsNamed = 8;
struct UncountedMethods {
    std::int64_t Total = 0;
    int Methods = 0;
    std::uint16_t Method[kMethodsNamed] = {};
    std::int64_t Count[kMethodsNamed] = {};
    std::int64_t Other = 0;  // of further methods
};

// The largest size a sum keeps: a sum that would pass it is held there,
// never wrapped round (claimed Zip64 sizes reach 2^64 - 1 alone).
constexpr std::uint64_t kHeldSize = UINT64_MAX;
// Adds a size to a sum, held at kHeldSize; true when the sum is held.
inline bool AddHeldSize(std::uint64_t& sum, std::uint64_t size) {
    if (size > kHeldSize - sum) {
        sum = kHeldSize;
        return true;
    }
    sum += size;
    return false;
}

// What the report run counts in one archive: the records its row counts,
// their true sizes summed (held at kHeldSize), the kind and name of the last
// of them, and the records left uncounted for their method.
struct ArchiveCount {
    std::int64_t Entries = 0;
    std::uint64_t Original = 0;
    std::uint64_t Packed = 0;
    bool Held = false;  // a sum would have passed kHeldSize
    // Where the walk ended on damage before the archive's end, -1 when it
    // did not; whether in the central directory.
    std::int64_t DamagedAt = -1;
    bool DamageInDirectory = false;
    EntryKind LastKind = 0;  // while Entries > 0
    KeptEntryName LastName;
    UncountedMethods Uncounted;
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

// What a header found inside another file has at hand: every byte the file
// holds from it on, up to kFoundInsideRoom (a header whose size is a 16-bit
// field, with what leads it), so whatever the search's reads a header whole
// in the file is whole there; and no position nearer the file's end than
// kFoundInsideTail is tried.
constexpr std::size_t kFoundInsideRoom = 65536 + 16;
constexpr std::size_t kFoundInsideTail = 100;

// A byte that every header a row finds inside another file holds at the same
// place: the search tries the row's test only where it stands.
struct InsideLead {
    bool Known = false;  // false: the test is tried at every position
    std::uint8_t At = 0;
    unsigned char Byte = 0;
};

// How sure a row is that bytes before it are its format's: the surest bid
// of all the rows wins, the first row in the table among equal ones.
enum class DetectBid : std::uint8_t {
    None,       // not this format
    Marker,     // a marker byte and a type, which other formats' bytes can show
    Signature,  // a signature of several bytes where the format puts it
    Checked,    // a header whose own check (its CRC) holds
};

struct WalkerRow {
    ArchiveType Type;
    const char* Name;     // the type's name, as the lister shows it
    const char* Formats;  // what the walker reads, as the lister's usage says
    // The kinds its records carry, as the record table's kinds of its
    // format make them (a second range where it needs one; an empty range is
    // {0, 0}).
    KindRange Kinds[2];

    // ---- Detection ----
    // How sure the row is of the file's first bytes; start is where the
    // archive's first header lies when it does not start the file. Also
    // asked of a header found inside another file where two rows find one
    // at the same place. Null: the format is not told by its first bytes.
    DetectBid (*Bid)(FileHead& head, std::int64_t& start);
    // The test of a header at p inside another file (--scan), tried at
    // every position of the file: room bytes lie from p on (all the file
    // holds from there up to kFoundInsideRoom, kFoundInsideTail at least),
    // fileSize is the whole file's. Null: no header of the format is
    // searched for.
    bool (*FoundInside)(const unsigned char* p, std::size_t room, std::int64_t fileSize);
    // The byte that every header FoundInside accepts holds, where it has one.
    InsideLead Lead = {};
    // An extension (upper case, with its dot) that names the format on its
    // own, unseen; null when there is none.
    const char* NameExtension;

    // ---- Names a count needs ----
    // The name of a method, for a note on members left uncounted; null: none.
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
    // A count of the open archive by the rule straight from its bytes,
    // where the walker has one: true when it has counted the archive whole
    // into count, just as the records ReadNext gives would count; false when
    // the records are to be read one by one, and the walk then goes on as if
    // nothing had been asked. Null: the records are always read.
    bool (*CountRecords)(WalkContext& walk, const RunCountRule& rule, ArchiveCount& count) = nullptr;
    // An archive inside another file (--scan) found from the file's end,
    // before any header is searched for: true with start where it begins,
    // wherever the other data before it ends; readFailed when bytes the
    // file's size says are there could not be read, which ends the
    // detection. The walk's file is open. Null: the format has no record at
    // its end to find it by.
    bool (*FoundFromEnd)(WalkContext& walk, std::int64_t& start, bool& readFailed) = nullptr;
};

// Whether the rule counts a record, and if not, why not.
inline RunCountAnswer RunCountOf(const RunCountRule& rule, const ArchiveEntry& entry) {
    if (entry.Record != rule.Record) return {RunCount::NotCountedRecord, entry.Method};
    if (entry.Method > rule.LastMethod) return {RunCount::NotCountedMethod, entry.Method};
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

// Copies a name's bytes into the kept name, or its name part when they are
// more than it keeps. Done for every record counted: whole words, the last
// one overlapping the one before, rather than a string move that costs more
// to start than a name takes.
inline void KeepEntryName(KeptEntryName& kept, const EntryName& name) {
    std::string_view bytes = name.Bytes;
    kept.NamePart = name.NamePart;
    if (bytes.size() > kKeptNameBytes) {
        bytes = NamePartOf(name).substr(0, kKeptNameBytes);
        kept.NamePart = nullptr;
    }
    const std::size_t n = bytes.size();
    const char* from = bytes.data();
    char* to = kept.Bytes;
    kept.Length = n;
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

inline EntryName KeptName(const KeptEntryName& kept) { return {{kept.Bytes, kept.Length}, kept.NamePart}; }

void AddUncounted(UncountedMethods& members, std::uint16_t method);

// Adds one record of the row's format to the count by the rule.
inline void CountRecord(const WalkerRow& row, const RunCountRule& rule, const ArchiveEntry& entry,
                        ArchiveCount& count) {
    const RunCountAnswer answer = RunCountOf(rule, entry);
    if (answer.Verdict == RunCount::Counted) {
        ++count.Entries;
        count.Held |= AddHeldSize(count.Original, entry.FullOriginalSize);
        count.Held |= AddHeldSize(count.Packed, entry.FullPackedSize);
        count.LastKind = entry.Kind;
        KeepEntryName(count.LastName, EntryNameOf(row, entry));
    } else if (answer.Verdict == RunCount::NotCountedMethod) {
        AddUncounted(count.Uncounted, answer.Method);
    }
}
