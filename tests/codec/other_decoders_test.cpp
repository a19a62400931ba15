// The decoders of LZH, ARJ, ARC/PAK, ZOO and DWC members, over real archives walked
// by the reader: every member decodes to its declared size and CRC, and the
// same member flipped, cut short or with its line ends made CR LF does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "codec/decoder_table.h"
#include "codec/lzh_methods.h"
#include "codec/member_coding.h"
#include "codec_support.h"

namespace {

using CodingOf = MemberFound (*)(const ArchiveEntry&, RecordHead, MemberCoding&, MemberPlace&);

struct ArchiveMember {
    std::string Name;
    MemberCoding Coding;
    MemberPlace Place;
    std::vector<unsigned char> Packed;
};

constexpr ArchiveType kArc = 1;
constexpr ArchiveType kZoo = 3;
constexpr ArchiveType kLzh = 4;
constexpr ArchiveType kDwc = 5;
constexpr ArchiveType kArj = 6;

std::vector<unsigned char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every member with data, walked by the reader, placed by the format's
// coding function; false when a record cannot be placed. With scan, the
// archive is found inside another file, as --scan finds it.
bool MembersOf(const std::string& path, ArchiveType type, CodingOf codingOf, std::vector<ArchiveMember>& members,
               bool scan = false) {
    StartArchiveReader();
    ReaderSettings.HostPathNames = true;
    ReaderSettings.ScanExecutables = scan;
    const std::vector<unsigned char> file = FileBytes(path);
    ArchiveWalk walk;
    if (scan && DetectArchiveType(walk, path) != type) return false;
    if (!OpenArchive(walk, path, type)) return false;
    ArchiveEntry entry;
    bool placed = true;
    for (std::size_t index = 0; ReadNextEntry(walk, entry); ++index) {
        // A DWC entry's record is its place in the directory, 34 bytes a step.
        const std::size_t at = type == kDwc ? static_cast<std::size_t>(WalkNextHeaderPos(walk)) + 34 * index
                                            : static_cast<std::size_t>(entry.HeaderPos);
        RecordHead head{file.data() + std::min(at, file.size()),
                        std::min(kMemberHeadBytes, file.size() - std::min(at, file.size()))};
        ArchiveMember m;
        const MemberFound found = codingOf(entry, head, m.Coding, m.Place);
        if (found == MemberFound::NoData) continue;
        const auto start = static_cast<std::size_t>(m.Place.DataStart);
        if (found == MemberFound::Unreadable || start > file.size() || m.Coding.PackedSize > file.size() - start) {
            placed = false;
            break;
        }
        m.Name = std::string(entry.Path.View()) + std::string(entry.Name.View());
        m.Packed.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                        file.begin() + static_cast<std::ptrdiff_t>(start + m.Coding.PackedSize));
        members.push_back(std::move(m));
    }
    CloseArchive(walk);
    StartArchiveReader();
    return placed;
}

bool SumMatches(const MemberPlace& place, const DecodedMember& d) {
    return place.Sum == MemberSum::Crc32 ? d.Crc32 == place.Crc : d.Crc16 == place.Crc;
}

// Decoded whole, to the declared size and the record's CRC.
bool Intact(const ArchiveMember& m, const DecodedMember& d) {
    return d.Result.Outcome == DecodeOutcome::Done && d.Size == m.Coding.OriginalSize && SumMatches(m.Place, d);
}

struct ArchiveCase {
    const char* File;  // under the fixtures
    ArchiveType Type;
    CodingOf Coding;
    std::size_t Members;   // with data
    std::size_t Untested;  // of a method no row decodes
    bool Scan = false;     // inside a self-extracting program
};


