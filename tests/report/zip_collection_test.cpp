// End to end: the program over a collection of real ZIP archives gives the
// figures that zipinfo gives for the same files (methods 0 to 8).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::WriteFile;

struct DirectoryFigures {
    std::string dir;
    long long archives = 0;
    long long entries = 0;
    long long original = 0;
    long long packed = 0;
};

// expected-totals.txt: "directory archives entries original packed" lines,
// made from zipinfo's listings when the fixtures were made.
std::vector<DirectoryFigures> ExpectedFigures() {
    std::vector<DirectoryFigures> figures;
    std::istringstream in(ReadFile(FixturePath("zip/expected-totals.txt")));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        DirectoryFigures f;
        std::istringstream fields(line);
        fields >> f.dir >> f.archives >> f.entries >> f.original >> f.packed;
        figures.push_back(f);
    }
    return figures;
}

TEST(ZipCollection, TalvornDatAgreesWithZipinfo) {
    const std::vector<DirectoryFigures> expected = ExpectedFigures();
    ASSERT_EQ(expected.size(), 3U);
    ScratchDir scratch;
    std::string pathList;
    std::string expectedDat;
    for (const DirectoryFigures& f : expected) {
        // Copies, so that the run sees exactly the fixture files (and the
        // self-extractor, which is no *.zip and must not count).
        std::filesystem::copy(FixturePath("zip/" + f.dir), scratch.File(f.dir));
        std::string dosDir = f.dir + "\\";
        for (char& c : dosDir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        pathList += dosDir + "\r\n";
        expectedDat += std::to_string(f.archives) + " Files in: " + dosDir + "  ," + std::to_string(f.original) +
                       "," + std::to_string(f.packed) + "\r\n";
    }
    WriteFile(scratch.File("paths.lst"), pathList);

    const auto r = RunCommand({testsupport::TalvornBinary(), "paths.lst", "BULLETIN.TXT"}, scratch.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(scratch.File("Talvorn.dat")), expectedDat);
}

}  // namespace
