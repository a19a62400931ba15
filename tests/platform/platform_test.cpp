#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/host_path.h"
#include "platform/text_file.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

TEST(HostPath, DosNamesFindMixedCaseFiles) {
    ScratchDir d;
    MakeDirs(d.File("files/Games"));
    WriteFile(d.File("files/Games/Demo.Zip"), "x");
    WriteFile(d.File("files/Games/demo.zip"), "y");
    WriteFile(d.File("files/Games/DOOM.zip"), "z");
    std::string host;
    const std::string root = d.Path() + "/";
    // Backslashes and upper case; exact wins, then the first in byte order.
    ASSERT_EQ(ResolveHostPath(root + "FILES\\GAMES\\DOOM.ZIP", host), 0);
    EXPECT_EQ(host, root + "files/Games/DOOM.zip");
    ASSERT_EQ(ResolveHostPath(root + "FILES\\GAMES\\DEMO.ZIP", host), 0);
    EXPECT_EQ(host, root + "files/Games/Demo.Zip");
    ASSERT_EQ(ResolveHostPath(root + "files/Games/demo.zip", host), 0);
    EXPECT_EQ(host, root + "files/Games/demo.zip");
    EXPECT_EQ(ResolveHostPath(root + "FILES\\GAMES\\NONE.ZIP", host), 2);
    EXPECT_EQ(ResolveHostPath(root + "FILES\\NOPE\\DOOM.ZIP", host), 3);
    EXPECT_EQ(ResolveHostPath(root + "FILES\\GAMES\\DOOM.ZIP\\X", host), 3);
    EXPECT_EQ(ResolveHostPath(root + std::string("FILES\\GAMES\\DOOM.ZIP\0.X", 22), host), 2);
    EXPECT_EQ(ResolveHostPath(root + std::string("FILES\0X\\GAMES\\DOOM.ZIP", 22), host), 3);
    // A drive letter is dropped.
    ASSERT_EQ(ResolveHostPath("C:" + root + "FILES\\GAMES\\DOOM.ZIP", host), 0);
    EXPECT_EQ(host, root + "files/Games/DOOM.zip");
}

TEST(HostPath, AFileCreatedAfterTheListingIsFound) {
    ScratchDir d;
    std::string host;
    EXPECT_EQ(ResolveHostPath(d.Path() + "/LATE.ZIP", host), 2);
    WriteFile(d.File("late.zip"), "x");
    ASSERT_EQ(ResolveHostPath(d.Path() + "/LATE.ZIP", host), 0);
    EXPECT_EQ(host, d.File("late.zip"));
}

TEST(DirSearch, WildcardsMatchLikeDos) {
    EXPECT_TRUE(WildcardMatch("*.zip", "GAME.ZIP"));
    EXPECT_TRUE(WildcardMatch("*.zip", "a.b.Zip"));
    EXPECT_FALSE(WildcardMatch("*.zip", "game.zipx"));
    EXPECT_TRUE(WildcardMatch("FILES*.zip", "files1.zip"));
    EXPECT_FALSE(WildcardMatch("FILES*.zip", "xfiles.zip"));
    EXPECT_TRUE(WildcardMatch("?.zip", "a.zip"));
    EXPECT_FALSE(WildcardMatch("?.zip", "ab.zip"));
    EXPECT_TRUE(WildcardMatch("*", ""));
    EXPECT_FALSE(WildcardMatch(std::string(40, '*') + "b", std::string(5000, 'a')));
}

// The plain definition, tried at every split: the matcher's answer for any
// pattern, the one-star patterns of every search included.
bool GlobByDefinition(std::string_view p, std::string_view n) {
    if (p.empty()) return n.empty();
    if (p[0] == '*') {
        for (std::size_t k = 0; k <= n.size(); ++k)
            if (GlobByDefinition(p.substr(1), n.substr(k))) return true;
        return false;
    }
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    return !n.empty() && (p[0] == '?' || up(p[0]) == up(n[0])) && GlobByDefinition(p.substr(1), n.substr(1));
}

TEST(DirSearch, WildcardsMatchAsTheirDefinitionSays) {
    constexpr std::string_view kPatterns[] = {"*.zip", "*.Z?P", "*", "*?", "*a", "*.zip?", "*zip", "*.",
                                              "a*", "*a*", "?*.zip", "*.zip*", "", "*\xE9.zip"};
    constexpr std::string_view kNames[] = {"", "a", "zip", ".zip", "A.ZIP", "game.zipx", "a.b.Zip", "x.zap",
                                           "AZIP", "\xC9.ZIP", "\xE9.zip", "a.", "qzxab00017.zip", "ba"};
    for (std::string_view p : kPatterns)
        for (std::string_view n : kNames)
            EXPECT_EQ(WildcardMatch(p, n), GlobByDefinition(p, n)) << "pattern " << p << ", name " << n;
}

