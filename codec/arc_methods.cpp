// ARC's packing methods: packed (3), run-length coded; squeezed (4), a
// Huffman code over the run-length coding whose tree leads the data; the
// first crunched methods (5 to 7), 12-bit LZW with hashed table slots;
// crunched (8), LZW of 9 to 12 bits over the run-length coding; squashed
// (9), LZW of 9 to 13 bits alone; PAK's crushed (10), an LZW over the
// run-length coding whose full table recycles its least used entries, and
// distilled (11), LZSS with a Huffman code the data carry. The run-length
// coding writes a byte repeated n times (n from 3 to 255) as the byte, 0x90,
// n; 0x90 itself as 0x90 0x00. Squeezed, crushed and distilled data end at
// their end code; the others at the end of the packed bytes. Each decoder
// yields what the declared size asks and stops there.
#include <cstring>
#include <limits>

#include "codec/decoder_table.h"
#include "lsb_bit_input.h"
#include "packed_input.h"

namespace {

constexpr unsigned char kRunMark = 0x90;
constexpr std::size_t kOutBuffer = 8192;

constexpr DecodeResult kInputEnded{DecodeOutcome::InputEnded, nullptr};
constexpr DecodeResult kRefused{DecodeOutcome::Refused, nullptr};
constexpr DecodeResult kDone{DecodeOutcome::Done, nullptr};
constexpr DecodeResult Damaged(const char* reason) { return {DecodeOutcome::Damaged, reason}; }

// The output side of every method: the declared size left, the run-length
// coding's state when the method has it, and the buffer for the sink.
struct ArcOutput {
    ByteOutput Bytes;
    std::uint64_t Left = 0;
    bool AfterMark = false;  // a 0x90 came: the next byte is its count
    unsigned char Last = 0;  // the byte a run repeats
    const char* Reason = nullptr;
};

// One byte as decoded, straight to the output; false when the output ends
// (the size is reached, the sink refuses, or the byte would pass the size).
inline bool Emit(ArcOutput& o, unsigned char c) {
    if (o.Left == 0) {
        o.Reason = "data past the declared size";
        return false;
    }
    --o.Left;
    return PutByte(o.Bytes, c);
}

// One byte of run-length coding.
inline bool Unrun(ArcOutput& o, unsigned char c) {
    if (o.AfterMark) {
        o.AfterMark = false;
        if (c == 0) return Emit(o, kRunMark);
        for (unsigned k = 1; k < c; ++k)
            if (!Emit(o, o.Last)) return false;
        return true;
    }
    if (c == kRunMark) {
        o.AfterMark = true;
        return true;
    }
    o.Last = c;
    return Emit(o, c);
}

// How a decoding ends: the sink refused, the data passed their size, or the
// size was reached (once the last buffer is taken).
DecodeResult Finish(ArcOutput& o, DecodeResult ended) {
    if (o.Bytes.Refused) return kRefused;
    if (o.Reason != nullptr) return Damaged(o.Reason);
    if (!FlushBytes(o.Bytes)) return kRefused;
    return o.Left == 0 ? kDone : ended;
}

void StartOutput(ArcOutput& o, CodecOutput& out, const MemberCoding& coding, unsigned char* buffer) {
    o.Bytes.Out = &out;
    o.Bytes.Buffer = buffer;
    o.Bytes.Size = kOutBuffer;
    o.Left = coding.OriginalSize;
}

// ---- Packed ----

struct PackedState {
    unsigned char Out[kOutBuffer];
};
std::size_t PackedWork(const MemberCoding&) { return sizeof(PackedState); }

DecodeResult DecodePacked(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work, std::size_t) {
    auto& s = *static_cast<PackedState*>(work);
    ArcOutput o;
    StartOutput(o, out, coding, s.Out);
    PackedBytes p{&in};
    unsigned c = 0;
    while (o.Left > 0 && NextPackedByte(p, c))
        if (!Unrun(o, static_cast<unsigned char>(c))) break;
    return Finish(o, kInputEnded);
}

// ---- Squeezed ----

constexpr unsigned kSqueezeEnd = 256;
constexpr unsigned kSqueezeNodes = 256;  // the most a tree of 257 leaves has

struct SqueezeState {
    std::int16_t Child[kSqueezeNodes][2];
    unsigned char Out[kOutBuffer];
};
std::size_t SqueezeWork(const MemberCoding&) { return sizeof(SqueezeState); }

bool TakeLe16(PackedBytes& p, unsigned& v) {
    unsigned lo = 0;
    unsigned hi = 0;
    if (!NextPackedByte(p, lo) || !NextPackedByte(p, hi)) return false;
    v = lo | hi << 8;
    return true;
}

DecodeResult DecodeSqueezed(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work, std::size_t) {
    auto& s = *static_cast<SqueezeState*>(work);
    ArcOutput o;
    StartOutput(o, out, coding, s.Out);
    PackedBytes p{&in};
    // The tree: a node count, then each node's two children, a node's index
    // or -(leaf + 1). No nodes: the data are empty.
    unsigned nodes = 0;
    if (!TakeLe16(p, nodes)) return kInputEnded;
    if (nodes > kSqueezeNodes) return Damaged("invalid tree");
    for (unsigned i = 0; i < nodes; ++i) {
        for (auto& child : s.Child[i]) {
            unsigned v = 0;
            if (!TakeLe16(p, v)) return kInputEnded;
            child = static_cast<std::int16_t>(v);
            if (child >= static_cast<int>(nodes) || child < -static_cast<int>(kSqueezeEnd + 1))
                return Damaged("invalid tree");
        }
    }
    if (nodes == 0) return Finish(o, kDone);
    // Bits low first; a walk from the root to a leaf. Every step takes a
    // bit, so a tree that leads round in a circle ends with the data.
    unsigned byte = 0;
    unsigned bitsLeft = 0;
    int node = 0;
    for (;;) {
        if (bitsLeft == 0) {
            if (!NextPackedByte(p, byte)) return Finish(o, kInputEnded);
            bitsLeft = 8;
        }
        node = s.Child[node][byte & 1];
        byte >>= 1;
        --bitsLeft;
        if (node >= 0) continue;
        const unsigned symbol = static_cast<unsigned>(-(node + 1));
        if (symbol == kSqueezeEnd) return Finish(o, kDone);
        if (!Unrun(o, static_cast<unsigned char>(symbol))) return Finish(o, kDone);
        node = 0;
    }
}

// ---- Crunched and squashed: LZW as the Unix compress of its time wrote it ----
// Codes from 9 bits, low bit first; 256 clears the table, and the next code
// added is 257. The codes come in groups of eight, as many bytes as bits in
// a code: when the code width grows, or after a clear, the rest of the group
// is passed over.

constexpr unsigned kLzwClear = 256;
constexpr unsigned kLzwFirst = 257;
constexpr unsigned kLzwMinBits = 9;
constexpr unsigned kLzwMaxCodes = 1u << 13;

struct LzwState {
    std::uint16_t Prefix[kLzwMaxCodes];
    unsigned char Suffix[kLzwMaxCodes];
    unsigned char Stack[kLzwMaxCodes];
    unsigned char Out[kOutBuffer];
};
std::size_t LzwWork(const MemberCoding&) { return sizeof(LzwState); }

struct CodeGroups {
    PackedBytes Bytes;
    unsigned char Group[16];
    unsigned GroupBits = 0;  // the whole codes' bits in the group
    unsigned At = 0;         // bit position in the group
    unsigned Width = kLzwMinBits;
    unsigned MaxBits = 12;
    unsigned MaxCode = (1u << kLzwMinBits) - 1;
    bool Cleared = false;
};

// The next code; false at the end of the data.
bool NextCode(CodeGroups& g, unsigned nextFree, unsigned& code) {
    if (g.Cleared || g.At >= g.GroupBits || nextFree > g.MaxCode) {
        if (nextFree > g.MaxCode && !g.Cleared) {
            ++g.Width;
            g.MaxCode = g.Width == g.MaxBits ? 1u << g.MaxBits : (1u << g.Width) - 1;
        }
        if (g.Cleared) {
            g.Width = kLzwMinBits;
            g.MaxCode = (1u << kLzwMinBits) - 1;
            g.Cleared = false;
        }
        unsigned n = 0;
        unsigned c = 0;
        while (n < g.Width && NextPackedByte(g.Bytes, c)) g.Group[n++] = static_cast<unsigned char>(c);
        // A group cut short holds the whole codes that fit in it.
        if (n * 8 < g.Width) return false;
        for (unsigned i = n; i < sizeof g.Group; ++i) g.Group[i] = 0;
        g.At = 0;
        g.GroupBits = n * 8 - (g.Width - 1);
    }
    const unsigned byte = g.At >> 3;
    const std::uint32_t word =
        g.Group[byte] | std::uint32_t{g.Group[byte + 1]} << 8 | std::uint32_t{g.Group[byte + 2]} << 16;
    code = (word >> (g.At & 7)) & ((1u << g.Width) - 1);
    g.At += g.Width;
    return true;
}

template <unsigned MaxBits, bool Runs>
DecodeResult DecodeLzw(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work, std::size_t) {
    auto& s = *static_cast<LzwState*>(work);
    ArcOutput o;
    StartOutput(o, out, coding, s.Out);
    CodeGroups g;
    g.Bytes.In = &in;
    g.MaxBits = MaxBits;
    if (o.Left == 0) return kDone;
    // A chain of prefixes only meets entries already added; cleared, the
    // table holds no stray positions all the same.
    std::memset(s.Prefix, 0, sizeof s.Prefix);
    // Crunched data name their largest code width first.
    if (Runs) {
        unsigned bits = 0;
        if (!NextPackedByte(g.Bytes, bits)) return kInputEnded;
        if (bits != MaxBits) return Damaged("invalid code width");
    }
    auto emit = [&](unsigned char c) { return Runs ? Unrun(o, c) : Emit(o, c); };
    const unsigned maxCodes = 1u << MaxBits;
    unsigned nextFree = kLzwFirst;
    unsigned code = 0;
    if (!NextCode(g, nextFree, code)) return Finish(o, kInputEnded);
    if (code > 255) return Damaged("invalid code");
    unsigned old = code;
    unsigned char last = static_cast<unsigned char>(code);
    if (!emit(last)) return Finish(o, kDone);
    while (o.Left > 0) {
        if (!NextCode(g, nextFree, code)) return Finish(o, kInputEnded);
        if (code == kLzwClear) {
            g.Cleared = true;
            nextFree = kLzwFirst - 1;
            if (!NextCode(g, nextFree, code)) return Finish(o, kInputEnded);
        }
        const unsigned incoming = code;
        unsigned depth = 0;
        if (code >= nextFree) {
            if (code > nextFree) return Damaged("invalid code");
            s.Stack[depth++] = last;
            code = old;
        }
        while (code >= 256) {
            if (depth >= kLzwMaxCodes - 1) return Damaged("invalid code");
            s.Stack[depth++] = s.Suffix[code];
            code = s.Prefix[code];
        }
        last = static_cast<unsigned char>(code);
        s.Stack[depth++] = last;
        while (depth > 0)
            if (!emit(s.Stack[--depth])) return Finish(o, kDone);
        if (nextFree < maxCodes) {
            s.Prefix[nextFree] = static_cast<std::uint16_t>(old);
            s.Suffix[nextFree] = last;
            ++nextFree;
        }
        old = incoming;
    }
    return Finish(o, kInputEnded);
}

// ---- The first crunched methods: 5, 6 over the run-length coding, 7 ----
// Codes of 12 bits, high bit first, with no grouping. The table's entries
// do not lie at their order of adding but where a hash of the string's
// prefix and last byte puts them (the prefix of a single byte is 0xFFFF):
// for 5 and 6 the middle bits of the square of (prefix + byte) | 0x800, as
// a 32-bit signed product; for 7, which runs over the run-length coding
// too, the low bits of (prefix + byte) * 15073. Taken, the slot at the end
// of the chain of slots
// that hash led to before is followed by the one 101 on, or the next free
// one after it, which the chain then leads to. The 256 single bytes are added
// first, so even they lie where the hash puts them. The first code adds
// nothing; every later one adds its predecessor's string and its own first
// byte, until 4096 entries are in. A code whose slot is empty is the string
// about to be added.

constexpr unsigned kOldCodes = 4096;
constexpr std::uint16_t kNoPrefix = 0xFFFF;
constexpr std::int16_t kNoSlot = -1;

struct OldCrunchState {
    std::uint16_t Prefix[kOldCodes];  // kNoPrefix for a single byte
    std::int16_t Link[kOldCodes];     // the next slot of the hash's chain
    unsigned char Last[kOldCodes];
    unsigned char First[kOldCodes];
    bool Used[kOldCodes];
    unsigned char Stack[kOldCodes];
    unsigned char Out[kOutBuffer];
};
std::size_t OldCrunchWork(const MemberCoding&) { return sizeof(OldCrunchState); }

template <bool NewHash>
unsigned OldCrunchSlot(OldCrunchState& s, unsigned prefix, unsigned byte) {
    unsigned h = 0;
    if (NewHash) {
        h = (((prefix + byte) & 0xFFFF) * 15073) & (kOldCodes - 1);
    } else {
        const std::uint32_t a = ((prefix + byte) | 0x800) & 0xFFFF;
        h = static_cast<unsigned>(static_cast<std::int32_t>(a * a) >> 6) & (kOldCodes - 1);
    }
    while (s.Used[h] && s.Link[h] != kNoSlot) h = static_cast<unsigned>(s.Link[h]);
    if (!s.Used[h]) return h;
    const unsigned chainEnd = h;
    h = (h + 101) & (kOldCodes - 1);
    // The caller adds only while the table has room, so a free slot exists.
    while (s.Used[h]) h = (h + 1) & (kOldCodes - 1);
    s.Link[chainEnd] = static_cast<std::int16_t>(h);
    return h;
}

template <bool NewHash>
void OldCrunchAdd(OldCrunchState& s, unsigned prefix, unsigned char byte) {
    const unsigned slot = OldCrunchSlot<NewHash>(s, prefix, byte);
    s.Used[slot] = true;
    s.Link[slot] = kNoSlot;
    s.Last[slot] = byte;
    s.Prefix[slot] = static_cast<std::uint16_t>(prefix);
    s.First[slot] = prefix == kNoPrefix ? byte : s.First[prefix];
}

template <bool Runs, bool NewHash>
DecodeResult DecodeOldCrunch(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work, std::size_t) {
    auto& s = *static_cast<OldCrunchState*>(work);
    ArcOutput o;
    StartOutput(o, out, coding, s.Out);
    if (o.Left == 0) return kDone;
    // A slot never filled reads as a single zero byte, so that damaged
    // codes that lead to one stay within the table.
    for (unsigned i = 0; i < kOldCodes; ++i) {
        s.Used[i] = false;
        s.Link[i] = kNoSlot;
        s.Prefix[i] = kNoPrefix;
        s.Last[i] = 0;
        s.First[i] = 0;
    }
    for (unsigned b = 0; b < 256; ++b) OldCrunchAdd<NewHash>(s, kNoPrefix, static_cast<unsigned char>(b));
    unsigned entries = 256;
    auto emit = [&](unsigned char c) { return Runs ? Unrun(o, c) : Emit(o, c); };
    PackedBytes p{&in};
    unsigned held = 0;  // the low half of a byte that holds two codes' bits
    bool halfHeld = false;
    auto nextCode = [&](unsigned& code) {
        unsigned b0 = 0;
        unsigned b1 = 0;
        if (halfHeld) {
            if (!NextPackedByte(p, b0)) return false;
            code = held << 8 | b0;
            halfHeld = false;
            return true;
        }
        if (!NextPackedByte(p, b0) || !NextPackedByte(p, b1)) return false;
        code = b0 << 4 | b1 >> 4;
        held = b1 & 0x0F;
        halfHeld = true;
        return true;
    };
    unsigned code = 0;
    if (!nextCode(code)) return Finish(o, kInputEnded);
    if (!s.Used[code]) return Damaged("invalid code");
    unsigned old = code;
    unsigned char first = s.First[code];
    bool started = false;
    while (o.Left > 0) {
        if (started && !nextCode(code)) return Finish(o, kInputEnded);
        const unsigned incoming = code;
        unsigned depth = 0;
        if (!s.Used[code]) {
            s.Stack[depth++] = first;
            code = old;
        }
        while (s.Prefix[code] != kNoPrefix) {
            if (depth >= kOldCodes - 1) return Damaged("invalid code");
            s.Stack[depth++] = s.Last[code];
            code = s.Prefix[code];
        }
        s.Stack[depth++] = s.Last[code];
        while (depth > 0)
            if (!emit(s.Stack[--depth])) return Finish(o, kDone);
        // The first byte of this code's string; the string about to be
        // added begins as its predecessor's does.
        if (s.Used[incoming]) first = s.First[incoming];
        if (started && entries < kOldCodes) {
            OldCrunchAdd<NewHash>(s, old, first);
            ++entries;
        }
        old = incoming;
        started = true;
    }
    return Finish(o, kInputEnded);
}

// ---- Crushed (PAK) ----
// LZW over the run-length coding, codes taken low bit first. Code 256 ends
// the data; entries are added from 257 on, each the last code's string and
// the first byte of the code read, up to 8192. While fewer than 375 of the
// last 500 codes named strings, a bit leads each code: 0 and a byte, or 1
// and (code - 256) in the current width; else every code is in the width
// alone, a byte's bits inverted. The width starts at 1 and grows by one once
// the entries past 256 reach 2^width (2^width - 256 without the leading
// bit), the bound worked out again when the mode changes. A code sets the
// use count of its string and of the string's prefixes to 4, a new entry's
// to 2. Once the table is full the new entry replaces the one of least count
// that a walk meets, going on from where the last walk stopped, every count
// met lowered by one; the walk stops at a count that reaches 0, or when it
// has gone round.

constexpr unsigned kCrushEnd = 256;
constexpr unsigned kCrushFirst = 257;
constexpr unsigned kCrushCodes = 8192;
constexpr unsigned kCrushWindow = 500;
constexpr unsigned kCrushFewStrings = 375;
constexpr int kCrushMarked = 4;
constexpr int kCrushNew = 2;
constexpr std::int16_t kCrushNoParent = -1;

struct CrushState {
    std::int16_t Parent[kCrushCodes];  // kCrushNoParent for a byte, or an entry not made yet
    unsigned char Last[kCrushCodes];
    std::int32_t Uses[kCrushCodes];
    bool StringAt[kCrushWindow];  // which of the last 500 codes named strings
    unsigned char Stack[kCrushCodes];
    unsigned char Out[kOutBuffer];
};
std::size_t CrushWork(const MemberCoding&) { return sizeof(CrushState); }

// The first byte of code's string; false when the chain of prefixes is
// longer than the table (damaged data made it a circle).
bool CrushFirstByte(const CrushState& s, unsigned code, unsigned char& first) {
    for (unsigned steps = 0; s.Parent[code] != kCrushNoParent; ++steps) {
        if (steps >= kCrushCodes) return false;
        code = static_cast<unsigned>(s.Parent[code]);
    }
    first = s.Last[code];
    return true;
}

DecodeResult DecodeCrushed(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work, std::size_t) {
    auto& s = *static_cast<CrushState*>(work);
    ArcOutput o;
    StartOutput(o, out, coding, s.Out);
    if (o.Left == 0) return kDone;
    for (unsigned i = 0; i < kCrushCodes; ++i) {
        s.Parent[i] = kCrushNoParent;
        s.Last[i] = static_cast<unsigned char>(i);
        s.Uses[i] = 0;
    }
    std::memset(s.StringAt, 0, sizeof s.StringAt);
    LsbBitInput bits;
    StartBits(bits, in);
    unsigned count = kCrushFirst;  // codes in the table
    int prev = -1;                 // the last code, none before the first
    unsigned width = 1;
    int bump = 2;  // the entries past 256 at which the width grows; below 0 at once
    bool leadBit = true;
    unsigned ringAt = 0;
    unsigned strings = 0;
    unsigned walkAt = kCrushFirst;
    while (o.Left > 0) {
        std::uint32_t code = 0;
        if (leadBit) {
            std::uint32_t isString = 0;
            if (!TakeBits(bits, 1, isString)) return Finish(o, kInputEnded);
            if (!TakeBits(bits, isString != 0 ? width : 8, code)) return Finish(o, kInputEnded);
            if (isString != 0) code += 256;
        } else {
            if (!TakeBits(bits, width, code)) return Finish(o, kInputEnded);
            if (code < 256) code ^= 0xFF;
        }
        if (code == kCrushEnd) return Finish(o, kDone);
        // A code names an entry made, or (the table not full) the one about
        // to be; the first names a byte.
        const bool full = count == kCrushCodes;
        if (code > count || (code == count && (full || prev < 0))) return Damaged("invalid code");
        for (unsigned m = code, steps = 0; ; ++steps) {
            if (steps >= kCrushCodes) return Damaged("invalid code");
            s.Uses[m] = kCrushMarked;
            if (s.Parent[m] == kCrushNoParent) break;
            m = static_cast<unsigned>(s.Parent[m]);
        }
        if (s.StringAt[ringAt]) --strings;
        s.StringAt[ringAt] = code >= 256;
        if (code >= 256) ++strings;
        ringAt = (ringAt + 1) % kCrushWindow;
        if (const bool fewStrings = strings < kCrushFewStrings; fewStrings != leadBit) {
            leadBit = fewStrings;
            bump = (1 << width) - (leadBit ? 0 : 256);
        }
        if (!full) {
            if (prev >= 0) {
                unsigned char first = 0;
                if (!CrushFirstByte(s, code < count ? code : static_cast<unsigned>(prev), first))
                    return Damaged("invalid code");
                s.Parent[count] = static_cast<std::int16_t>(prev);
                s.Last[count] = first;
                ++count;
            }
            s.Uses[count - 1] = kCrushNew;
        } else {
            unsigned least = 0;
            std::int32_t leastUses = std::numeric_limits<std::int32_t>::max();
            unsigned i = walkAt;
            do {
                if (++i == kCrushCodes) i = kCrushFirst;
                if (s.Uses[i] < leastUses) {
                    least = i;
                    leastUses = s.Uses[i];
                }
            } while (--s.Uses[i] != 0 && i != walkAt);
            walkAt = i;
            s.Parent[least] = static_cast<std::int16_t>(prev);
            unsigned char first = 0;
            if (!CrushFirstByte(s, code, first)) return Damaged("invalid code");
            s.Last[least] = first;
            s.Uses[least] = kCrushNew;
        }
        prev = static_cast<int>(code);
        // The string, last byte first.
        unsigned depth = 0;
        for (int m = static_cast<int>(code); m != kCrushNoParent; m = s.Parent[m]) {
            if (depth >= kCrushCodes) return Damaged("invalid code");
            s.Stack[depth++] = s.Last[m];
        }
        while (depth > 0)
            if (!Unrun(o, s.Stack[--depth])) return Finish(o, kDone);
        if (static_cast<int>(count - kCrushFirst) >= bump) {
            ++width;
            bump = (1 << width) - (leadBit ? 0 : 256);
        }
    }
    return Finish(o, kInputEnded);
}

// ---- Distilled (PAK) ----
// LZSS in an 8 KiB window. The data begin with a 16-bit node count N and a
// byte B, then N nodes of B bits: pairs of children, the root the last pair,
// a child of N or more the leaf of symbol child - N, a smaller one the pair
// at that index. A code's bits are taken low first, 0 the pair's first
// child. Symbols 0 to 255 are bytes, 256 the end, from 257 on a match of
// symbol - 254 bytes, its distance - 1 in a fixed prefix code of 64 symbols
// (the high bits) and as many low bits as the bytes already yielded ask:
// none below 4, one more at each of 68, 196, 452, 964, 1988 and 4036.

constexpr unsigned kDistillWindow = 8192;
constexpr unsigned kDistillMaxNodes = 0x274;
constexpr unsigned kDistillEnd = 256;
constexpr unsigned kDistillMaxDepth = 64;
constexpr unsigned kDistillMaxNodeBits = 16;
constexpr unsigned kDistanceBits = 8;  // the longest distance code

// The distance codes, by symbol: the code as its bits come (first bit
// lowest) and its length.
struct DistanceCode {
    std::uint8_t Code;
    std::uint8_t Length;
};
constexpr DistanceCode kDistanceCodes[64] = {
    {0x00, 3}, {0x02, 4}, {0x04, 4}, {0x0C, 4}, {0x01, 5}, {0x06, 5}, {0x0A, 5}, {0x0E, 5},
    {0x11, 5}, {0x16, 5}, {0x1A, 5}, {0x1E, 5}, {0x05, 6}, {0x09, 6}, {0x0D, 6}, {0x15, 6},
    {0x19, 6}, {0x1D, 6}, {0x25, 6}, {0x29, 6}, {0x2D, 6}, {0x35, 6}, {0x39, 6}, {0x3D, 6},
    {0x03, 7}, {0x07, 7}, {0x0B, 7}, {0x13, 7}, {0x17, 7}, {0x1B, 7}, {0x23, 7}, {0x27, 7},
    {0x2B, 7}, {0x33, 7}, {0x37, 7}, {0x3B, 7}, {0x43, 7}, {0x47, 7}, {0x4B, 7}, {0x53, 7},
    {0x57, 7}, {0x5B, 7}, {0x63, 7}, {0x67, 7}, {0x6B, 7}, {0x73, 7}, {0x77, 7}, {0x7B, 7},
    {0x0F, 8}, {0x1F, 8}, {0x2F, 8}, {0x3F, 8}, {0x4F, 8}, {0x5F, 8}, {0x6F, 8}, {0x7F, 8},
    {0x8F, 8}, {0x9F, 8}, {0xAF, 8}, {0xBF, 8}, {0xCF, 8}, {0xDF, 8}, {0xEF, 8}, {0xFF, 8},
};

// Per next 8 bits: the distance symbol they begin, << 4 | its length.
struct DistanceTable {
    std::uint16_t Entry[1u << kDistanceBits];
};
constexpr DistanceTable MakeDistanceTable() {
    DistanceTable t{};
    for (unsigned sym = 0; sym < 64; ++sym) {
        const unsigned len = kDistanceCodes[sym].Length;
        for (unsigned high = 0; high < (1u << (kDistanceBits - len)); ++high)
            t.Entry[kDistanceCodes[sym].Code | high << len] = static_cast<std::uint16_t>(sym << 4 | len);
    }
    return t;
}
constexpr DistanceTable kDistanceTable = MakeDistanceTable();

struct DistillState {
    std::uint16_t Node[kDistillMaxNodes];
    unsigned char Window[kDistillWindow];
    unsigned char Out[kOutBuffer];
};
std::size_t DistillWork(const MemberCoding&) { return sizeof(DistillState); }

// The low bits of a distance, by the bytes already yielded.
unsigned DistanceLowBits(std::uint64_t yielded) {
    unsigned n = 0;
    for (std::uint64_t limit = 0x40; limit <= 0x1000; limit <<= 1)
        if (yielded >= limit - 0x3C) ++n;
    return n;
}

DecodeResult DecodeDistilled(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work,
                             std::size_t) {
    auto& s = *static_cast<DistillState*>(work);
    ArcOutput o;
    StartOutput(o, out, coding, s.Out);
    if (o.Left == 0) return kDone;
    LsbBitInput bits;
    StartBits(bits, in);
    std::uint32_t nodes = 0;
    std::uint32_t nodeBits = 0;
    if (!TakeBits(bits, 16, nodes) || !TakeBits(bits, 8, nodeBits)) return kInputEnded;
    if (nodes < 2 || nodes > kDistillMaxNodes || nodeBits > kDistillMaxNodeBits) return Damaged("invalid tree");
    for (std::uint32_t i = 0; i < nodes; ++i) {
        std::uint32_t v = 0;
        if (!TakeBits(bits, nodeBits, v)) return kInputEnded;
        s.Node[i] = static_cast<std::uint16_t>(v);
    }
    const unsigned root = nodes - 2;
    std::uint64_t yielded = 0;
    while (o.Left > 0) {
        // Down the tree a bit at a time; a pair's index must leave room for
        // both children, and no code is longer than 64 bits.
        unsigned node = root;
        unsigned symbol = 0;
        for (unsigned depth = 0;; ++depth) {
            std::uint32_t bit = 0;
            if (depth == kDistillMaxDepth) return Damaged("invalid tree");
            if (!TakeBits(bits, 1, bit)) return Finish(o, kInputEnded);
            const unsigned child = s.Node[node + bit];
            if (child >= nodes) {
                symbol = child - nodes;
                break;
            }
            if (child + 1 >= nodes) return Damaged("invalid tree");
            node = child;
        }
        if (symbol < 256) {
            const auto c = static_cast<unsigned char>(symbol);
            s.Window[yielded++ % kDistillWindow] = c;
            if (!Emit(o, c)) return Finish(o, kDone);
            continue;
        }
        if (symbol == kDistillEnd) return Finish(o, kDone);
        const unsigned length = symbol - 254;
        NeedBits(bits, kDistanceBits);
        const unsigned entry = kDistanceTable.Entry[PeekBits(bits, kDistanceBits)];
        if ((entry & 15) > bits.Count) return Finish(o, kInputEnded);
        DropBits(bits, entry & 15);
        const unsigned low = DistanceLowBits(yielded);
        std::uint32_t lowBits = 0;
        if (!TakeBits(bits, low, lowBits)) return Finish(o, kInputEnded);
        const std::uint64_t distance = (std::uint64_t{entry >> 4} << low) + lowBits + 1;
        if (distance > yielded) return Damaged("invalid distance");
        for (unsigned k = 0; k < length; ++k) {
            const unsigned char c = s.Window[(yielded - distance) % kDistillWindow];
            s.Window[yielded++ % kDistillWindow] = c;
            if (!Emit(o, c)) return Finish(o, kDone);
        }
    }
    return Finish(o, kInputEnded);
}

}  // namespace

