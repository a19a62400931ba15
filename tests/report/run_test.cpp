// End-to-end runs of the built program in scratch directories.
#include "report/run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::OutputLines;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

RunResult Talvorn(const ScratchDir& d, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TalvornBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, d.Path());
}

void Copy(const std::string& from, const std::string& to) { WriteFile(to, ReadFile(from)); }

TEST(Run, UsageErrorWritesTheTextBelowTheFrameAndCreatesNothing) {
    const std::vector<std::vector<std::string>> argSets = {{}, {"paths.lst"}, {"paths.lst", "R.TXT", "x"}};
    for (const auto& args : argSets) {
        ScratchDir d;
        WriteFile(d.File("paths.lst"), "\r\n");
        const RunResult r = Talvorn(d, args);
        EXPECT_EQ(r.exitCode, 1);
        const std::vector<std::string> lines = OutputLines(r.out);
        ASSERT_EQ(lines.size(), 19u) << r.out;
        EXPECT_EQ(lines[0].rfind("┌", 0), 0u);
        EXPECT_EQ(lines[10].rfind("└", 0), 0u);
        EXPECT_EQ(lines[11], "Syntax ERROR:");
        EXPECT_EQ(lines[12], "   TALVORN PathFile.Ext Report.ext");
        EXPECT_EQ(lines[13], "     Where PathFile.ext is the name of the path file list to process.");
        EXPECT_EQ(lines[14], "     Where Report.ext is the output name of the Bulletin File.");
        EXPECT_EQ(lines[15], "");
        EXPECT_EQ(lines[16], "                      PLEASE READ TALVORN.DOC at this time!");
        EXPECT_EQ(lines[17], "");
        EXPECT_EQ(lines[18], "Talvorn Program Execution Halted.          ErrorLevel:1");
        EXPECT_FALSE(PathExists(d.File("R.TXT")));
        EXPECT_FALSE(PathExists(d.File("Talvorn.dat")));
    }
}

TEST(Run, SummaryLinesToTheByte) {
    ScratchDir d;
    MakeDirs(d.File("area/Games"));
    MakeDirs(d.File("files"));
    MakeDirs(d.File("empty"));
    // Archives of another format count as archives and add no files; a
    // *.zip that is no archive counts as a match only.
    Copy(FixturePath("detect/sample.arc"), d.File("area/Games/one.zip"));
    Copy(FixturePath("detect/sample.lzh"), d.File("area/Games/TWO.ZIP"));
    WriteFile(d.File("area/Games/notes.zip"), "plain text");
    WriteFile(d.File("area/Games/skip.arc"), "not a *.zip");
    WriteFile(d.File("files1.zip"), "in the current directory, begins with FILES");
    WriteFile(d.File("other.zip"), "in the current directory");
    // Lower case, the empty line, a path without its separator, a missing
    // directory, then a Ctrl-Z that hides the last line.
    WriteFile(d.File("paths.lst"),
              "area\\games\\\r\n\r\nFILES\r\nnowhere\\\r\nempty/\r\n\x1A" "area\\games\\\r\n");
    const RunResult r = Talvorn(d, {"paths.lst", "Report.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")),
              "3 Files in: AREA\\GAMES\\  ,0,0\r\n"
              "2 Files in:   ,0,0\r\n"
              "1 Files in: FILES  ,0,0\r\n"
              "0 Files in: NOWHERE\\  ,0,0\r\n"
              "0 Files in: EMPTY/  ,0,0\r\n");
    EXPECT_NE(r.out.find("PATH FILE: paths.lst"), std::string::npos);
    EXPECT_NE(r.out.find("REPORT FILE: Report.txt"), std::string::npos);
}

// Zipped installers and names with .DWC inside are ZIP archives like any
// other: each counts what a plain name of the same bytes counts.
TEST(Run, NamesOfSeveralDotsAreCountedByTheirLastOne) {
    ScratchDir d;
    MakeDirs(d.File("plain"));
    MakeDirs(d.File("dots"));
    Copy(FixturePath("detect/sample.zip"), d.File("plain/sample.zip"));
    for (const char* name : {"setup.exe.zip", "site.com.zip", "Pkg.Common.zip", "notes.dwc.zip"})
        Copy(FixturePath("detect/sample.zip"), d.File(std::string("dots/") + name));
    WriteFile(d.File("paths.lst"), "plain/\r\ndots/\r\n");
    const RunResult r = Talvorn(d, {"paths.lst", "R.TXT"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = OutputLines(ReadFile(d.File("Talvorn.dat")));
    ASSERT_EQ(lines.size(), 2u);
    const std::string plain = lines[0].substr(lines[0].find("  ,") + 3);
    const std::size_t comma = plain.find(',');
    const long long original = std::stoll(plain.substr(0, comma));
    const long long packed = std::stoll(plain.substr(comma + 1));
    ASSERT_GT(original, 0);
    EXPECT_EQ(lines[1], "4 Files in: DOTS/  ," + std::to_string(4 * original) + "," +
                            std::to_string(4 * packed) + "\r");
}

TEST(Run, LineFeedOnlyPathListIsOneLine) {
    ScratchDir d;
    std::string list;
    for (int i = 0; i < 40; ++i) list += "dir" + std::to_string(i) + "/\n";
    WriteFile(d.File("paths.lst"), list);
    const RunResult r = Talvorn(d, {"paths.lst", "R.TXT"});
    ASSERT_EQ(r.exitCode, 0);
    std::string expected = "0 Files in: ";
    std::string used = list.substr(0, 255);
    for (char& c : used)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    expected += used + "  ,0,0\r\n";
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), expected);
}

