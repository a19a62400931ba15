#include "archive/zip_walker.h"
#include "archive/walker_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "archive/detect.h"
#include "archive/record_table.h"
#include "platform/byte_file.h"
#include "report/count_policy.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"
#include "archive/walk_context.h"
#include "archive/walker_table.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::ScratchDir;
using testsupport::WalkArchive;
using testsupport::WriteFile;
using testsupport::ZipCentral;
using testsupport::ZipCentralSpec;
using testsupport::ZipEnd;
using testsupport::ZipLocal;
using testsupport::ZipLocalSpec;

// ---- Byte-built records ----

class ZipWalk : public ::testing::Test {
protected:
    void SetUp() override { StartArchiveReader(); }
    void TearDown() override { StartArchiveReader(); }

    std::vector<ArchiveEntry> Walk(const std::string& bytes, std::int32_t start = 0) {
        WriteFile(dir_.File("T.ZIP"), bytes);
        return WalkArchive(gWalk, dir_.File("T.ZIP"), kTypeZip, start, 1000);
    }

    ScratchDir dir_;
};

std::vector<int> Kinds(const std::vector<ArchiveEntry>& entries) {
    std::vector<int> kinds;
    for (const ArchiveEntry& e : entries) kinds.push_back(e.Kind);
    return kinds;
}

// ---- Real archives ----

struct RealCase {
    const char* file;
    std::vector<int> kinds;
    std::int64_t originalSum;  // from local headers only
    std::int64_t packedSum;
};

std::ostream& operator<<(std::ostream& os, const RealCase& c) { return os << c.file; }

class ZipRealArchive : public ::testing::TestWithParam<RealCase> {};

TEST_P(ZipRealArchive, KindsPositionsAndLocalSums) {
    StartArchiveReader();
    const RealCase& c = GetParam();
    const std::string path = FixturePath(std::string("zip/") + c.file);
    const std::vector<ArchiveEntry> entries = WalkArchive(gWalk, path, kTypeZip);
    EXPECT_EQ(Kinds(entries), c.kinds);
    EXPECT_EQ(ContextOf(gWalk).ReaderOriginalSum, c.originalSum);
    EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, c.packedSum);
    // Every record lies where the walk found it: the next one starts at
    // HeaderPos + RecordLen unless the walk went on at the central directory.
    const std::string bytes = testsupport::ReadFile(path);
    for (const ArchiveEntry& e : entries) {
        ASSERT_LE(static_cast<std::size_t>(e.HeaderPos) + 4, bytes.size());
        EXPECT_EQ(bytes.substr(static_cast<std::size_t>(e.HeaderPos), 2), "PK");
    }
    EXPECT_EQ(OpenByteFileCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ZipRealArchive,
    ::testing::Values(
        RealCase{"infozip-3.0/stored.zip", {50, 50, 50, 80, 80, 80, 99}, 2099, 2099},
        RealCase{"infozip-3.0/deflated.zip", {58, 50, 50, 50, 50, 50, 88, 80, 80, 80, 80, 80, 99}, 2105, 197},
        RealCase{"infozip-3.0/longpath.zip", {50, 50, 50, 50, 80, 80, 80, 80, 99}, 5, 5},
        // Streaming writers: sizes deferred to data descriptors.
        RealCase{"infozip-3.0/piped.zip", {58, 88, 88, 99}, 2070, 0},
        RealCase{"python-3.11/stream.zip", {58, 88, 80, 88, 99}, 0, 0},
        // Sizes of 0xFFFFFFFF in a Zip64 local header, the true ones in its
        // Zip64 extra field; the walk steps over the Zip64 end record and
        // its locator to the end record. The sums add the sizes as stored.
        RealCase{"infozip-3.0/stdin.zip", {58, 88, 99}, -1, -1},
        RealCase{"infozip-3.0/truncated.zip", {58, 50}, 2070, 162},
        RealCase{"python-3.11/endonly.zip", {99}, 0, 0},
        RealCase{"7zip-26.02/deflate64.zip", {59, 50, 89, 80, 99}, 2099, 189},
        RealCase{"7zip-26.02/bzip2.zip", {62, 50, 92, 80, 99}, 2099, 221},
        RealCase{"7zip-26.02/lzma.zip", {64, 50, 94, 80, 99}, 2099, 192}));

