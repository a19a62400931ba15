// The bulletin report: number formatting, transmit days and the page itself.
#include "report/bulletin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/text_file.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

struct NumberCase {
    std::uint64_t value;
    int width;
    const char* text;
};

constexpr NumberCase kNumberCases[] = {
    {0, 17, "................0"},
    {999, 17, "..............999"},
    {1000, 17, "............1,000"},
    {12345, 17, "...........12,345"},
    {123456, 17, "..........123,456"},
    {1234567, 17, "........1,234,567"},
    {123456789, 17, "......123,456,789"},
    {2147483647, 17, "....2,147,483,647"},
    {5000000000, 17, "....5,000,000,000"},
    {9223372036854775807, 17, "9,223,372,036,854,775,807"},  // longer than its field: kept whole
    {1234567890123, 17, "1,234,567,890,123"},              // exactly the width: no full stop
    {0, 10, ".........0"},
    {1234567890, 10, "1,234,567,890"},
    {3, 14, ".............3"},
    {18446744073709551615U, 17, "18,446,744,073,709,551,615"},  // the largest held total, unsigned
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.value << " in " << c.width; }

class ReportNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ReportNumber, GroupedAndFilledWithFullStops) {
    EXPECT_EQ(FormatReportNumber(GetParam().value, GetParam().width), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, ReportNumber, testing::ValuesIn(kNumberCases));

TEST(GroupThousands, CommaBeforeEveryThirdFromTheRightFullStopInFront) {
    EXPECT_EQ(GroupThousands(""), "");
    EXPECT_EQ(GroupThousands("123"), "123");
    EXPECT_EQ(GroupThousands("1000"), "1,000");
    EXPECT_EQ(GroupThousands("123456"), ".123,456");
    EXPECT_EQ(GroupThousands("123456789"), ".123,456,789");
    EXPECT_EQ(GroupThousands("1234567"), "1,234,567");
}

TEST(TransmitDays, RoundsHalvesAwayFromZeroAfterTwoDivisions) {
    EXPECT_EQ(TransmitDays(9936000, 230), 1);  // exactly half a day
    EXPECT_EQ(TransmitDays(9935999, 230), 0);
    EXPECT_EQ(TransmitDays(100000000, 1640), 1);  // 0.7 days
    EXPECT_EQ(TransmitDays(0, 230), 0);
    EXPECT_EQ(TransmitDays(29808000, 230), 2);  // one and a half days
    // A collection far past 32 bits still gives a true count.
    EXPECT_EQ(TransmitDays(2000000000000LL, 230), 100644);
}

// The page as a caller's screen shows it.
const char* const kExpectedPage[] = {
    "┌────────────────────────────────────────────────────────────────────────────┐",
    "│ ╔═════════╗                                                    ╔═╗     ╔═╗ │",
    "│ ╚═══╗ ╔═══╝     Archive collection survey   Talvorn Report     ║ ╚╗    ║ ║ │",
    "│     ║ ║      ╔══════╗  ╔═╗       ╔═╗  ╔═╗  ╔══════╗  ╔══════╗  ║  ╚╗   ║ ║ │",
    "│     ║ ║      ║ ╔══╗ ║  ║ ║       ║ ║  ║ ║  ║ ╔══╗ ║  ║ ╔══╗ ║  ║ ╔╗╚╗  ║ ║ │",
    "│     ║ ║      ║ ╚══╝ ║  ║ ║       ║ ║  ║ ║  ║ ║  ║ ║  ║ ╚══╝╔╝  ║ ║╚╗╚╗ ║ ║ │",
    "│     ║ ║      ║ ╔══╗ ║  ║ ║       ╚╗╚══╝╔╝  ║ ║  ║ ║  ║ ╔╗  ╚╗  ║ ║ ╚╗╚╗║ ║ │",
    "│     ║ ║      ║ ║  ║ ║  ║ ╚════╗   ╚╗  ╔╝   ║ ╚══╝ ║  ║ ║╚╗  ║  ║ ║  ╚╗╚╝ ║ │",
    "│     ╚═╝      ╚═╝  ╚═╝  ╚══════╝    ╚══╝    ╚══════╝  ╚═╝ ╚══╝  ╚═╝   ╚═══╝ │",
    "├────────────────────┤TALVORN REPORT SYSTEM ├────────────────────────────────┤",
    "│ Packing saves disk room and telephone time for everyone on the board. Data │",
    "│Compression enables this system to hold more information and transmit it    │",
    "│faster.                                                                     │",
    "│             NUMBER OF FILES:........1,234,567 inside ....12,345 ZipFiles.  │",
    "│             COMPRESSED SIZE:......123,456,789 bytes                        │",
    "│           unCOMPRESSED SIZE:....5,000,000,000 bytes                        │",
    "├────────────────────────────────────────────────────────────────────────────┤",
    "│           TRANSMIT TIME       UNCOMPRESSED          COMPRESSED             │",
    "│            at 2400 Baud...........252 days .............6 days             │",
    "│          at 14,400 Baud............35 days .............1 days             │",
    "└────────────────────────────────────────────────────────────────────────────┘",
};

std::vector<std::string> SplitCrLf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    EXPECT_EQ(start, bytes.size()) << "nothing follows the last line end";
    return lines;
}

