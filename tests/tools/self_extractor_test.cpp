// Self-extractors and archives behind other data, from real writers: each
// is listed with --scan from where its archive starts, wherever the program
// before it ends, whatever its first member's name; and each is refused as a
// report name, with exit code 5 and the file as it was.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

struct SelfExtractor {
    const char* file;  // under tests/fixtures/sfx/
    const char* type;  // as the listing's header names it
    long start;        // the first record's header position
    const char* names[2];
};

std::ostream& operator<<(std::ostream& os, const SelfExtractor& s) { return os << s.file; }

const SelfExtractor kSelfExtractors[] = {
    {"arj-3.10/arj-je.exe", "type 6 ARJ", 42568, {"README.TXT", nullptr}},
    {"infozip-3.0/sfx-20k.exe", "type 2 ZIP", 20480, {"README.TXT", "readme.txt"}},
    {"infozip-3.0/sfx-60k.exe", "type 2 ZIP", 61440, {"README.TXT", "readme.txt"}},
    {"infozip-3.0/sfx-200k.exe", "type 2 ZIP", 204800, {"README.TXT", "readme.txt"}},
    {"infozip-3.0/sfx-60k-unadjusted.exe", "type 2 ZIP", 61440, {"README.TXT", "readme.txt"}},
    {"jlha-utils-0.1.6/sfx-lower.exe", "type 4 LZH", 30720, {"readme.txt", "README.TXT"}},
    {"jlha-utils-0.1.6/sfx-lower-level0.exe", "type 4 LZH", 30720, {"readme.txt", "README.TXT"}},
    {"jlha-utils-0.1.6/sfx-long.exe", "type 4 LZH", 30720, {"a-long-read-me-name.text", "README.TXT"}},
    {"jlha-utils-0.1.6/sfx-long-level1.exe", "type 4 LZH", 30720, {"a-long-read-me-name.text", "README.TXT"}},
};

class SelfExtractors : public testing::TestWithParam<SelfExtractor> {};

TEST_P(SelfExtractors, ListedWithScanAndRefusedAsAReport) {
    const SelfExtractor& s = GetParam();
    const std::string path = FixturePath(std::string("sfx/") + s.file);
    const RunResult plain = RunCommand({TALVORN_LIST_BIN, path}, ".", {}, 30);
    EXPECT_EQ(plain.exitCode, 2) << "without --scan it is no archive";
    const RunResult listed = RunCommand({TALVORN_LIST_BIN, "--scan", path}, ".", {}, 30);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find(std::string(s.type) + "\n"), std::string::npos) << listed.out;
    for (const char* name : s.names) {
        if (name != nullptr) {
            EXPECT_NE(listed.out.find("  " + std::string(name) + "\n"), std::string::npos) << name;
        }
    }
    const RunResult json = RunCommand({TALVORN_LIST_BIN, "--scan", "--json", path}, ".", {}, 30);
    EXPECT_NE(json.out.find("\"HeaderPos\":" + std::to_string(s.start) + ","), std::string::npos)
        << json.out.substr(0, 400);

    ScratchDir d;
    const std::string bytes = ReadFile(path);
    WriteFile(d.File("GAME.EXE"), bytes);
    WriteFile(d.File("p.lst"), "\r\n");
    const RunResult run = RunCommand({TalvornBinary(), "p.lst", "GAME.EXE"}, d.Path());
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.err, "talvorn: Error 5: cannot create GAME.EXE (it is an archive)\n");
    EXPECT_EQ(ReadFile(d.File("GAME.EXE")), bytes) << "the file as it was";
    EXPECT_FALSE(testsupport::PathExists(d.File("Talvorn.dat")));
}

INSTANTIATE_TEST_SUITE_P(RealWriters, SelfExtractors, testing::ValuesIn(kSelfExtractors));

}  // namespace
