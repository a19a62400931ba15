#include "codec/crc.h"

#include <isa-l/crc.h>

#include <array>

namespace {

// Tables of the reflected polynomials, made at compile time, eight of them
// for taking eight bytes a step ("slicing by eight"): table k gives the
// CRC of a byte followed by k zero bytes.
template <typename T, T Poly>
constexpr std::array<std::array<T, 256>, 8> ReflectedTables() {
    std::array<std::array<T, 256>, 8> t{};
    for (unsigned i = 0; i < 256; ++i) {
        T c = static_cast<T>(i);
        for (int k = 0; k < 8; ++k) c = static_cast<T>((c & 1) != 0 ? (c >> 1) ^ Poly : c >> 1);
        t[0][i] = c;
    }
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned k = 1; k < 8; ++k) t[k][i] = static_cast<T>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}
constexpr auto kCrc32 = ReflectedTables<std::uint32_t, 0xEDB88320u>();
constexpr auto kCrc16 = ReflectedTables<std::uint16_t, 0xA001u>();

// The running value of a reflected CRC no wider than 32 bits over n bytes.
template <typename T>
T Update(const std::array<std::array<T, 256>, 8>& t, T crc, const unsigned char* bytes, std::size_t n) {
    std::uint32_t c = crc;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint32_t lo = c ^ (bytes[i] | std::uint32_t{bytes[i + 1]} << 8 | std::uint32_t{bytes[i + 2]} << 16 |
                                      std::uint32_t{bytes[i + 3]} << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]];
    }
    for (; i < n; ++i) c = t[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return static_cast<T>(c);
}

}  // namespace

// Every decoded byte of a ZIP or ARJ member passes here: ISA-L's folding CRC
// runs some hundred times a byte table's pace (bench/README.md).
std::uint32_t Crc32Update(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    return n == 0 ? crc : crc32_gzip_refl(crc, bytes, n);
}

// The same sum by tables, eight bytes a step, to check the fast one against.
std::uint32_t Crc32UpdateByTable(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    return ~Update(kCrc32, ~crc, bytes, n);
}

std::uint16_t Crc16Update(std::uint16_t crc, const unsigned char* bytes, std::size_t n) {
    return Update(kCrc16, crc, bytes, n);
}
