#include "archive/archive_reader.h"
#include "archive/walker_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "archive/detect.h"
#include "platform/byte_file.h"
#include "tests/support/test_support.h"
#include "archive/walk_context.h"
#include "archive/walker_table.h"
#include "archive/arc_walker.h"
#include "archive/dwc_walker.h"
#include "archive/lzh_walker.h"
#include "archive/zip_walker.h"
#include "archive/zoo_walker.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::FixturePath;

TEST(ArchiveReader, StartUpValues) {
    ReaderSettings = ReaderOptions{};
    ReaderSettings.ReadCentralDirectory = false;
    ReaderSettings.TzOffsetSeconds = 1;
    StartArchiveReader();
    EXPECT_TRUE(ReaderSettings.ReadCentralDirectory);
    EXPECT_FALSE(ReaderSettings.ScanExecutables);
    EXPECT_FALSE(ReaderSettings.BufferProvided);
}

TEST(ArchiveReader, ReadNextEntryWithNothingOpenLeavesTheRecord) {
    StartArchiveReader();
    ArchiveEntry e;
    e.Kind = 77;
    e.Name = "KEEP.ME";
    EXPECT_FALSE(ReadNextEntry(gWalk, e));
    EXPECT_EQ(e.Kind, 77);
    EXPECT_EQ(e.Name, "KEEP.ME");
}

TEST(ArchiveReader, OpenFailsOnAMissingFileAndStaysIdle) {
    StartArchiveReader();
    EXPECT_FALSE(OpenArchive(gWalk, Text("/no/such/dir/X.ZIP"), kTypeZip));
    EXPECT_EQ(ContextOf(gWalk).CurrentType, kTypeNone);
    EXPECT_EQ(OpenByteFileCount(), 0);
}

TEST(ArchiveReader, TypeNoMemoryOpensAndYieldsNothing) {
    StartArchiveReader();
    ASSERT_TRUE(OpenArchive(gWalk, Text(FixturePath("detect/sample.zip")), kTypeNoMemory));
    EXPECT_EQ(ContextOf(gWalk).CurrentType, kTypeNoMemory);
    ArchiveEntry e;
    EXPECT_FALSE(ReadNextEntry(gWalk, e));
    CloseArchive(gWalk);
    EXPECT_EQ(ContextOf(gWalk).CurrentType, kTypeNone);
    EXPECT_EQ(OpenByteFileCount(), 0);
}

TEST(ArchiveReader, OpenResetsSumsAndCloseResetsThePosition) {
    StartArchiveReader();
    for (const WalkerRow* row : WalkerTable) {
        const ArchiveType type = row->Type;
        ContextOf(gWalk).ReaderOriginalSum = 9;
        ContextOf(gWalk).ReaderPackedSum = 9;
        ContextOf(gWalk).StartPos = 123;
        // The name is upper-cased and still found on this host.
        ASSERT_TRUE(OpenArchive(gWalk, Text(FixturePath("detect/SAMPLE.ZIP")), type));
        EXPECT_EQ(ContextOf(gWalk).ReaderOriginalSum, 0);
        EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, 0);
        EXPECT_EQ(ContextOf(gWalk).NextHeaderPos, 123) << "open keeps the detected position";
        CloseArchive(gWalk);
        EXPECT_EQ(ContextOf(gWalk).NextHeaderPos, 0);
        EXPECT_EQ(ContextOf(gWalk).CurrentType, kTypeNone);
        EXPECT_EQ(OpenByteFileCount(), 0) << int(type);
    }
}

struct WalkAgainCase {
    const char* first;  // walked for one record, then closed
    const char* then;   // then walked whole
    ArchiveType type;
    bool fromEnd;
};
std::ostream& operator<<(std::ostream& os, const WalkAgainCase& c) {
    return os << c.first << " then " << c.then << (c.fromEnd ? " from the end" : "");
}

constexpr WalkAgainCase kWalkAgainCases[] = {
    {"zip/infozip-3.0/deflated.zip", "zip/infozip-3.0/deflated.zip", kTypeZip, false},
    {"zip/infozip-3.0/deflated.zip", "zip/infozip-3.0/stored.zip", kTypeZip, true},
    {"zip/infozip-3.0/truncated.zip", "zip/infozip-3.0/stored.zip", kTypeZip, false},
    {"arc/arc-5.21q/methods.arc", "arc/arc-5.21q/squashed.arc", kTypeArc, false},
    {"zoo/sample.zoo", "zoo/sample.zoo", kTypeZoo, false},
    {"lzh/jlha-utils-0.1.6/level2.lzh", "lzh/jlha-utils-0.1.6/level1.lzh", kTypeLzh, false},
    {"dwc/sample.dwc", "dwc/sample.dwc", kTypeDwc, false},
    {"dwc/empty-members.dwc", "dwc/sample.dwc", kTypeDwc, false},
};

