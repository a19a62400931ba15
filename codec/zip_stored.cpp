// ZIP method 0: the member's bytes as they are; the declared size ends them.
#include <algorithm>

#include "codec/decoder_table.h"

namespace {

// Passes the member's blocks from input to output unchanged, so it needs no work memory; the
// input's end, not the count, stops the loop.
std::size_t StoredWork(const MemberCoding&) { return 0; }

DecodeResult DecodeStored(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void*, std::size_t) {
    std::uint64_t left = coding.OriginalSize;
    for (;;) {
        const unsigned char* block = nullptr;
        const std::size_t n = in.Next(in.Source, block);
        if (n == 0) return {left == 0 ? DecodeOutcome::Done : DecodeOutcome::InputEnded, nullptr};
        if (!out.Take(out.Sink, block, n)) return {DecodeOutcome::Refused, nullptr};
        // The min keeps the unsigned count from wrapping: with 10 left, a block of 16 gives 0.
        left -= std::min<std::uint64_t>(left, n);
    }
}

}  // namespace

const DecoderRow kZipStoredDecoder{
    .Family = MethodFamily::Zip,
    .Method = 0,
    .Name = "stored",
    .WorkSize = StoredWork,
    .Decode = DecodeStored,
};
