// What the directory walkers share: the reads of the walk's archive file,
// the walk's position and sums, the whole texts, little-endian decoding and
// each walker's access to its own state. Callers of the reader use
// archive_reader.h alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "archive/archive_entry.h"
#include "archive/reader_options.h"
#include "archive/record_table.h"
#include "archive/unix_time.h"
#include "archive/walk_context.h"
#include "platform/byte_file.h"

constexpr std::size_t kWorkBufferSize = 20000;

// The search for an archive inside another file (--scan) reads the file
// kScanRead bytes at a time into a window that also keeps the bytes of the
// read before that the positions not yet tried need.
constexpr std::size_t kScanRead = 256 * 1024;
constexpr std::size_t kScanWindow = kScanRead + kFoundInsideRoom - 1;

// Detection reads this much of a file's head for its signature tests, and
// the whole file when it is no longer than kWholeFileRead, so that one read
// serves both it and the tail that a ZIP walk from the end reads first. Two
// reads (the head and a 4 KiB tail) cost more than one of up to 8 KiB.
constexpr std::size_t kDetectHeadRead = 512;
constexpr std::size_t kZipTailRead = 4096;
constexpr std::size_t kWholeFileRead = 2 * kZipTailRead;

// A walker's own state in the walk: a State made fresh for each archive by
// StartWalkState<State>, the row's Start. Its fields take their initial
// values; its scratch buffers are left as they are, since they hold nothing
// from one call to the next.
template <class State>
State& WalkState(WalkContext& walk) {
    return *std::launder(reinterpret_cast<State*>(walk.State.get()));
}
template <class State>
void StartWalkState(void* state) {
    static_assert(alignof(State) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "the reader's state block aligns no further");
    // The block is made afresh over the last archive's state and never
    // destroyed: a state that owns anything would leak it.
    static_assert(std::is_trivially_destructible_v<State>, "a walker's state owns nothing");
    ::new (state) State;
}

// Each format's name and kinds as its row gives them: k<Name>Name, its type's
// name from the walker table's rows, and k<Name>Kinds, the record table's
// kinds of that name folded into the row's ranges.
#define TALVORN_WALKER_ROW(name, label)                                                  \
    inline constexpr char k##name##Name[] = label;                                       \
    inline constexpr KindRange k##name##Kinds[2] = {KindsOfFormat(label).Ranges[0],      \
                                                    KindsOfFormat(label).Ranges[1]};     \
    static_assert(KindsOfFormat(label).Fits, label " has no kinds, or more than two ranges of them");
#include "archive/walker_rows.def"
#undef TALVORN_WALKER_ROW

// ---- Reading the walk's archive file. ----
// Each takes the pending I/O result right after its operation.

inline bool SeekArchive(WalkContext& walk, std::int64_t pos) {
    const bool ok = SeekByteFile(walk.File, pos);
    return TakeIoResult() == 0 && ok;
}
// Reads up to n bytes; false on an I/O error, else got = bytes that arrived.
// Inline, like the buffered read under it: a walk makes several per record.
inline bool ReadArchive(WalkContext& walk, void* dst, std::size_t n, std::size_t& got) {
    got = ReadBytes(walk.File, dst, n);
    return TakeIoResult() == 0;
}
// Reads exactly n bytes; false on an error or a short read.
inline bool ReadArchiveExactly(WalkContext& walk, void* dst, std::size_t n) {
    std::size_t got = 0;
    return ReadArchive(walk, dst, n, got) && got == n;
}
// Reads n bytes into a text, which keeps what fits; false when any byte is
// not delivered. All n bytes are consumed either way. What fits goes straight
// into the text's room; only the rest passes through a scratch buffer.
template <std::size_t Max>
bool ReadArchiveText(WalkContext& walk, BoundedText<Max>& text, std::size_t n) {
    const std::size_t room = Max - text.Size();
    const std::size_t kept = n < room ? n : room;
    if (kept > 0) {
        std::size_t got = 0;
        // A short read keeps nothing of it, as if read through scratch.
        if (!ReadArchive(walk, text.Room(), kept, got) || got != kept) return false;
        text.Grow(kept);
        n -= kept;
    }
    unsigned char buf[256];
    while (n > 0) {
        const std::size_t chunk = n < sizeof buf ? n : sizeof buf;
        if (!ReadArchiveExactly(walk, buf, chunk)) return false;
        n -= chunk;
    }
    return true;
}

