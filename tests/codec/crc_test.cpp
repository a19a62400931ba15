/*
 * Checks the two checksums against known values, and that looking up each decoder row's own key
 * leads back to that row.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "codec/crc.h"
#include "codec/decoder_table.h"

namespace {

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The check values of both sums over "123456789", whole and in two pieces.
TEST(Crc, CheckValuesWholeAndInPieces) {
    constexpr std::string_view text = "123456789";
    EXPECT_EQ(Crc32Update(0, Bytes(text), text.size()), 0xCBF43926u);
    // The first piece's result is the start value of the second, so a sum can be carried on from
    // any point.
    EXPECT_EQ(Crc32Update(Crc32Update(0, Bytes(text), 4), Bytes(text) + 4, 5), 0xCBF43926u);
    EXPECT_EQ(Crc16Update(0, Bytes(text), text.size()), 0xBB3D);
    EXPECT_EQ(Crc16Update(Crc16Update(0, Bytes(text), 3), Bytes(text) + 3, 6), 0xBB3D);
}

TEST(DecoderTable, EachMethodHasOneRow) {
    for (const DecoderRow* row : DecoderTable) {
        // Of two rows with the same key, one would fail here.
        EXPECT_EQ(FindDecoder(row->Family, row->Method), row) << row->Name;
        EXPECT_NE(row->WorkSize, nullptr);
        EXPECT_NE(row->Decode, nullptr);
    }
    EXPECT_NE(FindDecoder(MethodFamily::Zip, 0), nullptr);
}

}  // namespace
