// Canonical Huffman codes of up to 16 bits read high bit first, decoded by
// table: the first Bits bits of the code look up the symbol, and a code
// longer than that leads to a second table indexed by the 16 - Bits bits that
// follow. Shorter codes come first, and within a length the lower symbol.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packed_input.h"

// An entry: the code's length << 10 | its symbol; with the high bit set, the
// offset of a second table. A length of 31 marks a code no symbol has.
constexpr std::uint16_t kHuffLongBit = 0x8000;
constexpr std::uint16_t kHuffNoCode = 0x7FFF;
constexpr unsigned kHuffMaxLength = 16;

template <unsigned Bits, std::size_t Symbols>
struct HuffmanTable {
    std::uint16_t First[std::size_t{1} << Bits];
    // Room for one second table per symbol, which is the most a code has.
    std::uint16_t Second[Symbols << (kHuffMaxLength - Bits)];
};

// Builds the table from the code lengths of n symbols (0: no code); false
// when the lengths over-subscribe the code. An incomplete code is kept: its
// unused codes decode as kHuffNoCode.
template <unsigned Bits, std::size_t Symbols>
bool BuildHuffman(HuffmanTable<Bits, Symbols>& t, const std::uint8_t* lengths, std::size_t n) {
    unsigned count[kHuffMaxLength + 1] = {};
    for (std::size_t i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    std::uint32_t next[kHuffMaxLength + 2] = {};
    std::int64_t left = 1;
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kHuffMaxLength; ++len) {
        left = left * 2 - count[len];
        if (left < 0) return false;
        next[len] = code;
        code = (code + count[len]) << 1;
    }
    for (auto& e : t.First) e = kHuffNoCode;
    std::size_t seconds = 0;
    constexpr unsigned kRest = kHuffMaxLength - Bits;
    for (std::size_t sym = 0; sym < n; ++sym) {
        const unsigned len = lengths[sym];
        if (len == 0) continue;
        const std::uint32_t c = next[len]++;
        const auto entry = static_cast<std::uint16_t>(len << 10 | sym);
        if (len <= Bits) {
            const std::uint32_t from = c << (Bits - len);
            for (std::uint32_t i = 0; i < (1u << (Bits - len)); ++i) t.First[from + i] = entry;
            continue;
        }
        const std::uint32_t prefix = c >> (len - Bits);
        std::uint16_t& head = t.First[prefix];
        if ((head & kHuffLongBit) == 0) {
            head = static_cast<std::uint16_t>(kHuffLongBit | (seconds << kRest));
            for (std::uint32_t i = 0; i < (1u << kRest); ++i) t.Second[(seconds << kRest) + i] = kHuffNoCode;
            ++seconds;
        }
        std::uint16_t* second = t.Second + (head & ~kHuffLongBit);
        const std::uint32_t from = (c & ((1u << (len - Bits)) - 1)) << (kHuffMaxLength - len);
        for (std::uint32_t i = 0; i < (1u << (kHuffMaxLength - len)); ++i) second[from + i] = entry;
    }
    return true;
}

// Every code is the one symbol, of no bits.
template <unsigned Bits, std::size_t Symbols>
void SingleHuffman(HuffmanTable<Bits, Symbols>& t, unsigned symbol) {
    for (auto& e : t.First) e = static_cast<std::uint16_t>(symbol);
}

// The next symbol's entry (the window must hold 16 bits); its length is
// taken from the bits.
template <unsigned Bits, std::size_t Symbols>
inline std::uint16_t DecodeHuffman(const HuffmanTable<Bits, Symbols>& t, MsbBits& b) {
    const unsigned peek = PeekMsb(b, kHuffMaxLength);
    std::uint16_t e = t.First[peek >> (kHuffMaxLength - Bits)];
    if ((e & kHuffLongBit) != 0)
        e = t.Second[(e & ~kHuffLongBit) + (peek & ((1u << (kHuffMaxLength - Bits)) - 1))];
    const unsigned len = e >> 10;
    if (len <= kHuffMaxLength) DropMsb(b, len);
    return e;
}

inline bool IsHuffmanCode(std::uint16_t e) { return e != kHuffNoCode; }
inline unsigned HuffmanSymbol(std::uint16_t e) { return e & 0x3FF; }
