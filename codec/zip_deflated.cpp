// ZIP method 8, deflated. A member whose packed and declared sizes together
// stay within kWholeBound is decoded whole by libdeflate (the fastest inflate
// here on small members, bench/README.md); a larger one streams through
// ISA-L's inflate with its 32 KiB window, so the memory stays bounded
// whatever the sizes say. libdeflate tells damage from a short input not at
// all, so a member it refuses is decoded again by the streaming path, which
// names what went wrong.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "codec/decoder_table.h"
#include "work_arena.h"

namespace {

constexpr std::uint64_t kWholeBound = 4u << 20;
// The decoded bytes of the streaming path go to the sink this many at a time.
constexpr std::size_t kStreamOut = 64 * 1024;
// libdeflate's decompressor (11,560 bytes in 1.14), with room to spare.
constexpr std::size_t kDecompressorBound = 64 * 1024;
constexpr std::size_t kStreamWork = ArenaRound(sizeof(inflate_state)) + kStreamOut;

bool Whole(const MemberCoding& coding) {
    return coding.PackedSize <= kWholeBound && coding.OriginalSize <= kWholeBound - coding.PackedSize;
}

std::size_t DeflatedWork(const MemberCoding& coding) {
    if (!Whole(coding)) return kStreamWork;
    const std::size_t whole = ArenaRound(static_cast<std::size_t>(coding.OriginalSize)) + kDecompressorBound +
                              2 * kArenaBlockCost;
    return ArenaRound(static_cast<std::size_t>(coding.PackedSize)) + std::max(whole, kStreamWork);
}

// libdeflate allocates through one hook for the whole process; the hook
// lends from the arena of the decode running on the calling thread.
thread_local WorkArena* tArena = nullptr;
void* LendFromArena(std::size_t n) { return tArena != nullptr ? ArenaAlloc(*tArena, n) : nullptr; }
void ReturnToArena(void* p) {
    if (tArena != nullptr) ArenaFree(*tArena, p);
}
std::once_flag gHooked;

// The packed bytes in memory, handed as one block: the whole path's copy,
// for the streaming path to decode again.
struct Held {
    const unsigned char* Bytes;
    std::size_t Size;
    bool Given = false;
};
std::size_t NextHeld(void* source, const unsigned char*& block) {
    auto& held = *static_cast<Held*>(source);
    if (held.Given) return 0;
    held.Given = true;
    block = held.Bytes;
    return held.Size;
}

const char* IsalReason(int rc) {
    switch (rc) {
        case ISAL_INVALID_BLOCK: return "invalid block type or stored length";
        case ISAL_INVALID_SYMBOL: return "invalid code";
        case ISAL_INVALID_LOOKBACK: return "invalid distance";
        default: return "invalid deflate data";
    }
}

DecodeResult Stream(CodecInput& in, CodecOutput& out, unsigned char* work) {
    auto* state = reinterpret_cast<inflate_state*>(work);
    unsigned char* buffer = work + ArenaRound(sizeof(inflate_state));
    isal_inflate_init(state);
    state->crc_flag = ISAL_DEFLATE;
    bool ended = false;
    for (;;) {
        if (state->avail_in == 0 && !ended) {
            const unsigned char* block = nullptr;
            const std::size_t n = in.Next(in.Source, block);
            if (n == 0) {
                ended = true;
            } else {
                state->next_in = const_cast<unsigned char*>(block);
                state->avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
            }
        }
        const std::uint32_t inBefore = state->avail_in;
        state->next_out = buffer;
        state->avail_out = kStreamOut;
        const int rc = isal_inflate(state);
        if (rc < 0) return {DecodeOutcome::Damaged, IsalReason(rc)};
        const std::size_t made = kStreamOut - state->avail_out;
        if (made != 0 && !out.Take(out.Sink, buffer, made)) return {DecodeOutcome::Refused, nullptr};
        if (state->block_state == ISAL_BLOCK_FINISH) return {DecodeOutcome::Done, nullptr};
        // Nothing taken and nothing made: the input is spent.
        if (made == 0 && state->avail_in == inBefore) {
            if (ended) return {DecodeOutcome::InputEnded, nullptr};
            if (state->avail_in != 0) return {DecodeOutcome::Damaged, "invalid deflate data"};
        }
    }
}

DecodeResult DecodeDeflated(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work,
                            std::size_t workSize) {
    if (work == nullptr || workSize < DeflatedWork(coding)) return {DecodeOutcome::Damaged, "work memory too small"};
    auto* bytes = static_cast<unsigned char*>(work);
    if (!Whole(coding)) return Stream(in, out, bytes);

    const std::size_t packedRoom = ArenaRound(static_cast<std::size_t>(coding.PackedSize));
    std::size_t packed = 0;
    for (;;) {
        const unsigned char* block = nullptr;
        const std::size_t n = in.Next(in.Source, block);
        if (n == 0) break;
        const std::size_t taken = std::min(n, static_cast<std::size_t>(coding.PackedSize) - packed);
        std::memcpy(bytes + packed, block, taken);
        packed += taken;
    }
    std::call_once(gHooked, [] { libdeflate_set_memory_allocator(LendFromArena, ReturnToArena); });
    WorkArena arena{bytes + packedRoom, workSize - packedRoom, 0};
    tArena = &arena;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    auto* decoded = static_cast<unsigned char*>(ArenaAlloc(arena, static_cast<std::size_t>(coding.OriginalSize)));
    libdeflate_result rc = LIBDEFLATE_BAD_DATA;
    std::size_t used = 0;
    std::size_t made = 0;
    if (d != nullptr && decoded != nullptr)
        rc = libdeflate_deflate_decompress_ex(d, bytes, packed, decoded, static_cast<std::size_t>(coding.OriginalSize),
                                              &used, &made);
    libdeflate_free_decompressor(d);
    tArena = nullptr;
    if (rc == LIBDEFLATE_SUCCESS)
        return made == 0 || out.Take(out.Sink, decoded, made) ? DecodeResult{DecodeOutcome::Done, nullptr}
                                                              : DecodeResult{DecodeOutcome::Refused, nullptr};
    Held held{bytes, packed};
    CodecInput again{NextHeld, &held};
    return Stream(again, out, bytes + packedRoom);
}

}  // namespace

const DecoderRow kZipDeflatedDecoder{
    .Family = MethodFamily::Zip,
    .Method = 8,
    .Name = "deflated",
    .WorkSize = DeflatedWork,
    .Decode = DecodeDeflated,
};
