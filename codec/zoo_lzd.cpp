// ZOO's method 1: LZW of 9 to 13 bits, low bit first, with no grouping of
// the codes. 256 clears the table (the code after it is a literal), 257 ends
// the data, 258 is the first code added; the width grows when the next code
// to add reaches the width's limit.
#include <cstring>

#include "codec/decoder_table.h"
#include "packed_input.h"

namespace {

// Decodes LZW codes into bytes, with the table, the string stack and the output buffer all in the
// work memory. DecodeLzd draws codes from NextCode at the current width and follows each one's
// prefixes down to a literal, stacking bytes because a chain yields its string from the end. While
// the table has room, each string that follows another also adds a code: the previous string plus
// this one's first byte.
constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirst = 258;
constexpr unsigned kMinBits = 9;
constexpr unsigned kMaxBits = 13;
constexpr unsigned kCodes = 1u << kMaxBits;
constexpr std::size_t kOutBuffer = 8192;

struct LzdState {
    std::uint16_t Prefix[kCodes];
    unsigned char Suffix[kCodes];
    unsigned char Stack[kCodes];
    unsigned char Out[kOutBuffer];
};
std::size_t LzdWork(const MemberCoding&) { return sizeof(LzdState); }

struct LsbCodes {
    PackedBytes Bytes;
    std::uint32_t Window = 0;
    unsigned Count = 0;
};

// Takes the low bits of Window and leaves the rest for the next code, whatever its width. At most
// 12 bits are held when a byte is added, so 20 at most fit in Window.
bool NextCode(LsbCodes& c, unsigned width, unsigned& code) {
    while (c.Count < width) {
        unsigned b = 0;
        if (!NextPackedByte(c.Bytes, b)) return false;
        c.Window |= std::uint32_t{b} << c.Count;
        c.Count += 8;
    }
    code = c.Window & ((1u << width) - 1);
    c.Window >>= width;
    c.Count -= width;
    return true;
}

DecodeResult DecodeLzd(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work, std::size_t) {
    auto& s = *static_cast<LzdState*>(work);
    std::memset(s.Prefix, 0, sizeof s.Prefix);
    ByteOutput o{&out, s.Out, kOutBuffer};
    std::uint64_t left = coding.OriginalSize;
    LsbCodes codes{{&in}};
    unsigned width = kMinBits;
    unsigned nextFree = kFirst;
    bool started = false;  // a code follows a clear: it may refer to the one before
    unsigned old = 0;
    unsigned char last = 0;
    for (;;) {
        unsigned code = 0;
        if (!NextCode(codes, width, code)) {
            if (!FlushBytes(o)) return {DecodeOutcome::Refused, nullptr};
            return {DecodeOutcome::InputEnded, nullptr};
        }
        if (code == kEnd) break;
        if (code == kClear) {
            width = kMinBits;
            nextFree = kFirst;
            if (!NextCode(codes, width, code)) {
                if (!FlushBytes(o)) return {DecodeOutcome::Refused, nullptr};
                return {DecodeOutcome::InputEnded, nullptr};
            }
            if (code == kEnd) break;
            if (code > 255) return {DecodeOutcome::Damaged, "invalid code"};
            if (left == 0) return {DecodeOutcome::Damaged, "data past the declared size"};
            --left;
            last = static_cast<unsigned char>(code);
            if (!PutByte(o, last)) return {DecodeOutcome::Refused, nullptr};
            old = code;
            started = true;
            continue;
        }
        const unsigned incoming = code;
        unsigned depth = 0;
        // A code equal to nextFree names the entry this very step will add: the previous string
        // plus its own first byte. After a clear, codes 65 and 258 give 65, then 65 65, and 258 is
        // stored as prefix 65, suffix 65.
        if (code >= nextFree) {
            if (code > nextFree || !started) return {DecodeOutcome::Damaged, "invalid code"};
            s.Stack[depth++] = last;
            code = old;
        }
        while (code > 255) {
            if (depth >= kCodes - 1) return {DecodeOutcome::Damaged, "invalid code"};
            s.Stack[depth++] = s.Suffix[code];
            code = s.Prefix[code];
        }
        last = static_cast<unsigned char>(code);
        s.Stack[depth++] = last;
        // Checked before any byte goes out, so a string that would overrun the declared size
        // writes nothing.
        if (depth > left) return {DecodeOutcome::Damaged, "data past the declared size"};
        left -= depth;
        while (depth > 0)
            if (!PutByte(o, s.Stack[--depth])) return {DecodeOutcome::Refused, nullptr};
        if (started && nextFree < kCodes) {
            s.Prefix[nextFree] = static_cast<std::uint16_t>(old);
            s.Suffix[nextFree] = last;
            ++nextFree;
            // Adding 511 makes nextFree 512, so the next code is read with 10 bits. At 13 bits the
            // width stays, and a full table is used as it is until a clear.
            if (nextFree >= (1u << width) && width < kMaxBits) ++width;
        }
        // The code as read, since the walk has brought code down to a literal.
        old = incoming;
        started = true;
    }
    if (!FlushBytes(o)) return {DecodeOutcome::Refused, nullptr};
    return {DecodeOutcome::Done, nullptr};
}

}  // namespace

const DecoderRow kZooLzwDecoder{MethodFamily::Zoo, 1, "lzw", LzdWork, DecodeLzd};