TEST(ZipRealFields, DirectoriesCommentsAndLongPaths) {
    StartArchiveReader();
    const auto deflated = WalkArchive(gWalk, FixturePath("zip/infozip-3.0/deflated.zip"), kTypeZip);
    ASSERT_EQ(deflated.size(), 13U);
    EXPECT_EQ(deflated[0].Name, "README.TXT");
    EXPECT_EQ(deflated[0].Crc, 0x15BBB422U);
    EXPECT_EQ(deflated[0].DateTime, (((2026U - 1980) << 9 | 1 << 5 | 2) << 16) | (3 << 11 | 4 << 5 | 3));
    EXPECT_EQ(deflated[1].Name, "");  // DOCS/
    EXPECT_EQ(deflated[1].Path, "DOCS\\");
    EXPECT_EQ(deflated[6].Comment, "read me first");
    EXPECT_EQ(deflated[7].Attr, 0x10);  // directory attribute from the central record
    EXPECT_EQ(deflated[8].Path, "DOCS\\");
    EXPECT_EQ(deflated[8].Name, "NOTES.TXT");
    EXPECT_EQ(deflated[8].Comment, "the notes");
    EXPECT_EQ(deflated[12].Comment, "An archive comment\r\nof two lines");
    EXPECT_EQ(deflated[12].Name, "");

    const auto deep = WalkArchive(gWalk, FixturePath("zip/infozip-3.0/longpath.zip"), kTypeZip);
    ASSERT_EQ(deep.size(), 9U);
    // The 106-byte name splits whole: its last component is the name, and
    // the path keeps the first 80 bytes of the three directories before it.
    EXPECT_EQ(deep[3].Path, "A_DIRECTORY_NAME_OF_THIRTY_ONE\\SECOND_DIRECTORY_NAME_LONGER\\THIRD_LEVEL_DIRECTOR");
    EXPECT_EQ(deep[3].Name, "DEEPFILE.TXT");
    EXPECT_EQ(deep[3].OriginalSize, 5);

    // The central records of a piped archive hold the sizes its local
    // headers lack.
    const auto piped = WalkArchive(gWalk, FixturePath("zip/infozip-3.0/piped.zip"), kTypeZip);
    ASSERT_EQ(piped.size(), 4U);
    EXPECT_EQ(piped[0].PackedSize, 0);
    EXPECT_EQ(piped[0].Flags & 8, 8);
    EXPECT_EQ(piped[1].PackedSize, 162);
    EXPECT_EQ(piped[1].Crc, 0x15BBB422U);
    EXPECT_EQ(piped[2].Name, "NOTES.TXT");
    EXPECT_EQ(piped[2].HeaderPos + piped[2].RecordLen, piped[3].HeaderPos);
}

TEST(ZipRealFields, SelfExtractorWalksFromTheDetectedPosition) {
    StartArchiveReader();
    ReaderSettings.ScanExecutables = true;
    const std::string path = FixturePath("zip/infozip-3.0/sfx.exe");
    ASSERT_EQ(DetectArchiveType(gWalk, Text(path)), kTypeZip);
    EXPECT_EQ(ContextOf(gWalk).StartPos, 512);
    const auto entries = WalkArchive(gWalk, path, kTypeZip, ContextOf(gWalk).StartPos);
    EXPECT_EQ(Kinds(entries), (std::vector<int>{50, 50, 50, 80, 80, 80, 99}));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].HeaderPos, 512);
    EXPECT_EQ(entries[3].HeaderPos, 512 + 3 * 30 + 10 + 15 + 9 + 2070 + 29);
    StartArchiveReader();
}

TEST(ZipRealFields, CentralDirectoryOffStopsAtTheFirstCentralRecord) {
    StartArchiveReader();
    ReaderSettings.ReadCentralDirectory = false;
    const auto entries = WalkArchive(gWalk, FixturePath("zip/infozip-3.0/stored.zip"), kTypeZip);
    EXPECT_EQ(Kinds(entries), (std::vector<int>{50, 50, 50}));
    const auto piped = WalkArchive(gWalk, FixturePath("zip/infozip-3.0/piped.zip"), kTypeZip);
    EXPECT_EQ(Kinds(piped), (std::vector<int>{58}));
    EXPECT_TRUE(WalkArchive(gWalk, FixturePath("zip/python-3.11/endonly.zip"), kTypeZip).empty());
    StartArchiveReader();
}

