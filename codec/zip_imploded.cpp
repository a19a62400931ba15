// ZIP method 6, imploded: a sliding dictionary of 4 KiB, or 8 KiB when
// general purpose bit 1 is set, with Shannon-Fano trees for the lengths and
// the distances' high six bits, and with bit 2 set a third for the literals
// (which are raw bytes without it). Each tree is sent as runs of code
// lengths; its codes reach the stream with their bits inverted. A flag bit
// tells a literal (1) from a match; a match is the distance's low 6 (4 KiB)
// or 7 (8 KiB) raw bits, its high bits, and the length, with 63 taking a
// further byte. Matches are at least 3 long with a literal tree, else 2. The
// declared size ends the data.
#include <new>

#include "codec/decoder_table.h"
#include "lsb_bit_input.h"
#include "prefix_code.h"
#include "window_output.h"

namespace {

constexpr std::size_t kRingSize = 16384;  // the farthest distance is 8192

struct ImplodeState {
    PrefixCode Literals;
    PrefixCode Lengths;
    PrefixCode Distances;
    std::uint8_t CodeLengths[256];
    unsigned char Ring[kRingSize];
};

std::size_t ImplodeWork(const MemberCoding&) { return sizeof(ImplodeState); }

enum class TreeRead : std::uint8_t { Tree, Ended, Bad };

// A tree as sent: a byte holding the count of bytes after it less one, each
// of those a run (high four bits: run less one, low four: length less one)
// of code lengths for the symbols in order, which must cover them exactly.
TreeRead ReadTree(LsbBitInput& bits, PrefixCode& code, std::uint8_t* lengths, unsigned symbols) {
    std::uint32_t count = 0;
    if (!TakeBits(bits, 8, count)) return TreeRead::Ended;
    unsigned filled = 0;
    for (std::uint32_t i = 0; i <= count; ++i) {
        std::uint32_t run = 0;
        if (!TakeBits(bits, 8, run)) return TreeRead::Ended;
        const unsigned n = (run >> 4) + 1;
        if (n > symbols - filled) return TreeRead::Bad;
        for (unsigned k = 0; k < n; ++k) lengths[filled++] = static_cast<std::uint8_t>((run & 15) + 1);
    }
    if (filled != symbols) return TreeRead::Bad;
    return BuildPrefixCode(code, lengths, symbols, PrefixShape::Complete) ? TreeRead::Tree : TreeRead::Bad;
}

// Decodes one inverted code; false when the input ends inside it or the
// bits begin no code.
enum class SymbolRead : std::uint8_t { Symbol, Ended, Bad };
SymbolRead ReadSymbol(LsbBitInput& bits, const PrefixCode& code, unsigned& symbol) {
    NeedBits(bits, kPrefixMaxLength);
    unsigned length = 0;
    const int s = DecodePrefix(code, ~PeekBits(bits, kPrefixMaxLength) & 0xFFFFu, length);
    if (s < 0) return SymbolRead::Bad;
    if (length > bits.Count) return SymbolRead::Ended;
    DropBits(bits, length);
    symbol = static_cast<unsigned>(s);
    return SymbolRead::Symbol;
}

DecodeResult DecodeImploded(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work,
                            std::size_t workSize) {
    if (workSize < sizeof(ImplodeState)) return {DecodeOutcome::Damaged, "work memory too small"};
    auto& s = *new (work) ImplodeState;
    LsbBitInput bits;
    StartBits(bits, in);
    WindowOutput w;
    StartWindow(w, out, s.Ring, kRingSize, true);
    const std::uint64_t size = coding.OriginalSize;
    const bool literalTree = (coding.Flags & 4) != 0;
    const unsigned lowBits = (coding.Flags & 2) != 0 ? 7 : 6;
    const unsigned minMatch = literalTree ? 3 : 2;
    if (size == 0) return {DecodeOutcome::Done, nullptr};

    const auto ended = [&w]() -> DecodeResult {
        if (!FinishWindow(w)) return {DecodeOutcome::Refused, nullptr};
        return {DecodeOutcome::InputEnded, nullptr};
    };
    const auto tree = [&](PrefixCode& code, unsigned symbols) {
        return ReadTree(bits, code, s.CodeLengths, symbols);
    };
    TreeRead t = TreeRead::Tree;
    if ((literalTree && (t = tree(s.Literals, 256)) != TreeRead::Tree) ||
        (t = tree(s.Lengths, 64)) != TreeRead::Tree || (t = tree(s.Distances, 64)) != TreeRead::Tree)
        return t == TreeRead::Ended ? ended() : DecodeResult{DecodeOutcome::Damaged, "bad tree"};

    SymbolRead r = SymbolRead::Symbol;
    while (w.Total < size) {
        // Enough bits for a whole match but its extra length byte: a flag,
        // the low bits and two codes of up to 16 bits.
        NeedBits(bits, 1 + 7 + 16 + 16);
        std::uint32_t v = 0;
        if (!TakeBits(bits, 1, v)) return ended();
        if (v != 0) {
            unsigned c = 0;
            if (literalTree) {
                if ((r = ReadSymbol(bits, s.Literals, c)) != SymbolRead::Symbol) break;
            } else {
                if (!TakeBits(bits, 8, v)) return ended();
                c = v;
            }
            if (!PutByte(w, static_cast<unsigned char>(c))) return {DecodeOutcome::Refused, nullptr};
            continue;
        }
        std::uint32_t low = 0;
        if (!TakeBits(bits, lowBits, low)) return ended();
        unsigned high = 0;
        unsigned lengthSymbol = 0;
        if ((r = ReadSymbol(bits, s.Distances, high)) != SymbolRead::Symbol) break;
        if ((r = ReadSymbol(bits, s.Lengths, lengthSymbol)) != SymbolRead::Symbol) break;
        std::size_t length = lengthSymbol + minMatch;
        if (lengthSymbol == 63) {
            if (!TakeBits(bits, 8, v)) return ended();
            length += v;
        }
        const std::size_t distance = ((std::size_t{high} << lowBits) | low) + 1;
        if (length > size - w.Total) length = static_cast<std::size_t>(size - w.Total);
        if (!CopyMatch(w, distance, length)) return {DecodeOutcome::Refused, nullptr};
    }
    if (r == SymbolRead::Ended) return ended();
    if (r == SymbolRead::Bad) return {DecodeOutcome::Damaged, "bad code"};
    if (!FinishWindow(w)) return {DecodeOutcome::Refused, nullptr};
    return {DecodeOutcome::Done, nullptr};
}

}  // namespace

const DecoderRow kZipImplodedDecoder{
    .Family = MethodFamily::Zip,
    .Method = 6,
    .Name = "imploded",
    .WorkSize = ImplodeWork,
    .Decode = DecodeImploded,
};
