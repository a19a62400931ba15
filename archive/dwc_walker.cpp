#include "archive/dwc_walker.h"

#include <cstdint>
#include <string_view>

#include "archive/walker_support.h"

namespace {

// The walk's own state.
struct DwcWalkState {
    std::int16_t EntryIndex = 0;
    std::int16_t EntryCount = 0;
    // The search has placed the directory (its start may be position 0, so
    // NextHeaderPos cannot tell).
    bool DirectoryLocated = false;
};

// Trailer, the last 27 bytes of the directory:
//   0   2  header size H
//   2   1  entry size E
//   3  17  not used
//  20   4  entry count C (signed; 0 to 1800 accepted)
//  24   3  "DWC"
// The directory begins E * C + H bytes before the trailer's end.
constexpr std::size_t kDwcTrailerSize = 27;
constexpr std::size_t kTrailerHeaderSize = 0;
constexpr std::size_t kTrailerEntrySize = 2;
constexpr std::size_t kTrailerCount = 20;
constexpr std::int32_t kMaxDwcEntries = 1800;

// Directory entry, read 34 bytes apart whatever E says:
//   0  13  name, NUL-ended              25   4  not used
//  13   4  uncompressed size            29   1  method (2: Kind 250, else 251)
//  17   4  time stamp, Unix seconds     30   2  not used
//  21   4  packed size                  32   2  CRC
constexpr std::size_t kDwcEntrySize = 34;
constexpr std::size_t kNameSize = 13;
constexpr std::size_t kEntryOriginal = 13;
constexpr std::size_t kEntryTime = 17;
constexpr std::size_t kEntryPacked = 21;
constexpr std::size_t kEntryMethod = 29;
constexpr std::size_t kEntryCrc = 32;
constexpr unsigned char kMethod2 = 2;

// The tail is searched through ten windows of 256 bytes, each ending 251
// bytes before the previous one ends: neighbours share 5 bytes, so a "DWC"
// across their border lies whole in one of them.
constexpr std::size_t kWindowSize = 256;
constexpr std::int64_t kWindowStep = 251;
constexpr std::int64_t kWindowOverlap = 5;
constexpr int kWindows = 10;
constexpr std::string_view kDwcText = "DWC";

// Finds the trailer's end (the position just past "DWC") nearest the end of
// the file; false when no window holds the text or a read fails.
bool FindDwcTrailerEnd(WalkContext& walk, std::int64_t& trailerEnd) {
    const std::int64_t size = ByteFileSize(walk.File);
    unsigned char window[kWindowSize];
    for (int a = 1; a <= kWindows; ++a) {
        std::int64_t p = size - (kWindowStep * a + kWindowOverlap);
        if (p < 0) p = 0;
        walk.NextHeaderPos = p;
        std::size_t got = 0;
        if (!SeekArchive(walk, walk.NextHeaderPos) || !ReadArchive(walk, window, kWindowSize, got)) return false;
        // From the window's end towards its start: the last occurrence wins.
        for (std::size_t k = got >= kDwcText.size() ? got - kDwcText.size() + 1 : 0; k-- > 0;) {
            if (std::string_view(reinterpret_cast<const char*>(window) + k, kDwcText.size()) == kDwcText) {
                trailerEnd = p + static_cast<std::int64_t>(k + kDwcText.size());
                return true;
            }
        }
        // A window at the file's start has read all there is to read.
        if (p == 0) return false;
    }
    return false;
}

// Locates the directory from the trailer and leaves the file at its first
// entry; false when there is no usable trailer.
bool LocateDwcDirectory(WalkContext& walk) {
    DwcWalkState& dwc = WalkState<DwcWalkState>(walk);
    std::int64_t trailerEnd = 0;
    if (!FindDwcTrailerEnd(walk, trailerEnd)) return false;
    walk.NextHeaderPos = trailerEnd;
    // A "DWC" among the first 24 bytes leaves no room for a whole trailer
    // before it: no directory.
    if (trailerEnd < static_cast<std::int64_t>(kDwcTrailerSize)) return false;
    unsigned char t[kDwcTrailerSize];
    if (!SeekArchive(walk, trailerEnd - static_cast<std::int64_t>(kDwcTrailerSize)) ||
        !ReadArchiveExactly(walk, t, kDwcTrailerSize))
        return false;
    const auto count = static_cast<std::int32_t>(Le32(t, kTrailerCount));
    if (count < 0 || count > kMaxDwcEntries) return false;
    // The directory length is a 16-bit quantity.
    const auto product = static_cast<std::uint16_t>(t[kTrailerEntrySize] * static_cast<unsigned>(count));
    const auto length = static_cast<std::uint16_t>(product + Le16(t, kTrailerHeaderSize));
    walk.NextHeaderPos = static_cast<std::uint32_t>(static_cast<std::uint32_t>(trailerEnd) - length);
    dwc.EntryCount = static_cast<std::int16_t>(count);
    if (!SeekArchive(walk, walk.NextHeaderPos)) return false;
    dwc.EntryIndex = 1;
    dwc.DirectoryLocated = true;
    return true;
}

bool ReadDwcEntry(WalkContext& walk, ArchiveEntry& entry) {
    DwcWalkState& dwc = WalkState<DwcWalkState>(walk);
    // The search runs once per walk; later calls read on from where the
    // previous one left the file. Entries have no header position.
    if (!dwc.DirectoryLocated && !LocateDwcDirectory(walk)) return false;
    if (dwc.EntryIndex > dwc.EntryCount) return false;

    unsigned char e[kDwcEntrySize];
    if (!ReadArchiveExactly(walk, e, kDwcEntrySize)) return false;

    entry.Kind = e[kEntryMethod] == kMethod2 ? kKindDwcMethod2 : kKindDwcOther;
    // A name with no NUL in its 13 bytes is taken as no name.
    for (std::size_t i = 0; i < kNameSize; ++i) {
        if (e[i] == 0) {
            entry.Name = std::string_view(reinterpret_cast<const char*>(e), i);
            break;
        }
    }
    entry.OriginalSize = static_cast<std::int32_t>(Le32(e, kEntryOriginal));
    entry.PackedSize = static_cast<std::int32_t>(Le32(e, kEntryPacked));
    AddToReaderSums(walk, static_cast<std::uint32_t>(entry.OriginalSize), static_cast<std::uint32_t>(entry.PackedSize));
    SetFullSizesFrom32(entry);
    entry.DateTime = ReaderDosDateTime(static_cast<std::int32_t>(Le32(e, kEntryTime)));
    entry.Crc = Le16(e, kEntryCrc);
    ++dwc.EntryIndex;
    return true;
}

}  // namespace


extern const WalkerRow kDwcWalker = {
    .Type = kTypeDwc,
    .Name = kDwcName,
    .Formats = "DWC",
    .Kinds = {kDwcKinds[0], kDwcKinds[1]},
    // Nothing at a DWC archive's start tells it: its name does, unseen.
    .Bid = nullptr,
    .FoundInside = nullptr,
    .NameExtension = ".DWC",
    .MethodName = nullptr,
    .NamePart = nullptr,
    .StateSize = sizeof(DwcWalkState),
    .Start = StartWalkState<DwcWalkState>,
    .ReadNext = ReadDwcEntry,
};
