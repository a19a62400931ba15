// The rows that Debian's libraries decode (deflated, bzip2, LZMA, Zstandard,
// xz), over real writers' archives whole and damaged, against what
// unzip -t and 7z t said of the same damage (peers.txt beside the fixtures).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "codec/crc.h"
#include "codec/decoder_table.h"
#include "codec_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The damage, as the fixture script makes it for the peers.
Bytes Flipped(Bytes p) {
    p[p.size() / 2] ^= 0x55;
    return p;
}
Bytes Cut(Bytes p) {
    p.resize(p.size() / 2);
    return p;
}
Bytes CrLf(const Bytes& p) {
    Bytes out;
    for (unsigned char c : p) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// archive, member, damage -> what unzip -t and 7z t said.
using PeerKey = std::tuple<std::string, std::string, std::string>;
const std::map<PeerKey, std::pair<std::string, std::string>>& Peers() {
    static const auto peers = [] {
        std::map<PeerKey, std::pair<std::string, std::string>> said;
        std::ifstream in(TALVORN_FIXTURES "/zip-methods/peers.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string archive, member, damage, unzip, sevenZip;
            words >> archive >> member >> damage >> unzip >> sevenZip;
            said[{archive, member, damage}] = {unzip, sevenZip};
        }
        return said;
    }();
    return peers;
}

bool Ok(const DecodedMember& d, const ZipMemberBytes& m) {
    return d.Result.Outcome == DecodeOutcome::Done && d.Crc32 == m.Crc && d.Size == m.Coding.OriginalSize;
}

// The row, sized from the packed data's head as a caller that has it does.
DecodedMember DecodeWithHead(const DecoderRow& row, MemberCoding coding, const Bytes& packed, std::size_t block) {
    coding.Head = packed.data();
    coding.HeadSize = std::min<std::size_t>(packed.size(), 64);
    return DecodeForTest(row, coding, packed, block);
}

struct Fixture {
    const char* Archive;  // under zip-methods/
    std::uint16_t Method;
};
constexpr Fixture kFixtures[] = {
    {"infozip-3.0/deflated.zip", 8},   {"infozip-3.0/bzip2.zip", 12}, {"7zip-26.02/lzma-xz.zip", 14},
    {"python-3.11/lzma.zip", 14},      {"zstd-1.5.4/zstd.zip", 93},
};

class LibraryRows : public testing::TestWithParam<Fixture> {};

// Every member decodes to its CRC and size, in any size of input block and
// with the work memory sized with and without its head; each damage gives
// what the peers gave (bad wherever they found it bad), a cut member ends
// with its input, and a member declared smaller than it decodes is refused.
TEST_P(LibraryRows, WholeDamagedAndAsThePeersSaid) {
    const std::string archive = GetParam().Archive;
    const auto members = ZipMembersOf(std::string(TALVORN_FIXTURES "/zip-methods/") + archive);
    ASSERT_EQ(members.size(), 3u);
    bool sawMethod = false;
    for (const auto& m : members) {
        SCOPED_TRACE(archive + " " + m.Name);
        const DecoderRow* row = FindDecoder(MethodFamily::Zip, m.Coding.Method);
        ASSERT_NE(row, nullptr) << m.Coding.Method;
        sawMethod |= m.Coding.Method == GetParam().Method;
        for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            const DecodedMember d = DecodeForTest(*row, m.Coding, m.Packed, block);
            EXPECT_TRUE(Ok(d, m)) << "block " << block << ": outcome " << int(d.Result.Outcome) << " "
                                  << (d.Result.Reason ? d.Result.Reason : "") << ", size " << d.Size;
        }
        EXPECT_TRUE(Ok(DecodeWithHead(*row, m.Coding, m.Packed, 4096), m));

        const std::pair<const char*, Bytes> damaged[] = {
            {"none", m.Packed}, {"flipped", Flipped(m.Packed)}, {"cut", Cut(m.Packed)}, {"crlf", CrLf(m.Packed)}};
        for (const auto& [damage, packed] : damaged) {
            SCOPED_TRACE(damage);
            MemberCoding coding = m.Coding;
            coding.PackedSize = packed.size();
            const DecodedMember d = DecodeForTest(*row, coding, packed);
            EXPECT_EQ(DecodeWithHead(*row, coding, packed, 4096).Result.Outcome, d.Result.Outcome);
            const auto said = Peers().find({archive, m.Name, damage});
            ASSERT_NE(said, Peers().end());
            const auto& [unzip, sevenZip] = said->second;
            EXPECT_EQ(Ok(d, m), sevenZip == "ok") << "7z t: " << sevenZip;
            if (unzip == "ok" || unzip == "bad") {
                EXPECT_EQ(Ok(d, m), unzip == "ok") << "unzip -t: " << unzip;
            }
            if (std::string_view(damage) == "cut") {
                EXPECT_EQ(d.Result.Outcome, DecodeOutcome::InputEnded);
            }
            if (d.Result.Outcome == DecodeOutcome::Damaged) {
                ASSERT_NE(d.Result.Reason, nullptr);
                EXPECT_TRUE(std::none_of(d.Result.Reason, d.Result.Reason + std::strlen(d.Result.Reason),
                                         [](char c) { return c >= 'A' && c <= 'Z'; }))
                    << d.Result.Reason;
            }
        }
        MemberCoding smaller = m.Coding;
        smaller.OriginalSize = m.Coding.OriginalSize / 2;
        const DecodedMember bomb = DecodeForTest(*row, smaller, m.Packed);
        EXPECT_EQ(bomb.Result.Outcome, DecodeOutcome::Refused);
        EXPECT_LE(bomb.Size, smaller.OriginalSize);
    }
    EXPECT_TRUE(sawMethod);
}

