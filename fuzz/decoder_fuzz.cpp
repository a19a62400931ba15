// Decodes any input as one member's packed data through the decoder table's
// row TALVORN_FUZZ_ROW, and checks what a row promises: it ends, the sink
// never takes more than the member declares, a refusal ends the decoding,
// and damage has a short lower-case reason.
//
// The input's first 7 bytes are the member's record: byte 0 the options (bit
// 0: the caller hands the head, bits 1-2: the input's block size, 1, 7, 512
// or 64 KiB), bytes 1-2 the general purpose flags, 3-6 the declared size;
// the rest is the packed data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/decoder_table.h"

namespace {

// The most work memory a member is given here; one that asks for more is
// "not tested" by the caller, and so skipped.
constexpr std::size_t kMostWork = 96u << 20;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

struct Source {
    const unsigned char* Bytes;
    std::size_t Size;
    std::size_t At = 0;
    std::size_t Block;
    std::size_t Calls = 0;
};
std::size_t Next(void* s, const unsigned char*& block) {
    auto& src = *static_cast<Source*>(s);
    ++src.Calls;
    const std::size_t n = std::min(src.Block, src.Size - src.At);
    block = src.Bytes + src.At;
    src.At += n;
    return n;
}

struct Sink {
    std::uint64_t Declared;
    std::uint64_t Taken = 0;
    bool Refused = false;
};
bool Take(void* s, const unsigned char* bytes, std::size_t n) {
    auto& sink = *static_cast<Sink*>(s);
    if (sink.Refused) Fail("bytes handed after a refusal");
    if (n == 0 || bytes == nullptr) Fail("an empty or null handful");
    // Touches every byte, so that the sanitizers see a read past the decoder's buffer.
    volatile unsigned char sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<unsigned char>(sum + bytes[i]);
    if (n > sink.Declared - sink.Taken) {
        sink.Refused = true;
        return false;
    }
    sink.Taken += n;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    const DecoderRow& row = TALVORN_FUZZ_ROW;
    constexpr std::size_t kBlocks[] = {1, 7, 512, 65536};
    MemberCoding coding;
    coding.Family = row.Family;
    coding.Method = row.Method;
    coding.Flags = static_cast<std::uint16_t>(data[1] | data[2] << 8);
    coding.OriginalSize = static_cast<std::uint64_t>(data[3]) | static_cast<std::uint64_t>(data[4]) << 8 |
                          static_cast<std::uint64_t>(data[5]) << 16 | static_cast<std::uint64_t>(data[6]) << 24;
    const unsigned char* packed = data + 7;
    coding.PackedSize = size - 7;
    if ((data[0] & 1) != 0) {
        coding.Head = packed;
        coding.HeadSize = std::min<std::size_t>(coding.PackedSize, 64);
    }
    const std::size_t workSize = row.WorkSize(coding);
    if (workSize > kMostWork) return 0;
    std::unique_ptr<unsigned char[]> work(new unsigned char[workSize == 0 ? 1 : workSize]);
    Source src{packed, static_cast<std::size_t>(coding.PackedSize), 0, kBlocks[(data[0] >> 1) & 3]};
    Sink sink{coding.OriginalSize};
    CodecInput in{Next, &src};
    CodecOutput out{Take, &sink};
    const DecodeResult r = row.Decode(coding, in, out, work.get(), workSize);
    switch (r.Outcome) {
        case DecodeOutcome::Done: break;
        case DecodeOutcome::InputEnded:
            if (src.At != src.Size) Fail("input ended with bytes left");
            break;
        case DecodeOutcome::Refused:
            if (!sink.Refused) Fail("refused without a refusal");
            break;
        case DecodeOutcome::Damaged:
            if (r.Reason == nullptr || *r.Reason == '\0' || std::strlen(r.Reason) > 60) Fail("a damage without a short reason");
            for (const char* c = r.Reason; *c != '\0'; ++c)
                if (*c >= 'A' && *c <= 'Z') Fail("a reason not in lower case");
            break;
        default: Fail("an outcome out of range");
    }
    if (sink.Refused && r.Outcome != DecodeOutcome::Refused) Fail("a refusal not reported");
    if (sink.Taken > coding.OriginalSize) Fail("more taken than declared");
    return 0;
}
