// The static Huffman block coding of -lh4- to -lh7-, which ARJ's methods 1
// to 3 and ZOO's method 2 use as well: blocks of symbols, each block led by
// its symbol count and three code-length tables. A symbol below 256 is a
// literal; 256 + k copies k + 3 bytes from a distance coded by a position
// code and its extra bits. The coding has no end marker: the declared size
// ends it.
#include <cstring>

#include "codec/decoder_table.h"
#include "codec/lzh_methods.h"
#include "huffman_table.h"
#include "packed_input.h"

namespace {

constexpr unsigned kLiteralsAndLengths = 510;  // 256 literals, lengths 3 to 256
constexpr unsigned kLengthCodes = 19;          // the code of the literal table's lengths
constexpr unsigned kMaxPositions = 17;         // position codes of a 64 KiB window
constexpr unsigned kMinMatch = 3;
// One ring for every window size: distances reach 64 KiB at most, and the
// sink takes 64 KiB at a time.
constexpr std::uint32_t kRing = 1u << 16;

struct Shape {
    unsigned Positions;     // position codes: the window's bits + 1
    unsigned PositionBits;  // bits of the position table's count
    // ARJ's writer never reaches before the data's start; the LZH writers'
    // window starts as spaces, which a match may reach.
    bool StrictStart;
};

struct StaticState {
    unsigned char Ring[kRing];
    HuffmanTable<12, kLiteralsAndLengths> Literals;
    HuffmanTable<8, kLengthCodes> Lengths;    // also the position table's, one after the other
    HuffmanTable<8, kMaxPositions> Positions;
    std::uint8_t LiteralLengths[kLiteralsAndLengths];
    std::uint8_t SmallLengths[kLengthCodes];
};

std::size_t StaticWork(const MemberCoding&) { return sizeof(StaticState); }

constexpr DecodeResult Damaged(const char* reason) { return {DecodeOutcome::Damaged, reason}; }

// One of the small tables (the length code or the positions): a count of
// countBits bits, then each length in 3 bits, 7 and up as 7 and a run of
// 1 bits; after the third length of the length code, a 2-bit count of zeros.
// A count of 0 gives one symbol of no bits, in countBits bits.
template <std::size_t Symbols>
bool ReadSmallTable(MsbBits& b, HuffmanTable<8, Symbols>& t, std::uint8_t* lengths, unsigned symbols,
                    unsigned countBits, bool zerosAfterThird, const char*& reason) {
    RefillMsb(b);
    const unsigned n = TakeMsb(b, countBits);
    if (n == 0) {
        const unsigned only = TakeMsb(b, countBits);
        if (only >= symbols) {
            reason = "invalid table";
            return false;
        }
        SingleHuffman(t, only);
        return true;
    }
    if (n > symbols) {
        reason = "invalid table";
        return false;
    }
    unsigned i = 0;
    while (i < n) {
        RefillMsb(b);
        unsigned len = TakeMsb(b, 3);
        if (len == 7) {
            while (PeekMsb(b, 1) != 0) {
                DropMsb(b, 1);
                if (++len > kHuffMaxLength) {
                    reason = "invalid table";
                    return false;
                }
            }
            DropMsb(b, 1);
        }
        lengths[i++] = static_cast<std::uint8_t>(len);
        if (zerosAfterThird && i == 3) {
            for (unsigned z = TakeMsb(b, 2); z > 0 && i < symbols; --z) lengths[i++] = 0;
        }
    }
    while (i < symbols) lengths[i++] = 0;
    if (!BuildHuffman(t, lengths, symbols)) {
        reason = "invalid table";
        return false;
    }
    return true;
}

// The literal table: a 9-bit count, then each length coded by the length
// code: 0 one zero, 1 a run of 3 to 18 zeros, 2 a run of 20 to 531, k + 2
// the length k.
bool ReadLiteralTable(MsbBits& b, StaticState& s, const char*& reason) {
    RefillMsb(b);
    const unsigned n = TakeMsb(b, 9);
    if (n == 0) {
        const unsigned only = TakeMsb(b, 9);
        if (only >= kLiteralsAndLengths) {
            reason = "invalid table";
            return false;
        }
        SingleHuffman(s.Literals, only);
        return true;
    }
    if (n > kLiteralsAndLengths) {
        reason = "invalid table";
        return false;
    }
    unsigned i = 0;
    while (i < n) {
        RefillMsb(b);
        const std::uint16_t e = DecodeHuffman(s.Lengths, b);
        if (!IsHuffmanCode(e)) {
            reason = "invalid code";
            return false;
        }
        const unsigned c = HuffmanSymbol(e);
        if (c > 2) {
            s.LiteralLengths[i++] = static_cast<std::uint8_t>(c - 2);
            continue;
        }
        const unsigned zeros = c == 0 ? 1 : c == 1 ? TakeMsb(b, 4) + 3 : TakeMsb(b, 9) + 20;
        if (zeros > kLiteralsAndLengths - i) {
            reason = "invalid table";
            return false;
        }
        std::memset(s.LiteralLengths + i, 0, zeros);
        i += zeros;
    }
    std::memset(s.LiteralLengths + i, 0, kLiteralsAndLengths - i);
    if (!BuildHuffman(s.Literals, s.LiteralLengths, kLiteralsAndLengths)) {
        reason = "invalid table";
        return false;
    }
    return true;
}

// A code no symbol has: made of zeros past the end, the data ran out.
DecodeResult Undecodable(const MsbBits& b) {
    return MsbOverrun(b) ? DecodeResult{DecodeOutcome::InputEnded, nullptr} : Damaged("invalid code");
}

template <const Shape& S>
DecodeResult DecodeStatic(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work, std::size_t) {
    auto& s = *static_cast<StaticState*>(work);
    std::memset(s.Ring, ' ', sizeof s.Ring);
    MsbBits b;
    b.Bytes.In = &in;
    std::uint64_t left = coding.OriginalSize;
    std::uint64_t produced = 0;  // before the ring's current turn
    std::uint32_t pos = 0;
    const char* reason = nullptr;
    auto flush = [&](std::uint32_t n) { return n == 0 || out.Take(out.Sink, s.Ring, n); };
    while (left > 0) {
        RefillMsb(b);
        unsigned blockLeft = TakeMsb(b, 16);
        if (!ReadSmallTable(b, s.Lengths, s.SmallLengths, kLengthCodes, 5, true, reason) ||
            !ReadLiteralTable(b, s, reason) ||
            !ReadSmallTable(b, s.Positions, s.SmallLengths, S.Positions, S.PositionBits, false, reason)) {
            if (MsbOverrun(b)) return {DecodeOutcome::InputEnded, nullptr};
            return Damaged(reason);
        }
        if (MsbOverrun(b)) return {DecodeOutcome::InputEnded, nullptr};
        for (; blockLeft > 0 && left > 0; --blockLeft) {
            if (b.Count < 48) RefillMsb(b);
            const std::uint16_t e = DecodeHuffman(s.Literals, b);
            if (!IsHuffmanCode(e)) return Undecodable(b);
            const unsigned c = HuffmanSymbol(e);
            if (c < 256) {
                s.Ring[pos++] = static_cast<unsigned char>(c);
                --left;
                if (pos == kRing) {
                    if (!flush(kRing)) return {DecodeOutcome::Refused, nullptr};
                    produced += kRing;
                    pos = 0;
                }
                continue;
            }
            const unsigned length = c - 256 + kMinMatch;
            const std::uint16_t pe = DecodeHuffman(s.Positions, b);
            if (!IsHuffmanCode(pe)) return Undecodable(b);
            unsigned p = HuffmanSymbol(pe);
            if (p > 1) p = (1u << (p - 1)) + TakeMsb(b, p - 1);
            const std::uint32_t distance = p + 1;
            if (MsbOverrun(b)) return {DecodeOutcome::InputEnded, nullptr};
            if (length > left) return Damaged("match past the declared size");
            if (S.StrictStart && distance > produced + pos) return Damaged("distance before the start");
            left -= length;
            std::uint32_t from = (pos - distance) & (kRing - 1);
            if (pos + length < kRing && from + length < kRing) {
                unsigned char* to = s.Ring + pos;
                const unsigned char* src = s.Ring + from;
                unsigned k = 0;
                // Eight at a time where source and copy lie that far apart
                // in the ring (the source behind, or a turn of the ring
                // ahead), so that no chunk reads what it writes.
                const std::uint32_t apart = from < pos ? pos - from : from - pos;
                if (apart >= 8)
                    for (; k + 8 <= length; k += 8) std::memcpy(to + k, src + k, 8);
                for (; k < length; ++k) to[k] = src[k];
                pos += length;
                continue;
            }
            for (unsigned k = 0; k < length; ++k) {
                s.Ring[pos++] = s.Ring[from];
                from = (from + 1) & (kRing - 1);
                if (pos == kRing) {
                    if (!flush(kRing)) return {DecodeOutcome::Refused, nullptr};
                    produced += kRing;
                    pos = 0;
                }
            }
        }
        if (MsbOverrun(b)) return {DecodeOutcome::InputEnded, nullptr};
    }
    if (MsbOverrun(b)) return {DecodeOutcome::InputEnded, nullptr};
    if (!flush(pos)) return {DecodeOutcome::Refused, nullptr};
    return {DecodeOutcome::Done, nullptr};
}

constexpr Shape kLh4{14, 4, false};
constexpr Shape kLh5{14, 4, false};
constexpr Shape kLh6{16, 5, false};
constexpr Shape kLh7{17, 5, false};
constexpr Shape kArj{17, 5, true};

}  // namespace

