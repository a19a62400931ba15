// ZIP method 9, Deflate64: deflate with a 64 KiB window, length code 285
// meaning a length of 3 plus 16 extra bits, and distance codes 30 and 31
// (14 extra bits each) reaching to 65536. Its last block ends the data.
#include <new>

#include "codec/decoder_table.h"
#include "lsb_bit_input.h"
#include "prefix_code.h"
#include "window_output.h"

namespace {

// Code 31 with its 14 extra bits all set gives 49153 + 16383 = 65536, so the ring still holds the
// oldest byte a match can name.
constexpr std::size_t kRingSize = 65536;

struct Deflate64State {
    PrefixCode LitLen;
    PrefixCode Distance;
    PrefixCode CodeLength;
    // Holds the most a dynamic block can declare: 31 + 257 literal/length codes and 31 + 1
    // distance codes.
    std::uint8_t Lengths[288 + 32];
    unsigned char Ring[kRingSize];
};

std::size_t Deflate64Work(const MemberCoding&) { return sizeof(Deflate64State); }

// Indexed by symbol less 257: symbol 266 is index 9, whose base 13 and one extra bit give a length
// of 13 or 14.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint16_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                             49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends its code length code's lengths.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Ended means the input ran out midway, Bad that the data breaks the format, Refused that the
// output side turned bytes down.
enum class Step : std::uint8_t { Ok, Ended, Bad, Refused };

struct Inflater {
    Deflate64State& S;
    LsbBitInput Bits;
    WindowOutput Window;
    const char* Reason = nullptr;

    Step Bad(const char* reason) {
        Reason = reason;
        return Step::Bad;
    }

    Step Symbol(const PrefixCode& code, unsigned& symbol) {
        NeedBits(Bits, kPrefixMaxLength);
        unsigned length = 0;
        const int s = DecodePrefix(code, PeekBits(Bits, kPrefixMaxLength), length);
        // With fewer than kPrefixMaxLength bits held, a failed lookup may only lack input, so it
        // counts as Ended; with all of them held it is damage.
        if (s < 0) return Bits.Count < kPrefixMaxLength ? Step::Ended : Bad("bad code");
        // The match leaned on bits past the end of the input.
        if (length > Bits.Count) return Step::Ended;
        DropBits(Bits, length);
        symbol = static_cast<unsigned>(s);
        return Step::Ok;
    }

    Step Stored() {
        // Stored lengths start at a byte boundary; the held bits modulo 8 are the rest of the
        // current byte, so of 13 held, 5 go and 8 stay.
        DropBits(Bits, Bits.Count & 7);
        std::uint32_t len = 0;
        std::uint32_t nlen = 0;
        if (!TakeBits(Bits, 16, len) || !TakeBits(Bits, 16, nlen)) return Step::Ended;
        // The second field is the first with its bits inverted: a length of 5 needs 0xFFFA.
        if ((len ^ 0xFFFFu) != nlen) return Bad("bad stored block length");
        for (std::uint32_t i = 0; i < len; ++i) {
            std::uint32_t c = 0;
            if (!TakeBits(Bits, 8, c)) return Step::Ended;
            if (!PutByte(Window, static_cast<unsigned char>(c))) return Step::Refused;
        }
        return Step::Ok;
    }

    // Symbols 286 and 287 get lengths although Codes rejects them, because the code is complete
    // only with all 288.
    void FixedCodes() {
        std::uint8_t* l = S.Lengths;
        unsigned i = 0;
        for (; i < 144; ++i) l[i] = 8;
        for (; i < 256; ++i) l[i] = 9;
        for (; i < 280; ++i) l[i] = 7;
        for (; i < 288; ++i) l[i] = 8;
        BuildPrefixCode(S.LitLen, l, 288, PrefixShape::Complete);
        for (i = 0; i < 32; ++i) l[i] = 5;
        BuildPrefixCode(S.Distance, l, 32, PrefixShape::Complete);
    }

