// ARC's packing methods: packed (3), run-length coded; squeezed (4), a
// Huffman code over the run-length coding whose tree leads the data;
// crunched (8), LZW of 9 to 12 bits over the run-length coding; squashed
// (9), LZW of 9 to 13 bits alone. The run-length coding writes a byte
// repeated n times (n from 3 to 255) as the byte, 0x90, n; 0x90 itself as
// 0x90 0x00. Squeezed data end at their end code; the others at the end of
// the packed bytes, so each decoder yields what the declared size asks and
// stops there.
#include <cstring>

#include "codec/decoder_table.h"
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
    const std::uint32_t word = g.Group[byte] | std::uint32_t{g.Group[byte + 1]} << 8 | std::uint32_t{g.Group[byte + 2]} << 16;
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

}  // namespace

const DecoderRow kArcPackedDecoder{MethodFamily::Arc, 3, "packed", PackedWork, DecodePacked};
const DecoderRow kArcSqueezedDecoder{MethodFamily::Arc, 4, "squeezed", SqueezeWork, DecodeSqueezed};
const DecoderRow kArcCrunchedDecoder{MethodFamily::Arc, 8, "crunched", LzwWork, DecodeLzw<12, true>};
const DecoderRow kArcSquashedDecoder{MethodFamily::Arc, 9, "squashed", LzwWork, DecodeLzw<13, false>};
