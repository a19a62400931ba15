#include "prefix_code.h"

#include <cstring>

bool BuildPrefixCode(PrefixCode& code, const std::uint8_t* lengths, std::size_t n, PrefixShape shape) {
    if (n > kPrefixMaxSymbols) return false;
    std::memset(code.Count, 0, sizeof code.Count);
    for (std::size_t s = 0; s < n; ++s) {
        if (lengths[s] > kPrefixMaxLength) return false;
        ++code.Count[lengths[s]];
    }
    code.Count[0] = 0;
    // What each length leaves of the code space: negative is oversubscribed.
    int left = 1;
    for (unsigned len = 1; len <= kPrefixMaxLength; ++len) {
        left = (left << 1) - code.Count[len];
        if (left < 0) return false;
    }
    if (left != 0 && shape == PrefixShape::Complete) return false;

    std::uint16_t offset[kPrefixMaxLength + 2];
    std::uint32_t next[kPrefixMaxLength + 2];
    offset[1] = 0;
    next[1] = 0;
    for (unsigned len = 1; len <= kPrefixMaxLength; ++len) {
        offset[len + 1] = static_cast<std::uint16_t>(offset[len] + code.Count[len]);
        next[len + 1] = (next[len] + code.Count[len]) << 1;
    }
    std::memset(code.Fast, 0, sizeof code.Fast);
    for (std::size_t s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        code.Sorted[offset[len]++] = static_cast<std::uint16_t>(s);
        const std::uint32_t canonical = next[len]++;
        if (len > kPrefixFastBits) continue;
        // The stream gives a code's first bit lowest: index by its reverse.
        std::uint32_t reversed = 0;
        for (unsigned i = 0; i < len; ++i) reversed |= ((canonical >> i) & 1u) << (len - 1 - i);
        const auto entry = static_cast<std::uint16_t>(s << 5 | len);
        for (std::uint32_t i = reversed; i < (1u << kPrefixFastBits); i += 1u << len) code.Fast[i] = entry;
    }
    return true;
}