TEST(DirSearch, RegularVisibleFilesOnly) {
    ScratchDir d;
    MakeDirs(d.File("dir.zip"));
    WriteFile(d.File("a.zip"), "");
    WriteFile(d.File("B.ZIP"), "");
    WriteFile(d.File(".hidden.zip"), "");
    WriteFile(d.File("c.txt"), "");
    ASSERT_EQ(symlink("a.zip", d.File("link.zip").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", d.File("dangling.zip").c_str()), 0);
    std::vector<std::string> found;
    SearchRec rec;
    for (int rc = FindFirst(d.Path() + "\\*.zip", kAttrArchive, rec); rc == 0; rc = FindNext(rec))
        found.push_back(rec.Name);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"B.ZIP", "a.zip", "link.zip"}));
    EXPECT_EQ(FindFirst(d.Path() + "/missing/*.zip", kAttrArchive, rec), 3);
    EXPECT_NE(FindFirst(d.Path() + "/*.arj", kAttrArchive, rec), 0);
}

TEST(DirSearch, EachMatchCarriesTheHostPathOfTheFileFound) {
    ScratchDir d;
    MakeDirs(d.File("files"));
    WriteFile(d.File("files/A.ZIP"), "upper");
    WriteFile(d.File("files/a.zip"), "lower");
    std::vector<std::string> read;
    SearchRec rec;
    ByteFile f;
    for (int rc = FindFirst(d.Path() + "\\FILES\\*.zip", kAttrArchive, rec); rc == 0; rc = FindNext(rec)) {
        EXPECT_EQ(rec.HostPath, d.File("files/") + rec.Name);
        ASSERT_TRUE(OpenByteFile(f, rec.HostPath, true));
        char bytes[8];
        read.emplace_back(bytes, ReadBytes(f, bytes, sizeof bytes));
        CloseByteFile(f);
    }
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, (std::vector<std::string>{"lower", "upper"})) << "case twins are two files";
}

// Matches found ahead of the search's turn are the ones it returns next, in
// the same order and by the same entries, however far ahead it looks (up to
// its look-ahead, then no further) and whatever it skips on the way.
TEST(DirSearch, MatchesFoundAheadComeBackInSearchOrder) {
    ScratchDir d;
    for (int i = 0; i < 150; ++i) {
        WriteFile(d.File("a" + std::to_string(i) + ".zip"), "");
        if (i % 3 == 0) WriteFile(d.File("b" + std::to_string(i) + ".txt"), "");
    }
    MakeDirs(d.File("sub.zip"));
    std::vector<std::string> order;
    SearchRec rec;
    for (int rc = FindFirst(d.Path() + "/*.zip", kAttrArchive, rec); rc == 0; rc = FindNext(rec))
        order.push_back(rec.Name);
    ASSERT_EQ(order.size(), 150u);
    for (const std::size_t look : {std::size_t{1}, std::size_t{7}, kSearchAhead + 5}) {
        SCOPED_TRACE(look);
        std::vector<std::string> names, ahead;
        ASSERT_EQ(FindFirst(d.Path() + "/*.zip", kAttrArchive, rec), 0);
        for (;;) {
            names.push_back(rec.Name);
            std::uint32_t at = 0;
            for (std::size_t i = 0; rec.AheadCount < look && i < look && FindAhead(rec, at); ++i)
                ahead.emplace_back(ReadEntryName(*rec.Read, at));
            EXPECT_LE(rec.AheadCount, kSearchAhead);
            const std::uint32_t next = rec.AheadCount > 0 ? rec.Ahead[rec.AheadFirst] : 0;
            if (FindNext(rec) != 0) break;
            if (next != 0) {
                EXPECT_EQ(rec.At, next);
            }
        }
        EXPECT_EQ(names, order);
        EXPECT_EQ(ahead, std::vector<std::string>(order.begin() + 1, order.end()));
        std::uint32_t at = 0;
        EXPECT_FALSE(FindAhead(rec, at)) << "a search at its end finds nothing more";
    }
}

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TextLines : public testing::TestWithParam<LineCase> {};