const ArchiveCase kArchives[] = {
    {"lzh/jlha-utils-0.1.6/methods-lh5.lzh", kLzh, LzhMemberCoding, 5, 0},
    {"lzh/jlha-utils-0.1.6/methods-lh6.lzh", kLzh, LzhMemberCoding, 5, 0},
    {"lzh/jlha-utils-0.1.6/methods-lh7.lzh", kLzh, LzhMemberCoding, 5, 0},
    {"lzh/jlha-utils-0.1.6/level0.lzh", kLzh, LzhMemberCoding, 4, 0},
    {"lzh/jlha-utils-0.1.6/level1.lzh", kLzh, LzhMemberCoding, 4, 0},
    {"lzh/jlha-utils-0.1.6/level2.lzh", kLzh, LzhMemberCoding, 4, 0},
    {"lzh/jlha-utils-0.1.6/folders-level1.lzh", kLzh, LzhMemberCoding, 3, 0},
    {"lzh/lhasa-test-archives/lharc113-lh1.lzh", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/lha_amiga_122-lh4.lzh", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/lha_unix114i-h0_lh6.lzh", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/lha_unix114i-h1_lh7.lzh", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/explzh_723-h2_lh7.lzh", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/larc333-lz4.lzs", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/larc333-lz5.lzs", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/generated-lzs-lzs.lzs", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/pmarc124-pm0.pma", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/pmarc124-pm1.pma", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/pmarc2-pm2.pma", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/unlha32-h2_lhx.lzh", kLzh, LzhMemberCoding, 1, 0},
    {"lzh/lhasa-test-archives/unlha32-lh2.lzh", kLzh, LzhMemberCoding, 1, 1},
    {"lzh/lhasa-test-archives/unlha32-lh3.lzh", kLzh, LzhMemberCoding, 1, 1},
    {"arj/arj-3.10/methods.arj", kArj, ArjMemberCoding, 5, 0},
    {"arj/arj-3.10/sfx.exe", kArj, ArjMemberCoding, 2, 0, true},
    {"arj/arj-3.10/chapters.arj", kArj, ArjMemberCoding, 2, 0},
    {"arj/arj-3.10/comments.arj", kArj, ArjMemberCoding, 2, 0},
    {"arj/arj-3.10/large-1.arj", kArj, ArjMemberCoding, 5, 0},
    {"arj/arj-3.10/large-2.arj", kArj, ArjMemberCoding, 5, 0},
    {"arj/arj-3.10/large-3.arj", kArj, ArjMemberCoding, 5, 0},
    {"arj/arj-3.10/large-4.arj", kArj, ArjMemberCoding, 5, 0},
    {"arc/arc-5.21q/methods.arc", kArc, ArcMemberCoding, 5, 0},
    {"arc/arc-5.21q/squashed.arc", kArc, ArcMemberCoding, 2, 0},
    {"arc/arc-5.21q/big.arc", kArc, ArcMemberCoding, 5, 0},
    {"arc/arc-5.21q/bigsq.arc", kArc, ArcMemberCoding, 3, 0},
    {"arc/byte-built/old-crunch.arc", kArc, ArcMemberCoding, 6, 0},
    {"arc/byte-built/pak-text.pak", kArc, ArcMemberCoding, 2, 0},
    {"arc/byte-built/pak-runs.pak", kArc, ArcMemberCoding, 2, 0},
    {"arc/byte-built/pak-short.pak", kArc, ArcMemberCoding, 2, 0},
    {"zoo/sample.zoo", kZoo, ZooMemberCoding, 2, 0},
    {"zoo/coded.zoo", kZoo, ZooMemberCoding, 3, 0},
    {"dwc/sample.dwc", kDwc, DwcMemberCoding, 3, 0},
};

class ArchiveMembers : public testing::TestWithParam<ArchiveCase> {};

// Every member decodes whole, in large blocks and in blocks of 7 bytes.
TEST_P(ArchiveMembers, EachMemberIntact) {
    const ArchiveCase& c = GetParam();
    std::vector<ArchiveMember> members;
    ASSERT_TRUE(MembersOf(std::string(TALVORN_FIXTURES "/") + c.File, c.Type, c.Coding, members, c.Scan));
    ASSERT_EQ(members.size(), c.Members);
    std::size_t untested = 0;
    for (const ArchiveMember& m : members) {
        const DecoderRow* row = FindDecoder(m.Coding.Family, m.Coding.Method);
        if (row == nullptr) {
            ++untested;
            continue;
        }
        EXPECT_EQ(m.Place.NotTested, nullptr) << m.Name;
        for (std::size_t block : {std::size_t{65536}, std::size_t{7}}) {
            const DecodedMember d = DecodeForTest(*row, m.Coding, m.Packed, block);
            EXPECT_TRUE(Intact(m, d)) << m.Name << " (" << row->Name << ", blocks of " << block << "): outcome "
                                      << static_cast<int>(d.Result.Outcome) << " "
                                      << (d.Result.Reason != nullptr ? d.Result.Reason : "") << ", " << d.Size
                                      << " of " << m.Coding.OriginalSize << " bytes";
        }
    }
    EXPECT_EQ(untested, c.Untested);
}

// The same members damaged: cut to half (the input ends first), a byte
// inverted three quarters in (in the codes, past the tables), every line
// feed made CR LF as a text-mode transfer does. None passes for intact.
TEST_P(ArchiveMembers, DamagedMembersFail) {
    const ArchiveCase& c = GetParam();
    std::vector<ArchiveMember> members;
    ASSERT_TRUE(MembersOf(std::string(TALVORN_FIXTURES "/") + c.File, c.Type, c.Coding, members, c.Scan));
    for (const ArchiveMember& m : members) {
        const DecoderRow* row = FindDecoder(m.Coding.Family, m.Coding.Method);
        if (row == nullptr || m.Packed.empty()) continue;
        ArchiveMember cut = m;
        cut.Packed.resize(m.Packed.size() / 2);
        const DecodedMember short_ = DecodeForTest(*row, cut.Coding, cut.Packed);
        EXPECT_EQ(short_.Result.Outcome, DecodeOutcome::InputEnded)
            << m.Name << " " << (short_.Result.Reason != nullptr ? short_.Result.Reason : "");

        if (m.Coding.OriginalSize < 2) continue;
        ArchiveMember flipped = m;
        flipped.Packed[flipped.Packed.size() * 3 / 4] ^= 0xFF;
        EXPECT_FALSE(Intact(flipped, DecodeForTest(*row, flipped.Coding, flipped.Packed))) << m.Name;

        ArchiveMember crlf = m;
        crlf.Packed.clear();
        for (unsigned char b : m.Packed) {
            if (b == '\n') crlf.Packed.push_back('\r');
            crlf.Packed.push_back(b);
        }
        if (crlf.Packed.size() == m.Packed.size()) continue;
        crlf.Coding.PackedSize = crlf.Packed.size();
        EXPECT_FALSE(Intact(crlf, DecodeForTest(*row, crlf.Coding, crlf.Packed))) << m.Name;
    }
}

// The method texts of LZH headers and the codec's numbers for them.
TEST(LzhMethodOf, TextsToNumbers) {
    struct Case {
        const char* Text;
        LzhMethod Method;
    };
    constexpr Case kCases[] = {
        {"-lh0-", kLzhLh0}, {"-lh1-", kLzhLh1}, {"-lh5-", kLzhLh5}, {"-lh7-", kLzhLh7}, {"-lhx-", kLzhLhx},
        {"-lhd-", kLzhLhd}, {"-lzs-", kLzhLzs}, {"-lz4-", kLzhLz4}, {"-lz5-", kLzhLz5}, {"-pm0-", kLzhPm0},
        {"-pm2-", kLzhPm2}, {"-lh8-", kLzhUnknown}, {"-pm3-", kLzhUnknown}, {"-lz7-", kLzhUnknown},
        {"-pc1-", kLzhUnknown}, {"lh5--", kLzhUnknown}, {"-lh5", kLzhUnknown},
    };
    for (const Case& c : kCases) EXPECT_EQ(LzhMethodOf(c.Text), c.Method) << c.Text;
}

// Members placed with their reason not to be tested: ARJ's garbled one and
// those of a volume set; DWC's crunched and encrypted ones (beside a stored
// one that is tested).
TEST(MemberCoding, MembersNotToBeTestedSayWhy) {
    struct Case {
        const char* File;
        ArchiveType Type;
        CodingOf Coding;
        std::vector<const char*> Reasons;  // per member, null for one to test
    };
    const Case cases[] = {
        {"arj/arj-3.10/garbled.arj", kArj, ArjMemberCoding, {"garbled"}},
        {"arj/arj-3.10/volume.arj", kArj, ArjMemberCoding, {"multi-volume"}},
        {"arj/arj-3.10/volume.a01", kArj, ArjMemberCoding, {"multi-volume"}},
        {"dwc/untested.dwc", kDwc, DwcMemberCoding, {"DWC crunched (method 1) undocumented", "encrypted", nullptr}},
    };
    for (const Case& c : cases) {
        std::vector<ArchiveMember> members;
        ASSERT_TRUE(MembersOf(std::string(TALVORN_FIXTURES "/") + c.File, c.Type, c.Coding, members)) << c.File;
        ASSERT_EQ(members.size(), c.Reasons.size()) << c.File;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (c.Reasons[i] == nullptr) {
                EXPECT_EQ(members[i].Place.NotTested, nullptr) << c.File << " " << members[i].Name;
                continue;
            }
            ASSERT_NE(members[i].Place.NotTested, nullptr) << c.File << " " << members[i].Name;
            EXPECT_STREQ(members[i].Place.NotTested, c.Reasons[i]) << c.File;
        }
    }
}