// A thousand mutants of every member (a few bytes changed, some cut short
// too) each end with an outcome the row may give, the sink never taking more
// than declared; the declared size is held to 64 KiB so that each ends soon.
TEST_P(LibraryRows, MutantsEndCleanly) {
    const std::string archive = GetParam().Archive;
    std::mt19937 random(1986);
    for (const auto& m : ZipMembersOf(std::string(TALVORN_FIXTURES "/zip-methods/") + archive)) {
        SCOPED_TRACE(archive + " " + m.Name);
        const DecoderRow& row = *FindDecoder(MethodFamily::Zip, m.Coding.Method);
        for (int i = 0; i < 1000; ++i) {
            Bytes packed = m.Packed;
            for (unsigned k = random() % 4; k-- > 0;) packed[random() % packed.size()] = static_cast<unsigned char>(random());
            if (random() % 4 == 0) packed.resize(random() % packed.size());
            MemberCoding coding = m.Coding;
            coding.PackedSize = packed.size();
            coding.OriginalSize = std::min<std::uint64_t>(coding.OriginalSize, 64 * 1024);
            const DecodedMember d = random() % 2 == 0 ? DecodeForTest(row, coding, packed, 1 + random() % 9000)
                                                      : DecodeWithHead(row, coding, packed, 1 + random() % 9000);
            ASSERT_LE(d.Size, coding.OriginalSize) << i;
            if (d.Result.Outcome == DecodeOutcome::Damaged) {
                ASSERT_NE(d.Result.Reason, nullptr) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LibraryRows, testing::ValuesIn(kFixtures), [](const auto& fixture) {
    std::string name = fixture.param.Archive;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// The fast CRC-32 agrees with the table's at every length and alignment,
// whole and in pieces.
TEST(Crc, FastSumAgreesWithTheTable) {
    std::mt19937 random(1986);
    Bytes bytes(70000);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    for (std::size_t at = 0; at < 16; ++at)
        for (std::size_t n : {0u, 1u, 15u, 16u, 63u, 64u, 255u, 4096u, 65537u}) {
            const std::uint32_t want = Crc32UpdateByTable(0x12345678u, bytes.data() + at, n);
            EXPECT_EQ(Crc32Update(0x12345678u, bytes.data() + at, n), want) << at << " " << n;
            EXPECT_EQ(Crc32Update(Crc32Update(0x12345678u, bytes.data() + at, n / 3), bytes.data() + at + n / 3,
                                  n - n / 3),
                      want);
        }
}

// The work memory follows the dictionary or window a member's head names,
// never past what its declared size can use; without the head it is the
// most a member of that size can take.
TEST(LibraryRows, WorkFollowsTheHeadAndTheDeclaredSize) {
    constexpr std::size_t MiB = 1u << 20;
    const auto work = [](std::uint16_t method, std::uint64_t size, const Bytes& head) {
        MemberCoding coding;
        coding.Method = method;
        coding.OriginalSize = size;
        coding.PackedSize = 100;
        coding.Head = head.empty() ? nullptr : head.data();
        coding.HeadSize = head.size();
        return FindDecoder(MethodFamily::Zip, method)->WorkSize(coding);
    };
    // LZMA: version 9.20, 5 properties bytes, lc 3 lp 0 pb 2, a 1 GiB dictionary.
    const Bytes lzma = {9, 20, 5, 0, 0x5D, 0, 0, 0, 0x40};
    EXPECT_GT(work(14, 2000 * MiB, lzma), 1024 * MiB);
    EXPECT_LT(work(14, 1000, lzma), MiB);
    EXPECT_LT(work(14, 1000, {}), MiB);
    // Zstandard: a frame header with a 1 GiB window and no content size.
    const Bytes zstd = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (30 - 10) << 3};
    EXPECT_GT(work(93, 1000, zstd), 1024 * MiB);
    EXPECT_LT(work(93, 1000, {}), 16 * MiB);
    // bzip2: the block size of "BZh1" against the largest.
    EXPECT_LT(work(12, 1000, {'B', 'Z', 'h', '1'}), MiB);
    EXPECT_GT(work(12, 1000, {}), 3 * MiB);
    // xz: a real member's first block against the limit without it.
    const auto xz = ZipMembersOf(TALVORN_FIXTURES "/zip-methods/7zip-26.02/lzma-xz.zip");
    const auto member = std::find_if(xz.begin(), xz.end(), [](const auto& m) { return m.Coding.Method == 95; });
    ASSERT_NE(member, xz.end());
    const Bytes head(member->Packed.begin(), member->Packed.begin() + 64);
    EXPECT_LT(work(95, member->Coding.OriginalSize, head), work(95, member->Coding.OriginalSize, {}));
    // Deflate: whole buffers while small, the streaming window beyond.
    EXPECT_LT(work(8, 10u << 30, {}), MiB);
    EXPECT_LT(work(8, 1000, {}), MiB);
}

}  // namespace
