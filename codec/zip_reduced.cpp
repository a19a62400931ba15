// ZIP methods 2 to 5, reduced with factor 1 to 4. Two layers: a byte stream
// coded by follower sets (for each byte, up to 32 bytes likely to follow it,
// each then coded by its index), and over it a run coding where byte 144
// (DLE) starts a back-reference: DLE 0 is a DLE itself; DLE V [W] C gives
// the length from V's low 8-factor bits (W adds to it when they are all
// ones) and the distance from V's high bits and C. The declared size ends
// the data.
#include <new>

#include "codec/decoder_table.h"
#include "lsb_bit_input.h"
#include "window_output.h"

namespace {

constexpr unsigned kDle = 144;
constexpr std::size_t kRingSize = 16384;  // the farthest distance is 4096

struct ReduceState {
    unsigned char Followers[256][32];
    unsigned char FollowerCount[256];
    unsigned char IndexBits[256];
    unsigned char Ring[kRingSize];
};

std::size_t ReduceWork(const MemberCoding&) { return sizeof(ReduceState); }

// Bits of a follower's index in a set of n.
unsigned IndexBitsFor(unsigned n) {
    unsigned bits = 1;
    while ((1u << bits) < n) ++bits;
    return bits;
}

enum class ByteRead : std::uint8_t { Byte, Ended, Bad };

ByteRead NextByte(LsbBitInput& bits, const ReduceState& s, unsigned& last) {
    std::uint32_t v = 0;
    const unsigned n = s.FollowerCount[last];
    if (n != 0) {
        if (!TakeBits(bits, 1, v)) return ByteRead::Ended;
        if (v == 0) {
            if (!TakeBits(bits, s.IndexBits[last], v)) return ByteRead::Ended;
            if (v >= n) return ByteRead::Bad;
            last = s.Followers[last][v];
            return ByteRead::Byte;
        }
    }
    if (!TakeBits(bits, 8, v)) return ByteRead::Ended;
    last = v;
    return ByteRead::Byte;
}

DecodeResult DecodeReduced(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work,
                           std::size_t workSize) {
    if (workSize < sizeof(ReduceState)) return {DecodeOutcome::Damaged, "work memory too small"};
    const unsigned factor = coding.Method - 1u;
    if (factor < 1 || factor > 4) return {DecodeOutcome::Damaged, "bad reduce factor"};
    auto& s = *new (work) ReduceState;
    LsbBitInput bits;
    StartBits(bits, in);
    WindowOutput w;
    StartWindow(w, out, s.Ring, kRingSize, true);
    const std::uint64_t size = coding.OriginalSize;
    if (size == 0) return {DecodeOutcome::Done, nullptr};

    const auto ended = [&w]() -> DecodeResult {
        if (!FinishWindow(w)) return {DecodeOutcome::Refused, nullptr};
        return {DecodeOutcome::InputEnded, nullptr};
    };
    // The follower sets, from byte 255 down to byte 0.
    for (int j = 255; j >= 0; --j) {
        std::uint32_t n = 0;
        if (!TakeBits(bits, 6, n)) return ended();
        if (n > 32) return {DecodeOutcome::Damaged, "bad follower set"};
        s.FollowerCount[j] = static_cast<unsigned char>(n);
        s.IndexBits[j] = static_cast<unsigned char>(IndexBitsFor(n));
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t c = 0;
            if (!TakeBits(bits, 8, c)) return ended();
            s.Followers[j][i] = static_cast<unsigned char>(c);
        }
    }

    const unsigned lengthBits = 8 - factor;
    const unsigned lengthMask = (1u << lengthBits) - 1;
    unsigned last = 0;  // the byte before the first is taken as 0
    ByteRead r = ByteRead::Byte;
    while (w.Total < size) {
        if ((r = NextByte(bits, s, last)) != ByteRead::Byte) break;
        if (last != kDle) {
            if (!PutByte(w, static_cast<unsigned char>(last))) return {DecodeOutcome::Refused, nullptr};
            continue;
        }
        if ((r = NextByte(bits, s, last)) != ByteRead::Byte) break;
        if (last == 0) {
            if (!PutByte(w, kDle)) return {DecodeOutcome::Refused, nullptr};
            continue;
        }
        const unsigned v = last;
        std::size_t length = v & lengthMask;
        if (length == lengthMask) {
            if ((r = NextByte(bits, s, last)) != ByteRead::Byte) break;
            length += last;
        }
        length += 3;
        if ((r = NextByte(bits, s, last)) != ByteRead::Byte) break;
        const std::size_t distance = ((v >> lengthBits) << 8) + last + 1;
        if (length > size - w.Total) length = static_cast<std::size_t>(size - w.Total);
        if (!CopyMatch(w, distance, length)) return {DecodeOutcome::Refused, nullptr};
    }
    if (r == ByteRead::Ended) return ended();
    if (r == ByteRead::Bad) return {DecodeOutcome::Damaged, "bad follower index"};
    if (!FinishWindow(w)) return {DecodeOutcome::Refused, nullptr};
    return {DecodeOutcome::Done, nullptr};
}

}  // namespace

#define TALVORN_REDUCED_ROW(factor)                     \
    const DecoderRow kZipReduced##factor##Decoder{      \
        .Family = MethodFamily::Zip,                    \
        .Method = (factor) + 1,                         \
        .Name = "reduced",                              \
        .WorkSize = ReduceWork,                         \
        .Decode = DecodeReduced,                        \
    };
TALVORN_REDUCED_ROW(1)
TALVORN_REDUCED_ROW(2)
TALVORN_REDUCED_ROW(3)
TALVORN_REDUCED_ROW(4)
#undef TALVORN_REDUCED_ROW
