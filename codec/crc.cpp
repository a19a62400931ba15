#include "codec/crc.h"

#include <isa-l/crc.h>

#include <array>

namespace {

// Byte-at-a-time tables of the reflected polynomials, made at compile time
// (CRC-32's only for its check in the tests).
template <typename T, T Poly>
constexpr std::array<T, 256> ReflectedTable() {
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T c = static_cast<T>(i);
        for (int k = 0; k < 8; ++k) c = static_cast<T>((c & 1) != 0 ? (c >> 1) ^ Poly : c >> 1);
        table[i] = c;
    }
    return table;
}
constexpr auto kCrc32 = ReflectedTable<std::uint32_t, 0xEDB88320u>();
constexpr auto kCrc16 = ReflectedTable<std::uint16_t, 0xA001u>();

}  // namespace

// Every decoded byte passes here: ISA-L's folding CRC runs some hundred
// times the table's pace (bench/README.md).
std::uint32_t Crc32Update(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    return n == 0 ? crc : crc32_gzip_refl(crc, bytes, n);
}

std::uint32_t Crc32UpdateByTable(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = kCrc32[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint16_t Crc16Update(std::uint16_t crc, const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<std::uint16_t>(kCrc16[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}
