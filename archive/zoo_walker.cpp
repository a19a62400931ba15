#include "archive/zoo_walker.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "archive/names.h"
#include "archive/walker_support.h"

namespace {


// Archive header, at position 0:
//   0  20  text, not examined
//  20   4  ZooTag
//  24   4  position of the first directory entry
//  28   6  not used
constexpr std::size_t kZooHeaderSize = 34;
constexpr std::size_t kHeaderFirstEntry = 24;

// Directory entry, 56 bytes wherever the chain puts it:
//   0   4  ZooTag                       20   4  uncompressed size
//   4   1  not used                     24   4  packed size
//   5   1  compression method           28   2  not used
//   6   4  position of the next entry   30   1  deleted flag (1: deleted)
//          (0: this entry ends the      31   1  not used
//          chain)                       32   4  comment position (0: none)
//  10   4  not used                     36   2  comment length
//  14   2  DOS date                     38  13  short name, NUL-ended
//  16   2  DOS time                     51   2  variable part length (signed)
//  18   2  CRC                          53   3  not used
constexpr std::size_t kZooEntrySize = 56;
constexpr std::size_t kEntryMethod = 5;
constexpr std::size_t kEntryNext = 6;
constexpr std::size_t kEntryDate = 14;
constexpr std::size_t kEntryTime = 16;
constexpr std::size_t kEntryCrc = 18;
constexpr std::size_t kEntryOriginal = 20;
constexpr std::size_t kEntryPacked = 24;
constexpr std::size_t kEntryDeleted = 30;
constexpr std::size_t kEntryCommentPos = 32;
constexpr std::size_t kEntryCommentLen = 36;
constexpr std::size_t kEntryShortName = 38;
constexpr std::size_t kShortNameSize = 13;
constexpr std::size_t kEntryVarLength = 51;

constexpr std::uint32_t kZooTag = 0xFDC4A7DC;
constexpr std::size_t kZooTagAt = 20;

// Variable part, directly behind its entry:
//   0      1  L, long-name field length    2      L  long name, last byte its terminator
//   1      1  D, directory field length    2+L    D  directory, last byte its terminator
//   2+L+D  2  system id (when the part reaches past 2+L+D; else 4095)
// With L and D at most 255 everything used lies in the first 514 bytes, so a
// longer part is read only as far as the buffer holds; the rest is unused.
constexpr std::size_t kVarBufferSize = 516;
constexpr std::int16_t kNoSystemId = 4095;
// System ids up to this one (the Unix, DOS and portable ones) store a
// directory that wants a closing '/'.
constexpr std::int16_t kSlashSystemIdMax = 2;
constexpr std::size_t kMaxComment = 255;

// Chain positions that the loop measurement compares a lane at a time.
constexpr std::size_t kLaneSize = 4096;

// The walk's own state.
struct ZooWalkState {
    // The archive header has been read and the walk is in its chain.
    bool Started = false;
    // Entries the walk may still read before its chain would come back to
    // one already read; -1 until the chain has been measured.
    std::int64_t ChainLeft = -1;
    // Scratch of the measurement: no value between calls.
    std::int32_t Lane[kLaneSize];
};

// The next-entry position of the entry at pos; false when the chain ends
// there (the entry cannot be read, its tag is wrong, or it is the last).
bool ZooNextInChain(WalkContext& walk, std::int32_t pos, std::int32_t& next) {
    unsigned char e[kZooEntrySize];
    if (!SeekArchive(walk, pos) || !ReadArchiveExactly(walk, e, kZooEntrySize)) return false;
    if (Le32(e, 0) != kZooTag) return false;
    next = static_cast<std::int32_t>(Le32(e, kEntryNext));
    return next != 0;
}

// Number of distinct entries the chain from first reaches when it loops back
// to one already passed (Brent's cycle finding: no memory per entry); the
// largest count when the chain ends.
std::int64_t MeasureZooChain(WalkContext& walk, std::int32_t first) {
    std::int32_t* lane = WalkState<ZooWalkState>(walk).Lane;
    constexpr std::int64_t kEndless = std::numeric_limits<std::int64_t>::max();
    std::int32_t tortoise = first;
    std::int32_t hare = first;
    if (!ZooNextInChain(walk, first, hare)) return kEndless;
    std::int64_t power = 1;
    std::int64_t loopLength = 1;
    while (tortoise != hare) {
        if (power == loopLength) {
            tortoise = hare;
            power *= 2;
            loopLength = 0;
        }
        if (!ZooNextInChain(walk, hare, hare)) return kEndless;
        ++loopLength;
    }
    // The entries before the loop: two positions loopLength apart step on
    // together until they meet at the loop's first entry. They step a lane of
    // positions at a time, so that the reads stay within one stretch of the
    // file instead of jumping between two at every step.
    hare = first;
    for (std::int64_t i = 0; i < loopLength; ++i)
        if (!ZooNextInChain(walk, hare, hare)) return kEndless;
    tortoise = first;
    std::int64_t lead = 0;
    for (;;) {
        std::int32_t t = tortoise;
        for (std::size_t i = 0; i < kLaneSize; ++i) {
            lane[i] = t;
            if (!ZooNextInChain(walk, t, t)) return kEndless;
        }
        for (std::size_t i = 0; i < kLaneSize; ++i) {
            if (lane[i] == hare) return lead + static_cast<std::int64_t>(i) + loopLength;
            if (!ZooNextInChain(walk, hare, hare)) return kEndless;
        }
        tortoise = t;
        lead += static_cast<std::int64_t>(kLaneSize);
    }
}

std::string_view Chars(const unsigned char* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n};
}