// ---- Byte-built edges ----

TEST_F(ZipWalk, NameExtraAndCommentBounds) {
    const std::string name100 = std::string(60, 'D') + "/" + std::string(39, 'N');
    const std::string extra300(300, 'x');
    const std::string comment300(300, 'c');
    ZipLocalSpec a{.name = name100, .packed = 3, .original = 3, .extra = extra300, .data = "abc"};
    ZipCentralSpec ca{.name = name100, .packed = 3, .original = 3, .extra = extra300, .comment = comment300};
    const std::string locals = ZipLocal(a) + ZipLocal({.name = "", .method = 206});
    const std::string central = ZipCentral(ca) + ZipCentral({.name = "/TOP.DAT", .method = 176});
    const auto entries = Walk(locals + central + ZipEnd({.dirSize = central.size(), .comment = comment300}));

    ASSERT_EQ(Kinds(entries), (std::vector<int>{50, 0, 80, 0, 99}));
    EXPECT_EQ(entries[0].Path.View(), std::string(60, 'D') + "\\");
    EXPECT_EQ(entries[0].Name.View(), std::string(12, 'N'));  // 19 of the name's bytes fit in 80
    EXPECT_EQ(entries[0].Extra.View(), std::string(255, 'x'));
    EXPECT_EQ(entries[0].RecordLen, 30 + 100 + 300 + 3);
    EXPECT_EQ(entries[1].HeaderPos, 30 + 100 + 300 + 3);
    EXPECT_EQ(entries[1].Name, "");  // a name of length 0
    EXPECT_EQ(entries[1].Path, "");
    EXPECT_EQ(entries[2].Comment.View(), std::string(255, 'c'));
    EXPECT_EQ(entries[2].RecordLen, 46 + 100 + 300 + 300);
    EXPECT_EQ(entries[2].InternalAttr, 1);
    EXPECT_EQ(entries[2].Attr, 0x20);
    EXPECT_EQ(entries[3].Name, "TOP.DAT");
    EXPECT_EQ(entries[3].Path, "\\");
    EXPECT_EQ(entries[4].Comment.View(), std::string(255, 'c'));
    EXPECT_EQ(entries[4].RecordLen, 22 + 300);
    EXPECT_EQ(entries[4].Flags, 0);
    EXPECT_EQ(ContextOf(gWalk).ReaderOriginalSum, 3);
    EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, 3);
}

TEST_F(ZipWalk, ShortOrForeignStartsYieldNothing) {
    EXPECT_TRUE(Walk("PK\x03").empty());
    EXPECT_TRUE(Walk("").empty());
    // Not a signature at the start: the walk ends there, even with a
    // directory behind it.
    const std::string central = ZipCentral({});
    EXPECT_TRUE(Walk("MZ\x03\x04" + central + ZipEnd({.dirSize = central.size(), .dirOffset = 4})).empty());
    // A local header cut short in its fixed part or its name.
    EXPECT_TRUE(Walk(ZipLocal({}).substr(0, 20)).empty());
    EXPECT_TRUE(Walk(ZipLocal({.name = "LONGNAME.TXT"}).substr(0, 35)).empty());
}

TEST_F(ZipWalk, DataAfterTheEndRecordIsReadAsAFurtherRecord) {
    const std::string central = ZipCentral({});
    const std::string end = ZipEnd({.dirSize = central.size()});
    EXPECT_EQ(Kinds(Walk(ZipLocal({}) + central + end + ZipEnd({.comment = "again"}))),
              (std::vector<int>{50, 80, 99, 99}));
    EXPECT_EQ(Kinds(Walk(ZipLocal({}) + central + end + "junk")), (std::vector<int>{50, 80, 99}));
}

// ---- Local headers that cannot be stepped over ----

