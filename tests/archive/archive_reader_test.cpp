#include "archive/archive_reader.h"
#include "archive/walker_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "archive/detect.h"
#include "platform/byte_file.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;

TEST(ArchiveReader, StartUpValues) {
    ReaderSettings = ReaderOptions{};
    ReaderSettings.ReadCentralDirectory = false;
    ReaderSettings.TzOffsetSeconds = 1;
    Reader.NextHeaderPos = 5;
    StartArchiveReader();
    EXPECT_EQ(Reader.CurrentType, kTypeNone);
    EXPECT_EQ(Reader.NextHeaderPos, 0);
    EXPECT_TRUE(ReaderSettings.ReadCentralDirectory);
    EXPECT_FALSE(ReaderSettings.ScanExecutables);
    EXPECT_FALSE(ReaderSettings.BufferProvided);
}

TEST(ArchiveReader, ReadNextEntryWithNothingOpenLeavesTheRecord) {
    StartArchiveReader();
    ArchiveEntry e;
    e.Kind = 77;
    e.Name = "KEEP.ME";
    EXPECT_FALSE(ReadNextEntry(e));
    EXPECT_EQ(e.Kind, 77);
    EXPECT_EQ(e.Name, "KEEP.ME");
}

TEST(ArchiveReader, OpenFailsOnAMissingFileAndStaysIdle) {
    StartArchiveReader();
    EXPECT_FALSE(OpenArchive(Text("/no/such/dir/X.ZIP"), kTypeZip));
    EXPECT_EQ(Reader.CurrentType, kTypeNone);
    EXPECT_EQ(OpenByteFileCount(), 0);
}

TEST(ArchiveReader, TypeNoMemoryOpensAndYieldsNothing) {
    StartArchiveReader();
    ASSERT_TRUE(OpenArchive(Text(FixturePath("detect/sample.zip")), kTypeNoMemory));
    EXPECT_EQ(Reader.CurrentType, kTypeNoMemory);
    ArchiveEntry e;
    EXPECT_FALSE(ReadNextEntry(e));
    CloseArchive();
    EXPECT_EQ(Reader.CurrentType, kTypeNone);
    EXPECT_EQ(OpenByteFileCount(), 0);
}

TEST(ArchiveReader, OpenResetsSumsAndCloseResetsThePosition) {
    StartArchiveReader();
    for (ArchiveType type : {kTypeArc, kTypeZip, kTypeZoo, kTypeLzh, kTypeDwc}) {
        Reader.ReaderOriginalSum = 9;
        Reader.ReaderPackedSum = 9;
        Reader.NextHeaderPos = 123;
        // The name is upper-cased and still found on this host.
        ASSERT_TRUE(OpenArchive(Text(FixturePath("detect/SAMPLE.ZIP")), type));
        EXPECT_EQ(Reader.ReaderOriginalSum, 0);
        EXPECT_EQ(Reader.ReaderPackedSum, 0);
        EXPECT_EQ(Reader.NextHeaderPos, 123) << "open keeps the detected position";
        CloseArchive();
        EXPECT_EQ(Reader.NextHeaderPos, 0);
        EXPECT_EQ(Reader.CurrentType, kTypeNone);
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
    ASSERT_TRUE(OpenArchive(Text(FixturePath(c.first)), c.type));
    ArchiveEntry e;
    ASSERT_TRUE(ReadNextEntry(e));
    CloseArchive();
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
    std::vector<std::string> names;    // WholeTexts.Name after each record
    std::vector<std::string> comments;
};

Walked WalkKeeping(const std::string& path, ArchiveType type, bool keep) {
    StartArchiveReader();
    ReaderSettings.KeepWholeTexts = keep;
    WholeTexts.Name = "untouched";
    WholeTexts.Comment = "untouched";
    Walked w;
    if (DetectArchiveType(Text(path)) != type || !OpenArchive(Text(path), type)) return w;
    ArchiveEntry e;
    while (w.entries.size() < 1000 && ReadNextEntry(e)) {
        w.entries.push_back(FormatEntry(e));
        w.names.push_back(WholeTexts.Name);
        w.comments.push_back(WholeTexts.Comment);
    }
    CloseArchive();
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