    Step DynamicCodes() {
        std::uint32_t hlit = 0;
        std::uint32_t hdist = 0;
        std::uint32_t hclen = 0;
        if (!TakeBits(Bits, 5, hlit) || !TakeBits(Bits, 5, hdist) || !TakeBits(Bits, 4, hclen)) return Step::Ended;
        const unsigned nlit = hlit + 257;
        const unsigned ndist = hdist + 1;
        std::uint8_t* l = S.Lengths;
        // Fewer than 19 lengths may be sent; the rest must be zero, and an earlier block may have
        // left others here.
        for (unsigned i = 0; i < 19; ++i) l[i] = 0;
        for (unsigned i = 0; i < hclen + 4; ++i) {
            std::uint32_t v = 0;
            if (!TakeBits(Bits, 3, v)) return Step::Ended;
            l[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
        }
        if (!BuildPrefixCode(S.CodeLength, l, 19, PrefixShape::Complete)) return Bad("bad code length code");
        // Both codes' lengths form one list, so a repeat may run from the literal/length part into
        // the distances. It overwrites the code length code's own lengths, which are no longer
        // needed once CodeLength is built.
        for (unsigned i = 0; i < nlit + ndist;) {
            unsigned sym = 0;
            if (const Step st = Symbol(S.CodeLength, sym); st != Step::Ok) return st;
            if (sym < 16) {
                l[i++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            std::uint32_t extra = 0;
            // Stays zero for symbols 17 and 18, which stand for runs of 3 to 10 and 11 to 138
            // unused symbols.
            std::uint8_t repeated = 0;
            unsigned n = 0;
            if (sym == 16) {
                if (i == 0) return Bad("repeat with no length before");
                repeated = l[i - 1];
                if (!TakeBits(Bits, 2, extra)) return Step::Ended;
                n = 3 + extra;
            } else if (sym == 17) {
                if (!TakeBits(Bits, 3, extra)) return Step::Ended;
                n = 3 + extra;
            } else {
                if (!TakeBits(Bits, 7, extra)) return Step::Ended;
                n = 11 + extra;
            }
            // The loop keeps i below the total, so the subtraction cannot wrap. With 258 lengths
            // due and i at 250, a run of 8 fits and one of 11 is refused before anything is
            // written.
            if (n > nlit + ndist - i) return Bad("too many code lengths");
            while (n-- != 0) l[i++] = repeated;
        }
        // Codes returns Ok only on symbol 256, so a block without it could not end. As nlit is at
        // least 257, this entry has been filled.
        if (l[256] == 0) return Bad("no end of block code");
        if (!BuildPrefixCode(S.LitLen, l, nlit, PrefixShape::MayBeIncomplete) ||
            !BuildPrefixCode(S.Distance, l + nlit, ndist, PrefixShape::MayBeIncomplete))
            return Bad("bad code lengths");
        return Step::Ok;
    }

    Step Codes() {
        for (;;) {
            unsigned sym = 0;
            if (const Step st = Symbol(S.LitLen, sym); st != Step::Ok) return st;
            if (sym < 256) {
                if (!PutByte(Window, static_cast<unsigned char>(sym))) return Step::Refused;
                continue;
            }
            if (sym == 256) return Step::Ok;
            sym -= 257;
            // Keeps the index inside the 29-entry length tables; symbols 286 and 287 arrive here
            // as 29 and 30.
            if (sym >= 29) return Bad("bad length code");
            std::uint32_t extra = 0;
            if (!TakeBits(Bits, kLengthExtra[sym], extra)) return Step::Ended;
            const std::size_t length = kLengthBase[sym] + extra;
            unsigned dsym = 0;
            if (const Step st = Symbol(S.Distance, dsym); st != Step::Ok) return st;
            if (!TakeBits(Bits, kDistanceExtra[dsym], extra)) return Step::Ended;
            const std::size_t distance = kDistanceBase[dsym] + extra;
            // The ring starts uninitialised, so a match may reach only bytes already made: after
            // 10 bytes, distance 10 is the farthest.
            if (distance > Window.Total) return Bad("distance before the start of the data");
            if (!CopyMatch(Window, distance, length)) return Step::Refused;
        }
    }

    // The final flag comes before its block but acts only after that block has decoded. The window
    // carries over, so matches may reach into earlier blocks.
    Step Blocks() {
        for (;;) {
            std::uint32_t final = 0;
            std::uint32_t type = 0;
            if (!TakeBits(Bits, 1, final) || !TakeBits(Bits, 2, type)) return Step::Ended;
            Step st = Step::Ok;
            if (type == 0) {
                st = Stored();
            } else if (type == 1) {
                FixedCodes();
                st = Codes();
            } else if (type == 2) {
                st = DynamicCodes();
                if (st == Step::Ok) st = Codes();
            } else {
                return Bad("bad block type");
            }
            if (st != Step::Ok || final != 0) return st;
        }
    }
};

DecodeResult DecodeDeflate64(const MemberCoding&, CodecInput& in, CodecOutput& out, void* work, std::size_t workSize) {
    if (workSize < sizeof(Deflate64State)) return {DecodeOutcome::Damaged, "work memory too small"};
    // The state is built in place, so the work memory must be aligned for it.
    Inflater f{*new (work) Deflate64State, {}, {}, nullptr};
    StartBits(f.Bits, in);
    StartWindow(f.Window, out, f.S.Ring, kRingSize, false);
    switch (f.Blocks()) {
        case Step::Ok: break;
        case Step::Refused: return {DecodeOutcome::Refused, nullptr};
        case Step::Bad: return {DecodeOutcome::Damaged, f.Reason};
        case Step::Ended:
            // Bytes decoded before the input gave out still go to the sink, and a refusal there
            // outranks InputEnded.
            if (!FinishWindow(f.Window)) return {DecodeOutcome::Refused, nullptr};
            return {DecodeOutcome::InputEnded, nullptr};
    }
    // The window may still hold bytes, so the member is Done only once this flush is accepted.
    if (!FinishWindow(f.Window)) return {DecodeOutcome::Refused, nullptr};
    return {DecodeOutcome::Done, nullptr};
}

}  // namespace

const DecoderRow kZipDeflate64Decoder{
    .Family = MethodFamily::Zip,
    .Method = 9,
    .Name = "Deflate64",
    .WorkSize = Deflate64Work,
    .Decode = DecodeDeflate64,
};
