// The member test: each fixture member's result, as Info-ZIP's unzip -t and
// 7-Zip's 7z t judge it (their listings lie beside the fixtures), the
// results that only a decoder's row or a byte-built record can bring about,
// and the same results whatever the testers' number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decoder_table.h"
#include "codec/member_test.h"
#include "codec/side_test.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using testsupport::FixturePath;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// The reader as the lister sets it for a test.
class MemberTestReader : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ReaderSettings;
        ReaderSettings.HostPathNames = true;
        ReaderSettings.KeepWholeTexts = true;
        ReaderSettings.ReadZipFromEnd = true;
    }
    void TearDown() override { ReaderSettings = saved_; }
    ReaderOptions saved_;
};

// What a case expects: the result's line, "bad" for any result that is
// neither ok nor not tested (a decoder may call a flipped byte a bad CRC or
// damaged data), and, for a method whose row may not exist yet, its name:
// without a row the member is "not tested: NAME".
struct MemberCase {
    const char* Fixture;
    const char* Member;
    std::uint16_t Method;
    const char* Expected;
};
std::ostream& operator<<(std::ostream& os, const MemberCase& c) { return os << c.Fixture << " " << c.Member; }

constexpr MemberCase kMemberCases[] = {
    {"zip-data/infozip-3.0/good.zip", "DEFLATED.TXT", 8, "ok"},
    {"zip-data/infozip-3.0/good.zip", "STORED.TXT", 0, "ok"},
    {"zip-data/infozip-3.0/flipped-stored.zip", "DEFLATED.TXT", 8, "ok"},
    {"zip-data/infozip-3.0/flipped-stored.zip", "STORED.TXT", 0, "bad CRC (stored CC8B0754, computed 71A94B60)"},
    {"zip-data/infozip-3.0/flipped-deflated.zip", "DEFLATED.TXT", 8, "bad"},
    {"zip-data/infozip-3.0/flipped-deflated.zip", "STORED.TXT", 0, "ok"},
    // Cut inside STORED.TXT's data: no directory, the local headers stand for it.
    {"zip-data/infozip-3.0/cut.zip", "DEFLATED.TXT", 8, "ok"},
    {"zip-data/infozip-3.0/cut.zip", "STORED.TXT", 0, "data ends early"},
    // CR LF throughout: the directory is lost (below), the first member's
    // data happen to hold no line feed.
    {"zip-data/infozip-3.0/crlf.zip", "DEFLATED.TXT", 8, "ok"},
    {"zip-data/infozip-3.0/descriptor.zip", "STORED.TXT", 0, "ok"},
    {"zip-data/infozip-3.0/encrypted.zip", "STORED.TXT", 0, "not tested: encrypted"},
    {"zip-data/infozip-3.0/method77.zip", "STORED.TXT", 77, "not tested: method 77"},
    {"zip-data/infozip-3.0/method77.zip", "DEFLATED.TXT", 8, "ok"},
    {"zip-data/python-3.11/zip64-stored.zip", "STORED.TXT", 0, "ok"},
    // The work memory as the member's own header names it (7z t passes all three).
    {"zip-data/built/xz-zstd.zip", "XZ.TXT", 95, "ok"},
    {"zip-data/built/xz-zstd.zip", "ZSTD.TXT", 93, "ok"},
    {"zip-data/built/xz-zstd.zip", "WIDE.TXT", 93, "not tested: needs 2049 MiB"},
    {"zip64/python-3.11/member.zip", "BIG.DAT", 8, "ok"},
    {"zip-methods/7zip-26.02/methods.zip", "AES.TXT", 99, "not tested: AES"},
    {"zip-methods/7zip-26.02/methods.zip", "BZIP2.TXT", 12, "ok"},
    {"zip-methods/7zip-26.02/methods.zip", "DEFLATE64.TXT", 9, "ok"},
    {"zip-methods/7zip-26.02/methods.zip", "DEFLATED.TXT", 8, "ok"},
    {"zip-methods/7zip-26.02/methods.zip", "LZMA.TXT", 14, "ok"},
    {"zip-methods/7zip-26.02/methods.zip", "PPMD.TXT", 98, "ok"},
    {"zip-methods/7zip-26.02/methods.zip", "STORED.TXT", 0, "ok"},
    {"zip/infozip-3.0/stored.zip", "SRC\\UTIL\\MAIN.C", 0, "ok"},
    {"zip/7zip-26.02/bzip2.zip", "README.TXT", 12, "ok"},
    {"zip/7zip-26.02/lzma.zip", "README.TXT", 14, "ok"},
    {"zip/7zip-26.02/deflate64.zip", "README.TXT", 9, "ok"},
};