// Keep a record's whole name or comment, while whole texts are kept.
inline void KeepWholeName(WalkContext& walk, std::string_view name) {
    walk.WholeTexts.Name.assign(name);
    walk.WholeTexts.NameKept = true;
}
inline void KeepWholeComment(WalkContext& walk, std::string_view comment) {
    walk.WholeTexts.Comment.assign(comment);
    walk.WholeTexts.CommentKept = true;
}
// The longest whole text kept; a longer one keeps its leading bytes (a
// 16-bit length, as ZIP, ZOO and LZH store, always fits).
constexpr std::size_t kWholeTextMax = 65535;
// Reads n bytes into a text as ReadArchiveText does; while whole texts are
// kept, they also go to whole (up to kWholeTextMax), from which the text then
// takes its part. The result is the same either way.
template <std::size_t Max>
bool ReadArchiveTextKeepingWhole(WalkContext& walk, BoundedText<Max>& text, std::size_t n, std::string& whole,
                                 bool& kept) {
    if (!ReaderSettings.KeepWholeTexts) return ReadArchiveText(walk, text, n);
    const std::size_t w = n < kWholeTextMax ? n : kWholeTextMax;
    whole.resize(w);
    if (!ReadArchiveExactly(walk, whole.data(), w)) return false;
    text.Append(whole);
    kept = true;
    unsigned char buf[256];
    for (n -= w; n > 0;) {
        const std::size_t chunk = n < sizeof buf ? n : sizeof buf;
        if (!ReadArchiveExactly(walk, buf, chunk)) return false;
        n -= chunk;
    }
    return true;
}
// The same for a record's comment.
template <std::size_t Max>
bool ReadArchiveComment(WalkContext& walk, BoundedText<Max>& text, std::size_t n) {
    return ReadArchiveTextKeepingWhole(walk, text, n, walk.WholeTexts.Comment, walk.WholeTexts.CommentKept);
}

// The furthest a walk of 32-bit header positions goes.
constexpr std::uint64_t kPosition32Limit = 0xFFFFFFFF;

// The position after a record of len bytes at the walk's position, when it
// lies further on and within limit; false otherwise, since a record of no
// length or a sum past what the format's positions reach would lead the walk
// back over records it has already returned.
inline bool PositionAfter(const WalkContext& walk, std::uint64_t len, std::uint64_t limit, std::int64_t& next) {
    const auto pos = static_cast<std::uint64_t>(walk.NextHeaderPos);
    if (len == 0 || len > limit || pos > limit - len) return false;
    next = static_cast<std::int64_t>(pos + len);
    return true;
}

// 32-bit sums wrap like the two's-complement tallies they are.
inline std::int32_t AddWrapping(std::int32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}
// Adds one entry's sizes to the walk's sums of its archive.
inline void AddToReaderSums(WalkContext& walk, std::uint32_t original, std::uint32_t packed) {
    walk.ReaderOriginalSum = AddWrapping(walk.ReaderOriginalSum, original);
    walk.ReaderPackedSum = AddWrapping(walk.ReaderPackedSum, packed);
}

// The true sizes of a format that stores only 32-bit ones.
inline void SetFullSizesFrom32(ArchiveEntry& entry) {
    entry.FullOriginalSize = static_cast<std::uint32_t>(entry.OriginalSize);
    entry.FullPackedSize = static_cast<std::uint32_t>(entry.PackedSize);
}

// A Unix time stamp as a DOS date/time in the reader's time zone.
inline std::uint32_t ReaderDosDateTime(std::int32_t unixTime) {
    return UnixToDosDateTime(unixTime, ReaderSettings.TzOffsetSeconds, ReaderSettings.DaylightSaving);
}
inline bool ReaderOddSecond(std::int32_t unixTime) {
    return UnixTimeHasOddSecond(unixTime, ReaderSettings.TzOffsetSeconds, ReaderSettings.DaylightSaving);
}

// The walk ends on damage at pos, before the archive's own end: the first
// place noted is kept.
inline void NoteWalkDamage(WalkContext& walk, std::int64_t pos, bool inDirectory) {
    if (walk.DamagedAt >= 0) return;
    walk.DamagedAt = pos;
    walk.DamageInDirectory = inDirectory;
}

// Name and Path from a stored name, directory first with '/' or '\'
// between folders: the path takes the part up to the last separator, with
// '\' between folders, the name what follows it; each is cut to its field.
// The whole name and comment are kept too, while whole texts are.
void SplitStoredName(WalkContext& walk, ArchiveEntry& entry, std::string_view stored, std::string_view comment);

// ---- A header found inside another file (--scan). ----
// Its name, reduced to the part after its last separator, is not empty and
// holds only characters a DOS name of the writers that embed archives has:
// no lower case, no blank, none of + , ; = ~ : \ and nothing from 127 up.
bool EmbeddedNameCheck(std::string_view stored);
// Its sizes fit the file: the packed size is at least 0 and below the
// file's, the original size no smaller than the packed one (signed 32-bit
// values).
bool EmbeddedSizeCheck(std::int32_t packed, std::int32_t original, std::int64_t fileSize);

// Little-endian values from a header's bytes.
inline std::uint16_t Le16(const unsigned char* p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}
inline std::uint32_t Le32(const unsigned char* p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
}
inline std::uint64_t Le64(const unsigned char* p, std::size_t at) {
    return Le32(p, at) | (static_cast<std::uint64_t>(Le32(p, at + 4)) << 32);
}
