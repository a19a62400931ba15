// The rarer LZH methods through liblhasa's decoders: -lh1- (adaptive
// Huffman), UNLHA32's -lhx- (the static Huffman blocks over a window of up
// to 2 MiB), LArc's -lzs- and -lz5-, PMarc's -pm1- and -pm2-. Few members use
// them, and the library's decoders were made for exactly these codings.
// The library allocates its decoder's state itself (one allocation per
// member, freed at its end); the work size counts it, with the buffer that
// the decoded bytes pass through on their way to the sink.
#include <lha_decoder.h>

#include <cstdint>

#include "codec/decoder_table.h"
#include "codec/lzh_methods.h"

namespace {

constexpr std::size_t kOutBuffer = 16384;

// What the library's decoder allocates for each method, measured on
// liblhasa 0.3.1 and rounded up.
constexpr std::size_t kLh1State = 20 * 1024;
constexpr std::size_t kLhxState = 2 * 1024 * 1024 + 8 * 1024;
constexpr std::size_t kLarcState = 8 * 1024;
constexpr std::size_t kPmarcState = 20 * 1024;

struct PullState {
    CodecInput* In = nullptr;
    const unsigned char* At = nullptr;
    std::size_t Left = 0;
    bool Ended = false;
    // Asks after the input was told to have ended. One is the library's
    // reading ahead; some of its decoders (-pm1-) go on over missing bytes
    // as if they were zeros and ask again and again, and what they yield
    // then came from nothing.
    unsigned AskedPastEnd = 0;
};

// The library asks for up to len bytes; it gets what the input's blocks hold.
std::size_t Pull(void* buf, std::size_t len, void* data) {
    auto& p = *static_cast<PullState*>(data);
    auto* to = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < len) {
        if (p.Left == 0) {
            if (p.Ended) {
                ++p.AskedPastEnd;
                break;
            }
            p.Left = p.In->Next(p.In->Source, p.At);
            if (p.Left == 0) {
                p.Ended = true;
                break;
            }
        }
        const std::size_t n = p.Left < len - got ? p.Left : len - got;
        for (std::size_t i = 0; i < n; ++i) to[got + i] = p.At[i];
        p.At += n;
        p.Left -= n;
        got += n;
    }
    return got;
}

template <std::size_t State>
std::size_t LhasaWork(const MemberCoding&) { return State + kOutBuffer; }

template <const char* Name>
DecodeResult DecodeLhasa(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work, std::size_t) {
    PullState pull;
    pull.In = &in;
    char name[6];
    for (int i = 0; i < 6; ++i) name[i] = Name[i];
    LHADecoderType* type = lha_decoder_for_name(name);
    if (type == nullptr) return {DecodeOutcome::Damaged, "no decoder"};
    LHADecoder* decoder = lha_decoder_new(type, Pull, &pull, static_cast<std::size_t>(coding.OriginalSize));
    if (decoder == nullptr) return {DecodeOutcome::Damaged, "no memory"};
    auto* buffer = static_cast<std::uint8_t*>(work);
    std::uint64_t left = coding.OriginalSize;
    DecodeResult result{DecodeOutcome::Done, nullptr};
    while (left > 0) {
        const std::size_t want = left < kOutBuffer ? static_cast<std::size_t>(left) : kOutBuffer;
        const std::size_t n = lha_decoder_read(decoder, buffer, want);
        if (pull.AskedPastEnd > 1) {
            result = {DecodeOutcome::InputEnded, nullptr};
            break;
        }
        if (n == 0) {
            result = pull.Ended ? DecodeResult{DecodeOutcome::InputEnded, nullptr}
                                : DecodeResult{DecodeOutcome::Damaged, "invalid data"};
            break;
        }
        if (!out.Take(out.Sink, buffer, n)) {
            result = {DecodeOutcome::Refused, nullptr};
            break;
        }
        left -= n;
    }
    lha_decoder_free(decoder);
    if (pull.AskedPastEnd > 1) return {DecodeOutcome::InputEnded, nullptr};
    return result;
}

constexpr char kLh1Name[] = "-lh1-";
constexpr char kLhxName[] = "-lhx-";
constexpr char kLzsName[] = "-lzs-";
constexpr char kLz5Name[] = "-lz5-";
constexpr char kPm1Name[] = "-pm1-";
constexpr char kPm2Name[] = "-pm2-";

}  // namespace

const DecoderRow kLzhLh1Decoder{MethodFamily::Lzh, kLzhLh1, "lh1", LhasaWork<kLh1State>, DecodeLhasa<kLh1Name>};
const DecoderRow kLzhLhxDecoder{MethodFamily::Lzh, kLzhLhx, "lhx", LhasaWork<kLhxState>, DecodeLhasa<kLhxName>};
const DecoderRow kLzhLzsDecoder{MethodFamily::Lzh, kLzhLzs, "lzs", LhasaWork<kLarcState>, DecodeLhasa<kLzsName>};
const DecoderRow kLzhLz5Decoder{MethodFamily::Lzh, kLzhLz5, "lz5", LhasaWork<kLarcState>, DecodeLhasa<kLz5Name>};
const DecoderRow kLzhPm1Decoder{MethodFamily::Lzh, kLzhPm1, "pm1", LhasaWork<kPmarcState>, DecodeLhasa<kPm1Name>};
const DecoderRow kLzhPm2Decoder{MethodFamily::Lzh, kLzhPm2, "pm2", LhasaWork<kPmarcState>, DecodeLhasa<kPm2Name>};
