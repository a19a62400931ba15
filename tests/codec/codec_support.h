// What the decoder tests share: a ZIP's members with their packed bytes, read
// from its central directory without the reader, and a decode through a
// sink that counts, sums and refuses as the member test does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/decoder_row.h"

struct ZipMemberBytes {
    std::string Name;
    MemberCoding Coding;
    std::uint32_t Crc = 0;
    std::vector<unsigned char> Packed;
};
// Every member of the ZIP at path (no Zip64, no spanning); empty when it
// cannot be read.
std::vector<ZipMemberBytes> ZipMembersOf(const std::string& path);

struct DecodedMember {
    DecodeResult Result;
    std::uint64_t Size = 0;  // bytes the sink took
    std::uint32_t Crc32 = 0;
    std::uint16_t Crc16 = 0;
};
// Decodes packed (handed in blocks of blockSize) with the row; the sink
// takes at most coding.OriginalSize bytes. The work memory is the row's.
DecodedMember DecodeForTest(const DecoderRow& row, const MemberCoding& coding, const std::vector<unsigned char>& packed,
                            std::size_t blockSize = 4096);