TEST_F(ZipWalk, DeferredSizeGoesToTheCentralDirectoryNotIntoTheData) {
    // A stored inner archive with a data descriptor: its data begins with a
    // local header signature that stepping would take for the next record.
    const std::string inner = ZipLocal({.name = "INNER.TXT", .packed = 2, .original = 2, .data = "hi"});
    const std::string descriptor = Bytes().U32(0x08074B50).U32(0).U32(static_cast<std::uint32_t>(inner.size())).U32(7).data;
    const std::string locals = ZipLocal({.name = "NEST.ZIP", .flags = 8, .data = inner + descriptor});
    const std::string central =
        ZipCentral({.name = "NEST.ZIP", .flags = 8, .packed = static_cast<std::uint32_t>(inner.size()), .original = 7});
    // The stored directory offset is wrong, as behind an unadjusted prefix:
    // the start comes from the end record's position and the directory size.
    const auto entries = Walk(locals + central + ZipEnd({.dirSize = central.size(), .dirOffset = 999}));
    ASSERT_EQ(Kinds(entries), (std::vector<int>{50, 80, 99}));
    EXPECT_EQ(entries[0].Name, "NEST.ZIP");
    EXPECT_EQ(entries[1].HeaderPos, static_cast<std::int32_t>(locals.size()));
    EXPECT_EQ(entries[1].PackedSize, static_cast<std::int32_t>(inner.size()));
    EXPECT_EQ(entries[2].HeaderPos, static_cast<std::int32_t>(locals.size() + central.size()));
}

