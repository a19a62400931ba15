// The run reads the very file its directory search found: case twins are
// two archives, a host path past 255 characters is read, and a line without
// its trailing separator reads the files that its pattern matched. The
// screen and Talvorn.dat show the names as the path list gives them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

struct FoundCase {
    const char* what;
    const char* dir;                              // made in the scratch directory; "L" is 250 of them
    const char* files[2][2];                      // name, fixture under tests/fixtures/zip
    const char* line;                             // of the path list, without CR LF
    const char* figures;                          // the summary line after "  ,"
};

std::ostream& operator<<(std::ostream& os, const FoundCase& c) { return os << c.what; }

constexpr FoundCase kCases[] = {
    // stdin.zip holds 1 file (2027 bytes, 1560 packed), piped.zip 2 (2076, 170).
    {"case twins", "D", {{"A.ZIP", "infozip-3.0/stdin.zip"}, {"a.zip", "infozip-3.0/piped.zip"}}, "D/",
     "2 Files in: D/  ,4103,1730"},
    // deflated.zip holds 6 files (2105, 197), stored.zip 3 (2099, 2099).
    {"a line without its separator", "F",
     {{"BOOK1.ZIP", "infozip-3.0/deflated.zip"}, {"book2.zip", "infozip-3.0/stored.zip"}}, "f\\book",
     "2 Files in: F\\BOOK  ,4204,2296"},
    {"a directory of 250 characters", "L", {{"ONE.ZIP", "infozip-3.0/stored.zip"}, {nullptr, nullptr}}, "L/",
     "1 Files in: L/  ,2099,2099"},
};

std::string Expand(const char* text) {
    std::string s = text;
    const std::string longName(250, 'L');
    for (std::size_t at = s.find('L'); at != std::string::npos; at = s.find('L', at + longName.size()))
        s.replace(at, 1, longName);
    return s;
}

class FoundFiles : public testing::TestWithParam<FoundCase> {};

TEST_P(FoundFiles, AreTheFilesRead) {
    const FoundCase& c = GetParam();
    ScratchDir d;
    const std::string dir = d.File(Expand(c.dir));
    MakeDirs(dir);
    for (const auto& file : c.files)
        if (file[0] != nullptr) WriteFile(dir + "/" + file[0], ReadFile(FixturePath(std::string("zip/") + file[1])));
    WriteFile(d.File("p.lst"), Expand(c.line) + "\r\n");
    const RunResult r = RunCommand({TalvornBinary(), "p.lst", "R.TXT"}, d.Path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "") << "every file found was read";
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), Expand(c.figures) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, FoundFiles, testing::ValuesIn(kCases));

}  // namespace