const DecoderRow kLzhLh4Decoder{MethodFamily::Lzh, kLzhLh4, "lh4", StaticWork, DecodeStatic<kLh4>};
const DecoderRow kLzhLh5Decoder{MethodFamily::Lzh, kLzhLh5, "lh5", StaticWork, DecodeStatic<kLh5>};
const DecoderRow kLzhLh6Decoder{MethodFamily::Lzh, kLzhLh6, "lh6", StaticWork, DecodeStatic<kLh6>};
const DecoderRow kLzhLh7Decoder{MethodFamily::Lzh, kLzhLh7, "lh7", StaticWork, DecodeStatic<kLh7>};
// ARJ's methods 1 to 3 differ only in how hard the writer searched.
const DecoderRow kArjMethod1Decoder{MethodFamily::Arj, 1, "method 1", StaticWork, DecodeStatic<kArj>};
const DecoderRow kArjMethod2Decoder{MethodFamily::Arj, 2, "method 2", StaticWork, DecodeStatic<kArj>};
const DecoderRow kArjMethod3Decoder{MethodFamily::Arj, 3, "method 3", StaticWork, DecodeStatic<kArj>};
// ZOO's method 2 is -lh5-.
const DecoderRow kZooLzhDecoder{MethodFamily::Zoo, 2, "lzh", StaticWork, DecodeStatic<kLh5>};
