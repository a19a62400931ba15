// ZIP method 12, bzip2: one bzip2 stream, decoded by libbz2 in its fast
// mode, whose block buffer takes four bytes per byte of the block size that
// the stream's header names (100 to 900 kB); libbz2 takes its memory from
// the work handed, through its allocator hook.
#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "codec/decoder_table.h"
#include "work_arena.h"

namespace {

constexpr std::size_t kOut = 64 * 1024;
// libbz2's decoder state (64,144 bytes in 1.0.8), with room to spare.
constexpr std::size_t kStateBound = 96 * 1024;

std::size_t Bzip2Work(const MemberCoding& coding) {
    // The header is "BZh" and the block size in hundreds of kB, '1' to '9';
    // without it, or with another, the largest.
    int level = 9;
    if (coding.HeadSize >= 4 && coding.Head[0] == 'B' && coding.Head[1] == 'Z' && coding.Head[2] == 'h' &&
        coding.Head[3] >= '1' && coding.Head[3] <= '9')
        level = coding.Head[3] - '0';
    return kOut + kStateBound + static_cast<std::size_t>(level) * 100000 * sizeof(std::uint32_t) +
           4 * kArenaBlockCost;
}

void* Lend(void* arena, int n, int m) {
    if (n < 0 || m < 0) return nullptr;
    return ArenaAlloc(*static_cast<WorkArena*>(arena), static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
}
void Return(void* arena, void* p) { ArenaFree(*static_cast<WorkArena*>(arena), p); }

DecodeResult Bzip2Damaged(int rc) {
    switch (rc) {
        case BZ_DATA_ERROR_MAGIC: return {DecodeOutcome::Damaged, "no bzip2 stream header"};
        case BZ_MEM_ERROR: return {DecodeOutcome::Damaged, "block size beyond the work memory given"};
        default: return {DecodeOutcome::Damaged, "invalid bzip2 data"};
    }
}

DecodeResult DecodeBzip2(const MemberCoding&, CodecInput& in, CodecOutput& out, void* work,
                         std::size_t workSize) {
    if (work == nullptr || workSize < kOut + kStateBound) return {DecodeOutcome::Damaged, "work memory too small"};
    auto* buffer = static_cast<unsigned char*>(work);
    WorkArena arena{buffer + kOut, workSize - kOut, 0};
    bz_stream z{};
    z.bzalloc = Lend;
    z.bzfree = Return;
    z.opaque = &arena;
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return {DecodeOutcome::Damaged, "work memory too small"};
    DecodeResult result{DecodeOutcome::InputEnded, nullptr};
    bool ended = false;
    for (;;) {
        if (z.avail_in == 0 && !ended) {
            const unsigned char* block = nullptr;
            const std::size_t n = in.Next(in.Source, block);
            if (n == 0) {
                ended = true;
            } else {
                z.next_in = const_cast<char*>(reinterpret_cast<const char*>(block));
                z.avail_in = static_cast<unsigned>(std::min<std::size_t>(n, UINT_MAX));
            }
        }
        const unsigned inBefore = z.avail_in;
        z.next_out = reinterpret_cast<char*>(buffer);
        z.avail_out = kOut;
        const int rc = BZ2_bzDecompress(&z);
        const std::size_t made = kOut - z.avail_out;
        if (made != 0 && !out.Take(out.Sink, buffer, made)) {
            result = {DecodeOutcome::Refused, nullptr};
            break;
        }
        if (rc == BZ_STREAM_END) {
            result = {DecodeOutcome::Done, nullptr};
            break;
        }
        if (rc != BZ_OK) {
            result = Bzip2Damaged(rc);
            break;
        }
        // Nothing taken and nothing made: the input is spent.
        if (made == 0 && z.avail_in == inBefore) {
            if (ended) break;
            if (z.avail_in != 0) {
                result = Bzip2Damaged(BZ_DATA_ERROR);
                break;
            }
        }
    }
    BZ2_bzDecompressEnd(&z);
    return result;
}

}  // namespace

const DecoderRow kZipBzip2Decoder{
    .Family = MethodFamily::Zip,
    .Method = 12,
    .Name = "bzip2",
    .WorkSize = Bzip2Work,
    .Decode = DecodeBzip2,
};
