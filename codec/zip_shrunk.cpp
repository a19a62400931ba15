// ZIP method 1, shrunk: LZW with codes of 9 to 13 bits, low bit first. Code
// 256 is a control code: 256,1 widens the codes by a bit, 256,2 clears
// partially (every code that is no other's prefix becomes free, and free
// codes are taken again from the lowest). A code stands for its prefix's
// string and one byte more; the prefix is named by number, so a code whose
// prefix was freed stands for whatever takes that number next. The declared
// size ends the data.
#include <cstring>
#include <new>

#include "codec/decoder_table.h"
#include "lsb_bit_input.h"
#include "window_output.h"

namespace {

constexpr unsigned kControl = 256;
constexpr unsigned kFirstFree = 257;
constexpr unsigned kCodes = 8192;               // 13-bit codes
constexpr unsigned kLastAssigned = kCodes - 2;  // the writers never hand out 8191
constexpr std::uint16_t kFree = 0xFFFF;
constexpr std::size_t kRingSize = 16384;

struct ShrinkState {
    std::uint16_t Prefix[kCodes];  // kFree: the code stands for nothing now
    unsigned char Suffix[kCodes];
    // The free codes in the order they are handed out, and the next one.
    std::uint16_t Queue[kCodes];
    unsigned QueueLength;
    unsigned QueueNext;
    unsigned char IsPrefix[kCodes];
    unsigned char Stack[kCodes];  // a code's string, built from its end
    unsigned char Ring[kRingSize];
};

std::size_t ShrinkWork(const MemberCoding&) { return sizeof(ShrinkState); }

void PartialClear(ShrinkState& s) {
    std::memset(s.IsPrefix, 0, sizeof s.IsPrefix);
    for (unsigned c = kFirstFree; c < kCodes; ++c)
        if (s.Prefix[c] != kFree) s.IsPrefix[s.Prefix[c]] = 1;
    s.QueueLength = 0;
    s.QueueNext = 0;
    for (unsigned c = kFirstFree; c <= kLastAssigned; ++c) {
        if (s.IsPrefix[c]) continue;
        s.Prefix[c] = kFree;
        s.Queue[s.QueueLength++] = static_cast<std::uint16_t>(c);
    }
}

enum class CodeRead : std::uint8_t { Code, Ended, Bad };

// The next code that is not a control code, carrying out the controls met.
inline CodeRead ReadCode(LsbBitInput& bits, unsigned& width, ShrinkState& s, unsigned& code) {
    if (bits.Count >= width && PeekBits(bits, width) != kControl) {
        code = PeekBits(bits, width);
        DropBits(bits, width);
        return CodeRead::Code;
    }
    for (;;) {
        std::uint32_t v = 0;
        if (!TakeBits(bits, width, v)) return CodeRead::Ended;
        if (v != kControl) {
            code = v;
            return CodeRead::Code;
        }
        if (!TakeBits(bits, width, v)) return CodeRead::Ended;
        if (v == 1) {
            if (width == 13) return CodeRead::Bad;
            ++width;
        } else if (v == 2) {
            PartialClear(s);
        } else {
            return CodeRead::Bad;
        }
    }
}

DecodeResult DecodeShrunk(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work,
                          std::size_t workSize) {
    if (workSize < sizeof(ShrinkState)) return {DecodeOutcome::Damaged, "work memory too small"};
    auto& s = *new (work) ShrinkState;
    for (unsigned c = 0; c < kCodes; ++c) s.Prefix[c] = kFree;
    s.QueueLength = 0;
    s.QueueNext = 0;
    for (unsigned c = kFirstFree; c <= kLastAssigned; ++c) s.Queue[s.QueueLength++] = static_cast<std::uint16_t>(c);
    LsbBitInput bits;
    StartBits(bits, in);
    WindowOutput w;
    StartWindow(w, out, s.Ring, kRingSize, false);
    const std::uint64_t size = coding.OriginalSize;
    if (size == 0) return {DecodeOutcome::Done, nullptr};

    unsigned width = 9;
    unsigned prev = 0;
    switch (ReadCode(bits, width, s, prev)) {
        case CodeRead::Ended: return {DecodeOutcome::InputEnded, nullptr};
        case CodeRead::Bad: return {DecodeOutcome::Damaged, "bad control code"};
        case CodeRead::Code: break;
    }
    if (prev > 255) return {DecodeOutcome::Damaged, "first code not a byte"};
    unsigned char prevFirst = static_cast<unsigned char>(prev);
    if (!PutByte(w, prevFirst)) return {DecodeOutcome::Refused, nullptr};

    while (w.Total < size) {
        unsigned code = 0;
        switch (ReadCode(bits, width, s, code)) {
            case CodeRead::Ended:
                if (!FinishWindow(w)) return {DecodeOutcome::Refused, nullptr};
                return {DecodeOutcome::InputEnded, nullptr};
            case CodeRead::Bad: return {DecodeOutcome::Damaged, "bad control code"};
            case CodeRead::Code: break;
        }
        // The code about to be handed out already stands for the previous
        // string and its first byte: a code may name it before it is added.
        const bool adding = s.QueueNext < s.QueueLength;
        const unsigned added = adding ? s.Queue[s.QueueNext] : 0;
        if (adding) {
            s.Prefix[added] = static_cast<std::uint16_t>(prev);
            s.Suffix[added] = prevFirst;
        }
        std::size_t top = kCodes;
        unsigned c = code;
        while (c > kControl) {
            if (s.Prefix[c] == kFree || top == 1) return {DecodeOutcome::Damaged, "bad code"};
            s.Stack[--top] = s.Suffix[c];
            c = s.Prefix[c];
        }
        if (c == kControl) return {DecodeOutcome::Damaged, "bad code"};
        s.Stack[--top] = static_cast<unsigned char>(c);
        const unsigned char first = s.Stack[top];
        if (adding) {
            s.Suffix[added] = first;
            ++s.QueueNext;
        }
        std::size_t n = kCodes - top;
        if (n > size - w.Total) n = static_cast<std::size_t>(size - w.Total);
        if (!PutBytes(w, s.Stack + top, n)) return {DecodeOutcome::Refused, nullptr};
        prev = code;
        prevFirst = first;
    }
    if (!FinishWindow(w)) return {DecodeOutcome::Refused, nullptr};
    return {DecodeOutcome::Done, nullptr};
}

}  // namespace

const DecoderRow kZipShrunkDecoder{
    .Family = MethodFamily::Zip,
    .Method = 1,
    .Name = "shrunk",
    .WorkSize = ShrinkWork,
    .Decode = DecodeShrunk,
};
