// The checks that archive records keep of their members' data.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 (ZIP, ARJ): the running value, 0 before the first byte; the sum of
// a whole member is the last value returned.
std::uint32_t Crc32Update(std::uint32_t crc, const unsigned char* bytes, std::size_t n);
// The same sum a byte at a time, to check the fast one against.
std::uint32_t Crc32UpdateByTable(std::uint32_t crc, const unsigned char* bytes, std::size_t n);

// CRC-16 (ARC, LZH, ZOO: polynomial 0x8005, bits taken low first), 0 before
// the first byte.
std::uint16_t Crc16Update(std::uint16_t crc, const unsigned char* bytes, std::size_t n);