TEST(Run, EmptyPathListCreatesAnEmptySummary) {
    ScratchDir d;
    WriteFile(d.File("paths.lst"), "");
    const RunResult r = Talvorn(d, {"paths.lst", "R.TXT"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), "");
}

TEST(Run, BinaryJunkPathListNeverHangs) {
    ScratchDir d;
    std::string junk;
    for (int i = 0; i < 5000; ++i) junk.push_back(static_cast<char>((i * 131 + 7) % 256 == 0x1A ? 1 : (i * 131 + 7) % 256));
    WriteFile(d.File("paths.lst"), junk);
    const RunResult r = Talvorn(d, {"paths.lst", "R.TXT"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(PathExists(d.File("Talvorn.dat")));
}

TEST(Run, FatalFileErrorsEndWithTheirNumbers) {
    {
        ScratchDir d;
        WriteFile(d.File("paths.lst"), "\r\n");
        const RunResult r = Talvorn(d, {"paths.lst", "missing/R.TXT"});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.err.find("Error 3"), std::string::npos);
        EXPECT_FALSE(PathExists(d.File("Talvorn.dat")));
    }
    {
        ScratchDir d;
        WriteFile(d.File("paths.lst"), "a\\\r\nb\\\r\n");
        WriteFile(d.File("R.TXT"), "an old report");
        ASSERT_EQ(symlink("/dev/full", d.File("Talvorn.dat").c_str()), 0);
        const RunResult r = Talvorn(d, {"paths.lst", "R.TXT"});
        EXPECT_EQ(r.exitCode, 101);
        EXPECT_NE(r.out.find("Error 101: cannot write Talvorn.dat"), std::string::npos) << r.out;
        EXPECT_EQ(ReadFile(d.File("R.TXT")), "an old report") << "a run that fails leaves the old report whole";
    }
    {
        ScratchDir d;
        WriteFile(d.File("paths.lst"), "\r\n");
        MakeDirs(d.File("Talvorn.dat"));
        EXPECT_EQ(Talvorn(d, {"paths.lst", "R.TXT"}).exitCode, 5);
    }
    {
        ScratchDir d;
        MakeDirs(d.File("R.TXT"));
        WriteFile(d.File("paths.lst"), "\r\n");
        EXPECT_EQ(Talvorn(d, {"paths.lst", "R.TXT"}).exitCode, 5);
    }
}

// A damaged Zip64 extra can give any size up to 2^64 - 1; a collection of
// such members holds the 64-bit tallies at 2^64 - 1 and says so, never
// wrapping them round.
TEST(Run, TallyOfSizesNearTwoToTheSixtyFourIsHeld) {
    Tallies = RunTallies{};
    DirectorySummary directory;
    ArchiveCount count;
    count.Entries = 1;
    count.Original = std::uint64_t{7000000000000000000};
    count.Packed = std::uint64_t{1} << 62;
    for (int i = 0; i < 3; ++i) TallyArchive(count, directory);
    EXPECT_EQ(Tallies.TotalOriginal, UINT64_MAX) << "21 x 10^18 passes 2^64 - 1";
    EXPECT_EQ(Tallies.TotalPacked, 3 * (std::uint64_t{1} << 62));
    EXPECT_EQ(directory.Original, UINT64_MAX);
    EXPECT_EQ(directory.Packed, 3 * (std::uint64_t{1} << 62));
    EXPECT_TRUE(Tallies.SizesHeld);
    EXPECT_TRUE(directory.SizesHeld);
    EXPECT_EQ(Tallies.EntriesCounted, 3);
    EXPECT_EQ(directory.Files, 0) << "matches are the directory search's to count";
}

// The same through a run: a local header of method 30 and a central record
// of method 256 both show kind 80; the run counts the one central record
// of method 8.
TEST(Run, MethodsThatWrapTheKindCountNothing) {
    testsupport::Bytes b;
    const auto local = [&b](unsigned method, const char* name) {
        b.U32(0x04034B50).U16(20).U16(0).U16(method).U16(0).U16(0x5A21).U32(0).U32(3).U32(3).U16(5).U16(0);
        b.Raw(name).Raw("abc");
    };
    const auto central = [&b](unsigned method, const char* name, std::uint32_t at) {
        b.U32(0x02014B50).U16(20).U16(20).U16(0).U16(method).U16(0).U16(0x5A21).U32(0).U32(3).U32(3).U16(5);
        b.U16(0).U16(0).U16(0).U16(0).U32(0).U32(at).Raw(name);
    };
    local(30, "A.TXT");
    local(8, "B.TXT");
    const auto dirAt = static_cast<std::uint32_t>(b.Size());
    central(256, "A.TXT", 0);
    central(8, "B.TXT", 38);
    const auto dirSize = static_cast<std::uint32_t>(b.Size()) - dirAt;
    b.U32(0x06054B50).U16(0).U16(0).U16(2).U16(2).U32(dirSize).U32(dirAt).U16(0);
    ScratchDir d;
    MakeDirs(d.File("area"));
    WriteFile(d.File("area/WRAP.ZIP"), b.data);
    WriteFile(d.File("paths.lst"), "area\\\r\n");
    ASSERT_EQ(Talvorn(d, {"paths.lst", "R.TXT"}).exitCode, 0);
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), "1 Files in: AREA\\  ,3,3\r\n");
}

}  // namespace
