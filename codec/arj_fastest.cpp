// ARJ's method 4, its fastest: no Huffman tables, a match or a literal told
// by the bits themselves. A length is a unary width w (up to 7 one bits,
// ended by a zero below 7) then w bits, plus 2^w - 1: 0 is a literal, whose
// 8 bits follow; n > 0 copies n + 2 bytes. The distance is the same with
// widths from 9 to 12 (up to 4 one bits), plus 1. The declared size ends the
// data; no match reaches before their start.
#include "codec/decoder_table.h"
#include "packed_input.h"

namespace {

// Matches reach 15,872 bytes back; a ring of 32 KiB holds them.
constexpr std::uint32_t kRing = 1u << 15;

struct FastestState {
    unsigned char Ring[kRing];
};

std::size_t FastestWork(const MemberCoding&) { return sizeof(FastestState); }

// A unary width from first (at most stops one bits), then that many bits,
// plus what the widths before it count.
unsigned TakeUnaryCoded(MsbBits& b, unsigned first, unsigned stops) {
    unsigned width = first;
    unsigned plus = 0;
    for (unsigned i = 0; i < stops; ++i) {
        const unsigned bit = TakeMsb(b, 1);
        if (bit == 0) break;
        plus += 1u << width;
        ++width;
    }
    return plus + TakeMsb(b, width);
}

DecodeResult DecodeFastest(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work, std::size_t) {
    auto& s = *static_cast<FastestState*>(work);
    MsbBits b;
    b.Bytes.In = &in;
    std::uint64_t left = coding.OriginalSize;
    std::uint64_t produced = 0;
    std::uint32_t pos = 0;
    while (left > 0) {
        if (b.Count < 40) RefillMsb(b);
        const unsigned n = TakeUnaryCoded(b, 0, 7);
        if (n == 0) {
            s.Ring[pos++] = static_cast<unsigned char>(TakeMsb(b, 8));
            --left;
        } else {
            const unsigned length = n + 2;
            const std::uint32_t distance = TakeUnaryCoded(b, 9, 4) + 1;
            if (MsbOverrun(b)) return {DecodeOutcome::InputEnded, nullptr};
            if (length > left) return {DecodeOutcome::Damaged, "match past the declared size"};
            if (distance > produced + pos) return {DecodeOutcome::Damaged, "distance before the start"};
            left -= length;
            std::uint32_t from = (pos - distance) & (kRing - 1);
            for (unsigned k = 0; k < length; ++k) {
                s.Ring[pos++] = s.Ring[from];
                from = (from + 1) & (kRing - 1);
                if (pos == kRing) {
                    if (!out.Take(out.Sink, s.Ring, kRing)) return {DecodeOutcome::Refused, nullptr};
                    produced += kRing;
                    pos = 0;
                }
            }
            continue;
        }
        if (MsbOverrun(b)) return {DecodeOutcome::InputEnded, nullptr};
        if (pos == kRing) {
            if (!out.Take(out.Sink, s.Ring, kRing)) return {DecodeOutcome::Refused, nullptr};
            produced += kRing;
            pos = 0;
        }
    }
    if (MsbOverrun(b)) return {DecodeOutcome::InputEnded, nullptr};
    if (pos != 0 && !out.Take(out.Sink, s.Ring, pos)) return {DecodeOutcome::Refused, nullptr};
    return {DecodeOutcome::Done, nullptr};
}

}  // namespace

const DecoderRow kArjMethod4Decoder{MethodFamily::Arj, 4, "method 4", FastestWork, DecodeFastest};
