// The report run's count of an archive against the record walk it stands
// for: what the row counts, its sizes, the last counted record's kind and
// name, the members left out for their method. A ZIP whose end record
// vouches for its directory is counted straight from the directory's bytes;
// every fixture, and directories built to meet each edge of the block that
// the count reads them through, count the same both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/detect.h"
#include "archive/walker_table.h"
#include "platform/byte_file.h"
#include "report/count_policy.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using testsupport::FilesBelow;
using testsupport::ScratchDir;
using testsupport::WriteFile;
using testsupport::Zip64Extra;
using testsupport::ZipCentral;
using testsupport::ZipEnd;
using testsupport::ZipLocal;

// What a count gives, with the last name as the screen shows it.
struct Counted {
    std::int64_t Entries = 0;
    std::uint64_t Original = 0;
    std::uint64_t Packed = 0;
    int LastKind = -1;
    std::string LastName;
    std::vector<std::pair<std::uint16_t, std::int64_t>> Uncounted;  // method, members
    std::int64_t UncountedOther = 0;

    friend bool operator==(const Counted&, const Counted&) = default;
};

std::ostream& operator<<(std::ostream& os, const Counted& c) {
    os << c.Entries << " entries, " << c.Original << " / " << c.Packed << " bytes, last " << c.LastKind << " \""
       << c.LastName << "\", uncounted";
    for (const auto& [method, members] : c.Uncounted) os << " " << members << " of " << method;
    return os << " and " << c.UncountedOther << " more";
}

Counted FromCount(const ArchiveCount& count) {
    Counted c;
    c.Entries = count.Entries;
    c.Original = count.Original;
    c.Packed = count.Packed;
    if (count.Entries > 0) {
        c.LastKind = count.LastKind;
        c.LastName = std::string(NamePartOf(KeptName(count.LastName)));
    }
    for (int i = 0; i < count.Uncounted.Methods; ++i)
        c.Uncounted.emplace_back(count.Uncounted.Method[i], count.Uncounted.Count[i]);
    c.UncountedOther = count.Uncounted.Other;
    return c;
}

// The file's type, and the walk opened on it where detection found it.
ArchiveType Opened(ArchiveWalk& walk, const std::string& path) {
    const ArchiveType type = DetectArchiveType(walk, path);
    if (type == kTypeNone || type == kTypeNoMemory) return kTypeNone;
    return OpenArchive(walk, path, type) ? type : kTypeNone;
}

// The count of the archive through CountArchive.
Counted CountOf(const std::string& path) {
    ArchiveWalk walk;
    ArchiveCount count;
    count.Entries = -1;
    const ArchiveType type = Opened(walk, path);
    if (type != kTypeNone) CountArchive(walk, RunPolicyOf(type).Counts, count);
    CloseArchive(walk);
    return FromCount(count);
}

// The same, worked out here from every record the walk gives and the row's
// answer for each.
Counted CountOfRecords(const std::string& path) {
    ArchiveWalk walk;
    Counted c;
    const ArchiveType type = Opened(walk, path);
    if (type == kTypeNone) {
        c.Entries = -1;
        return c;
    }
    const WalkerRow* row = FindWalker(type);
    ArchiveEntry e;
    while (row != nullptr && ReadNextEntry(walk, e)) {
        const RunCountAnswer answer = RunCountOf(RunPolicyOf(type).Counts, e);
        if (answer.Verdict == RunCount::Counted) {
            ++c.Entries;
            c.Original += e.FullOriginalSize;
            c.Packed += e.FullPackedSize;
            c.LastKind = e.Kind;
            c.LastName = std::string(NamePartOf(EntryNameOf(*row, e)));
        } else if (answer.Verdict == RunCount::NotCountedMethod) {
            bool known = false;
            for (auto& [method, members] : c.Uncounted)
                if (method == answer.Method) known = ++members > 0;
            if (!known && c.Uncounted.size() < kMethodsNamed) c.Uncounted.emplace_back(answer.Method, 1);
            else if (!known) ++c.UncountedOther;
        }
    }
    CloseArchive(walk);
    return c;
}

// The reader's options as the run sets them, with the two that change how a
// ZIP is read chosen.
class CountSettings {
public:
    CountSettings(bool fromEnd, bool unsplit) {
        StartArchiveReader();
        ReaderSettings.HostPathNames = true;
        ReaderSettings.ReadZipFromEnd = fromEnd;
        ReaderSettings.UnsplitNames = unsplit;
    }
    ~CountSettings() { StartArchiveReader(); }
    CountSettings(const CountSettings&) = delete;
    CountSettings& operator=(const CountSettings&) = delete;
};

constexpr bool kBoth[] = {false, true};