std::string AsUtf8(const std::string& cp437) {
    std::string out;
    for (char c : cp437) AppendCp437AsUtf8(out, static_cast<unsigned char>(c));
    return out;
}

TEST(BulletinReport, TwentyOneLinesOfCodePage437ToTheByte) {
    ScratchDir d;
    TextFile report;
    ASSERT_EQ(CreateTextFile(report, d.File("R.TXT")), 0);
    ASSERT_EQ(WriteBulletinReport(report, 1234567, 12345, 123456789, 5000000000), 0);
    ASSERT_EQ(CloseTextFile(report), 0);

    const std::vector<std::string> lines = SplitCrLf(ReadFile(d.File("R.TXT")));
    ASSERT_EQ(lines.size(), 21u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(lines[i].size(), 78u);
        EXPECT_EQ(AsUtf8(lines[i]), kExpectedPage[i]);
    }
    // The banner is drawn with the double-line strokes only, between the
    // frame's single lines, and its last line runs to column 76.
    for (std::size_t i = 1; i <= 8; ++i) {
        SCOPED_TRACE("banner line " + std::to_string(i + 1));
        EXPECT_EQ(lines[i].substr(0, 2), "\xB3 ");
        EXPECT_EQ(lines[i].substr(76), " \xB3");
        if (i == 2) continue;  // the notice and the title
        for (char c : lines[i].substr(2, 74))
            EXPECT_NE(std::string_view(" \xC9\xBB\xC8\xBC\xCD\xBA").find(c), std::string_view::npos)
                << "byte " << (static_cast<unsigned>(c) & 0xFF);
    }
    EXPECT_NE(lines[8][75], ' ');
    EXPECT_NE(lines[2].find("Talvorn Report"), std::string::npos);
    EXPECT_EQ(lines[10].substr(72, 4), "Data");
    EXPECT_EQ(lines[9].substr(44, 1), "\xC3");
    EXPECT_EQ(lines[17].find("TRANSMIT TIME"), 12u);
    EXPECT_EQ(lines[17].find("UNCOMPRESSED"), 32u);
    EXPECT_EQ(lines[17].find(" COMPRESSED"), 53u);
}

struct WideCase {
    std::uint64_t entries, archives, packed, original;
    // The figures as the files line shows them, clipped to what its blanks
    // leave; empty when each is shown whole.
    const char* entriesShown;
    const char* archivesShown;
};

std::ostream& operator<<(std::ostream& os, const WideCase& c) {
    return os << c.entries << " files in " << c.archives << " archives, " << c.packed << " packed, "
              << c.original << " original";
}

constexpr std::uint64_t kMax63 = 9223372036854775807;
constexpr std::uint64_t kMax64 = 18446744073709551615U;