// Mutants of the members: bytes changed, cut, doubled, the declared size
// raised. Each decoding ends, soon, and never yields more than declared.
// (Under the sanitizers this is the check that no decoder reads or writes
// astray.)
TEST_P(ArchiveMembers, MutantsEndCleanly) {
    const ArchiveCase& c = GetParam();
    std::vector<ArchiveMember> members;
    ASSERT_TRUE(MembersOf(std::string(TALVORN_FIXTURES "/") + c.File, c.Type, c.Coding, members, c.Scan));
    std::uint64_t seed = 34;
    auto next = [&seed](std::uint64_t n) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return n == 0 ? 0 : (seed >> 33) % n;
    };
    constexpr int kMutants = 100;
    for (int i = 0; i < kMutants; ++i) {
        ArchiveMember m = members[next(members.size())];
        const DecoderRow* row = FindDecoder(m.Coding.Family, m.Coding.Method);
        if (row == nullptr || m.Packed.empty()) continue;
        switch (next(4)) {
            case 0:
                for (std::uint64_t k = 1 + next(8); k > 0; --k)
                    m.Packed[next(m.Packed.size())] = static_cast<unsigned char>(next(256));
                break;
            case 1: m.Packed.resize(next(m.Packed.size())); break;
            case 2: m.Packed.insert(m.Packed.end(), m.Packed.begin(), m.Packed.end()); break;
            default: break;
        }
        if (next(2) == 0) m.Coding.OriginalSize = m.Coding.OriginalSize * 3 + 1000;
        m.Coding.PackedSize = m.Packed.size();
        const DecodedMember d = DecodeForTest(*row, m.Coding, m.Packed, 1 + next(5000));
        EXPECT_LE(d.Size, m.Coding.OriginalSize) << m.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ArchiveMembers, testing::ValuesIn(kArchives), [](const auto& p) {
    std::string name = p.param.File;
    name = name.substr(name.rfind('/') + 1);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
