// The stored methods of the DOS archivers: the member's bytes as they are,
// ended by the declared size.
#include <algorithm>

#include "codec/decoder_table.h"
#include "codec/lzh_methods.h"

namespace {

std::size_t StoredWork(const MemberCoding&) { return 0; }

DecodeResult DecodeStored(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void*, std::size_t) {
    std::uint64_t left = coding.OriginalSize;
    while (left > 0) {
        const unsigned char* block = nullptr;
        const std::size_t n = in.Next(in.Source, block);
        if (n == 0) return {DecodeOutcome::InputEnded, nullptr};
        if (!out.Take(out.Sink, block, n)) return {DecodeOutcome::Refused, nullptr};
        left -= std::min<std::uint64_t>(left, n);
    }
    return {DecodeOutcome::Done, nullptr};
}

}  // namespace

const DecoderRow kLzhLh0Decoder{MethodFamily::Lzh, kLzhLh0, "lh0", StoredWork, DecodeStored};
const DecoderRow kLzhLz4Decoder{MethodFamily::Lzh, kLzhLz4, "lz4", StoredWork, DecodeStored};
const DecoderRow kLzhPm0Decoder{MethodFamily::Lzh, kLzhPm0, "pm0", StoredWork, DecodeStored};
const DecoderRow kArjStoredDecoder{MethodFamily::Arj, 0, "stored", StoredWork, DecodeStored};
// ARC type 2; the old 25-byte header (type 1, stored) comes from the walker as 2.
const DecoderRow kArcStoredDecoder{MethodFamily::Arc, 2, "stored", StoredWork, DecodeStored};
const DecoderRow kZooStoredDecoder{MethodFamily::Zoo, 0, "stored", StoredWork, DecodeStored};
const DecoderRow kDwcStoredDecoder{MethodFamily::Dwc, 2, "stored", StoredWork, DecodeStored};
