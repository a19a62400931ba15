// Files whose figures a keeper's board once got wrong, each run through the
// built program: its Talvorn.dat line, the bulletin's figures, the notes on
// standard error and the exit code. Sizes are unsigned and held at
// 2^64 - 1, never wrapped; PKZIP's PK00 starts a ZIP; a directory that
// breaks is said, with where and what was counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;
using testsupport::Zip64Extra;
using testsupport::ZipCentral;
using testsupport::ZipEnd;
using testsupport::ZipLocal;

constexpr std::uint32_t kMarked = 0xFFFFFFFF;

// A ZIP of members that claim the given sizes (original, packed) in their
// central records' Zip64 extras, each with a local header of no data.
std::string ClaimingZip(const std::vector<std::uint64_t>& originals, std::uint64_t packed) {
    std::string locals;
    std::string dir;
    for (std::size_t i = 0; i < originals.size(); ++i) {
        const std::string name = "M" + std::to_string(i) + ".DAT";
        const auto at = static_cast<std::uint32_t>(locals.size());
        locals += ZipLocal({.name = name});
        dir += ZipCentral({.name = name, .packed = kMarked, .original = kMarked,
                           .extra = Zip64Extra({originals[i], packed}), .localAt = at});
    }
    const auto n = static_cast<unsigned>(originals.size());
    return locals + dir +
           ZipEnd({.dirSize = dir.size(), .dirOffset = locals.size(), .entriesHere = n, .entries = n});
}

struct FigureCase {
    const char* what;
    std::string (*archive)();  // the one file of area/, named A.ZIP
    const char* summary;       // Talvorn.dat's line
    const char* files;         // the bulletin's NUMBER OF FILES figure line, from its figure on
    const char* packed;        // its COMPRESSED SIZE figure
    const char* original;      // its unCOMPRESSED SIZE figure
    const char* notes;         // standard error
    int exitCode;
};

std::ostream& operator<<(std::ostream& os, const FigureCase& c) { return os << c.what; }

const FigureCase kFigureCases[] = {
    {"PKZIP's PK00 before the first local header",
     [] { return ReadFile(FixturePath("zip-parts/infozip-3.0/pk00.zip")); }, "1 Files in: AREA\\  ,44,44\r\n",
     "................2 inside .........1 ZipFiles.", "...............44 bytes", "...............44 bytes", "", 0},
    {"a Zip64 claim of 2^63 - 21 bytes", [] { return ClaimingZip({9223372036854775787U}, 7); },
     "1 Files in: AREA\\  ,9223372036854775787,7\r\n", "................1 inside .........1 ZipFiles.",
     "................7 bytes", "9,223,372,036,854,775,787 bytes", "", 0},
    {"a Zip64 claim of 2^64 - 1 bytes", [] { return ClaimingZip({18446744073709551615U}, 0); },
     "1 Files in: AREA\\  ,18446744073709551615,0\r\n", "................1 inside .........1 ZipFiles.",
     "................0 bytes", "18,446,744,073,709,551,615 bytes", "", 0},
    {"two members of 5 x 10^18 bytes",
     [] { return ClaimingZip({5000000000000000000U, 5000000000000000000U}, 1); },
     "1 Files in: AREA\\  ,10000000000000000000,2\r\n", "................2 inside .........1 ZipFiles.",
     "................2 bytes", "10,000,000,000,000,000,000 bytes", "", 0},
    {"two claims of 2^64 - 1 bytes: held there, with a note",
     [] { return ClaimingZip({18446744073709551615U, 18446744073709551615U}, 0); },
     "1 Files in: AREA\\  ,18446744073709551615,0\r\n", "................2 inside .........1 ZipFiles.",
     "................0 bytes", "18,446,744,073,709,551,615 bytes",
     "talvorn: the sizes counted in AREA\\ add up past 18446744073709551615 bytes: Talvorn.dat holds them at "
     "that value\n"
     "talvorn: the sizes counted add up past 18446744073709551615 bytes: the screen and the report hold them "
     "at that value\n",
     0},
    {"a PKZIP archive sent as text: every line feed made CR LF",
     [] { return ReadFile(FixturePath("zip-damaged/infozip-3.0/crlf.zip")); }, "1 Files in: AREA\\  ,0,0\r\n",
     "................0 inside .........1 ZipFiles.", "................0 bytes", "................0 bytes",
     "talvorn: area/A.ZIP: directory damaged at byte 3361, 0 members counted\n", 0},
    {"the same archive before the transfer",
     [] { return ReadFile(FixturePath("zip-damaged/infozip-3.0/good.zip")); }, "1 Files in: AREA\\  ,53240,3038\r\n",
     "................8 inside .........1 ZipFiles.", "............3,038 bytes", "...........53,240 bytes", "", 0},
};

class RunFigures : public testing::TestWithParam<FigureCase> {};

std::vector<std::string> SplitCrLf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    return lines;
}

// The text of a bulletin line after its label, up to the blanks before the
// border.
std::string FigureText(const std::string& line, std::size_t labelEnd) {
    std::string text = line.substr(labelEnd, line.size() - 1 - labelEnd);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST_P(RunFigures, TalvornDatBulletinNotesAndExitCode) {
    const FigureCase& c = GetParam();
    ScratchDir d;
    MakeDirs(d.File("area"));
    WriteFile(d.File("area/A.ZIP"), c.archive());
    WriteFile(d.File("paths.lst"), "area\\\r\n");
    const RunResult r = RunCommand({TalvornBinary(), "paths.lst", "R.TXT"}, d.Path());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.notes);
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), c.summary);
    const std::vector<std::string> lines = SplitCrLf(ReadFile(d.File("R.TXT")));
    ASSERT_EQ(lines.size(), 21u);
    for (std::size_t i = 13; i <= 15; ++i) EXPECT_EQ(lines[i].size(), 78u) << "line " << i + 1;
    EXPECT_EQ(FigureText(lines[13], 30), c.files);
    EXPECT_EQ(FigureText(lines[14], 30), c.packed);
    EXPECT_EQ(FigureText(lines[15], 30), c.original);
}

INSTANTIATE_TEST_SUITE_P(Table, RunFigures, testing::ValuesIn(kFigureCases));

}  // namespace