// The bytes [from, from + n) of a part of which got bytes arrived.
std::string_view Field(const unsigned char* part, std::size_t got, std::size_t from, std::size_t n) {
    if (from >= got) return {};
    return Chars(part + from, n < got - from ? n : got - from);
}

// Name and Path from the variable part's long name, directory and system id.
void TakeVariablePart(WalkContext& walk, const unsigned char* part, std::size_t got, std::size_t declared,
                      ArchiveEntry& entry) {
    // A part of one byte holds no directory length: it counts as 0.
    const std::size_t nameLength = part[0];
    const std::size_t dirLength = got > 1 ? part[1] : 0;
    if (nameLength == 0 && dirLength == 0) return;

    const std::size_t idAt = 2 + nameLength + dirLength;
    std::int16_t systemId = kNoSystemId;
    if (idAt < declared) {
        // A part that ends one byte into the id holds only its low byte; the
        // high byte then counts as 0.
        const unsigned low = idAt < got ? part[idAt] : 0;
        const unsigned high = idAt + 1 < got && idAt + 1 < declared ? part[idAt + 1] : 0;
        systemId = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    // Each field's last byte is its terminator; a field reaching past the
    // bytes that arrived keeps only those.
    const std::string_view longName = nameLength > 0 ? Field(part, got, 2, nameLength - 1) : entry.Name.View();
    if (nameLength > 0) entry.Name = longName;
    Text dir;
    if (dirLength > 0) {
        dir = Field(part, got, 2 + nameLength, dirLength - 1);
        if (systemId <= kSlashSystemIdMax && (dir.Empty() || dir[dir.Size() - 1] != '/')) dir.Append('/');
        entry.Path = dir;
    }
    // The lister's whole name: the long name after its directory, in the
    // stored case.
    if (ReaderSettings.KeepWholeTexts) {
        walk.WholeTexts.Name.assign(dir.View());
        walk.WholeTexts.Name.append(longName);
        walk.WholeTexts.NameKept = true;
    }
}

// A ZOO archive's header holds its tag at 20, after the text.
DetectBid ZooBid(FileHead& head, std::int64_t&) {
    return head.Size >= kZooTagAt + 4 && Le32(head.Bytes, kZooTagAt) == kZooTag ? DetectBid::Signature
                                                                                 : DetectBid::None;
}

bool ReadZooEntry(WalkContext& walk, ArchiveEntry& entry) {
    ZooWalkState& zoo = WalkState<ZooWalkState>(walk);
    // The archive header leads to the first entry; an archive opened at an
    // entry starts there.
    if (!zoo.Started) {
        zoo.Started = true;
        if (walk.NextHeaderPos == 0) {
            unsigned char header[kZooHeaderSize];
            if (!ReadArchiveExactly(walk, header, kZooHeaderSize)) return false;
            if (Le32(header, kZooTagAt) != kZooTag) return false;
            walk.NextHeaderPos = Le32(header, kHeaderFirstEntry);
        }
    }
    // A chain that leads back to an entry already read ends the walk there.
    if (zoo.ChainLeft < 0) zoo.ChainLeft = MeasureZooChain(walk, static_cast<std::int32_t>(walk.NextHeaderPos));
    if (zoo.ChainLeft == 0) return false;

    if (!SeekArchive(walk, walk.NextHeaderPos)) return false;
    unsigned char e[kZooEntrySize];
    if (!ReadArchiveExactly(walk, e, kZooEntrySize)) return false;
    if (Le32(e, 0) != kZooTag) return false;
    --zoo.ChainLeft;

    const auto next = static_cast<std::int32_t>(Le32(e, kEntryNext));
    entry.HeaderPos = walk.NextHeaderPos;
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(next) -
                                                static_cast<std::uint32_t>(walk.NextHeaderPos));
    walk.NextHeaderPos = static_cast<std::uint32_t>(next);
    // The entry that ends the chain is no member.
    if (next == 0) return false;

    const unsigned added = e[kEntryDeleted] == 1 ? kKindZooDeleted : kKindZoo;
    entry.Kind = static_cast<EntryKind>(e[kEntryMethod] + added);

    // A short name with no NUL in its 13 bytes is taken as no name.
    for (std::size_t i = 0; i < kShortNameSize; ++i) {
        if (e[kEntryShortName + i] == 0) {
            entry.Name = Chars(e + kEntryShortName, i);
            break;
        }
    }
    entry.Crc = Le16(e, kEntryCrc);
    entry.DateTime = (static_cast<std::uint32_t>(Le16(e, kEntryDate)) << 16) | Le16(e, kEntryTime);
    entry.OriginalSize = static_cast<std::int32_t>(Le32(e, kEntryOriginal));
    entry.PackedSize = static_cast<std::int32_t>(Le32(e, kEntryPacked));
    AddToReaderSums(walk, static_cast<std::uint32_t>(entry.OriginalSize), static_cast<std::uint32_t>(entry.PackedSize));
    SetFullSizesFrom32(entry);

    // Entries without a variable part keep their short name as stored, and
    // their comment is not read.
    const auto varLength = static_cast<std::int16_t>(Le16(e, kEntryVarLength));
    if (varLength <= 0) return true;

    unsigned char part[kVarBufferSize];
    const auto declared = static_cast<std::size_t>(varLength);
    const std::size_t wanted = declared < kVarBufferSize ? declared : kVarBufferSize;
    std::size_t got = 0;
    if (!ReadArchive(walk, part, wanted, got)) return false;
    // A part cut short by the end of the file leaves the short name.
    if (got == wanted) TakeVariablePart(walk, part, got, declared, entry);
    entry.Name = UpperCaseText(entry.Name);
    entry.Path = UpperCaseText(entry.Path);

    const std::int64_t commentPos = Le32(e, kEntryCommentPos);
    if (commentPos != 0) {
        if (!SeekArchive(walk, commentPos)) return false;
        const std::size_t stored = Le16(e, kEntryCommentLen);
        const std::size_t length = stored < kMaxComment ? stored : kMaxComment;
        if (!ReaderSettings.KeepWholeTexts) return ReadArchiveText(walk, entry.Comment, length);
        // The lister's whole comment: what arrives of it; the record needs
        // only what it keeps, as without it.
        std::string& whole = walk.WholeTexts.Comment;
        whole.resize(stored);
        std::size_t arrived = 0;
        if (!ReadArchive(walk, whole.data(), stored, arrived)) return false;
        whole.resize(arrived);
        walk.WholeTexts.CommentKept = true;
        if (arrived < length) return false;
        entry.Comment = std::string_view(whole).substr(0, length);
    }
    return true;
}

}  // namespace


extern const WalkerRow kZooWalker = {
    .Type = kTypeZoo,
    .Name = kZooName,
    .Formats = "ZOO",
    .Kinds = {kZooKinds[0], kZooKinds[1]},
    // After ZIP: a local header may hold the tag's bytes at 20.
    .Bid = ZooBid,
    .FoundInside = nullptr,
    .NameExtension = nullptr,
    .MethodName = nullptr,
    .NamePart = nullptr,
    .StateSize = sizeof(ZooWalkState),
    .Start = StartWalkState<ZooWalkState>,
    .ReadNext = ReadZooEntry,
};
