// A bit reader over a member's packed blocks, bits taken low first (the
// order of ZIP's shrink, reduce, implode and deflate streams). It keeps up to
// 64 bits in hand and pulls the next block only when those run short, so a
// read never reaches past what arrived.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/decoder_row.h"

struct LsbBitInput {
    CodecInput* In = nullptr;
    const unsigned char* At = nullptr;
    const unsigned char* End = nullptr;
    // The bits in hand, the next one lowest; above Count they hold copies of
    // bytes not yet taken (the wide refill loads ahead), never other data.
    std::uint64_t Bits = 0;
    unsigned Count = 0;
    bool Drained = false;  // the input has handed its last block
};

inline void StartBits(LsbBitInput& b, CodecInput& in) {
    b = LsbBitInput{};
    b.In = &in;
}

// Tops the bits in hand up to at least 56, or to all that is left.
inline void RefillBits(LsbBitInput& b) {
    while (b.Count <= 56) {
        if (b.End - b.At >= 8) {
            std::uint64_t v;
            std::memcpy(&v, b.At, 8);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
            b.Bits |= v << b.Count;
            b.At += (63 - b.Count) >> 3;
            b.Count |= 56;
            return;
        }
        if (b.At == b.End) {
            if (b.Drained) return;
            const unsigned char* block = nullptr;
            const std::size_t n = b.In->Next(b.In->Source, block);
            if (n == 0) {
                b.Drained = true;
                return;
            }
            b.At = block;
            b.End = block + n;
            continue;
        }
        b.Bits |= std::uint64_t{*b.At++} << b.Count;
        b.Count += 8;
    }
}

// True when n (at most 56) bits are in hand, refilling if need be.
inline bool NeedBits(LsbBitInput& b, unsigned n) {
    if (b.Count < n) RefillBits(b);
    return b.Count >= n;
}

// The next n (at most 32) bits without taking them; past the input's end
// they read as zeros.
inline std::uint32_t PeekBits(const LsbBitInput& b, unsigned n) {
    return static_cast<std::uint32_t>(b.Bits & ((std::uint64_t{1} << n) - 1));
}

inline void DropBits(LsbBitInput& b, unsigned n) {
    b.Bits >>= n;
    b.Count -= n;
}

// Takes n (at most 32) bits into v; false when the input ends first.
inline bool TakeBits(LsbBitInput& b, unsigned n, std::uint32_t& v) {
    if (!NeedBits(b, n)) return false;
    v = PeekBits(b, n);
    DropBits(b, n);
    return true;
}
