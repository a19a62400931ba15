// ZIP method 95, xz: one xz stream, its integrity check verified by liblzma.
// A block's memory is what its filters' header asks (LZMA2's dictionary
// above all), so the work memory is sized from the first block's header and
// liblzma's memory limit holds every later block to it. Without the header
// the limit is kMostWork, which the largest preset's dictionary fits.
#include <algorithm>

#include "codec/decoder_table.h"
#include "lzma_pump.h"

namespace {

constexpr std::size_t kMostWork = 80u << 20;
// What the stream decoder takes beyond its first block's filters (its index
// and the block's own state), and the arena's block costs.
constexpr std::size_t kStreamSlack = 64 * 1024;

// The first block's filters' memory, read from the stream header and the
// block header that follows it; 0 when the head does not hold them.
std::uint64_t FirstBlockMemory(const unsigned char* head, std::size_t size) {
    if (size < LZMA_STREAM_HEADER_SIZE + 1) return 0;
    lzma_stream_flags flags{};
    if (lzma_stream_header_decode(&flags, head) != LZMA_OK) return 0;
    const unsigned char* at = head + LZMA_STREAM_HEADER_SIZE;
    if (*at == 0) return 0;  // the index: a stream without blocks
    // The filters' options come from a scratch arena on the stack: sizing a
    // member takes no memory from the heap.
    alignas(16) unsigned char scratch[2048];
    WorkArena arena{scratch, sizeof scratch, 0};
    const lzma_allocator allocator = LzmaArenaAllocator(arena);
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = flags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(*at);
    if (block.header_size > size - LZMA_STREAM_HEADER_SIZE) return 0;
    if (lzma_block_header_decode(&block, &allocator, at) != LZMA_OK) return 0;
    const std::uint64_t usage = lzma_raw_decoder_memusage(filters);
    lzma_filters_free(filters, &allocator);
    return usage == UINT64_MAX ? 0 : usage;
}

std::size_t XzWork(const MemberCoding& coding) {
    const std::uint64_t first = coding.Head != nullptr ? FirstBlockMemory(coding.Head, coding.HeadSize) : 0;
    if (first == 0 || first > kMostWork) return kMostWork;
    return kLzmaOut + kStreamSlack + static_cast<std::size_t>(first);
}

DecodeResult DecodeXz(const MemberCoding&, CodecInput& in, CodecOutput& out, void* work, std::size_t workSize) {
    if (work == nullptr || workSize < kLzmaOut + kStreamSlack) return {DecodeOutcome::Damaged, "work memory too small"};
    auto* buffer = static_cast<unsigned char*>(work);
    WorkArena arena{buffer + kLzmaOut, workSize - kLzmaOut, 0};
    lzma_allocator allocator = LzmaArenaAllocator(arena);
    lzma_stream z = LZMA_STREAM_INIT;
    z.allocator = &allocator;
    // The limit leaves the slack to the arena's block costs and to what
    // liblzma does not count.
    const lzma_ret rc = lzma_stream_decoder(&z, workSize - kLzmaOut - kStreamSlack / 2, 0);
    if (rc != LZMA_OK) {
        lzma_end(&z);
        return {DecodeOutcome::Damaged, "work memory too small"};
    }
    return PumpLzma(z, nullptr, 0, in, out, buffer, "invalid xz data");
}

}  // namespace

const DecoderRow kZipXzDecoder{
    .Family = MethodFamily::Zip,
    .Method = 95,
    .Name = "xz",
    .WorkSize = XzWork,
    .Decode = DecodeXz,
};