TEST(ArchiveCount, EveryFixtureCountsAsItsRecords) {
    std::vector<std::string> files = FilesBelow(TALVORN_FIXTURES);
    const std::vector<std::string> samples = FilesBelow(std::string(TALVORN_SOURCE_DIR) + "/examples/files");
    files.insert(files.end(), samples.begin(), samples.end());
    int zips = 0;
    for (const bool fromEnd : kBoth)
        for (const bool unsplit : kBoth) {
            CountSettings settings(fromEnd, unsplit);
            for (const std::string& f : files) {
                SCOPED_TRACE(f + (fromEnd ? ", from the end" : ", from the start") +
                             (unsplit ? ", names unsplit" : ""));
                const Counted want = CountOfRecords(f);
                EXPECT_EQ(CountOf(f), want);
                EXPECT_EQ(OpenByteFileCount(), 0);
                zips += want.Entries >= 0 && f.ends_with(".zip");
            }
        }
    EXPECT_GT(zips, 40);
}

// A vouched directory built to meet an edge of the count's block reads.
struct DirectoryShape {
    const char* label;
    int members;             // central records, stored, named F<n>.TXT
    int uncountedAfter;      // then this many of method 99 (AES), past the last counted one
    std::size_t longRecord;  // > 0: the second record carries an extra field of this many bytes
    bool zip64Sizes;         // the first member's sizes stand in its Zip64 extra
    int damagedAt;           // >= 0: the record of that number loses its signature
    std::int64_t entries;    // what the run counts
};

std::ostream& operator<<(std::ostream& os, const DirectoryShape& s) { return os << s.label; }

constexpr DirectoryShape kShapes[] = {
    // Past 64 KiB: records lie across the blocks the directory is read in.
    {"records across blocks", 3000, 0, 0, false, -1, 3000},
    // The last name counted lies in a block that the uncounted records
    // after it replace: its name must be kept before that read.
    {"the last counted name before a block's read", 1200, 800, 0, false, -1, 1200},
    // A record longer than a block is read whole through the record read
    // (the first one may not be: it vouches for the directory).
    {"a record longer than a block", 40, 0, 65535, false, -1, 40},
    {"Zip64 sizes where a size is marked", 5, 0, 0, true, -1, 5},
    // The walk ends at the damaged record, and so does the count.
    {"a damaged record in the directory", 2000, 0, 0, false, 1500, 1500},
};

std::string ShapedArchive(const DirectoryShape& s) {
    const std::string local = ZipLocal({.name = "F0.TXT", .packed = 3, .original = 3, .data = "abc"});
    std::string directory;
    for (int i = 0; i < s.members + s.uncountedAfter; ++i) {
        const bool counted = i < s.members;
        testsupport::ZipCentralSpec c{.name = "DIR/" + std::string(counted ? "F" : "AES") + std::to_string(i) + ".TXT",
                                      .method = counted ? 0u : 99u,
                                      .packed = static_cast<std::uint32_t>(3 + i),
                                      .original = static_cast<std::uint32_t>(7 + 2 * i),
                                      .localAt = 0};
        if (i == 1 && s.longRecord > 0) c.extra = std::string(s.longRecord, 'x');
        if (i == 0 && s.zip64Sizes) {
            c.packed = c.original = 0xFFFFFFFF;
            c.extra = Zip64Extra({0x123456789ULL, 0x98765ULL});
        }
        std::string record = ZipCentral(c);
        if (i == s.damagedAt) record[0] = 'Q';
        directory += record;
    }
    return local + directory + ZipEnd({.dirSize = directory.size(), .dirOffset = local.size()});
}

class ArchiveCountShapes : public testing::TestWithParam<DirectoryShape> {};

TEST_P(ArchiveCountShapes, CountAsTheirRecords) {
    const DirectoryShape& s = GetParam();
    ScratchDir d;
    const std::string path = d.File("shaped.zip");
    WriteFile(path, ShapedArchive(s));
    for (const bool unsplit : kBoth) {
        CountSettings settings(true, unsplit);
        SCOPED_TRACE(unsplit ? "names unsplit" : "names split");
        const Counted want = CountOfRecords(path);
        EXPECT_EQ(want.Entries, s.entries);
        EXPECT_EQ(CountOf(path), want);
        // With a fault hook set every peek reads the block again, which
        // leaves no name behind in it either.
        SetByteFileFaults({[](char, std::size_t*) { return true; }});
        EXPECT_EQ(CountOf(path), want);
        SetByteFileFaults({});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveCountShapes, testing::ValuesIn(kShapes));

TEST(ArchiveCount, KeepsTheLastCountedNameAndTheMethodsLeftOut) {
    ScratchDir d;
    const std::string path = d.File("shaped.zip");
    WriteFile(path, ShapedArchive(kShapes[1]));
    CountSettings settings(true, true);
    const Counted got = CountOf(path);
    EXPECT_EQ(got.LastName, "F1199.TXT");
    EXPECT_EQ(got.LastKind, 80);
    EXPECT_EQ(got.Uncounted, (std::vector<std::pair<std::uint16_t, std::int64_t>>{{99, 800}}));
}

}  // namespace