// Totals past their fields' widths, as 64-bit tallies of a large mirror or
// claimed sizes give them.
constexpr WideCase kWideCases[] = {
    {0, 0, 0, 0, "", ""},
    {0, 0, 10000000000000, 0, "", ""},
    {0, 0, 0, 1000000000000000, "", ""},
    {0, 0, kMax63, kMax63, "", ""},  // the days grow past 14 too
    {0, 0, kMax64, kMax64, "", ""},  // the largest held totals: 26 characters, and their days
    {10000000000000, 0, 0, 0, "", ""},  // one past 17: the line has 2 blanks to give
    // 4 past 10: the 2 blanks, then the clip mark and the figure's end
    {0, 10000000000, 0, 0, "................0", "\xAE" "000,000,000"},
    {kMax63, 0, 0, 0, "\xAE" "72,036,854,775,807", ".........0"},
};

class WideTotals : public testing::TestWithParam<WideCase> {};

TEST_P(WideTotals, TheFrameKeepsItsRightBorder) {
    const WideCase& c = GetParam();
    ScratchDir d;
    TextFile report;
    ASSERT_EQ(CreateTextFile(report, d.File("R.TXT")), 0);
    ASSERT_EQ(WriteBulletinReport(report, c.entries, c.archives, c.packed, c.original), 0);
    ASSERT_EQ(CloseTextFile(report), 0);
    const std::vector<std::string> lines = SplitCrLf(ReadFile(d.File("R.TXT")));
    ASSERT_EQ(lines.size(), 21u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(lines[i].size(), 78u);
        if (i >= 12 && i <= 19 && i != 16) {
            EXPECT_EQ(lines[i].back(), '\xB3');
        }
    }
    // Each figure right after its label, whole where the blanks before the
    // border leave it room, else its last characters.
    const std::string entries = *c.entriesShown != '\0' ? c.entriesShown : FormatReportNumber(c.entries, 17);
    const std::string archives = *c.archivesShown != '\0' ? c.archivesShown : FormatReportNumber(c.archives, 10);
    EXPECT_EQ(lines[13].find(entries + " inside " + archives + " ZipFiles."), 30u);
    EXPECT_EQ(lines[14].find(FormatReportNumber(c.packed, 17) + " bytes "), 30u);
    EXPECT_EQ(lines[15].find(FormatReportNumber(c.original, 17) + " bytes "), 30u);
    EXPECT_EQ(lines[18].find(FormatReportNumber(TransmitDays(c.original, 230), 14) + " days " +
                             FormatReportNumber(TransmitDays(c.packed, 230), 14) + " days "),
              25u);
}

INSTANTIATE_TEST_SUITE_P(Table, WideTotals, testing::ValuesIn(kWideCases));

TEST(BulletinReport, AFigureWiderThanItsFieldTakesTheBlanksBeforeTheBorder) {
    ScratchDir d;
    TextFile report;
    ASSERT_EQ(CreateTextFile(report, d.File("R.TXT")), 0);
    ASSERT_EQ(WriteBulletinReport(report, 0, 0, 0, 1000000000000000LL), 0);
    ASSERT_EQ(CloseTextFile(report), 0);
    const std::vector<std::string> lines = SplitCrLf(ReadFile(d.File("R.TXT")));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[13], "\xB3             NUMBER OF FILES:................0 inside .........0 ZipFiles.  \xB3");
    EXPECT_EQ(lines[15], "\xB3           unCOMPRESSED SIZE:1,000,000,000,000,000 bytes                    \xB3");
    // 1e15 bytes take 50,322,061 days at 2400 baud: 10 characters, no growth.
    EXPECT_EQ(lines[18], "\xB3            at 2400 Baud....50,322,061 days .............0 days             \xB3");
}

TEST(BulletinReport, AReportThatCannotBeWrittenEndsTheRunWith101) {
    ScratchDir d;
    WriteFile(d.File("paths.lst"), "\r\n");
    const testsupport::RunResult r = RunCommand({TalvornBinary(), "paths.lst", "/dev/full"}, d.Path());
    EXPECT_EQ(r.exitCode, 101) << r.out << r.err;
    EXPECT_NE(r.err.find("101"), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::PathExists(d.File("Talvorn.dat"))) << "a run that fails installs no output";
}

}  // namespace