TEST_P(TextLines, ReadLikeDos) {
    const LineCase& c = GetParam();
    ScratchDir d;
    WriteFile(d.File("p.lst"), c.bytes);
    TextFile f;
    ASSERT_EQ(OpenTextForReading(f, d.File("p.lst")), 0);
    std::vector<std::string> lines;
    std::string line;
    while (!TextAtEnd(f) && lines.size() < 100) {
        ASSERT_EQ(ReadTextLine(f, line), 0);
        lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    CloseTextFile(f);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, TextLines,
    testing::Values(LineCase{"empty", "", {}}, LineCase{"crlf", "A\r\nB\r\n", {"A", "B"}},
                    LineCase{"no final end", "A\r\nB", {"A", "B"}},
                    LineCase{"empty last line", "A\r\n\r\n", {"A", ""}},
                    LineCase{"lone cr", "A\rB\r", {"A", "B"}},
                    LineCase{"lf only", "A\nB\n", {"A\nB\n"}},
                    LineCase{"ctrl-z", "A\r\nB\x1A\r\nC\r\n", {"A", "B"}},
                    LineCase{"ctrl-z first", "\x1A" "A\r\n", {}},
                    LineCase{"long", std::string(300, 'L') + "\r\nS\r\n", {std::string(255, 'L'), "S"}},
                    LineCase{"nul bytes", std::string("A\0B\r\n", 5), {std::string("A\0B", 3)}},
                    // The file is read in 64 KiB blocks.
                    LineCase{"cr ends a block, its lf begins the next", std::string(65535, 'A') + "\r\nB\r\n",
                             {std::string(255, 'A'), "B"}},
                    LineCase{"a long line over three blocks", std::string(200000, 'L') + "\r\nS",
                             {std::string(255, 'L'), "S"}},
                    LineCase{"ctrl-z in a later block", std::string(70000, 'x') + "\x1A" "C\r\n",
                             {std::string(255, 'x')}}));

TEST(TextFiles, ErrorNumbers) {
    ScratchDir d;
    TextFile f;
    EXPECT_EQ(OpenTextForReading(f, d.File("none.lst")), 2);
    EXPECT_EQ(OpenTextForReading(f, d.File("no/none.lst")), 3);
    EXPECT_EQ(OpenTextForReading(f, d.Path()), 5);
    EXPECT_EQ(CreateTextFile(f, d.File("no/out.txt")), 3);
    EXPECT_EQ(CreateTextFile(f, d.Path()), 5);
    ASSERT_EQ(CreateTextFile(f, "/dev/full"), 0);
    EXPECT_EQ(WriteTextLine(f, "line"), 101);
    CloseTextFile(f);
}

TEST(TextFiles, CreateTruncatesAndEndsLinesWithCrLf) {
    ScratchDir d;
    WriteFile(d.File("Out.txt"), "old contents that are longer");
    TextFile f;
    // The upper-cased name finds the existing file of another case.
    ASSERT_EQ(CreateTextFile(f, d.Path() + "/OUT.TXT"), 0);
    ASSERT_EQ(WriteTextLine(f, "one"), 0);
    ASSERT_EQ(WriteText(f, "tw"), 0);
    ASSERT_EQ(WriteTextLine(f, "o"), 0);
    ASSERT_EQ(CloseTextFile(f), 0);
    EXPECT_EQ(ReadFile(d.File("Out.txt")), "one\r\ntwo\r\n");
}

TEST(ByteFiles, ReadsSeeksAndPendingResults) {
    ScratchDir d;
    std::string data;
    for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 7));
    WriteFile(d.File("data.bin"), data);
    static ByteFile f;
    ASSERT_TRUE(OpenByteFile(f, d.File("data.bin")));
    EXPECT_EQ(TakeIoResult(), 0);
    EXPECT_EQ(ByteFileSize(f), 200000);
    // Reads across block borders, a backward seek, a large read, the end.
    std::string got(100, '\0');
    ASSERT_TRUE(SeekByteFile(f, kByteFileBlock - 50));
    ASSERT_EQ(ReadBytes(f, got.data(), 100), 100u);
    EXPECT_EQ(got, data.substr(kByteFileBlock - 50, 100));
    ASSERT_TRUE(SeekByteFile(f, 3));
    ASSERT_EQ(ReadBytes(f, got.data(), 1), 1u);
    EXPECT_EQ(got[0], data[3]);
    std::string big(150000, '\0');
    ASSERT_TRUE(SeekByteFile(f, 10));
    ASSERT_EQ(ReadBytes(f, big.data(), big.size()), big.size());
    EXPECT_EQ(big, data.substr(10, big.size()));
    ASSERT_TRUE(SeekByteFile(f, 199990));
    EXPECT_EQ(ReadBytes(f, got.data(), 100), 10u);
    ASSERT_TRUE(SeekByteFile(f, 500000));
    EXPECT_EQ(ReadBytes(f, got.data(), 4), 0u);
    EXPECT_EQ(TakeIoResult(), 0);
    EXPECT_FALSE(SeekByteFile(f, -1));
    EXPECT_NE(TakeIoResult(), 0);
    EXPECT_EQ(TakeIoResult(), 0) << "taking the result clears it";
    CloseByteFile(f);
    EXPECT_EQ(OpenByteFileCount(), 0);
    EXPECT_FALSE(OpenByteFile(f, d.File("missing")));
    EXPECT_EQ(TakeIoResult(), 2);
    EXPECT_FALSE(OpenByteFile(f, d.Path()));
    EXPECT_EQ(TakeIoResult(), 5);
}

TEST(Console, WrapsScrollsAndKeepsControlBytesAsGlyphs) {
    ResetConsoleForTests();
    GotoXY(78, 1);
    WriteScreen("ABCD\x1B[");
    EXPECT_EQ(ScreenRow(1).substr(77), "ABC");
    EXPECT_EQ(ScreenRow(2).substr(0, 3), "D\x1B[");
    EXPECT_EQ(CursorColumn(), 4);
    EXPECT_EQ(CursorRow(), 2);
    GotoXY(1, 25);
    WriteScreen("last");
    WriteScreenLineEnd();
    EXPECT_EQ(ScreenRow(24).substr(0, 4), "last");
    EXPECT_EQ(CursorRow(), 25);
}

}  // namespace