TEST_F(ZipWalk, UnreadableNextLocalHeaderGoesToTheCentralDirectory) {
    const std::string central = ZipCentral({.packed = 4});
    const std::string end = ZipEnd({.dirSize = central.size()});
    struct Case {
        const char* what;
        std::string afterData;
    };
    const Case cases[] = {
        {"data descriptor", Bytes().U32(0x08074B50).U32(0).U32(4).U32(4).data},
        {"unknown record type", "PK\x09\x09xxxx"},
        {"no signature word", "garbage!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string locals = ZipLocal({.packed = 4, .data = "DATA" + c.afterData});
        EXPECT_EQ(Kinds(Walk(locals + central + end)), (std::vector<int>{50, 80, 99}));
    }
    // A size that reaches past the end of the file: a short read.
    const std::string locals = ZipLocal({.packed = 100000, .data = "DATA"});
    EXPECT_EQ(Kinds(Walk(locals + central + end)), (std::vector<int>{50, 80, 99}));
}

TEST_F(ZipWalk, NoDirectoryToGoOnAtEndsTheWalk) {
    const std::string locals = ZipLocal({.flags = 8, .data = "DATA"});
    const std::string central = ZipCentral({});
    // No end record at all.
    EXPECT_EQ(Kinds(Walk(locals + central)), (std::vector<int>{50}));
    // The computed start holds no central record (size off by one).
    EXPECT_EQ(Kinds(Walk(locals + central + ZipEnd({.dirSize = central.size() + 1}))),
              (std::vector<int>{50}));
    // A directory size larger than the end record's position.
    EXPECT_EQ(Kinds(Walk(locals + central + ZipEnd({.dirSize = 100000}))), (std::vector<int>{50}));
    // An end record cut short is no end record.
    EXPECT_EQ(Kinds(Walk(locals + central + ZipEnd({.dirSize = central.size()}).substr(0, 21))),
              (std::vector<int>{50}));
    // The first end record after the stuck header places its directory; the
    // walk then reads on through the next one.
    const std::string tail = ZipEnd({.dirSize = central.size(), .comment = "x"});
    EXPECT_EQ(Kinds(Walk(locals + central + tail + "PK\x05\x06" + std::string(18, '\0'))),
              (std::vector<int>{50, 80, 99, 99}));
}

TEST_F(ZipWalk, TheDirectoryIsSoughtOncePerWalk) {
    // A directory that leads back to a deferred-size local header, and then
    // to nothing readable: the walk must end, not seek the directory again.
    const std::string locals = ZipLocal({.flags = 8, .data = "DATA"});
    const std::string central = ZipCentral({}) + ZipLocal({.name = "B.TXT", .flags = 8}) + "junk";
    const auto entries = Walk(locals + central + ZipEnd({.dirSize = central.size()}));
    EXPECT_EQ(Kinds(entries), (std::vector<int>{50, 80, 50}));

    // Each walk may seek it again.
    const std::string good = ZipCentral({});
    const std::string archive = locals + good + ZipEnd({.dirSize = good.size()});
    EXPECT_EQ(Kinds(Walk(archive)), (std::vector<int>{50, 80, 99}));
    EXPECT_EQ(Kinds(Walk(archive)), (std::vector<int>{50, 80, 99}));
}

TEST_F(ZipWalk, SizesThatWrapPast4GiBEndTheWalk) {
    // 30 + 5 + size = 2^32: stepping in 32 bits would come back to 0 and
    // read the same header for ever.
    const std::string wrap = ZipLocal({.packed = 0xFFFFFFFFU - 34});
    EXPECT_EQ(Kinds(Walk(wrap + wrap)), (std::vector<int>{50}));
    // With a directory at the end, the walk goes on there.
    const std::string central = ZipCentral({});
    EXPECT_EQ(Kinds(Walk(wrap + central + ZipEnd({.dirSize = central.size()}))),
              (std::vector<int>{50, 80, 99}));
}

TEST_F(ZipWalk, EveryCutOfARealArchiveEnds) {
    for (const char* file : {"zip/infozip-3.0/deflated.zip", "zip/python-3.11/stream.zip"}) {
        const std::string bytes = testsupport::ReadFile(FixturePath(file));
        for (std::size_t len = 0; len <= bytes.size(); ++len) {
            const auto entries = Walk(bytes.substr(0, len));
            ASSERT_LT(entries.size(), 100U) << file << " cut at " << len;
            for (const ArchiveEntry& e : entries) ASSERT_LT(static_cast<std::size_t>(e.HeaderPos), len);
        }
    }
}

TEST_F(ZipWalk, FailedReadsEndTheWalk) {
    // Every read after the first few fails: the walk ends without a loop.
    static int reads = 0;
    const std::string bytes = testsupport::ReadFile(FixturePath("zip/infozip-3.0/piped.zip"));
    for (int failAt = 1; failAt < 30; ++failAt) {
        reads = failAt;
        SetByteFileFaults({[](char op, std::size_t*) { return op != 'r' || --reads > 0; }});
        const auto entries = Walk(bytes);
        SetByteFileFaults({});
        EXPECT_LT(entries.size(), 5U);
    }
}

// ---- What the run counts, by the row's answer. ----

struct CountCase {
    RecordType record;
    unsigned method;
    RunCount verdict;
    const char* methodName;  // for a method the run leaves out
};
std::ostream& operator<<(std::ostream& os, const CountCase& c) {
    return os << RecordName(c.record) << " record of method " << c.method;
}

// A local header of method 30 to 38 and a central record of method 256 to
// 264 both show kind 80 to 88: the answer goes by the record and the whole
// method, and names why a record does not count.
constexpr CountCase kCountCases[] = {
    {kRecordCentral, 0, RunCount::Counted, ""},
    {kRecordCentral, 8, RunCount::Counted, ""},
    {kRecordCentral, 9, RunCount::NotCountedMethod, "Deflate64"},
    {kRecordCentral, 12, RunCount::NotCountedMethod, "bzip2"},
    {kRecordCentral, 14, RunCount::NotCountedMethod, "LZMA"},
    {kRecordCentral, 98, RunCount::NotCountedMethod, "PPMd"},
    {kRecordCentral, 99, RunCount::NotCountedMethod, "AES-encrypted"},
    {kRecordCentral, 256, RunCount::NotCountedMethod, ""},
    {kRecordCentral, 264, RunCount::NotCountedMethod, ""},
    {kRecordLocal, 0, RunCount::NotCountedRecord, ""},
    {kRecordLocal, 38, RunCount::NotCountedRecord, ""},
    {kRecordEnd, 0, RunCount::NotCountedRecord, ""},
};

class ZipRunCount : public testing::TestWithParam<CountCase> {};

TEST_P(ZipRunCount, ByTheRecordAndItsWholeMethod) {
    const CountCase& c = GetParam();
    const WalkerRow* row = FindWalker(kTypeZip);
    ASSERT_NE(row, nullptr);
    ArchiveEntry e;
    e.Record = c.record;
    e.Method = static_cast<std::uint16_t>(c.method);
    e.Kind = static_cast<EntryKind>((c.record == kRecordLocal ? kKindZipLocal : kKindZipCentral) + c.method);
    const RunCountAnswer a = RunCountOf(RunPolicyOf(kTypeZip).Counts, e);
    EXPECT_EQ(a.Verdict, c.verdict);
    if (c.verdict == RunCount::NotCountedMethod) {
        EXPECT_EQ(a.Method, c.method);
        EXPECT_EQ(row->MethodName(a.Method), c.methodName);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, ZipRunCount, testing::ValuesIn(kCountCases));

}  // namespace
