#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codec/decoder_table.h"
#include "codec_support.h"

namespace {

std::string Fixture(const char* name) { return std::string(TALVORN_FIXTURES "/zip-pkzip/") + name; }

struct ArchiveCase {
    const char* Path;
    std::size_t Members;  // members of a method with a row here, besides stored ones
};
std::ostream& operator<<(std::ostream& os, const ArchiveCase& c) { return os << c.Path; }

// Real archives of the old PKZIP methods (shrink, reduce 1 to 4, implode
// 4K with two trees and 8K with three) and of Deflate64, and implode's
// other two shapes built byte by byte.
constexpr ArchiveCase kArchives[] = {
    {"sharpcompress/Zip.shrink.zip", 2},
    {"sharpcompress/Zip.reduce1.zip", 3},
    {"sharpcompress/Zip.reduce2.zip", 3},
    {"sharpcompress/Zip.reduce3.zip", 3},
    {"sharpcompress/Zip.reduce4.zip", 3},
    {"sharpcompress/Zip.implode.zip", 2},
    {"commons-compress/SHRUNK.ZIP", 2},
    {"commons-compress/imploding-4Kdict-2trees.zip", 1},
    {"commons-compress/imploding-8Kdict-3trees.zip", 1},
    {"commons-compress/lorem-ipsum-deflate64.zip", 1},
    {"7zip-26.02/deflate64.zip", 2},
    {"built/implode-4k3.zip", 1},
    {"built/implode-8k2.zip", 1},
};

bool SameResult(const DecodedMember& a, const DecodedMember& b) {
    const std::string ra = a.Result.Reason != nullptr ? a.Result.Reason : "";
    const std::string rb = b.Result.Reason != nullptr ? b.Result.Reason : "";
    return a.Result.Outcome == b.Result.Outcome && ra == rb && a.Size == b.Size && a.Crc32 == b.Crc32;
}

// Decodes with blocks of one byte and of 4096, which must agree.
DecodedMember Decode(const ZipMemberBytes& m, const std::vector<unsigned char>& packed) {
    const DecoderRow* row = FindDecoder(MethodFamily::Zip, m.Coding.Method);
    EXPECT_NE(row, nullptr) << m.Name;
    if (row == nullptr) return {};
    MemberCoding coding = m.Coding;
    coding.PackedSize = packed.size();
    const DecodedMember big = DecodeForTest(*row, coding, packed, 4096);
    const DecodedMember small = DecodeForTest(*row, coding, packed, 1);
    EXPECT_TRUE(SameResult(big, small)) << m.Name << ": blocks of 1 and 4096 disagree";
    return big;
}

// A result that a test reports as bad: the data damaged, ended early or
// running past its size, or yielding the wrong size or CRC.
bool IsBad(const ZipMemberBytes& m, const DecodedMember& d) {
    return d.Result.Outcome != DecodeOutcome::Done || d.Size != m.Coding.OriginalSize || d.Crc32 != m.Crc;
}

class PkzipArchive : public testing::TestWithParam<ArchiveCase> {};

// Every member decodes to its declared size and CRC; the same data with a
// byte flipped, cut to half, or sent through a CR LF conversion (an upload
// in text mode) is bad, and cut short it ends early.
TEST_P(PkzipArchive, MembersIntactAndDamaged) {
    const auto members = ZipMembersOf(Fixture(GetParam().Path));
    ASSERT_FALSE(members.empty());
    std::size_t decoded = 0;
    for (const ZipMemberBytes& m : members) {
        if (m.Coding.Method == 0) continue;
        ++decoded;
        const DecodedMember whole = Decode(m, m.Packed);
        EXPECT_EQ(whole.Result.Outcome, DecodeOutcome::Done) << m.Name << ": " << (whole.Result.Reason ? whole.Result.Reason : "");
        EXPECT_EQ(whole.Size, m.Coding.OriginalSize) << m.Name;
        EXPECT_EQ(whole.Crc32, m.Crc) << m.Name;

        auto flipped = m.Packed;
        flipped[flipped.size() / 2] ^= 0xFF;
        EXPECT_TRUE(IsBad(m, Decode(m, flipped))) << m.Name << " flipped";

        const std::vector<unsigned char> cut(m.Packed.begin(),
                                             m.Packed.begin() + static_cast<std::ptrdiff_t>(m.Packed.size() / 2));
        EXPECT_EQ(Decode(m, cut).Result.Outcome, DecodeOutcome::InputEnded) << m.Name << " cut";

        std::vector<unsigned char> crlf;
        for (const unsigned char c : m.Packed) {
            if (c == '\n') crlf.push_back('\r');
            crlf.push_back(c);
        }
        if (crlf.size() != m.Packed.size()) {
            EXPECT_TRUE(IsBad(m, Decode(m, crlf))) << m.Name << " CR LF";
        }
    }
    EXPECT_EQ(decoded, GetParam().Members);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PkzipArchive, testing::ValuesIn(kArchives));

// The fixtures hold every shape of the old methods: each reduce factor and
// implode's four (dictionary by bit 1, trees by bit 2).
TEST(PkzipArchives, CoverEveryMethodAndShape) {
    std::vector<unsigned> seen;
    for (const ArchiveCase& c : kArchives)
        for (const ZipMemberBytes& m : ZipMembersOf(Fixture(c.Path)))
            seen.push_back(m.Coding.Method == 6 ? 600u + (m.Coding.Flags & 6u) : m.Coding.Method);
    for (const unsigned want : {1u, 2u, 3u, 4u, 5u, 600u, 602u, 604u, 606u, 9u})
        EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want;
}

struct Collected {
    std::vector<unsigned char> Bytes;
};
bool Collect(void* sink, const unsigned char* bytes, std::size_t n) {
    auto& c = *static_cast<Collected*>(sink);
    c.Bytes.insert(c.Bytes.end(), bytes, bytes + n);
    return true;
}
std::size_t WholeBlock(void* source, const unsigned char*& block) {
    auto& v = *static_cast<std::vector<unsigned char>*>(source);
    block = v.data();
    const std::size_t n = v.size();
    v.clear();
    return n;
}

// PKZIP 0.92's reduce codes a run of zeros after 2048 bytes of text as a
// match reaching before the data's start, where its reader's window holds
// zeros: such a match reads zeros.
TEST(PkzipReduced, MatchBeforeTheStartReadsZeros) {
    std::ifstream file(Fixture("zip2/reduce_zero_reduced.bin"), std::ios::binary);
    std::vector<unsigned char> packed{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(packed.size(), 1297u);
    MemberCoding coding;
    coding.Method = 5;
    coding.OriginalSize = 2048 + 1024;
    coding.PackedSize = packed.size();
    const DecoderRow& row = *FindDecoder(MethodFamily::Zip, 5);
    std::vector<unsigned char> work(row.WorkSize(coding));
    Collected out;
    CodecInput in{WholeBlock, &packed};
    CodecOutput to{Collect, &out};
    EXPECT_EQ(row.Decode(coding, in, to, work.data(), work.size()).Outcome, DecodeOutcome::Done);
    ASSERT_EQ(out.Bytes.size(), 3072u);
    const std::string text(out.Bytes.begin(), out.Bytes.begin() + 2048);
    EXPECT_NE(text.find("Hamlet"), std::string::npos);
    EXPECT_TRUE(std::all_of(out.Bytes.begin() + 2048, out.Bytes.end(), [](unsigned char c) { return c == 0; }));
}

struct BuiltCase {
    const char* Name;
    std::uint16_t Method;
    std::uint16_t Flags;
    std::uint64_t Size;
    std::vector<unsigned char> Packed;
    DecodeOutcome Outcome;
    const char* Reason;
};
std::ostream& operator<<(std::ostream& os, const BuiltCase& c) { return os << c.Name; }

// Streams built byte by byte for the faults that real archives seldom show.
const BuiltCase kBuilt[] = {
    // Shrink: 9-bit codes, low bit first.
    {"ShrinkFirstCodeNotAByte", 1, 0, 4, {0x2C, 0x01}, DecodeOutcome::Damaged, "first code not a byte"},
    // 'A', then code 300, which stands for nothing yet.
    {"ShrinkUnassignedCode", 1, 0, 4, {0x41, 0x58, 0x02}, DecodeOutcome::Damaged, "bad code"},
    // 'A', then 256,3: no such control.
    {"ShrinkBadControl", 1, 0, 4, {0x41, 0x00, 0x0E, 0x00}, DecodeOutcome::Damaged, "bad control code"},
    // 'A' and 257 (the code about to be added: "AA"), then the input ends.
    {"ShrinkNextCodeThenEnd", 1, 0, 9, {0x41, 0x02, 0x02}, DecodeOutcome::InputEnded, nullptr},
    // A follower set of 33 bytes, more than a set holds.
    {"ReduceFollowerSetTooLarge", 2, 0, 4, {0x21}, DecodeOutcome::Damaged, "bad follower set"},
    // An imploded tree whose runs cover more than its 64 symbols.
    {"ImplodeTreeTooLong", 6, 0, 4, {0x04, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5}, DecodeOutcome::Damaged, "bad tree"},
    // 64 lengths of 1: far more codes than one bit gives.
    {"ImplodeTreeOversubscribed", 6, 0, 4, {0x03, 0xF0, 0xF0, 0xF0, 0xF0}, DecodeOutcome::Damaged, "bad tree"},
    {"Deflate64BadBlockType", 9, 0, 4, {0x07}, DecodeOutcome::Damaged, "bad block type"},
    // A fixed block whose first code is a match (length 3, distance 1).
    {"Deflate64DistanceBeforeStart", 9, 0, 4, {0x03, 0x02}, DecodeOutcome::Damaged,
     "distance before the start of the data"},
    // A stored block whose length and its complement disagree.
    {"Deflate64StoredLengthMismatch", 9, 0, 4, {0x01, 0x04, 0x00, 0x00, 0x00}, DecodeOutcome::Damaged,
     "bad stored block length"},
    // A fixed block with one literal and no end of block.
    {"Deflate64NoEndOfBlock", 9, 0, 1, {0x4B, 0x04}, DecodeOutcome::InputEnded, nullptr},
};

class PkzipBuilt : public testing::TestWithParam<BuiltCase> {};

TEST_P(PkzipBuilt, OutcomeAndReason) {
    const BuiltCase& c = GetParam();
    ZipMemberBytes m;
    m.Name = c.Name;
    m.Coding.Method = c.Method;
    m.Coding.Flags = c.Flags;
    m.Coding.OriginalSize = c.Size;
    const DecodedMember d = Decode(m, c.Packed);
    EXPECT_EQ(d.Result.Outcome, c.Outcome);
    EXPECT_STREQ(d.Result.Reason, c.Reason);
}

INSTANTIATE_TEST_SUITE_P(Streams, PkzipBuilt, testing::ValuesIn(kBuilt),
                         [](const testing::TestParamInfo<BuiltCase>& i) { return std::string(i.param.Name); });

}  // namespace
