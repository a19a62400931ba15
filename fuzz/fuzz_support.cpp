#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "archive/walk_context.h"
#include "archive/walker_support.h"
#include "archive/zip_directory.h"
#include "archive/walker_table.h"
#include "archive/zip_names.h"
#include "archive/zip_walker.h"
#include "archive/arc_walker.h"
#include "archive/dwc_walker.h"
#include "archive/lzh_walker.h"
#include "archive/zoo_walker.h"
#include "platform/byte_file.h"

namespace fuzz {

namespace {

std::string gScratchDir;  // host spelling, upper case below its parent
std::set<std::string> gScratchNames;

void RemoveScratch() {
    for (const std::string& n : gScratchNames) unlink(n.c_str());
    if (!gScratchDir.empty()) rmdir(gScratchDir.c_str());
}

// Scratch directories of targets that died on a sanitizer report, found by
// their process number.
void RemoveStaleScratch(const char* base) {
    DIR* dir = opendir(base);
    if (dir == nullptr) return;
    const std::string prefix = "TALVORN-FUZZ-";
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = std::string(base) + "/" + name;
        if (DIR* stale = opendir(path.c_str())) {
            while (dirent* f = readdir(stale))
                if (f->d_name[0] != '.') unlink((path + "/" + f->d_name).c_str());
            closedir(stale);
        }
        rmdir(path.c_str());
    }
    closedir(dir);
}

std::uint16_t In16(const std::uint8_t* d, std::size_t at) { return Le16(d, at); }
std::uint32_t In32(const std::uint8_t* d, std::size_t at) { return Le32(d, at); }

// Whether the record of size bytes at pos lies inside the input.
bool Inside(std::int64_t pos, std::int64_t bytes, std::size_t size) {
    return pos >= 0 && bytes >= 0 && pos + bytes <= static_cast<std::int64_t>(size);
}

bool HasChar(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// ZIP: a true size differs from the stored one only where that holds the
// Zip64 marker.
void CheckZip64Sizes(const ArchiveEntry& e) {
    const auto original = static_cast<std::uint32_t>(e.OriginalSize);
    const auto packed = static_cast<std::uint32_t>(e.PackedSize);
    Check(e.FullOriginalSize == original || original == 0xFFFFFFFF, "zip: true original size", original);
    Check(e.FullPackedSize == packed || packed == 0xFFFFFFFF, "zip: true packed size", packed);
}

// ZIP: the record at HeaderPos is the one the entry describes, read in full
// up to its compressed data.
void CheckZipEntry(const ArchiveEntry& e, const std::uint8_t* d, std::size_t size) {
    const std::int64_t p = e.HeaderPos;
    Check(Inside(p, 4, size) && d[p] == 'P' && d[p + 1] == 'K', "zip: HeaderPos is no signature", p);
    const std::uint16_t type = In16(d, static_cast<std::size_t>(p) + 2);
    const auto at = static_cast<std::size_t>(p);
    if (type == 0x0403) {
        Check(Inside(p, 30, size), "zip: local header past the end", p);
        const std::uint32_t n = In16(d, at + 26), x = In16(d, at + 28);
        Check(Inside(p, 30 + n + x, size), "zip: local name or extra not in the file", p);
        Check(e.Kind == static_cast<std::uint8_t>(In16(d, at + 8) + 50), "zip: local kind", e.Kind);
        // A length that would pass 2^64 stands at its most.
        const std::uint64_t header = 30 + n + x;
        const std::uint64_t len = e.FullPackedSize > UINT64_MAX - header ? UINT64_MAX : header + e.FullPackedSize;
        Check(static_cast<std::uint32_t>(e.RecordLen) == static_cast<std::uint32_t>(len), "zip: local length",
              e.RecordLen);
        Check(static_cast<std::uint32_t>(e.PackedSize) == In32(d, at + 18), "zip: packed size");
        Check(static_cast<std::uint32_t>(e.OriginalSize) == In32(d, at + 22), "zip: original size");
        CheckZip64Sizes(e);
    } else if (type == 0x0201) {
        Check(ReaderSettings.ReadCentralDirectory, "zip: central record with the central directory off", p);
        Check(Inside(p, 46, size), "zip: central record past the end", p);
        const std::uint32_t n = In16(d, at + 28), x = In16(d, at + 30), c = In16(d, at + 32);
        Check(Inside(p, 46 + n + x + c, size), "zip: central record not in the file", p);
        Check(e.Kind == static_cast<std::uint8_t>(In16(d, at + 10) + 80), "zip: central kind", e.Kind);
        Check(static_cast<std::uint32_t>(e.RecordLen) == 46 + n + x + c, "zip: central length", e.RecordLen);
        CheckZip64Sizes(e);
    } else if (type == 0x0605) {
        Check(ReaderSettings.ReadCentralDirectory, "zip: end record with the central directory off", p);
        const std::uint32_t c = Inside(p, 22, size) ? In16(d, at + 20) : 0;
        Check(Inside(p, 22 + c, size), "zip: end record not in the file", p);
        Check(e.Kind == 99, "zip: end kind", e.Kind);
        Check(static_cast<std::uint32_t>(e.RecordLen) == 22 + c, "zip: end length", e.RecordLen);
    } else {
        Fail("zip: entry from an unknown record type", p, type);
    }
    Check(!HasChar(e.Name.View(), '\\') && !HasChar(e.Name.View(), '/'), "zip: separator in Name");
    Check(!HasChar(e.Path.View(), '/'), "zip: '/' left in Path");
}

void CheckArcEntry(const ArchiveEntry& e, const std::uint8_t* d, std::size_t size) {
    const std::int64_t p = e.HeaderPos;
    Check(Inside(p, 1, size), "arc: HeaderPos outside the file", p);
    const auto at = static_cast<std::size_t>(p);
    if (d[at] == 0x1A) {
        Check(Inside(p, 29, size), "arc: entry header past the end", p);
        const std::uint8_t type = d[at + 1];
        Check(type != 0, "arc: end marker returned as an entry", p);
        Check(e.Kind == (type == 1 ? 2 : type), "arc: kind", e.Kind, type);
        const std::uint32_t len = (type == 1 ? 25u : 29u) + In32(d, at + 15);
        Check(static_cast<std::uint32_t>(e.RecordLen) == len, "arc: record length", e.RecordLen);
        Check(static_cast<std::uint32_t>(e.PackedSize) == In32(d, at + 15), "arc: packed size");
    } else if (d[at] == 0xFE) {
        Check(Inside(p, 8, size), "arc: extension record past the end", p);
        const std::uint32_t len = In32(d, at + 4);
        Check(Inside(p, 8 + static_cast<std::int64_t>(len), size), "arc: extension payload not in the file", p);
        Check(static_cast<std::uint32_t>(e.RecordLen) == 8 + len, "arc: extension length", e.RecordLen);
        Check(d[at + 1] != 0, "arc: chain end returned as a record", p);
        if (d[at + 1] <= 4) Check(e.Kind >= 45 && e.Kind <= 49, "arc: extension kind", e.Kind);
        Check(e.OriginalSize == 0 && e.PackedSize == 0, "arc: extension record with sizes");
    } else {
        Fail("arc: entry from a header without a marker", p, d[at]);
    }
}

std::int64_t ChainLength(ArchiveType type, const std::uint8_t* d, const ArchiveEntry& e);

void CheckLzhEntry(const ArchiveEntry& e, const std::uint8_t* d, std::size_t size) {
    const std::int64_t p = e.HeaderPos;
    const std::uint8_t level = Inside(p, 22, size) ? d[p + 20] : 0;
    Check(level <= 3, "lzh: a header level past 3 returned", level);
    const bool level2 = level == 2;
    // A record without a name has only its CRC after the fixed part.
    const std::size_t fixed = level == 3 ? 32 : level2 ? 26 : 22 + 2;
    Check(Inside(p, fixed, size), "lzh: header, name and CRC not in the file", p);
    const std::uint8_t* m = d + p + 2;
    Check((m[0] == '-' && m[1] == 'l' && m[2] == 'h') || m[4] == '-', "lzh: method text fails its test", p);
    static constexpr EntryKind kKinds[] = {kKindLzhLh0, kKindLzhLh1, kKindLzhLh2, kKindLzhLh3, kKindLzhLh4, kKindLzhLh5};
    const EntryKind want = (m[3] >= '0' && m[3] <= '5') ? kKinds[m[3] - '0'] : kKindLzhOther;
    Check(e.Kind == want, "lzh: kind", e.Kind, want);
    const std::uint32_t len = static_cast<std::uint32_t>(ChainLength(kTypeLzh, d, e));
    Check(static_cast<std::uint32_t>(e.RecordLen) == len, "lzh: record length", e.RecordLen);
    if (level2) Check(Inside(p, In16(d, static_cast<std::size_t>(p)), size), "lzh: level-2 header not in the file", p);
    Check(!HasChar(e.Name.View(), '\\'), "lzh: '\\' in Name");
    Check(e.Path.Empty() || e.Path.View().back() == '\\' || e.Path.Size() == e.Path.Capacity(),
          "lzh: Path does not end in '\\'");
}

void CheckZooEntry(const ArchiveEntry& e, const std::uint8_t* d, std::size_t size) {
    const std::int64_t p = e.HeaderPos;
    Check(Inside(p, 56, size), "zoo: entry not in the file", p);
    const auto at = static_cast<std::size_t>(p);
    Check(In32(d, at) == 0xFDC4A7DC, "zoo: entry without its tag", p);
    const std::uint8_t want = static_cast<std::uint8_t>(d[at + 5] + (d[at + 30] == 1 ? 150 : 100));
    Check(e.Kind == want, "zoo: kind", e.Kind, want);
    Check(In32(d, at + 6) != 0, "zoo: chain end returned as an entry", p);
    Check(e.RecordLen == static_cast<std::int32_t>(In32(d, at + 6) - static_cast<std::uint32_t>(p)),
          "zoo: record length", e.RecordLen);
    // Names that come with a variable part are upper-cased.
    if (static_cast<std::int16_t>(In16(d, at + 51)) > 0) {
        for (char c : e.Name.View()) Check(!(c >= 'a' && c <= 'z'), "zoo: lower case in Name");
        for (char c : e.Path.View()) Check(!(c >= 'a' && c <= 'z'), "zoo: lower case in Path");
    }
}

void CheckDwcEntry(const ArchiveEntry& e, const std::uint8_t*, std::size_t) {
    Check(e.HeaderPos == 0 && e.RecordLen == 0, "dwc: HeaderPos or RecordLen not 0", e.HeaderPos, e.RecordLen);
    Check(e.Kind == 250 || e.Kind == 251, "dwc: kind", e.Kind);
    Check(e.Path.Empty() && e.Extra.Empty() && e.Comment.Empty(), "dwc: text besides the name");
}

// The length that the record at pos gives itself, from the file's bytes
// (checked to lie in the file by the entry checks) for the formats checked
// here; for any other, the record's own RecordLen.
std::int64_t ChainLength(ArchiveType type, const std::uint8_t* d, const ArchiveEntry& e) {
    const auto at = static_cast<std::size_t>(e.HeaderPos);
    if (type == kTypeZip) {
        switch (In16(d, at + 2)) {
            case 0x0403: {
                // A Zip64 size may lead past any position: no walk goes on there.
                constexpr std::uint64_t kBeyondAnyFile = std::uint64_t{1} << 62;
                const std::uint64_t packed = e.FullPackedSize < kBeyondAnyFile ? e.FullPackedSize : kBeyondAnyFile;
                return 30LL + In16(d, at + 26) + In16(d, at + 28) + static_cast<std::int64_t>(packed);
            }
            case 0x0201: return 46LL + In16(d, at + 28) + In16(d, at + 30) + In16(d, at + 32);
            default: return 22LL + In16(d, at + 20);
        }
    }
    if (type == kTypeArc) {
        if (d[at] == 0xFE) return 8LL + In32(d, at + 4);
        return (d[at + 1] == 1 ? 25LL : 29LL) + In32(d, at + 15);
    }
    if (type != kTypeLzh) return static_cast<std::uint32_t>(e.RecordLen);
    // LZH: level 2 counts its whole header in the 16-bit size at 0, level 3
    // in the 32-bit one at 24, and both are followed by the packed data, of
    // the 64-bit size where the member has one (a member returned lies within
    // 64-bit positions, so the sum does too); levels 0 and 1 count H + 2
    // bytes of header and the packed-size field.
    if (d[at + 20] == 2 || d[at + 20] == 3) {
        const std::uint64_t header = d[at + 20] == 2 ? In16(d, at) : In32(d, at + 24);
        return static_cast<std::int64_t>(header + e.FullPackedSize);
    }
    return 2LL + d[at] + In32(d, at + 7);
}

// ZIP: the position a walk reaches from next, stepping over Zip64 end
// records and locators, which yield no entry.
std::int64_t PastZip64Records(const std::uint8_t* d, std::size_t size, std::int64_t next) {
    while (Inside(next, 4, size) && d[next] == 'P' && d[next + 1] == 'K' && d[next + 2] == 6 &&
           (d[next + 3] == 6 || d[next + 3] == 7)) {
        if (d[next + 3] == 7) {
            next += 20;
        } else {
            if (!Inside(next, 12, size)) break;
            const std::uint64_t len = Le64(d, static_cast<std::size_t>(next) + 4);
            if (len > size) break;
            next += 12 + static_cast<std::int64_t>(len);
        }
    }
    return next;
}

template <std::size_t Max>
void CheckText(const BoundedText<Max>& t, const char* what) {
    Check(t.Size() <= t.Capacity() && t.Capacity() == Max, what, static_cast<long long>(t.Size()));
}

}  // namespace

void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "\n*** reader invariant broken: %s (%lld, %lld)\n", what, a, b);
    std::fflush(stderr);
    RemoveScratch();
    std::abort();
}