const char* MethodNameWithoutRow(std::uint16_t method) {
    switch (method) {
        case 8: return "deflated";
        case 9: return "Deflate64";
        case 12: return "bzip2";
        case 14: return "LZMA";
        case 93: return "Zstandard";
        case 95: return "xz";
        case 98: return "PPMd";
        default: return nullptr;
    }
}

class MemberResults : public MemberTestReader, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(MemberResults, AsThePeersJudgeThem) {
    const MemberCase& c = GetParam();
    TestWorkspace ws;
    ArchiveTest t;
    TestArchiveFile(ws, FixturePath(c.Fixture), t);
    ASSERT_TRUE(t.Opened);
    const auto m = std::find_if(t.Members.begin(), t.Members.end(), [&](const TestedMember& x) { return x.Name == c.Member; });
    ASSERT_NE(m, t.Members.end());
    EXPECT_EQ(m->Coding.Method, c.Method);
    std::string text;
    TestResultText(m->Test, text);
    const char* noRow = MethodNameWithoutRow(c.Method);
    if (noRow != nullptr && FindDecoder(MethodFamily::Zip, c.Method) == nullptr) {
        EXPECT_EQ(text, std::string("not tested: ") + noRow);
    } else if (std::string_view(c.Expected) == "bad") {
        EXPECT_NE(m->Test.Result, TestResult::Ok) << text;
        EXPECT_NE(m->Test.Result, TestResult::NotTested) << text;
    } else {
        EXPECT_EQ(text, c.Expected);
    }
    if (m->Test.Result == TestResult::Ok) {
        EXPECT_EQ(m->Test.Decoded, m->Coding.OriginalSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MemberResults, ::testing::ValuesIn(kMemberCases));

// A ZIP whose members only local headers stand for has lost its central
// directory, which both peers call an error whatever its members hold.
TEST_F(MemberTestReader, AnArchiveWithNoDirectoryIsDamaged) {
    struct Case {
        const char* Fixture;
        const char* Verdict;
    };
    const bool inflate = FindDecoder(MethodFamily::Zip, 8) != nullptr;
    const Case cases[] = {
        {"zip-data/infozip-3.0/crlf.zip", "damaged archive (no central directory)"},
        {"zip-data/infozip-3.0/cut.zip", inflate ? "damaged archive (no central directory), 1 of 2 members bad"
                                                 : "damaged archive (no central directory), 1 of 2 members bad, "
                                                   "1 not tested"},
        {"zip-data/infozip-3.0/descriptor.zip", "ok"},
    };
    for (const Case& c : cases) {
        TestWorkspace ws;
        ArchiveTest t;
        TestArchiveFile(ws, FixturePath(c.Fixture), t);
        EXPECT_EQ(ArchiveTestText(t), c.Verdict) << c.Fixture;
    }
}

// The real PKZIP archives of the old methods, which both peers pass (where
// they read the method) and whose CRCs PKZIP stored: every member ok through
// the whole test, from its record to its result.
TEST_F(MemberTestReader, OldPkzipArchivesTestOk) {
    int archives = 0;
    for (const std::string& f : testsupport::FilesBelow(FixturePath("zip-pkzip"))) {
        if (!f.ends_with(".zip") && !f.ends_with(".ZIP")) continue;
        TestWorkspace ws;
        ArchiveTest t;
        TestArchiveFile(ws, f, t);
        EXPECT_TRUE(t.Opened) << f;
        EXPECT_GT(t.MemberCount, 0u) << f;
        for (const TestedMember& m : t.Members) {
            std::string text;
            TestResultText(m.Test, text);
            EXPECT_EQ(text, "ok") << f << " " << m.Name;
        }
        ++archives;
    }
    EXPECT_GE(archives, 10);
}

// The other formats through the whole test, their records read again for
// their members' places: every member ok, but LZH's -lh2- and -lh3- (test
// methods of one early writer), which no row decodes, ARJ's garbled and
// multi-volume members, and DWC's crunched and encrypted ones, which are not
// tested.
TEST_F(MemberTestReader, OtherFormatsTestOkThroughTheirRecords) {
    int archives = 0;
    for (const char* dir : {"arc", "arj", "lzh", "zoo", "dwc"}) {
        for (const std::string& f : testsupport::FilesBelow(FixturePath(dir))) {
            TestWorkspace ws;
            ArchiveTest t;
            TestArchiveFile(ws, f, t);
            // Hand-built records carry made-up CRCs.
            if (!t.Opened || f.find("/regression/") != std::string::npos || f.find("/hand-built/") != std::string::npos)
                continue;
            ++archives;
            EXPECT_TRUE(t.Testable) << f;
            for (const TestedMember& m : t.Members) {
                std::string text;
                TestResultText(m.Test, text);
                const bool untested = (f.ends_with("untested.dwc") && m.Name != "PLAIN.TXT") || f.ends_with("-lh2.lzh") || f.ends_with("-lh3.lzh") ||
                                      f.find("garbled") != std::string::npos || f.find("/volume.") != std::string::npos;
                EXPECT_EQ(m.Test.Result, untested ? TestResult::NotTested : TestResult::Ok) << f << " " << text;
            }
        }
    }
    EXPECT_GT(archives, 20);
}

// ---- Byte-built members ----------------------------------------------------

// One stored member whose record says original and packed, data the bytes
// that follow its local header; the central record gives localAt, or, with
// zip64Offset, 0xFFFFFFFF and the offset in a Zip64 extra field.
std::string OneMember(std::string_view data, std::uint32_t original, std::uint32_t packed, std::uint32_t crc,
                      bool zip64Offset = false) {
    using namespace testsupport;
    const std::string local =
        ZipLocal({.name = "M.DAT", .packed = packed, .original = original, .data = std::string(data), .crc = crc});
    const std::string central = ZipCentral({.name = "M.DAT",
                                            .packed = packed,
                                            .original = original,
                                            .extra = zip64Offset ? Zip64Extra({0}) : std::string(),
                                            .crc = crc,
                                            .localAt = zip64Offset ? 0xFFFFFFFFu : 0u});
    return local + central + ZipEnd({.dirSize = central.size(), .dirOffset = local.size()});
}

struct BuiltCase {
    const char* Name;
    std::string_view Data;
    std::uint32_t Original;
    std::uint32_t Packed;
    std::uint32_t Crc;
    bool Zip64Offset;
    const char* Expected;
};
std::ostream& operator<<(std::ostream& os, const BuiltCase& c) { return os << c.Name; }

// CRC-32 of "abc" is 352441C2.
constexpr BuiltCase kBuiltCases[] = {
    {"sizes agree", "abc", 3, 3, 0x352441C2, false, "ok"},
    {"offset from the Zip64 extra field", "abc", 3, 3, 0x352441C2, true, "ok"},
    {"more packed than it declares", "abcdef", 3, 6, 0x352441C2, false, "data runs past its size"},
    {"less packed than it declares", "abc", 6, 3, 0x352441C2, false, "data ends early"},
    {"another CRC", "abd", 3, 3, 0x352441C2, false, "bad CRC (stored 352441C2, computed AB40D461)"},
    {"an empty member", "", 0, 0, 0, false, "ok"},
};

class BuiltMembers : public MemberTestReader, public ::testing::WithParamInterface<BuiltCase> {};

TEST_P(BuiltMembers, Results) {
    const BuiltCase& c = GetParam();
    ScratchDir d;
    WriteFile(d.File("a.zip"), OneMember(c.Data, c.Original, c.Packed, c.Crc, c.Zip64Offset));
    TestWorkspace ws;
    ArchiveTest t;
    TestArchiveFile(ws, d.File("a.zip"), t);
    ASSERT_EQ(t.Members.size(), 1u);
    std::string text;
    TestResultText(t.Members[0].Test, text);
    EXPECT_EQ(text, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Records, BuiltMembers, ::testing::ValuesIn(kBuiltCases));

// ---- Decoders that misbehave -------------------------------------------------

std::size_t HugeWork(const MemberCoding&) { return std::size_t{300} << 20; }
std::size_t NoWork(const MemberCoding&) { return 0; }

DecodeResult Unused(const MemberCoding&, CodecInput&, CodecOutput&, void*, std::size_t) {
    ADD_FAILURE() << "a member over the memory bound was decoded";
    return {};
}

// A bomb: yields zeros for ever, whatever its input.
DecodeResult Endless(const MemberCoding&, CodecInput&, CodecOutput& out, void*, std::size_t) {
    static const unsigned char zeros[4096] = {};
    for (;;)
        if (!out.Take(out.Sink, zeros, sizeof zeros)) return {DecodeOutcome::Refused, nullptr};
}

DecodeResult Broken(const MemberCoding&, CodecInput& in, CodecOutput&, void*, std::size_t) {
    const unsigned char* block = nullptr;
    in.Next(in.Source, block);
    return {DecodeOutcome::Damaged, "invalid distance"};
}

struct RowCase {
    const char* Name;
    DecoderRow Row;
    const char* Expected;
};
std::ostream& operator<<(std::ostream& os, const RowCase& c) { return os << c.Name; }

const RowCase kRowCases[] = {
    {"needs more than the bound", {MethodFamily::Zip, 200, "huge", HugeWork, Unused}, "not tested: needs 300 MiB"},
    {"yields without end", {MethodFamily::Zip, 201, "bomb", NoWork, Endless}, "data runs past its size"},
    {"meets what its method cannot hold", {MethodFamily::Zip, 202, "broken", NoWork, Broken},
     "damaged data (invalid distance)"},
};

class MisbehavingRows : public MemberTestReader, public ::testing::WithParamInterface<RowCase> {};

TEST_P(MisbehavingRows, EndInTheirResult) {
    ScratchDir d;
    WriteFile(d.File("a.zip"), OneMember("abc", 1 << 20, 3, 0));
    MemberFile file;
    file.Fd = open(d.File("a.zip").c_str(), O_RDONLY);
    ASSERT_GE(file.Fd, 0);
    TestedMember m;
    m.Coding = {.Family = MethodFamily::Zip, .Method = GetParam().Row.Method, .OriginalSize = 1 << 20, .PackedSize = 3};
    TestWorkspace ws;
    TestMemberData(ws, *FindMemberDataRow(2), &GetParam().Row, file, 30 + 5, m);
    close(file.Fd);
    std::string text;
    TestResultText(m.Test, text);
    EXPECT_EQ(text, GetParam().Expected);
    EXPECT_LE(m.Test.Decoded, m.Coding.OriginalSize);
}

INSTANTIATE_TEST_SUITE_P(Rows, MisbehavingRows, ::testing::ValuesIn(kRowCases));

TEST(MemberDataRows, ZipIsTheWalkersZip) {
    const MemberDataRow* zip = FindMemberDataRow(2);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip->Family, MethodFamily::Zip);
    EXPECT_EQ(FindMemberDataRow(kTypeNone), nullptr);
}

// ---- Side by side --------------------------------------------------------------

// Every fixture archive, tested with no tester, one and many: the same
// results in the same order.
class SideTests : public MemberTestReader {};

TEST_F(SideTests, SameResultsWithAnyNumberOfTesters) {
    std::vector<std::string> paths;
    for (const char* dir : {"zip-data", "zip", "zip64", "zip-methods", "zip-pkzip"})
        for (const std::string& p : testsupport::FilesBelow(FixturePath(dir)))
            if (p.ends_with(".zip") || p.ends_with(".exe")) paths.push_back(p);
    ASSERT_GT(paths.size(), 10u);
    std::vector<std::string> results[3];
    const int testers[3] = {0, 1, 6};
    for (int k = 0; k < 3; ++k) {
        StartSideTesters(testers[k], 3);
        TestWorkspace own;
        std::size_t handed = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            while (handed < paths.size() && SideTestRoom() > 0) HandToSideTesters(paths[handed++]);
            std::string_view path;
            const ArchiveTest* t = TakeSideTested(own, path);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(path, paths[i]);
            std::string line = std::string(path) + " " + std::to_string(t->Type) + " " + ArchiveTestText(*t);
            for (const TestedMember& m : t->Members) {
                std::string text;
                TestResultText(m.Test, text);
                line += "|" + m.Name + ":" + text;
            }
            results[k].push_back(line);
        }
        std::string_view none;
        EXPECT_EQ(TakeSideTested(own, none), nullptr);
        StopSideTesters();
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

}  // namespace
