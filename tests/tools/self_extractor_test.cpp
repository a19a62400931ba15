// Self-extractors and archives behind other data, from real writers: each
// is listed with --scan from where its archive starts, wherever the program
// before it ends, whatever its first member's name; and each is refused as a
// report name, with exit code 5 and the file as it was.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/list_json.h"

namespace {

using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

struct SelfExtractor {
    const char* file;  // under tests/fixtures/sfx/ (or reached from there)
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
    // rarfile's RAR 5 self-extractor, its archive past 125 KiB of program.
    {"../rar/rarfile/rar5-crc.sfx", "type 7 RAR", 128008, {"stest1.txt", nullptr}},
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

// Real archives behind a stub of a megabyte and more, made here: the search
// reads such a file a window at a time, and finds each archive past the
// first window, its records those of the archive alone with every header
// position moved by the stub's length; each refused as a report name too.
struct BehindAStub {
    const char* fixture;  // under tests/fixtures/
    std::size_t stub;     // its length
};

std::ostream& operator<<(std::ostream& os, const BehindAStub& b) { return os << b.fixture << " behind " << b.stub; }

const BehindAStub kBehindStubs[] = {
    {"arj/arj-3.10/comments.arj", 1048576 + 3},
    {"lzh/jlha-utils-0.1.6/level2.lzh", 2 * 1048576 + 1},
    {"lzh/jlha-utils-0.1.6/level0.lzh", 1048576 + 65535},
    {"rar/rarfile/rar3-readonly-win.rar", 1048576 + 1},
    {"rar/rarfile/rar5-times.rar", 3 * 1048576 + 5},
    {"ace/sflock/ace_plain.ace", 1048576 + 7},
};

class ArchivesBehindAStub : public testing::TestWithParam<BehindAStub> {};

TEST_P(ArchivesBehindAStub, ListedWithScanAndRefusedAsAReport) {
    const BehindAStub& b = GetParam();
    ScratchDir d;
    const std::string archive = ReadFile(FixturePath(b.fixture));
    std::string stub(b.stub, '\0');
    stub.replace(0, 2, "MZ");
    const std::string bytes = stub + archive + std::string(5000, '\0');
    WriteFile(d.File("GAME.EXE"), bytes);
    const RunResult alone = RunCommand({TALVORN_LIST_BIN, "--json", FixturePath(b.fixture)}, ".", {}, 30);
    const RunResult found = RunCommand({TALVORN_LIST_BIN, "--scan", "--json", d.File("GAME.EXE")}, ".", {}, 30);
    ASSERT_EQ(found.exitCode, 0) << found.err;
    const std::vector<listjson::JsonObject> want = listjson::Records(alone.out);
    const std::vector<listjson::JsonObject> got = listjson::Records(found.out);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(want.empty());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listjson::Field(got[i], "FullName"), listjson::Field(want[i], "FullName"));
        EXPECT_EQ(listjson::Field(got[i], "Crc"), listjson::Field(want[i], "Crc"));
        EXPECT_EQ(std::stoull(listjson::Field(got[i], "HeaderPos")),
                  std::stoull(listjson::Field(want[i], "HeaderPos")) + b.stub);
    }

    WriteFile(d.File("p.lst"), "\r\n");
    const RunResult run = RunCommand({TalvornBinary(), "p.lst", "GAME.EXE"}, d.Path());
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(ReadFile(d.File("GAME.EXE")), bytes) << "the file as it was";
}

INSTANTIATE_TEST_SUITE_P(MadeHere, ArchivesBehindAStub, testing::ValuesIn(kBehindStubs));

}  // namespace