ArchiveWalk& TheWalk() {
    static ArchiveWalk walk;
    return walk;
}

void StartOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    StartArchiveReader();
    // The reader upper-cases every name it opens; a directory whose own name
    // is upper case resolves without a case-insensitive lookup at each open.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    RemoveStaleScratch(base);
    gScratchDir = std::string(base) + "/TALVORN-FUZZ-" + std::to_string(getpid());
    if (mkdir(gScratchDir.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make the scratch directory");
    std::atexit(RemoveScratch);
}

std::string WriteScratch(const char* name, const std::uint8_t* data, std::size_t size) {
    StartOnce();
    std::string hostName;
    hostName = gScratchDir + "/" + name;
    gScratchNames.insert(hostName);
    const int fd = open(hostName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Fail("cannot write the scratch file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) Fail("cannot write the scratch file");
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return hostName;
}

WalkRules RulesFor(ArchiveType type) {
    // Each bound: a record's header is read in full from a position inside
    // the file, and positions only grow (ZIP, ARC, LZH) or never repeat
    // (ZOO), so a walk holds at most one record per possible start. A ZIP
    // signature cannot start within 4 bytes of another one. DWC entries are
    // 34 bytes read one after another, and the trailer allows 1800 of them.
    // A format with no row here gets only the bound that any record takes
    // at least one byte.
    static constexpr std::size_t kNoLimit = ~std::size_t{0};
    static const WalkRules kRules[] = {
        {kTypeArc, true, false, 1, kNoLimit}, {kTypeZip, true, false, 4, kNoLimit},
        {kTypeZoo, false, true, 1, kNoLimit}, {kTypeLzh, true, false, 1, kNoLimit},
        {kTypeDwc, false, false, 34, 1800},
    };
    for (const WalkRules& r : kRules)
        if (r.Type == type) return r;
    return {type, false, false, 1, kNoLimit};
}

void CheckIdle(const char* where) {
    const WalkContext& walk = ContextOf(TheWalk());
    Check(walk.CurrentType == kTypeNone, where, walk.CurrentType);
    Check(OpenByteFileCount() == 0, "a byte file is left open", OpenByteFileCount());
    Check(!ByteFileIsOpen(walk.File), "ArchiveFile is left open");
}

std::vector<ArchiveEntry> CheckedWalk(const std::string& name, ArchiveType type, std::int64_t startPos,
                                      const std::uint8_t* data, std::size_t size) {
    const WalkRules rules = RulesFor(type);
    CheckIdle("the reader is not idle before OpenArchive");
    const ReaderOptions before = ReaderSettings;
    std::vector<ArchiveEntry> entries;
    ArchiveWalk& walk = TheWalk();
    if (!OpenArchiveAt(walk, Text(name), type, startPos)) Fail("the scratch file does not open");
    // Twice the most the format allows (a ZIP walk may pass over its central
    // directory a second time): a walk that gets there would never end.
    std::size_t bound = 2 * (size / rules.MinRecord + 2);
    if (rules.MaxEntries < bound) bound = rules.MaxEntries;
    ArchiveEntry e;
    std::set<std::int64_t> seen;
    std::uint32_t localOriginal = 0, localPacked = 0;
    while (ReadNextEntry(walk, e)) {
        Check(entries.size() < bound, "the walk does not end", static_cast<long long>(entries.size()));
        CheckText(e.Name, "Name too long");
        CheckText(e.Path, "Path too long");
        CheckText(e.Extra, "Extra too long");
        CheckText(e.Comment, "Comment too long");
        if (type != kTypeDwc) {
            Check(Inside(e.HeaderPos, 1, size), "HeaderPos outside the file", e.HeaderPos,
                  static_cast<long long>(size));
        }
        switch (type) {
            case kTypeZip: CheckZipEntry(e, data, size); break;
            case kTypeArc: CheckArcEntry(e, data, size); break;
            case kTypeLzh: CheckLzhEntry(e, data, size); break;
            case kTypeZoo: CheckZooEntry(e, data, size); break;
            case kTypeDwc: CheckDwcEntry(e, data, size); break;
            default: Check(FindWalker(type) != nullptr, "an entry from an archive of no format", type);
        }
        if (rules.Sequential && !entries.empty()) {
            const ArchiveEntry& prev = entries.back();
            // Where the record before says the next one starts, in 64 bits: a
            // length that wraps a 32-bit position leads nowhere.
            std::int64_t next = prev.HeaderPos + ChainLength(type, data, prev);
            if (type == kTypeZip) next = PastZip64Records(data, size, next);
            const bool overMarker = type == kTypeArc && e.HeaderPos == next + 2;
            // A ZIP walk that cannot step over a local header goes on at a
            // central directory, and the read of a vouched directory goes to
            // its end record when its central records end: forward only.
            const bool zipJump = type == kTypeZip && (data[e.HeaderPos + 2] == 1 || data[e.HeaderPos + 2] == 5);
            if (e.HeaderPos == next || overMarker || zipJump) {
                Check(e.HeaderPos > prev.HeaderPos, "a position that does not grow", prev.HeaderPos, e.HeaderPos);
            } else {
                Fail("a record that is not where the last one ended", next, e.HeaderPos);
            }
        }
        if (rules.DistinctPositions) Check(seen.insert(e.HeaderPos).second, "an entry read twice", e.HeaderPos);
        // The running sums hold the file records read in full: all entries,
        // except ZIP central and end records and PAK extension records.
        const bool counted = (type == kTypeZip)   ? data[e.HeaderPos + 2] == 3
                             : (type == kTypeArc) ? data[e.HeaderPos] == 0x1A
                                                  : true;
        if (counted) {
            localOriginal += static_cast<std::uint32_t>(e.OriginalSize);
            localPacked += static_cast<std::uint32_t>(e.PackedSize);
        }
        entries.push_back(e);
    }
    if (type == kTypeDwc) {
        Check(entries.size() * 34 <= size, "more DWC entries than the file holds",
              static_cast<long long>(entries.size()));
    }
    // A ZOO entry whose comment cannot be read is summed, then the call fails.
    if (type != kTypeZoo) {
        const WalkContext& c = ContextOf(walk);
        Check(static_cast<std::uint32_t>(c.ReaderOriginalSum) == localOriginal, "ReaderOriginalSum",
              c.ReaderOriginalSum, localOriginal);
        Check(static_cast<std::uint32_t>(c.ReaderPackedSum) == localPacked, "ReaderPackedSum", c.ReaderPackedSum,
              localPacked);
    }
    CloseArchive(walk);
    CheckIdle("the reader is not idle after CloseArchive");
    Check(ContextOf(walk).NextHeaderPos == 0, "NextHeaderPos not 0 after CloseArchive", ContextOf(walk).NextHeaderPos);
    Check(before == ReaderSettings, "the walk changed the options");
    return entries;
}

void CheckSameWalk(const std::vector<ArchiveEntry>& a, const std::vector<ArchiveEntry>& b, const char* what) {
    Check(a.size() == b.size(), what, static_cast<long long>(a.size()), static_cast<long long>(b.size()));
    for (std::size_t i = 0; i < a.size(); ++i) Check(a[i] == b[i], what, static_cast<long long>(i));
}

}  // namespace fuzz

namespace fuzz {

int FuzzWalker(const char* format, const std::uint8_t* data, std::size_t size) {
    const WalkerRow* row = nullptr;
    for (const WalkerRow* r : WalkerTable)
        if (std::string_view(r->Name) == format) row = r;
    if (row == nullptr) Fail("no walker of the target's format");
    const ArchiveType type = row->Type;
    const std::string name = WriteScratch(("ARCHIVE." + std::string(format)).c_str(), data, size);
    const std::vector<ArchiveEntry> first = CheckedWalk(name, type, 0, data, size);
    // A walk leaves nothing behind that changes the next one.
    CheckSameWalk(first, CheckedWalk(name, type, 0, data, size), "a second walk of the same file differs");
    // The lister's whole names and comments change no record.
    ReaderSettings.KeepWholeTexts = true;
    const std::vector<ArchiveEntry> keeping = CheckedWalk(name, type, 0, data, size);
    ReaderSettings.KeepWholeTexts = false;
    CheckSameWalk(first, keeping, "a walk keeping whole texts differs");
    if (row->FoundInside != nullptr) {
        // A format that can be found inside another file: the same archive
        // behind other data, walked from where it starts, gives the same
        // records at shifted positions. The shift puts the archive across
        // the byte file's first block boundary.
        const std::size_t shift = kByteFileBlock - 1 - size % 4093;
        std::vector<std::uint8_t> shifted(shift, 0);
        shifted.insert(shifted.end(), data, data + size);
        const std::string behind =
            WriteScratch(("BEHIND." + std::string(format)).c_str(), shifted.data(), shifted.size());
        std::vector<ArchiveEntry> moved =
            CheckedWalk(behind, type, static_cast<std::int64_t>(shift), shifted.data(), shifted.size());
        for (ArchiveEntry& e : moved) e.HeaderPos -= static_cast<std::int64_t>(shift);
        // Up to a record whose length reaches past 4 GiB from its shifted
        // position: a walker may refuse a record that no 32-bit position
        // gets beyond.
        std::size_t k = 0;
        // Compared as a room left, so that a length near 2^63 does not wrap.
        while (k < first.size() && first[k].HeaderPos + static_cast<std::int64_t>(shift) <
                                       0xFFFFFFFFLL - ChainLength(type, data, first[k]))
            ++k;
        if (k == first.size()) {
            CheckSameWalk(first, moved, "the archive behind other data walks otherwise");
        } else {
            Check(moved.size() >= k, "the archive behind other data ends early", static_cast<long long>(k));
            for (std::size_t i = 0; i < k; ++i)
                Check(first[i] == moved[i], "a record behind other data differs", static_cast<long long>(i));
        }
    }
    if (type == kTypeZip) {
        // Without the central directory the walk is the run of local headers
        // that begins the full walk.
        ReaderSettings.ReadCentralDirectory = false;
        const std::vector<ArchiveEntry> locals = CheckedWalk(name, type, 0, data, size);
        ReaderSettings.ReadCentralDirectory = true;
        std::size_t k = 0;
        while (k < first.size() && data[first[k].HeaderPos + 2] == 3) ++k;
        Check(locals.size() <= k, "more local headers without the central directory", static_cast<long long>(locals.size()));
        for (std::size_t i = 0; i < locals.size(); ++i)
            Check(locals[i] == first[i], "a local header differs without the central directory",
                  static_cast<long long>(i));
        if (k < first.size()) Check(locals.size() == k, "the walk without the central directory ends early");
    }
    return 0;
}

}  // namespace fuzz

namespace fuzz {

namespace {

bool IsZipSignature(const std::uint8_t* d, std::size_t at, std::uint8_t a, std::uint8_t b) {
    return d[at] == 'P' && d[at + 1] == 'K' && d[at + 2] == a && d[at + 3] == b;
}

std::uint64_t In64(const std::uint8_t* d, std::size_t at) { return Le64(d, at); }

// A central record's local-header offset, from its Zip64 extra field when
// it stores 0xFFFFFFFF (after the sizes that are marked too).
std::uint64_t CentralLocalOffset(const std::uint8_t* d, std::size_t c) {
    std::uint64_t offset = In32(d, c + 42);
    if (offset != 0xFFFFFFFF) return offset;
    const std::size_t extra = c + 46 + In16(d, c + 28);
    const std::size_t extraEnd = extra + In16(d, c + 30);
    for (std::size_t at = extra; at + 4 <= extraEnd;) {
        const std::size_t len = In16(d, at + 2);
        if (len > extraEnd - at - 4) break;
        if (In16(d, at) == 1) {
            std::size_t v = at + 4 + (In32(d, c + 24) == 0xFFFFFFFF ? 8 : 0) + (In32(d, c + 20) == 0xFFFFFFFF ? 8 : 0);
            return v + 8 <= at + 4 + len ? In64(d, v) : offset;
        }
        at += 4 + len;
    }
    return offset;
}

// The run's figures of a walk: central records of methods 0 to 8.
struct Figures {
    long long files = 0;
    std::uint64_t original = 0;
    std::uint64_t packed = 0;
};
Figures Tally(const std::vector<ArchiveEntry>& walk) {
    Figures f;
    for (const ArchiveEntry& e : walk) {
        if (e.Record != kRecordCentral || e.Method > 8) continue;
        ++f.files;
        f.original += e.FullOriginalSize;
        f.packed += e.FullPackedSize;
    }
    return f;
}

// The directory that the last end record vouches for, from the bytes alone:
// the places of its central records, stepped from its start while each
// begins inside it and lies whole in the file, then of its end record.
// False when the end record vouches for none (start is the archive's).
bool VouchedRecords(const std::uint8_t* d, std::size_t size, std::size_t start, std::vector<std::int64_t>& out) {
    constexpr std::size_t kSearch = 22 + 65535;
    if (size < 22) return false;
    const std::size_t floor = size > kSearch ? size - kSearch : 0;
    std::size_t end = SIZE_MAX;
    for (std::size_t i = size - 22 + 1; i-- > floor;) {
        if (IsZipSignature(d, i, 5, 6) && i + 22 + In16(d, i + 20) <= size) {
            end = i;
            break;
        }
    }
    if (end == SIZE_MAX) return false;
    std::uint64_t dirSize = In32(d, end + 12);
    std::uint64_t dirOffset = In32(d, end + 16);
    std::uint64_t dirEnd = end;
    if (end >= floor + 20 && IsZipSignature(d, end - 20, 6, 7)) {
        // The Zip64 end record right before the locator, where it says.
        if (end < floor + 76 || end - 76 < start) return false;
        const std::size_t z = end - 76;
        if (!IsZipSignature(d, z, 6, 6) || In64(d, z + 4) != 44 || In64(d, end - 12) != z) return false;
        dirSize = In64(d, z + 40);
        dirOffset = In64(d, z + 48);
        dirEnd = z;
    }
    if (dirSize == 0 || dirSize > dirEnd || dirOffset != dirEnd - dirSize || dirOffset < start) return false;
    const auto c = static_cast<std::size_t>(dirOffset);
    if (c + 46 > size || !IsZipSignature(d, c, 1, 2)) return false;
    const std::size_t first = 46 + In16(d, c + 28) + In16(d, c + 30) + In16(d, c + 32);
    // The reader takes the first record from its buffered block.
    if (first > dirSize || first > kByteFileBlock || c + first > size) return false;
    if (CentralLocalOffset(d, c) != start) return false;
    for (std::size_t p = c; p < dirEnd;) {
        if (p + 46 > size || !IsZipSignature(d, p, 1, 2)) break;
        const std::size_t len = 46 + In16(d, p + 28) + In16(d, p + 30) + In16(d, p + 32);
        if (p + len > size) break;
        out.push_back(static_cast<std::int64_t>(p));
        p += len;
    }
    out.push_back(static_cast<std::int64_t>(end));
    return true;
}

// The report run's walk: from the end, each stored name left as it lies.
// It gives the records of the walk from the end, each with its stored name
// as the file holds it, whose name part is that walk's Name.
void CheckUnsplitWalk(const std::string& name, const std::vector<ArchiveEntry>& fromEnd, const std::uint8_t* data,
                      std::size_t size) {
    CheckIdle("the reader is not idle before an unsplit walk");
    const ReaderOptions before = ReaderSettings;
    ReaderSettings.ReadZipFromEnd = true;
    ReaderSettings.UnsplitNames = true;
    ArchiveWalk& walk = TheWalk();
    if (!OpenArchiveAt(walk, Text(name), kTypeZip, 0)) Fail("the scratch file does not open");
    ArchiveEntry e;
    std::size_t i = 0;
    while (ReadNextEntry(walk, e)) {
        Check(i < fromEnd.size(), "an unsplit walk yields more records", static_cast<long long>(i));
        const ArchiveEntry& want = fromEnd[i++];
        Check(e.HeaderPos == want.HeaderPos && e.Kind == want.Kind && e.Record == want.Record &&
                  e.FullOriginalSize == want.FullOriginalSize && e.FullPackedSize == want.FullPackedSize,
              "an unsplit walk gives another record", e.HeaderPos, want.HeaderPos);
        if (e.Record != kRecordLocal && e.Record != kRecordCentral) continue;
        Check(e.Name.Size() == 0 && e.Path.Size() == 0 && e.Extra.Size() == 0 && e.Comment.Size() == 0,
              "an unsplit walk fills a text", e.HeaderPos);
        const bool central = e.Record == kRecordCentral;
        const auto at = static_cast<std::size_t>(e.HeaderPos);
        const std::size_t fixed = central ? 46 : 30;
        const std::size_t n = In16(data, at + (central ? 28 : 26));
        Check(at + fixed + n <= size, "a stored name past the file's end", e.HeaderPos);
        Check(e.StoredName == std::string_view(reinterpret_cast<const char*>(data + at + fixed), n),
              "an unsplit name is not the stored one", e.HeaderPos);
        Check(ZipEntryName(e.StoredName) == want.Name.View(), "the name part of an unsplit name differs",
              e.HeaderPos);
    }
    CloseArchive(walk);
    Check(i == fromEnd.size(), "an unsplit walk yields fewer records", static_cast<long long>(i),
          static_cast<long long>(fromEnd.size()));
    ReaderSettings = before;
}

// The run's count of the archive (CountArchive, straight from a vouched
// directory's bytes) against the records of the walk it stands for: the
// files and sizes, the last counted record's kind and name, the members left
// out for their method; names unsplit or not.
void CheckRunCount(const std::string& name, const std::vector<ArchiveEntry>& records, bool fromEnd) {
    Figures want = Tally(records);
    const ArchiveEntry* last = nullptr;
    long long uncounted = 0;
    for (const ArchiveEntry& e : records) {
        if (e.Record != kRecordCentral) continue;
        if (e.Method > 8)
            ++uncounted;
        else
            last = &e;
    }
    const ReaderOptions before = ReaderSettings;
    for (const bool unsplit : {false, true}) {
        CheckIdle("the reader is not idle before a count");
        ReaderSettings.ReadZipFromEnd = fromEnd;
        ReaderSettings.UnsplitNames = unsplit;
        ArchiveWalk& walk = TheWalk();
        if (!OpenArchiveAt(walk, Text(name), kTypeZip, 0)) Fail("the scratch file does not open");
        ArchiveCount count;
        // The report run's rule for ZIP: central records of methods 0 to 8.
        CountArchive(walk, {.Record = kRecordCentral, .LastMethod = 8}, count);
        CloseArchive(walk);
        // The damage the count notes is the record walk's, which the lister
        // notes in the run's words.
        if (!OpenArchiveAt(walk, Text(name), kTypeZip, 0)) Fail("the scratch file does not open");
        ArchiveEntry e;
        for (std::size_t n = 0; n <= records.size() && ReadNextEntry(walk, e); ++n) {
        }
        std::int64_t damagedAt = -1;
        bool inDirectory = false;
        WalkDamage(walk, damagedAt, inDirectory);
        CloseArchive(walk);
        // A negative place is no damage to the run, which notes none.
        const std::int64_t countAt = count.DamagedAt < 0 ? -1 : count.DamagedAt;
        Check(countAt == damagedAt, "the count's damage is not where its walk's is", count.DamagedAt, damagedAt);
        Check(damagedAt < 0 || count.DamageInDirectory == inDirectory,
              "the count's damage is not in its walk's part", count.DamageInDirectory, inDirectory);
        ReaderSettings = before;
        CheckIdle("the reader is not idle after a count");
        Check(count.Entries == want.files, "the count's files are not its records'", count.Entries, want.files);
        Check(count.Original == want.original && count.Packed == want.packed,
              "the count's sizes are not its records'");
        Check(count.Uncounted.Total == uncounted, "the count's members left out are not its records'",
              count.Uncounted.Total, uncounted);
        if (last == nullptr) continue;
        Check(count.LastKind == last->Kind, "the count's last kind is not its records'", count.LastKind, last->Kind);
        Check(NamePartOf(KeptName(count.LastName)) == last->Name.View(), "the count's last name is not its records'",
              last->HeaderPos);
    }
}

}  // namespace

int FuzzZipFromEnd(const std::uint8_t* data, std::size_t size) {
    const std::string name = WriteScratch("ARCHIVE.ZIP", data, size);
    const std::vector<ArchiveEntry> sequential = CheckedWalk(name, kTypeZip, 0, data, size);
    ReaderSettings.ReadZipFromEnd = true;
    const std::vector<ArchiveEntry> fromEnd = CheckedWalk(name, kTypeZip, 0, data, size);
    ReaderSettings.ReadZipFromEnd = false;
    CheckUnsplitWalk(name, fromEnd, data, size);
    CheckRunCount(name, sequential, false);
    CheckRunCount(name, fromEnd, true);

    std::vector<std::int64_t> vouched;
    if (!VouchedRecords(data, size, 0, vouched)) {
        // Not vouched for: the walk from the start, record for record.
        CheckSameWalk(sequential, fromEnd, "an unvouched walk from the end is not the walk from the start");
        return 0;
    }
    // Vouched for: that directory's records alone, and the run's figures
    // are theirs, decoded here from the bytes.
    Check(fromEnd.size() == vouched.size(), "the walk from the end is not the vouched directory",
          static_cast<long long>(fromEnd.size()), static_cast<long long>(vouched.size()));
    Figures want;
    for (std::size_t i = 0; i < vouched.size(); ++i) {
        Check(fromEnd[i].HeaderPos == vouched[i], "a record of the vouched directory is elsewhere", fromEnd[i].HeaderPos,
              vouched[i]);
        const auto c = static_cast<std::size_t>(vouched[i]);
        if (i + 1 == vouched.size() || In16(data, c + 10) > 8) continue;
        std::uint64_t original = In32(data, c + 24);
        std::uint64_t packed = In32(data, c + 20);
        TakeZip64Values(data + c + 46 + In16(data, c + 28), In16(data, c + 30), original, packed, nullptr);
        ++want.files;
        want.original += original;
        want.packed += packed;
    }
    const Figures got = Tally(fromEnd);
    Check(got.files == want.files, "files counted from the end", got.files, want.files);
    Check(got.original == want.original, "original bytes counted from the end");
    Check(got.packed == want.packed, "packed bytes counted from the end");
    return 0;
}

}  // namespace fuzz