const DecoderRow kArcPackedDecoder{MethodFamily::Arc, 3, "packed", PackedWork, DecodePacked};
const DecoderRow kArcSqueezedDecoder{MethodFamily::Arc, 4, "squeezed", SqueezeWork, DecodeSqueezed};
const DecoderRow kArcOldCrunchedDecoder{MethodFamily::Arc, 5, "crunched", OldCrunchWork, DecodeOldCrunch<false, false>};
const DecoderRow kArcOldCrunchedRunsDecoder{MethodFamily::Arc, 6, "crunched", OldCrunchWork,
                                            DecodeOldCrunch<true, false>};
const DecoderRow kArcNewHashCrunchedDecoder{MethodFamily::Arc, 7, "crunched", OldCrunchWork,
                                            DecodeOldCrunch<true, true>};
const DecoderRow kArcCrunchedDecoder{MethodFamily::Arc, 8, "crunched", LzwWork, DecodeLzw<12, true>};
const DecoderRow kArcSquashedDecoder{MethodFamily::Arc, 9, "squashed", LzwWork, DecodeLzw<13, false>};
const DecoderRow kArcCrushedDecoder{MethodFamily::Arc, 10, "crushed", CrushWork, DecodeCrushed};
const DecoderRow kArcDistilledDecoder{MethodFamily::Arc, 11, "distilled", DistillWork, DecodeDistilled};
