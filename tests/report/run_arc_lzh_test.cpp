// *.zip files that are really ARC, PAK or LZH archives: they open as
// archives, are walked to their end, and add no files to the figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/detect.h"
#include "archive/walker_table.h"
#include "report/run.h"
#include "report/count_policy.h"
#include "tests/support/test_support.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

struct Foreign {
    const char* name;
    std::string bytes;
    const char* format;  // the name of the row that detection finds
    std::size_t entries;
};

// Real archives and hand-made ones with PAK records, a cut-short member, a
// member whose packed size leads 4 GiB on (past the file's end) and an LZH
// archive that begins with 0x1A, as ARC archives do.
std::vector<Foreign> ForeignArchives() {
    Bytes pak;
    pak.U8(0x1A).U8(2).Raw(std::string("PAK.TXT") + std::string(6, '\0')).U32(3).U16(0).U16(0).U16(0).U32(3).Raw("abc");
    pak.U8(0x1A).U8(0);
    pak.U8(0xFE).U8(1).U16(0).U32(7).Raw("comment");
    pak.U8(0xFE).U8(3).U16(0).U32(300).Fill(300, 'S');
    pak.U8(0xFE).U8(0).U16(0).U32(0);
    std::string cutArc = ReadFile(FixturePath("arc/arc-5.21q/methods.arc"));
    cutArc.resize(2058 + 29 + 100);  // inside README.DOC's data
    Bytes loop;
    loop.U8(26).U8(0).Raw("-lh0-").U32(0xFFFFFFE4u).U32(0).U32(0).U8(0x20).U8(0).U8(4).Raw("LOOP").U16(0).Fill(64);
    return {
        {"one.zip", ReadFile(FixturePath("arc/arc-5.21q/methods.arc")), "ARC", 5},
        {"TWO.ZIP", ReadFile(FixturePath("arc/arc-5.21q/squashed.arc")), "ARC", 2},
        {"three.zip", ReadFile(FixturePath("lzh/jlha-utils-0.1.6/level0.lzh")), "LZH", 4},
        {"four.zip", ReadFile(FixturePath("lzh/jlha-utils-0.1.6/level1.lzh")), "LZH", 4},
        {"five.zip", ReadFile(FixturePath("lzh/jlha-utils-0.1.6/level2.lzh")), "LZH", 4},
        {"six.zip", pak.data, "ARC", 3},
        {"seven.zip", cutArc, "ARC", 3},
        {"eight.zip", loop.data, "LZH", 1},
        {"nine.zip", ReadFile(FixturePath("lzh/jlha-utils-0.1.6/folders-level0.lzh")), "LZH", 6},
    };
}

TEST(RunArcLzh, ForeignArchivesOpenWalkToTheirEndAndAddNothing) {
    ScratchDir d;
    const auto archives = ForeignArchives();
    StartArchiveReader();
    Tallies = RunTallies{};
    DirectorySummary directory;
    for (const Foreign& f : archives) {
        WriteFile(d.File(f.name), f.bytes);
        const ArchiveType type = DetectArchiveType(gWalk, Text(d.File(f.name)));
        const WalkerRow* row = FindWalker(type);
        ASSERT_NE(row, nullptr) << f.name;
        EXPECT_STREQ(row->Name, f.format) << f.name;
        EXPECT_TRUE(RunPolicyOf(type).Reads);
        ASSERT_TRUE(OpenArchive(gWalk, Text(d.File(f.name)), type)) << f.name;
        ArchiveEntry e;
        ArchiveCount count;
        std::size_t entries = 0;
        while (entries < 100 && ReadNextEntry(gWalk, e)) {
            ++entries;
            CountRecord(*row, RunPolicyOf(type).Counts, e, count);
        }
        CloseArchive(gWalk);
        TallyArchive(count, directory);
        EXPECT_EQ(entries, f.entries) << f.name;
    }
    EXPECT_EQ(Tallies.EntriesCounted, 0);
    EXPECT_EQ(Tallies.TotalOriginal, 0);
    EXPECT_EQ(Tallies.TotalPacked, 0);
    EXPECT_EQ(directory.Original, 0);
    EXPECT_EQ(directory.Packed, 0);
}

TEST(RunArcLzh, SummaryShowsTheFilesWithSumsZero) {
    ScratchDir d;
    testsupport::MakeDirs(d.File("area"));
    const auto archives = ForeignArchives();
    for (const Foreign& f : archives) WriteFile(d.File("area/" + std::string(f.name)), f.bytes);
    WriteFile(d.File("paths.lst"), "area\\\r\n");
    const RunResult r = RunCommand({TalvornBinary(), "paths.lst", "REPORT.TXT"}, d.Path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), std::to_string(archives.size()) + " Files in: AREA\\  ,0,0\r\n");
}

}  // namespace
