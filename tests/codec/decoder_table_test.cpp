#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "codec/crc.h"
#include "codec/decoder_table.h"
#include "codec_support.h"

namespace {

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The check values of both sums over "123456789", whole and in two pieces.
TEST(Crc, CheckValuesWholeAndInPieces) {
    constexpr std::string_view text = "123456789";
    EXPECT_EQ(Crc32Update(0, Bytes(text), text.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32Update(Crc32Update(0, Bytes(text), 4), Bytes(text) + 4, 5), 0xCBF43926u);
    EXPECT_EQ(Crc16Update(0, Bytes(text), text.size()), 0xBB3D);
    EXPECT_EQ(Crc16Update(Crc16Update(0, Bytes(text), 3), Bytes(text) + 3, 6), 0xBB3D);
}

TEST(DecoderTable, EachMethodHasOneRow) {
    for (const DecoderRow* row : DecoderTable) {
        EXPECT_EQ(FindDecoder(row->Family, row->Method), row) << row->Name;
        EXPECT_NE(row->WorkSize, nullptr);
        EXPECT_NE(row->Decode, nullptr);
    }
    EXPECT_NE(FindDecoder(MethodFamily::Zip, 0), nullptr);
}

// The stored members of a real archive decode to their CRC; cut short, the
// input ends first; with a byte more than declared, the sink refuses it.
TEST(ZipStored, RealMembersShortAndLong) {
    const auto members = ZipMembersOf(TALVORN_FIXTURES "/zip-methods/7zip-26.02/methods.zip");
    const auto stored = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.Coding.Method == 0; });
    ASSERT_NE(stored, members.end());
    const DecoderRow& row = *FindDecoder(MethodFamily::Zip, 0);
    const DecodedMember whole = DecodeForTest(row, stored->Coding, stored->Packed, 7);
    EXPECT_EQ(whole.Result.Outcome, DecodeOutcome::Done);
    EXPECT_EQ(whole.Crc32, stored->Crc);
    auto cut = stored->Packed;
    cut.pop_back();
    EXPECT_EQ(DecodeForTest(row, stored->Coding, cut).Result.Outcome, DecodeOutcome::InputEnded);
    auto longer = stored->Packed;
    longer.push_back('x');
    EXPECT_EQ(DecodeForTest(row, stored->Coding, longer).Result.Outcome, DecodeOutcome::Refused);
}

}  // namespace
