// A prefix code given by its code lengths (deflate's Huffman codes, and
// implode's Shannon-Fano codes, which are the same codes with their bits
// inverted), decoded through a table of its first kFastBits bits; the rare
// longer codes are found by their canonical order.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned kPrefixFastBits = 10;
constexpr unsigned kPrefixMaxLength = 16;
constexpr std::size_t kPrefixMaxSymbols = 320;

struct PrefixCode {
    // Per kFastBits-bit prefix: symbol << 5 | length for a code of at most
    // kFastBits bits; 0 where a longer code, or none, begins.
    std::uint16_t Fast[1u << kPrefixFastBits];
    std::uint16_t Count[kPrefixMaxLength + 1];  // codes of each length
    std::uint16_t Sorted[kPrefixMaxSymbols];    // symbols by length, then value
};

enum class PrefixShape : std::uint8_t { Complete, MayBeIncomplete };

// Builds the code from lengths[0..n) (0: the symbol has no code); false when
// the lengths ask for more codes than there are, or leave some unused where
// the shape must be complete.
bool BuildPrefixCode(PrefixCode& code, const std::uint8_t* lengths, std::size_t n, PrefixShape shape);

// The symbol that the low bits of v begin (v holds at least the next
// kPrefixMaxLength bits, first bit lowest) and the code's length; -1 where
// no code begins.
inline int DecodePrefix(const PrefixCode& code, std::uint32_t v, unsigned& length) {
    const std::uint16_t e = code.Fast[v & ((1u << kPrefixFastBits) - 1)];
    if (e != 0) {
        length = e & 31u;
        return e >> 5;
    }
    // A longer code: walk the lengths in canonical order, a bit at a time.
    int first = 0;
    int index = 0;
    int c = 0;
    for (unsigned len = 1; len <= kPrefixMaxLength; ++len) {
        c |= static_cast<int>((v >> (len - 1)) & 1u);
        const int count = code.Count[len];
        if (c - count < first) {
            length = len;
            return code.Sorted[index + (c - first)];
        }
        index += count;
        first += count;
        first <<= 1;
        c <<= 1;
    }
    return -1;
}