class ArchiveReaderWalkAgain : public testing::TestWithParam<WalkAgainCase> {};

// A walk left after its first record leaves nothing of its own state to the
// next archive of its format: that one walks as it does after start-up.
TEST_P(ArchiveReaderWalkAgain, AfterAWalkLeftPartway) {
    const WalkAgainCase& c = GetParam();
    StartArchiveReader();
    ReaderSettings.ReadZipFromEnd = c.fromEnd;
    const std::vector<ArchiveEntry> fresh = testsupport::WalkArchive(FixturePath(c.then), c.type);
    ASSERT_GT(fresh.size(), 1u);
    ASSERT_TRUE(OpenArchive(gWalk, Text(FixturePath(c.first)), c.type));
    ArchiveEntry e;
    ASSERT_TRUE(ReadNextEntry(gWalk, e));
    CloseArchive(gWalk);
    EXPECT_EQ(testsupport::WalkArchive(FixturePath(c.then), c.type), fresh);
    StartArchiveReader();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ArchiveReaderWalkAgain, testing::ValuesIn(kWalkAgainCases));

}  // namespace

// ---- Whole names and comments, kept for the lister only. ----

namespace whole {

using testsupport::FormatEntry;

struct Walked {
    std::vector<std::string> entries;  // FormatEntry of each record
    std::vector<std::string> names;    // ContextOf(gWalk).WholeTexts.Name after each record
    std::vector<std::string> comments;
};

Walked WalkKeeping(const std::string& path, ArchiveType type, bool keep) {
    StartArchiveReader();
    ReaderSettings.KeepWholeTexts = keep;
    ContextOf(gWalk).WholeTexts.Name = "untouched";
    ContextOf(gWalk).WholeTexts.Comment = "untouched";
    Walked w;
    if (DetectArchiveType(gWalk, Text(path)) != type || !OpenArchive(gWalk, Text(path), type)) return w;
    ArchiveEntry e;
    while (w.entries.size() < 1000 && ReadNextEntry(gWalk, e)) {
        w.entries.push_back(FormatEntry(e));
        w.names.push_back(ContextOf(gWalk).WholeTexts.Name);
        w.comments.push_back(ContextOf(gWalk).WholeTexts.Comment);
    }
    CloseArchive(gWalk);
    StartArchiveReader();
    return w;
}

struct WholeCase {
    const char* fixture;
    ArchiveType type;
    std::size_t index;  // the record whose whole texts are checked
    const char* name;
    const char* comment;
};
std::ostream& operator<<(std::ostream& os, const WholeCase& c) { return os << c.fixture << " #" << c.index; }

constexpr WholeCase kWholeCases[] = {
    // A stored name of 106 bytes: Path keeps 80, the whole name all of it.
    {"zip/infozip-3.0/longpath.zip", kTypeZip, 7,
     "A_DIRECTORY_NAME_OF_THIRTY_ONE\\SECOND_DIRECTORY_NAME_LONGER\\THIRD_LEVEL_DIRECTORY_NAME_HERE\\DEEPFILE.TXT", ""},
    {"zip/infozip-3.0/deflated.zip", kTypeZip, 8, "DOCS\\NOTES.TXT", "the notes"},
    {"zip/infozip-3.0/deflated.zip", kTypeZip, 12, "", "An archive comment\r\nof two lines"},
    // A ZOO long name keeps its case whole; Name and Path are upper-cased.
    {"zoo/sample.zoo", kTypeZoo, 1, "docs/notes/ReadMeFirst.text", "A file comment"},
    {"lzh/jlha-utils-0.1.6/level2.lzh", kTypeLzh, 3, "LongFileName.Text", ""},
    {"lzh/jlha-utils-0.1.6/level1.lzh", kTypeLzh, 2, "DOCS\\SUB\\skew.dat", ""},
    {"lzh/jlha-utils-0.1.6/level0.lzh", kTypeLzh, 3, "LongFileName.Text", ""},
    {"arc/arc-5.21q/methods.arc", kTypeArc, 0, "EMPTY.TXT", ""},
};

class WholeTextsOfRealArchives : public testing::TestWithParam<WholeCase> {};

TEST_P(WholeTextsOfRealArchives, AreKeptWholeWhileTheRecordsStayTheSame) {
    const WholeCase& c = GetParam();
    const std::string path = FixturePath(c.fixture);
    const Walked off = WalkKeeping(path, c.type, false);
    const Walked on = WalkKeeping(path, c.type, true);
    EXPECT_EQ(on.entries, off.entries) << "keeping whole texts changes no record";
    ASSERT_LT(c.index, on.names.size());
    EXPECT_EQ(on.names[c.index], c.name);
    EXPECT_EQ(on.comments[c.index], c.comment);
    // Off, the walkers leave the texts alone: the report run pays nothing.
    for (const std::string& n : off.names) EXPECT_EQ(n, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WholeTextsOfRealArchives, testing::ValuesIn(kWholeCases));

}  // namespace whole

// ---- Walks side by side: each keeps its file, position and state. ----

namespace side_by_side {

using testsupport::FixturePath;

// One archive's records and the whole texts that came with each.
struct Listing {
    std::vector<ArchiveEntry> entries;
    std::vector<std::string> names;
    std::vector<std::string> comments;
    std::int32_t originalSum = 0;
    std::int32_t packedSum = 0;
    friend bool operator==(const Listing&, const Listing&) = default;
};

void Take(ArchiveWalk& walk, const ArchiveEntry& e, Listing& l) {
    l.entries.push_back(e);
    l.names.push_back(WalkWholeTexts(walk).Name);
    l.comments.push_back(WalkWholeTexts(walk).Comment);
}

// Detected as the lister does, and walked alone in a walk of its own.
Listing Alone(const std::string& path, ArchiveType& type) {
    ArchiveWalk walk;
    Listing l;
    type = DetectArchiveType(walk, Text(path));
    if (type == kTypeNone || !OpenArchive(walk, Text(path), type)) return l;
    ArchiveEntry e;
    while (l.entries.size() < 100000 && ReadNextEntry(walk, e)) Take(walk, e, l);
    l.originalSum = ContextOf(walk).ReaderOriginalSum;
    l.packedSum = ContextOf(walk).ReaderPackedSum;
    CloseArchive(walk);
    return l;
}

struct PairCase {
    const char* first;
    const char* second;
    bool fromEnd;
};
std::ostream& operator<<(std::ostream& os, const PairCase& c) {
    return os << c.first << " beside " << c.second << (c.fromEnd ? " from the end" : "");
}

// Pairs of one format (the same walker's state twice) and of two.
constexpr PairCase kPairs[] = {
    {"zip/infozip-3.0/deflated.zip", "zip/infozip-3.0/longpath.zip", false},
    {"zip/infozip-3.0/deflated.zip", "zip/infozip-3.0/piped.zip", true},
    {"zip/infozip-3.0/truncated.zip", "arc/arc-5.21q/methods.arc", false},
    {"lzh/jlha-utils-0.1.6/level2.lzh", "lzh/jlha-utils-0.1.6/level1.lzh", false},
    {"zoo/sample.zoo", "dwc/sample.dwc", false},
    {"dwc/empty-members.dwc", "dwc/sample.dwc", false},
    {"zip/infozip-3.0/sfx.exe", "lzh/jlha-utils-0.1.6/level0.lzh", true},
};

class TwoWalks : public testing::TestWithParam<PairCase> {};

// Two archives open at once, their records read in turn: each walk gives
// what it gives alone, whole texts and sums included.
TEST_P(TwoWalks, InterleavedGiveWhatEachGivesAlone) {
    const PairCase& c = GetParam();
    StartArchiveReader();
    ReaderSettings.KeepWholeTexts = true;
    ReaderSettings.ScanExecutables = true;
    ReaderSettings.ReadZipFromEnd = c.fromEnd;
    ArchiveType types[2] = {};
    const std::string paths[2] = {FixturePath(c.first), FixturePath(c.second)};
    const Listing alone[2] = {Alone(paths[0], types[0]), Alone(paths[1], types[1])};
    ASSERT_GT(alone[0].entries.size(), 1u);
    ASSERT_GT(alone[1].entries.size(), 1u);

    ArchiveWalk walks[2];
    // Both detected before either opens: each keeps its own hand-off.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(DetectArchiveType(walks[i], Text(paths[i])), types[i]);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(OpenArchive(walks[i], Text(paths[i]), types[i]));
    Listing together[2];
    bool open[2] = {true, true};
    ArchiveEntry e;
    while (open[0] || open[1]) {
        for (int i = 0; i < 2; ++i) {
            if (!open[i]) continue;
            open[i] = together[i].entries.size() < 100000 && ReadNextEntry(walks[i], e);
            if (open[i]) Take(walks[i], e, together[i]);
        }
    }
    for (int i = 0; i < 2; ++i) {
        together[i].originalSum = ContextOf(walks[i]).ReaderOriginalSum;
        together[i].packedSum = ContextOf(walks[i]).ReaderPackedSum;
        CloseArchive(walks[i]);
        EXPECT_TRUE(together[i] == alone[i]) << paths[i];
    }
    EXPECT_EQ(OpenByteFileCount(), 0);
    StartArchiveReader();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TwoWalks, testing::ValuesIn(kPairs));

// Every fixture detected and walked on two threads at once, each in its
// walks, over and over: each thread's listings are those of one walk alone.
TEST(TwoThreads, WalkTheFixturesAtOnceAsOneWalkAlone) {
    StartArchiveReader();
    ReaderSettings.KeepWholeTexts = true;
    ReaderSettings.ScanExecutables = true;
    ReaderSettings.HostPathNames = true;
    std::vector<std::string> files;
    std::vector<Listing> want;
    for (const std::string& f : testsupport::FilesBelow(TALVORN_FIXTURES)) {
        ArchiveType type = kTypeNone;
        Listing l = Alone(f, type);
        if (type == kTypeNone || l.entries.size() > 5000) continue;
        files.push_back(f);
        want.push_back(std::move(l));
    }
    ASSERT_GT(files.size(), 20u);
    std::vector<std::string> wrong[2];
    const auto work = [&](int t) {
        for (int round = 0; round < 8; ++round) {
            // Each thread goes its own way through the files.
            for (std::size_t k = 0; k < files.size(); ++k) {
                const std::size_t i = t == 0 ? k : files.size() - 1 - k;
                ArchiveType type = kTypeNone;
                if (!(Alone(files[i], type) == want[i])) wrong[t].push_back(files[i]);
            }
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    EXPECT_TRUE(wrong[0].empty()) << wrong[0].front();
    EXPECT_TRUE(wrong[1].empty()) << wrong[1].front();
    EXPECT_EQ(OpenByteFileCount(), 0);
    StartArchiveReader();
}

// The record is cleared before every call: what one format's record left in
// it (a ZIP's stored name, its method, Zip64 sizes) is gone from the next.
TEST(ClearedRecord, NothingOfTheRecordBeforeIsLeft) {
    StartArchiveReader();
    ReaderSettings.UnsplitNames = true;
    ArchiveEntry junk;
    junk.Kind = 77;
    junk.Name = "JUNK";
    junk.Path = "JUNK\\";
    junk.Extra = "junk";
    junk.Comment = "junk";
    junk.OriginalSize = junk.PackedSize = 77;
    junk.DateTime = junk.Crc = 77;
    junk.Attr = 77;
    junk.HeaderPos = junk.RecordLen = 77;
    junk.InternalAttr = junk.Flags = 77;
    junk.FullOriginalSize = junk.FullPackedSize = 1ULL << 40;
    junk.Record = kRecordCentral;
    junk.Method = 777;
    junk.HostOs = 7;
    junk.StoredName = "JUNK/JUNK.TXT";
    for (const char* f : {"arc/arc-5.21q/methods.arc", "zoo/sample.zoo", "lzh/jlha-utils-0.1.6/level2.lzh",
                          "dwc/sample.dwc", "zip/infozip-3.0/deflated.zip"}) {
        SCOPED_TRACE(f);
        const std::string path = FixturePath(f);
        const ArchiveType type = DetectArchiveType(gWalk, Text(path));
        ASSERT_TRUE(OpenArchive(gWalk, Text(path), type));
        ArchiveEntry fresh;
        ASSERT_TRUE(ReadNextEntry(gWalk, fresh));
        CloseArchive(gWalk);
        ASSERT_TRUE(OpenArchive(gWalk, Text(path), type));
        ArchiveEntry used = junk;
        ASSERT_TRUE(ReadNextEntry(gWalk, used));
        CloseArchive(gWalk);
        EXPECT_TRUE(used == fresh);
        EXPECT_EQ(used.StoredName, fresh.StoredName);
    }
    StartArchiveReader();
}

}  // namespace side_by_side
