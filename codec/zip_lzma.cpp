// ZIP method 14, LZMA: a 4-byte header (the writer's LZMA version, the size
// of the properties, 5), the 5 properties bytes (lc, lp and pb in one byte,
// the dictionary size), then raw LZMA. General purpose bit 1 says an end
// marker ends the data; without it the declared size does. The dictionary
// never needs to be larger than the declared size (no distance reaches
// further back than the bytes already made, and the sink takes no more), so
// liblzma gets the smaller of the two and the work memory follows.
#include <algorithm>

#include "codec/decoder_table.h"
#include "lzma_pump.h"

namespace {

constexpr std::size_t kHeader = 9;
constexpr std::uint16_t kEndMarkerFlag = 1u << 1;
// What liblzma takes beyond its dictionary and what its memory count says,
// with the arena's block costs.
constexpr std::size_t kSlack = 16 * 1024;

struct LzmaHeader {
    bool Valid = false;
    lzma_options_lzma Options{};
};

// The header's properties, the dictionary bounded by the declared size.
LzmaHeader ReadHeader(const MemberCoding& coding, const unsigned char* h) {
    LzmaHeader out;
    unsigned props = h[4];
    if (h[2] != 5 || h[3] != 0 || props >= 9 * 5 * 5) return out;
    out.Options.lc = props % 9;
    props /= 9;
    out.Options.lp = props % 5;
    out.Options.pb = props / 5;
    const std::uint32_t dict = static_cast<std::uint32_t>(h[5]) | static_cast<std::uint32_t>(h[6]) << 8 |
                               static_cast<std::uint32_t>(h[7]) << 16 | static_cast<std::uint32_t>(h[8]) << 24;
    out.Options.dict_size = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(std::min<std::uint64_t>(dict, coding.OriginalSize), LZMA_DICT_SIZE_MIN, UINT32_MAX));
    out.Valid = true;
    return out;
}

std::size_t WorkFor(const lzma_options_lzma& options) {
    lzma_options_lzma o = options;
    // The memory count refuses what liblzma cannot decode (lc + lp over 4);
    // such a member is sized as if it could be, and refused when decoded.
    o.lc = std::min(o.lc, 4u);
    o.lp = std::min(o.lp, 4u - o.lc);
    const lzma_filter chain[] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    const std::uint64_t usage = lzma_raw_decoder_memusage(chain);
    return kLzmaOut + kSlack + static_cast<std::size_t>(usage == UINT64_MAX ? o.dict_size : usage);
}

std::size_t LzmaWork(const MemberCoding& coding) {
    if (coding.HeadSize >= kHeader) {
        const LzmaHeader header = ReadHeader(coding, coding.Head);
        if (header.Valid) return WorkFor(header.Options);
    }
    // The largest a member of this size can take: lc 3, lp 0 as every writer
    // uses costs the same state as any other lc + lp that liblzma decodes.
    lzma_options_lzma most{};
    most.lc = 3;
    most.dict_size = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(coding.OriginalSize, LZMA_DICT_SIZE_MIN, UINT32_MAX));
    return WorkFor(most);
}

DecodeResult DecodeLzma(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work,
                        std::size_t workSize) {
    if (work == nullptr || workSize < kLzmaOut + kSlack) return {DecodeOutcome::Damaged, "work memory too small"};
    // The header, which may come in more than one block.
    unsigned char header[kHeader];
    std::size_t got = 0;
    const unsigned char* block = nullptr;
    std::size_t n = 0;
    while (got < kHeader) {
        n = in.Next(in.Source, block);
        if (n == 0) return {DecodeOutcome::InputEnded, nullptr};
        const std::size_t taken = std::min(n, kHeader - got);
        std::copy(block, block + taken, header + got);
        got += taken;
        block += taken;
        n -= taken;
    }
    LzmaHeader props = ReadHeader(coding, header);
    if (!props.Valid) return {DecodeOutcome::Damaged, "invalid lzma properties"};
    if (WorkFor(props.Options) > workSize) return {DecodeOutcome::Damaged, "work memory too small"};

    // With the end marker the size is left open, so only the marker ends the
    // data; without it the declared size does.
    props.Options.ext_flags = 0;
    props.Options.ext_size_low = UINT32_MAX;
    props.Options.ext_size_high = UINT32_MAX;
    if ((coding.Flags & kEndMarkerFlag) == 0) {
        props.Options.ext_size_low = static_cast<std::uint32_t>(coding.OriginalSize);
        props.Options.ext_size_high = static_cast<std::uint32_t>(coding.OriginalSize >> 32);
    }
    auto* buffer = static_cast<unsigned char*>(work);
    WorkArena arena{buffer + kLzmaOut, workSize - kLzmaOut, 0};
    lzma_allocator allocator = LzmaArenaAllocator(arena);
    lzma_stream z = LZMA_STREAM_INIT;
    z.allocator = &allocator;
    const lzma_filter chain[] = {{LZMA_FILTER_LZMA1EXT, &props.Options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret rc = lzma_raw_decoder(&z, chain);
    if (rc != LZMA_OK) {
        lzma_end(&z);
        return {DecodeOutcome::Damaged,
                rc == LZMA_OPTIONS_ERROR ? "unsupported lzma properties" : "work memory too small"};
    }
    return PumpLzma(z, block, n, in, out, buffer, "invalid lzma data");
}

}  // namespace

const DecoderRow kZipLzmaDecoder{
    .Family = MethodFamily::Zip,
    .Method = 14,
    .Name = "lzma",
    .WorkSize = LzmaWork,
    .Decode = DecodeLzma,
};
